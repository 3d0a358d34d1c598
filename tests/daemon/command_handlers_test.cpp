// The two handlers of the peer's commands, fed by hand: what a command without a handler
// does (nothing but its log line), an XML packet with and without text, and the peer's
// report of a file it could not send.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "daemon/core/zem_wl_command_handler.hpp"
#include "daemon/transfers/zem_transfer_service.hpp"
#include "daemon_core_fixture.hpp"
#include "protocol/package_commands.hpp"

namespace zem {
namespace {

using test::Computer;
using test::LogLines;

// What reaches the transfer side, in order.
struct RecordingTransfers final : ZEMTransferService {
    void handleTransferFailed(const DownloadFileDataFailed& f) override {
        seen.push_back("failed " + std::to_string(f.sessionFileID()) + " " + std::to_string(f.errorCode()) + " " +
                       f.errorString());
    }
    void handleUploadDownloadFinish(uint32_t s) override { seen.push_back("finish " + std::to_string(s)); }
    void handleUploadMultiFileError(const UploadMultiFileError&) override { seen.push_back("file error"); }
    std::vector<std::string> seen;
};

struct Handlers : ::testing::Test {
    std::shared_ptr<plat::cable::EmulatedCable> cable = std::make_shared<plat::cable::EmulatedCable>();
    Computer computer{cable, 0, "mac-a"};
    RecordingTransfers* transfers = nullptr;
    std::vector<std::string> messages;
    ZEMWLServer server{*computer.core};
    ZEMWLClient client{*computer.core};

    void SetUp() override {
        auto t = std::make_unique<RecordingTransfers>();
        transfers = t.get();
        computer.core->setTransferService(std::move(t));
        computer.core->setUPipeMessageHandler([this](const std::string& xml) { messages.push_back(xml); });
    }
};

TEST_F(Handlers, ACommandWithoutAHandlerIsOnlyLogged) {
    struct Case {
        uint8_t id;
        ZEMWLCommandHandler* handler;
        const char* name;
    };
    for (const Case& c : {Case{0x05, &server, "ZEMWLServer"}, Case{0x0A, &server, "ZEMWLServer"},
                          Case{0xAA, &client, "ZEMWLClient"}, Case{0xAC, &client, "ZEMWLClient"}}) {
        LogLines logs;
        CommandPtr command = makeCommand(c.id);
        ASSERT_TRUE(command) << int(c.id);
        c.handler->handleCommand(*command);
        const std::string expected =
            "Handler of " + command->description() + " is not implement in " + c.name + " yet.";
        EXPECT_EQ(logs.count(expected), 1u) << int(c.id);
    }
    // Nothing reached the transfers, the message receiver or the peer.
    EXPECT_TRUE(transfers->seen.empty());
    EXPECT_TRUE(messages.empty());
    EXPECT_FALSE(computer.core->isConnected());
}

TEST_F(Handlers, AnEmptyXMLPacketIsLoggedAndDropped) {
    LogLines logs;
    XmlPacketCommand empty;
    server.handleCommand(empty);
    EXPECT_EQ(logs.count("handleExtraXMLPacket: receive empty xml packet"), 1u);
    EXPECT_TRUE(messages.empty());

    // With text, the whole packet (envelope included) reaches the receiver once.
    const std::string text =
        "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam><QORMSG><NP_Cmd>X</NP_Cmd></QORMSG>"
        "</ExtraXmlParam>";
    XmlPacketCommand packet;
    packet.setXmlPacket(text);
    server.handleCommand(packet);
    EXPECT_EQ(messages, std::vector<std::string>{text});
    EXPECT_EQ(logs.count("NP_Cmd:X"), 1u);
}

TEST_F(Handlers, AMessageHandedUpByTheServerReachesTheReceiverUnchanged) {
    server.NotifyUPipeMesssageUpToAppThread("<QORMSG><NP_Cmd>Y</NP_Cmd></QORMSG>");
    EXPECT_EQ(messages, std::vector<std::string>{"<QORMSG><NP_Cmd>Y</NP_Cmd></QORMSG>"});
    // Without a receiver it is logged, not lost in silence.
    computer.core->setUPipeMessageHandler(nullptr);
    LogLines logs;
    server.NotifyUPipeMesssageUpToAppThread("<QORMSG/>");
    EXPECT_EQ(logs.count("upNotifyUpipeMessage(): no message handler"), 1u);
}

TEST_F(Handlers, TheTransferFailedAnswerGoesToTheTransfersWithItsCodeAndText) {
    LogLines logs;
    DownloadFileDataFailed failed;
    failed.setSessionFileID(107);
    failed.setErrorCode(5);
    failed.setErrorString("Access denied");
    client.handleCommand(failed);
    EXPECT_EQ(transfers->seen, std::vector<std::string>{"failed 107 5 Access denied"});
    EXPECT_EQ(logs.count("[Transfer fail] multiSessionID: 107, " + failed.description()), 1u);

    // The same ID with another class is not a transfer failure: ignored.
    transfers->seen.clear();
    XmlPacketCommand wrongClass;
    wrongClass.setCommandID(0xA5);
    client.handleCommand(wrongClass);
    EXPECT_TRUE(transfers->seen.empty());
}

}  // namespace
}  // namespace zem
