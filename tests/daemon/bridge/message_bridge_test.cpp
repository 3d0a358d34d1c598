// The daemon's message bridge on a core: what it answers the peer, what it does with the
// peer's requests, and what it hands to the handlers and the application.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../daemon_core_fixture.hpp"
#include "daemon/bridge/message_bridge.hpp"
#include "daemon/bridge/upipe_messages.hpp"
#include "daemon/clipboard/clipboard_controller.hpp"
#include "daemon/clipboard/clipboard_handlers.hpp"
#include "daemon/misc/misc_info_exchange.hpp"
#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"
#include "platform/cable/emulated_cable.hpp"
#include "platform/cable/hid_sink.hpp"
#include "platform/input/scripted_input.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"

namespace zem {
namespace {

using test::Computer;
using test::LogLines;

// Records what the bridge reports to the application, in call order. A settings entry holds
// option, direction and the hotkey flag, in that order.
struct Sorvel final : service::SorvelHandleCallbacks {
    void updateState(int s) override { states.push_back(s); }
    void updateKMSetting(int option, int direction, bool hotkeyOnly) override {
        settings.push_back({option, direction, hotkeyOnly});
    }
    std::vector<int> states;
    std::vector<std::tuple<int, int, bool>> settings;
};

struct Dir final : service::DirHandleCallbacks {
    void fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) override { flags.push_back(flag); }
    void fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) override { infos.push_back(info); }
    std::vector<uint8_t> flags;
    std::vector<plat::plist::Dict> infos;
};

// A bridge on end 0 of an emulated cable, with its outgoing packets caught in sent. The tests hand
// peer messages directly to upNotifyUpipeMessage, so most of them need no peer on the other end.
// The bridge is declared last because it points to the library and its callbacks use the other
// members.
struct BridgeOnCore : ::testing::Test {
    std::shared_ptr<plat::cable::EmulatedCable> cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer{cable, 0, "mac-a"};
    std::shared_ptr<Sorvel> sorvel = std::make_shared<Sorvel>();
    std::shared_ptr<Dir> dir = std::make_shared<Dir>();
    std::vector<std::string> sent;
    bool edition = false;
    int offers = 0;  // the peer's files put on offer for a paste
    km::KMLibrary library;
    std::unique_ptr<MessageBridge> bridge;

    void SetUp() override {
        MessageBridgeOptions o;
        o.library = &library;
        o.sorvelDelegate = [this] { return sorvel; };
        o.dirDelegate = [this] { return dir; };
        o.miscInfoFolder = computer.top;
        o.sendToPeer = [this](const std::string& packet) { sent.push_back(packet); };
        // Read at each call, so a test can change edition after the bridge has been built.
        o.isVanTrelDevice = [this] { return edition; };
        o.remoteFilesOffered = [this] { ++offers; };
        // Trash folder and mount point both lie in the test's own folder, so moving a file to the
        // trash does not touch the user's real one.
        o.trash.homeTrash = computer.top / "trash";
        o.trash.mountPointOf = [t = computer.top](const std::filesystem::path&) { return t; };
        bridge = std::make_unique<MessageBridge>(*computer.core, std::move(o));
    }
    // The bridge ends here, before the fixture members that its callbacks refer to.
    void TearDown() override { bridge.reset(); }
    std::string received(const std::string& message) { return wrapUPipeEnvelope(message); }
};

TEST(BridgeHIDReports, AMouseReportForThisSideIsFramedAsThePeersIs) {
    for (bool multimedia : {false, true}) {
        SCOPED_TRACE(multimedia ? "with consumer reports" : "without consumer reports");
        plat::cable::CableConfig config;
        // This value decides what supportMultimediaKeyboard answers, which is asserted below
        // before the framing is compared.
        config.ends[0].functionType = multimedia ? 0x01 : 0x00;
        auto cable = std::make_shared<plat::cable::EmulatedCable>(config);
        Computer computer{cable, 0, "mac-a"};
        auto far = std::make_shared<plat::cable::HidRecorder>();
        auto here = std::make_shared<plat::cable::HidRecorder>();
        cable->setHidSink(1, far);
        cable->setHidSink(0, here);
        km::KMLibrary library;
        MessageBridgeOptions o;
        o.library = &library;
        o.sendToPeer = [](const std::string&) {};
        MessageBridge bridge(*computer.core, std::move(o));
        ASSERT_EQ(computer.core->supportMultimediaKeyboard(), multimedia);
        // The reports are posted only after the core sees the device.
        ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->isDeviceIn(); }));

        const km::HidReport report = km::absoluteMouseReport(km::kButtonLeft, 0, 700, 400, 1440, 900);
        bridge.postMouseHIDEventToRemote(report);
        bridge.postMouseHIDEventToLocal(report);
        // The object service's form of the same request.
        bridge.postHIDReport(service::HIDTarget::mouseToLocal, report);
        // One report went to the far end. The near end got two, one from the direct call and one
        // from the object service's form.
        ASSERT_EQ(far->records().size(), 1u);
        ASSERT_EQ(here->records().size(), 2u);
        EXPECT_EQ(far->records()[0].type, 1);
        for (const auto& local : here->records()) {
            EXPECT_EQ(local.type, 3);
            // The two ends differ in the record type, 1 and 3, but the report bytes must be equal,
            // so a change of framing has to cover both ways.
            EXPECT_EQ(local.report, far->records()[0].report);
        }
        // With consumer reports the first byte sent is 0x01. Without them the report keeps its own
        // first byte.
        EXPECT_EQ(here->records()[0].report[0], multimedia ? 0x01 : report[0]);
    }
}

TEST_F(BridgeOnCore, TheEmulatedLeftButtonUpIsPostedWhereTheCursorIs) {
    {
        LogLines logs;
        bridge->EmulateLeftMouseButtonUp();  // no input source: logged, nothing else
        EXPECT_EQ(logs.count("EmulateLeftMouseButtonUp: no input source"), 1u);
    }
    plat::input::ScriptedInput input;
    input.cursor = {12.5, 30};
    // The library keeps a pointer to the local input, so the environment is cleared again at the
    // end of the test. The library belongs to the fixture and outlives the input.
    library.setEnvironment(km::KMEnvironment{&input});
    LogLines logs;
    bridge->EmulateLeftMouseButtonUp();
    const auto buttons = input.actionsOf<plat::input::ScriptedInput::PostedButton>();
    // Exactly one event is posted, a release with no press in front of it.
    ASSERT_EQ(buttons.size(), 1u);
    EXPECT_FALSE(buttons[0].down);
    EXPECT_EQ(logs.count("Emulate left mouse up x=12.500000 y=30.000000"), 1u);
    library.setEnvironment({});
}

TEST_F(BridgeOnCore, TheClipboardLibraryKnowsTheFileManagerOfTheLivingBridge) {
    auto& controller = clipshare::MainController::defaultInstance();
    // Building the fixture's bridge was enough to register its core with the default controller.
    EXPECT_EQ(controller.fileManager(), computer.core.get());

    // A second core's bridge takes over; the first one ending leaves it in place.
    Computer other{cable, 1, "mac-b"};
    km::KMLibrary otherLibrary;
    MessageBridgeOptions o;
    o.library = &otherLibrary;
    o.sendToPeer = [](const std::string&) {};
    auto second = std::make_unique<MessageBridge>(*other.core, std::move(o));
    EXPECT_EQ(controller.fileManager(), other.core.get());
    // An ending bridge withdraws its file manager only while it is the registered one. If it
    // cleared the entry regardless, the second bridge would lose its own.
    bridge.reset();
    EXPECT_EQ(controller.fileManager(), other.core.get());
    second.reset();
    EXPECT_EQ(controller.fileManager(), nullptr);  // never a file manager that is gone

    // An instance of its own is apart from the default one.
    clipshare::MainController own;
    // Setting a file manager here leaves the default instance empty, so the two share no state.
    own.setFileManager(computer.core.get());
    EXPECT_EQ(controller.fileManager(), nullptr);
}

TEST_F(BridgeOnCore, BlockStatusFollowsOnlyTheApplicationsSettingForm) {
    // Each check message adds one reply to sent, so the replies show the state at four moments.
    bridge->upNotifyUpipeMessage(received(checkBridgeBlockStatusMessage()));
    bridge->notifySettingDidChange(BLOCK_REMOTE_FS_ON);  // the plain form only logs and forwards
    bridge->upNotifyUpipeMessage(received(checkBridgeBlockStatusMessage()));
    bridge->notifySettingDidChangeFromApplication(BLOCK_REMOTE_FS_ON);
    bridge->upNotifyUpipeMessage(received(checkBridgeBlockStatusMessage()));
    bridge->notifySettingDidChangeFromApplication(BLOCK_REMOTE_FS_OFF);
    bridge->upNotifyUpipeMessage(received(checkBridgeBlockStatusMessage()));
    ASSERT_EQ(sent.size(), 4u);
    // The moments in order: at the start, after the plain form with ON, after the application's
    // form with ON, and after its form with OFF. The second 0 is the point of the test: the plain
    // form must not change what the peer is told.
    const char* expected[] = {"0", "0", "1", "0"};
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(sent[i], wrapUPipeEnvelope(replayBridgeBlockStatusMessage(std::string(expected[i]) == "1"))) << i;
        SimpleXML xml;
        xml.LoadXML(sent[i]);
        EXPECT_EQ(xml.QueryString("Param_Remote_Bridge_Blocked"), expected[i]) << i;
    }
}

TEST_F(BridgeOnCore, PeersBlockAnswerAndSettingsReachTheApplication) {
    SimpleXML answer;
    answer.LoadXML(replayBridgeBlockStatusMessage(true));
    bridge->upNotifyUpipeMessage(received(answer.GetXML()));
    EXPECT_EQ(dir->flags, std::vector<uint8_t>{1});

    SimpleXML settings;
    settings.LoadXML(kmSettingsMessage(3, 2));
    bridge->upNotifyUpipeMessage(received(settings.GetXML()));
    ASSERT_EQ(sorvel->settings.size(), 1u);
    // The message built with 3 and 2 arrives as option 3 and direction 2, with the hotkey flag
    // false.
    EXPECT_EQ(sorvel->settings[0], std::make_tuple(3, 2, false));
}

TEST_F(BridgeOnCore, SettingsGoToThePeerOnlyOnTheEditionCable) {
    bridge->sendKMSettings(3, 2);
    EXPECT_TRUE(sent.empty());
    edition = true;
    bridge->sendKMSettings(3, 2);
    // One packet after two calls: the settings refused on the other cable were not kept for later
    // sending.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wrapUPipeEnvelope(kmSettingsMessage(3, 2)));
}

TEST_F(BridgeOnCore, TrashRequestsMoveGatedItemsAndAlwaysAnswer) {
    const auto victim = computer.files / "x.txt";
    std::ofstream(victim) << "x";
    std::string peerForm = victim.string();
    // The peer writes paths with backslashes, so the bridge has to turn them back before it can
    // find the file.
    std::replace(peerForm.begin(), peerForm.end(), '/', '\\');
    // The second entry is no hexadecimal text. It must not stop the first one from being moved.
    const std::string hexes[] = {StringUtil::ConvertCharArrayToHexString(peerForm.data(), peerForm.size()), "zz"};
    std::string t8 = "<T8>";
    for (const auto& h : hexes) t8 += "<Line><TF>" + h + "</TF></Line>";
    t8 += "</T8>";
    bridge->upNotifyUpipeMessage(received("<QORMSG><NP_Cmd>NP_Cmd_Move_File_To_Trash</NP_Cmd>" + t8 + "</QORMSG>"));
    EXPECT_FALSE(std::filesystem::exists(victim));
    // Trashed items go into a "files" subfolder, as in the freedesktop.org trash layout.
    EXPECT_TRUE(std::filesystem::exists(computer.top / "trash" / "files" / "x.txt"));
    // One answer for the whole request, not one per item.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], wrapUPipeEnvelope(finishMoveFileToTrashMessage()));

    // Nothing readable: still answered.
    bridge->upNotifyUpipeMessage(received("<QORMSG><NP_Cmd>NP_Cmd_Move_File_To_Trash</NP_Cmd><T8><Line><TF>2f</TF></Line></T8></QORMSG>"));
    // 2f is the path "/". Nothing is moved, but the peer still gets its second answer.
    EXPECT_EQ(sent.size(), 2u);
}

TEST_F(BridgeOnCore, DriveListIsWrittenAndReported) {
    bridge->upNotifyUpipeMessage(received(
        "<QORMSG><NP_Cmd>NP_Cmd_Post_Drive_Update_Info</NP_Cmd><NP_Remote_Request_Info>r</NP_Remote_Request_Info>"
        "<NP_Misc_Drive_ListMRS><Line><NP_Misc_Drive_Letter>/home</NP_Misc_Drive_Letter></Line></NP_Misc_Drive_ListMRS></QORMSG>"));
    std::ifstream in(computer.top / "WNMiscInfo.dat");
    // The extra parentheses keep this line from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    // The tag differs on the two sides: Drive_Letter arrives in the message, Driver_Letter is
    // written to the file. Both spellings have to stay as they are.
    EXPECT_NE(text.find("<NP_Misc_Driver_Letter>/home</NP_Misc_Driver_Letter>"), std::string::npos) << text;
    EXPECT_EQ(dir->infos.size(), 1u);

    bridge->upNotifyUpipeMessage(received("<QORMSG><NP_Cmd>NP_Cmd_Post_Drive_Update_Info</NP_Cmd></QORMSG>"));
    // A message without a list empties the file instead of leaving the old drives in it.
    EXPECT_EQ(std::filesystem::file_size(computer.top / "WNMiscInfo.dat"), 0u);
}

TEST_F(BridgeOnCore, RemoteFilesReachTheClipboardHandlerAndAreNeverLogged) {
    LogLines logs;
    std::vector<ZEMRemoteFileWrapper> items{ZEMRemoteFileWrapper::fromPath("C:\\secret\\pass.txt", false, true)};
    bridge->buildClipboardFileData(items);
    const auto files = bridge->bridge().clipboardHandler().lastRemoteFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].path, "C:\\secret\\pass.txt");
    EXPECT_TRUE(sent.empty()) << "the file list stays on this side";
    EXPECT_EQ(offers, 1);

    // The same list sent by the peer itself is offered too.
    const std::string message = *clipboardTransferMessage({{"C:\\secret\\pass.txt", false}}, false);
    bridge->upNotifyUpipeMessage(received(message));
    EXPECT_EQ(offers, 2);
    // The entries of the list travel in NodeInfo elements, so no log line may contain that name.
    // The command's own name is logged, which the next check confirms.
    for (const auto& line : logs.lines()) EXPECT_EQ(line.find("NodeInfo"), std::string::npos) << line;
    EXPECT_GE(logs.count("NP_Cmd:Cmd_Transfer_Clipboard"), 1u);
}

TEST_F(BridgeOnCore, UpdateStateSendsTheCodeAndTheDockState) {
    LogLines logs;
    bridge->updateState(0);
    bridge->updateState(1);
    bridge->updateState(7);
    // The states 1 and 7 pass through unchanged.
    EXPECT_EQ(sorvel->states, (std::vector<int>{5, 1, 7}));  // no peer: 0 becomes 5
    // Types 15 and 14 are each logged once over three calls, so at least one of the calls logs
    // neither.
    EXPECT_EQ(logs.count("Setting change type=15"), 1u);
    EXPECT_EQ(logs.count("Setting change type=14"), 1u);
}

TEST_F(BridgeOnCore, UnclaimedMessagesAreRefused) {
    LogLines logs;
    // handleUPipeMessage returns whether a handler took the message. Here none does, so the result
    // is false and one line is logged; the switch-back command below is taken by the KM handler.
    EXPECT_FALSE(bridge->bridge().handleUPipeMessage(received("<QORMSG><NP_Cmd>Cmd_Unknown</NP_Cmd></QORMSG>")));
    EXPECT_EQ(logs.count("No handler to handle the message!!"), 1u);
    EXPECT_TRUE(bridge->bridge().handleUPipeMessage(
        received("<QORMSG><NP_Cmd>Cmd_Notify_Remote_To_Switch_Back</NP_Cmd></QORMSG>")));
    EXPECT_EQ(logs.count("KM Handler"), 1u);
}

TEST_F(BridgeOnCore, ThePeersScrollDirectionIsKeptInItsMiscInformation) {
    // Declared ahead of the second bridge, which holds a pointer to it and therefore has to end
    // first.
    MiscInfoExchange exchange(*computer.core, std::make_unique<ZEMTransferService>(), {});
    MessageBridgeOptions o;
    o.library = &library;
    o.peerMiscInfo = &exchange;
    MessageBridge kept(*computer.core, std::move(o));
    // Without information from the peer the direction falls back to "Normal".
    EXPECT_EQ(kept.remoteScrollDirection(), "Normal");  // nothing known yet
    // The misc information a Linux peer sends with its drive list says Natural: the engine,
    // which asks the bridge, turns the wheel around.
    kept.upNotifyUpipeMessage(received(
        "<QORMSG><NP_Cmd>NP_Cmd_Post_Drive_Update_Info</NP_Cmd><NP_Remote_Request_Info><QORMSG>"
        "<NP_Misc_Remote_ComputerName>tux</NP_Misc_Remote_ComputerName>"
        "<NP_Misc_Remote_Scroll_Direction>Natural</NP_Misc_Remote_Scroll_Direction>"
        "</QORMSG></NP_Remote_Request_Info></QORMSG>"));
    EXPECT_EQ(kept.remoteScrollDirection(), "Natural");
    // Checked before the pointer is used; the information exists once the drive message has been
    // handled.
    ASSERT_TRUE(exchange.remoteMiscInfo());
    EXPECT_EQ(exchange.remoteMiscInfo()->remoteComputerName(), "tux");
    // The peer's switch acknowledgment changes it in the same object.
    kept.setRemoteScrollDirection("Normal");
    // The setter writes through to the exchange's object. The bridge keeps no separate copy that
    // could drift from it.
    EXPECT_EQ(exchange.remoteMiscInfo()->remoteScrollDirection(), "Normal");
}

TEST(BridgeWithPeer, ALinuxPeersDriveAnswerAsksForItsDriveListByMessage) {
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer(cable, 0, "here");
    test::ScriptedPeer peer(cable, 1);
    km::KMLibrary library;
    // No sendToPeer is given here, so the request has to travel over the cable, where the scripted
    // peer can read it.
    MessageBridgeOptions o;
    o.library = &library;
    MessageBridge bridge(*computer.core, std::move(o));
    bridge.attach();
    // Both ends must be connected and active before the peer sends its login.
    ASSERT_TRUE(computer.waitConnected());
    ASSERT_TRUE(peer.waitActive());
    LoginCommand login;
    login.setOSVersion(0x20);
    login.setLoginName("tux");
    peer.sendCommand(login, 0x20);
    // The login has to be processed first, because how the drive answer is handled depends on what
    // is known of the peer.
    ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->remoteDidLogin(); }));
    // A drive answer (one drive C:) inside a package, as a Linux peer sends it.
    std::vector<uint8_t> package = {0x3A, 0x01, 0x00, 0x00, 0x00};
    package.resize(package.size() + 11, 0);
    // The five leading bytes and 11 zero bytes make 16, and these five follow, 21 in all. The int
    // around 'C' gives the list one element type, without which the loop would not compile.
    for (int b : {0xA4, 0x01, 0x00, int('C'), 0x12}) package.push_back(uint8_t(b));
    peer.sendBytes(package);
    auto* asked = commandAs<XmlPacketCommand>(peer.waitForCommand(cmd::kXmlPacket));
    // Command and text are both asserted before the search, as either may be absent.
    ASSERT_TRUE(asked);
    ASSERT_TRUE(asked->xmlPacket());
    EXPECT_NE(asked->xmlPacket()->find("<NP_Cmd>NP_Cmd_Get_Drive_Update_Info</NP_Cmd>"), std::string::npos)
        << *asked->xmlPacket();
}

}  // namespace
}  // namespace zem
