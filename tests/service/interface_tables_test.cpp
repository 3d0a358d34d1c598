// The introspection files are the contract between the daemon and the application. These
// tables restate every method of the three interfaces (member, in and out signatures,
// oneway or not) so that an edit of a file that drifts from the agreed tables fails here,
// before either end is rebuilt against it.

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "private_bus.hpp"
#include "service/delegate_proxies.hpp"
#include "service/service_names.hpp"

// The generated glue must compile against the files as they stand.
#include "service/SorvelHandleDelegate_adaptor.h"
#include "service/SorvelHandleDelegate_proxy.h"
#include "service/ZEMDirHandleDelegate_adaptor.h"
#include "service/ZEMDirHandleDelegate_proxy.h"
#include "service/ZEMFileManagerDO_adaptor.h"
#include "service/ZEMFileManagerDO_proxy.h"

namespace {

// One expected method. Both signatures are the D-Bus type codes of the arguments run together in
// order, with an empty string for no arguments; a struct keeps its parentheses, so "so" is two
// arguments and "(so)" would be one. The GetModifierStringAndcap row with "t" and "sb" means one
// uint64 in, a string and then a bool out.
struct Row {
    const char* member;
    const char* in;
    const char* out;
    bool oneway;
};

// Values for the last column: S rows wait for an answer, O rows are oneway. The flag also settles
// whether the file must carry a timeout annotation, see expectTable.
constexpr bool S = false;
constexpr bool O = true;
// These are macros, not constants, because the rows rely on the compiler joining adjacent string
// literals: "a" W "s" becomes "a(ssutxxx)s", an array of structs followed by a string. A change to
// one of these shapes reaches every row that uses it, in all the tables.
#define W "(ssutxxx)"
#define V "(ssy)"
#define F "(uss)"
#define E "(sxa{sv})"
#define M "a{sv}"

// Row order is free, since rows are looked up by member name, but the order of codes inside a
// signature is the argument order and counts. "ayis" reads as a byte array, an int32 and a string.
const std::vector<Row> kFileManagerDO = {
    {"RemoteOSVersion", "", "y", S},
    {"RemoteIsWindows", "", "b", S},
    {"RemoteIsLinux", "", "b", S},
    {"IsVantrelDevice", "", "b", S},
    {"RemoteLoginName", "", "s", S},
    {"IsConnected", "", "b", S},
    {"RemoteDidLogin", "", "b", S},
    {"DidLoginToRemote", "", "b", S},
    {"IsRemoteDevOn", "", "b", S},
    {"BuildClipboardFileData", "a" W, "", S},
    {"DetectPhy1Alive", "", "i", S},
    {"ResendLastReceivedSwitchToRemoteCmd", "i", "", S},
    {"SendKMSettingsAndDirection", "ii", "", S},
    {"GetFunctionType", "", "i", S},
    {"SetHotkeySwitchBack", "", "", S},
    {"ResetTempHotkeySwitchOnFlag", "", "", S},
    {"GetSideType", "", "i", S},
    {"SetHotkeyToSwitchOnly", "b", "", S},
    {"GetGenderStatus", "", "i", S},
    {"GetIOSGenderStatus", "", "i", S},
    {"GetDriveInfo", "", "", S},
    {"IsSwitchToRemote", "", "b", S},
    {"MoveMouseForTempHotkeySwitch", "", "", S},
    {"IncreaseSendAndRecvPkgCounter", "", "", S},
    {"CheckBridgeBlockStatus", "", "", S},
    {"RequireKeyboardSetup", "", "", S},
    {"IsDeviceIn", "", "b", S},
    {"SetDirHandleDelegate", "o", "", S},
    {"LoginToRemoteWithName", "s", "", O},
    {"LogoutFromRemoteWithName", "s", "", S},
    {"RemoteDesktopPath", "", "s", S},
    {"RemoteDocumentPath", "", "s", S},
    {"RemoteMusicPath", "", "s", S},
    {"RemotePicturePath", "", "s", S},
    {"FetchRemoteDirectoryContentsAtPathDelegate", "so", "b", S},
    {"CreateRemoteDirectoryAtPath", "s", E, S},
    {"RemoveRemoteFileAtPath", "s", E, S},
    {"RemoveRemoteDirectoryAtPath", "s", E, S},
    {"RenameRemotePathToName", "ss", E, S},
    {"UploadFilesToRemotePath", "ass", "", S},
    {"StopUpload", "u", "", O},
    {"DownloadPathsToLocal", "a" W "s", "", S},
    {"StopDownload", "", "", O},
    {"RemoveRemotePaths", "a" W, "", S},
    {"StopRemoveItems", "", "", O},
    {"EchoSender", "so", "", O},
    {"RemoteMiscInfo", "", M, S},
    {"RemoteWallPaperPath", "", "s", S},
    {"SetCanSendLoginCommand", "b", "", S},
    {"PostUPipeMessageToRemote", "s", "", O},
    {"PostMouseHIDEventToRemote", "ay", "", O},
    {"PostMouseHIDEventToLocal", "ay", "", O},
    {"PostKeyboardHIDEventToRemote", "ay", "", O},
    {"PostMultimediaHIDEventToRemote", "ay", "", O},
    {"HandleDownloadPromisedFileItemCountLocalPath", "ayis", "", S},
    {"HandleDownloadClipboardFileTo", "ss", "", S},
    {"SetSorvelHandleDelegate", "o", "", S},
    {"NotifySettingDidChange", "i", "", S},
    {"NotifySettingDidChangeKmDelegate", "io", "", S},
    {"UpdateState", "i", "", S},
    {"OnHotkeySwitch", "y", "i", S},
    {"ReceiveSwitchToRemoteXML", "i", "", S},
    {"GetKMSwitch", "", "b", S},
    {"GetPCPosition", "", "i", S},
    {"GetHotkey", "", "s", S},
    {"GetClipboard", "", "b", S},
    {"GetResident", "", "b", S},
    {"GetUseHotkeySwitchOnly", "", "b", S},
    {"GetKey", "s", "q", S},
    {"GetModifier", "", "t", S},
    {"GetKeyString", "q", "s", S},
    {"GetModifierStringAndcap", "t", "sb", S},
    {"GetKeyCode", "", "u", S},
    {"RemoteSwitchToLocalDirection", "", "i", S},
    {"TerminateDemon", "", "", S},
    {"IsTerminateDemon", "", "b", S},
    {"SendSwitchToRemoteCmdAndXAndYAndWAndH", "iiiii", "", S},
};

// Of the two callbacks that ask about existing files, the upload one answers "bau", a bool and an
// array of uint32, while the download one answers "ba(uss)", a bool and an array of structs.
// RawDelegateEnd needs a zero answer for every distinct out signature in this table and the next.
const std::vector<Row> kDirHandleDelegate = {
    {"FileManagerRemoteDidQueryDirectorySizeWithError", "a" W "xs", "", S},
    {"FileManagerDidLoginToRemote", "", "", O},
    {"FileManagerDidUpdateDomainFolders", "", "", O},
    {"FileManagerDidUpdateRemoteMiscInfo", M, "", S},
    {"FileManagerDidUpdateRemoteWallpaper", "s", "", S},
    {"FileManagerRemoteDidLoginWithName", "s", "", O},
    {"FileManagerRemoteDidLogoutWithName", "s", "", O},
    {"FileManagerRemoteDidUpdateDrivesInfo", "a" V, "", O},
    {"FileManagerMultipleUploaWillStart", "", "", O},
    {"FileManagerConfirmUploadExistFilesSession", "a" F "u", "bau", S},
    {"FileManagerMultipleUploadWillStartSession", "uu", "", O},
    {"FileManagerUploadWillStartSession", "su", "", O},
    {"FileManagerUploadFilePercentageSession", "sdu", "", S},
    {"FileManagerUploadFileDidFinishSession", "su", "", O},
    {"FileManagerMultipleUploadDidFinishSessionWithError", "u" E, "", O},
    {"FileManagerMultipleUploadDidFinish", "", "", O},
    {"FileManagerStartDownload", "", "", O},
    {"FileManagerStartDownloadSession", "u", "", O},
    {"FileManagerDidPreparedDownload", "u", "", O},
    {"FileManagerConfirmDownloadExistFilesSession", "a" F "u", "ba" F, S},
    {"FileManagerMultipleDownloadWillStartSession", "uu", "", O},
    {"FileManagerDownloadWillStartSession", "u", "", O},
    {"FileManagerDownloadFilePercentageSession", "sdu", "", S},
    {"FileManagerDownloadFileDidFinishSession", "su", "", O},
    {"FileManagerMultipleDownloadDidFinishSessionWithError", "u" E, "", O},
    {"FileManagerFinishDownload", "", "", O},
    {"FileManagerFinishDownloadWithErrors", "a" E, "", O},
    {"FileManagerFinishRemoveRemoteItemsWithError", E, "", O},
    {"FileManagerRemoveRemoteItem", "s", "", O},
    {"FileManagerDeviceDidAdd", "", "", S},
    {"FileManagerDeviceDidRemove", "", "", S},
    {"FileManagerRemoteAppDidActive", "", "", S},
    {"FileManagerRemoteAppDidOffline", "", "", S},
    {"FileManagerRemoteDevPlugin", "", "", S},
    {"FileManagerRemoteDevUnplug", "", "", S},
    {"FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus", "y", "", S},
    {"FileManagerDidRenamePath", "s", "", O},
    {"FileManagerEcho", "s", "", O},
    {"HandleDownloadError", E, "", S},
};

// Several members share a name with kFileManagerDO but not always a signature: GetModifier takes
// nothing there and a string here. Check a change against the table of its own interface.
const std::vector<Row> kSorvelHandleDelegate = {
    {"SetKMSwitch", "b", "", S},
    {"SetPCPosition", "i", "", S},
    {"SetHotkey", "s", "", S},
    {"SetClipboard", "b", "", S},
    {"SetResident", "b", "", S},
    {"SetUseHotkeySwitchOnly", "b", "", S},
    {"GetKMSwitch", "", "b", S},
    {"GetPCPosition", "", "i", S},
    {"GetHotkey", "", "s", S},
    {"GetClipboard", "", "b", S},
    {"GetResident", "", "b", S},
    {"GetUseHotkeySwitchOnly", "", "b", S},
    {"GetKey", "s", "q", S},
    {"GetVKCode", "s", "u", S},
    {"GetModifier", "s", "t", S},
    {"GetKeyString", "q", "s", S},
    {"GetModifierStringAndcap", "t", "sb", S},
    {"UpdateState", "i", "", S},
    {"OnHotkeySwitchSwitchDirection", "y", "i", S},
    {"ReceiveSwitchToRemoteXML", "i", "", S},
    {"IsDownloadInProgress", "", "b", S},
    {"RequireKeyboardSetup", "", "", O},
    {"UpdateKMSettingAndDirectionUseHotkeyOnly", "iib", "", O},
};

// What an introspection file says about one method, in the same form as Row so that the two
// compare field by field.
struct Declared {
    std::string in, out;
    // Stays false without a NoReply annotation, so an unannotated method counts as one that waits.
    bool oneway = false;
    // Records that a timeout annotation is present, not its value; a changed duration does not
    // fail the tables.
    bool hasTimeout = false;
};

// Reads one file into a map by member name. The checks are EXPECT because gtest's fatal assertions
// need a function returning void. After a failed load or lookup pugixml hands back null nodes,
// whose child ranges are empty, so the caller gets an empty map along with the recorded failure.
std::map<std::string, Declared> loadInterface(const std::string& name) {
    pugi::xml_document doc;
    // The directory macro has to come from the build. The same name gives both the file and the
    // interface inside it, so the two must stay in step.
    std::string path = std::string(ZEM_SERVICE_XML_DIR) + "/" + name + ".xml";
    pugi::xml_parse_result parsed = doc.load_file(path.c_str());
    EXPECT_TRUE(parsed) << path << ": " << parsed.description();
    std::map<std::string, Declared> methods;
    pugi::xml_node iface = doc.child("node").find_child_by_attribute("interface", "name",
                                                                     ("com.linkdesk." + name).c_str());
    EXPECT_TRUE(iface) << "no interface com.linkdesk." << name << " in " << path;
    for (pugi::xml_node m : iface.children("method")) {
        Declared d;
        // Concatenates the argument types in document order, separately for each direction. An arg
        // without a direction counts as "in", the D-Bus default for methods. Out args "b" and "au"
        // give "bau".
        for (pugi::xml_node a : m.children("arg"))
            (std::string(a.attribute("direction").as_string("in")) == "out" ? d.out : d.in) += a.attribute("type").as_string();
        for (pugi::xml_node n : m.children("annotation")) {
            std::string key = n.attribute("name").as_string();
            // Just the exact text "true" makes a method oneway; a NoReply annotation with another
            // value leaves it waiting.
            if (key == "org.freedesktop.DBus.Method.NoReply") d.oneway = n.attribute("value").as_string() == std::string("true");
            if (key == "org.freedesktop.DBus.Method.Timeout") d.hasTimeout = true;
        }
        // emplace keeps the first entry and reports false for a repeated name, so a duplicate is
        // flagged here and not silently merged.
        EXPECT_TRUE(methods.emplace(m.attribute("name").as_string(), d).second) << "declared twice: " << m.attribute("name").as_string();
    }
    return methods;
}

// Compares in both directions: each row must be declared with the same signatures and mode, and
// then each declared member must have a row. Without the second pass a method added to the file
// alone would go unnoticed.
void expectTable(const std::string& name, const std::vector<Row>& rows) {
    std::map<std::string, Declared> declared = loadInterface(name);
    std::set<std::string> listed;
    for (const Row& row : rows) {
        // Puts the interface and member into the message of any failure below, since the
        // comparisons do not name the row themselves.
        SCOPED_TRACE(name + "." + row.member);
        listed.insert(row.member);
        auto it = declared.find(row.member);
        // Fatal, because the next lines dereference the iterator. It leaves the function, so one
        // missing member also ends the checks of later rows and the reverse pass.
        ASSERT_NE(it, declared.end()) << "missing";
        // The left side is a std::string, so this compares text and not the pointers held in the
        // row.
        EXPECT_EQ(it->second.in, row.in);
        EXPECT_EQ(it->second.out, row.out);
        EXPECT_EQ(it->second.oneway, row.oneway);
        // A call that waits for an answer always has a bound; a oneway call waits for none.
        EXPECT_EQ(it->second.hasTimeout, !row.oneway);
    }
    // Catches members that the file declares and the table lacks.
    for (const auto& [member, d] : declared) EXPECT_TRUE(listed.count(member)) << name << "." << member << " is not in the table";
}

// The application's end as the daemon meets it: every member of the two callback interfaces
// on /MainController, answering a call that waits for an answer with zero values, and noting
// for each member whether the daemon's call waited for one.
class RawDelegateEnd {
public:
    // Registers handlers from the files themselves, so the signatures offered on the bus are the
    // declared ones. Handlers capture this, so the object must stay in place while the connection
    // can still dispatch calls.
    RawDelegateEnd(sdbus::IConnection& c) : object_(sdbus::createObject(c, zem::service::kMainControllerPath)) {
        for (const auto& [iface, file] : {std::pair{zem::service::kDirHandleDelegateInterface, "ZEMDirHandleDelegate"},
                                          std::pair{zem::service::kSorvelHandleDelegateInterface, "SorvelHandleDelegate"}})
            for (const auto& [member, d] : loadInterface(file)) {
                // Both interfaces share this map under bare member names. That works while no name
                // occurs in both; a shared name would collapse into one entry and upset the count
                // the test waits for.
                declared_[member] = d;
                // Member and out signature are copied into the handler because the map they come
                // from is a temporary that ends with the loop. The init-captures are also needed
                // because C++17 lambdas cannot capture structured bindings directly.
                object_->registerMethod(iface, member, d.in, d.out, [this, member = member, out = d.out](sdbus::MethodCall call) {
                    {
                        // Handlers may run on the connection's event loop while the test polls
                        // waited(). The entry is written before any reply goes out, so a waiting
                        // call that has been answered is already noted.
                        std::lock_guard lock(mutex_);
                        waited_[member] = !call.doesntExpectReply();
                    }
                    // Whether to answer follows the flag on the incoming call, not the file. If
                    // the daemon waits on a member marked NoReply it still gets a reply, and the
                    // mismatch shows up in the final comparison instead of as a timeout.
                    if (call.doesntExpectReply()) return;
                    auto reply = call.createReply();
                    zeroes(reply, out);
                    reply.send();
                });
            }
        // Comes after the loop so that the object is exported with all its handlers, and declared_
        // is complete before the first call can arrive.
        object_->finishRegistration();
    }
    // Returns a copy made under the lock, so the caller can iterate over it while further calls
    // arrive.
    std::map<std::string, bool> waited() {
        std::lock_guard lock(mutex_);
        return waited_;
    }
    // Needs no lock: the map is filled in the constructor and not changed afterwards.
    const std::map<std::string, Declared>& declared() const { return declared_; }

private:
    // Matches the whole out signature and writes values of exactly those C++ types, since the
    // reply's signature is built from what is streamed in: int32_t gives "i", uint16_t gives "q".
    // A callback with a new out signature needs a branch here, or the test records a failure.
    static void zeroes(sdbus::MethodReply& reply, const std::string& out) {
        if (out.empty()) return;
        // An empty vector still contributes its element type, so this reply carries "bau" and not
        // just "b".
        if (out == "bau") reply << false << std::vector<uint32_t>{};
        else if (out == "ba(uss)") reply << false << std::vector<sdbus::Struct<uint32_t, std::string, std::string>>{};
        else if (out == "sb") reply << std::string() << false;
        else if (out == "b") reply << false;
        else if (out == "i") reply << int32_t{0};
        else if (out == "s") reply << std::string();
        else if (out == "q") reply << uint16_t{0};
        else if (out == "u") reply << uint32_t{0};
        else if (out == "t") reply << uint64_t{0};
        else ADD_FAILURE() << "no zero answer for " << out;
    }
    std::unique_ptr<sdbus::IObject> object_;
    std::map<std::string, Declared> declared_;
    // Guards waited_ alone.
    std::mutex mutex_;
    // Has an entry only for members that were called; true means the latest call expected a reply.
    std::map<std::string, bool> waited_;
};

// The files say what the daemon does: every callback it makes waits for the client's answer
// exactly where the file does not mark it NoReply (a client built from the files answers what
// the daemon waits for, and the daemon waits for nothing the client will not answer).
TEST(ObjectServiceInterfaces, TheDaemonWaitsForAnAnswerExactlyWhereTheFilesSaySo) {
    using namespace zem;
    using namespace zem::service;
    test::PrivateBus bus;
    ASSERT_TRUE(bus.ok());
    // Two connections, so that the callbacks travel over the bus as messages with their reply
    // flag.
    auto app = bus.connect();
    auto daemon = bus.connect();
    // Must exist before the first callback below, or a waiting call would find no object at the
    // path.
    RawDelegateEnd end(*app);
    // Addressed by unique connection name, so the test does not have to claim a well-known name.
    BusDirHandleDelegate dir(*daemon, app->getUniqueName(), kMainControllerPath);
    BusSorvelHandleDelegate km(*daemon, app->getUniqueName(), kMainControllerPath);
    const std::vector<MultipleFileData> none;
    // From here each callback is made once with trivial arguments, and answers are discarded. With
    // files that match the tables, 38 calls here and 23 on km make 61 members out of 62 declared.
    // A callback added to a file needs a call here too, otherwise the count below never fits.
    dir.fileManagerDeviceDidAdd();
    dir.fileManagerDeviceDidRemove();
    dir.fileManagerRemoteAppDidActive();
    dir.fileManagerRemoteAppDidOffline();
    dir.fileManagerRemoteDevPlugin();
    dir.fileManagerRemoteDevUnplug();
    dir.fileManagerDidLoginToRemote();
    dir.fileManagerRemoteDidLoginWithName("n");
    dir.fileManagerRemoteDidLogoutWithName("n");
    dir.fileManagerEcho("e");
    dir.fileManagerRemoteDidQueryDirectory({}, 0, std::nullopt);
    dir.fileManagerDidRenamePath("/p");
    dir.fileManagerRemoveRemoteItem("f");
    dir.fileManagerFinishRemoveRemoteItems(std::nullopt);
    dir.fileManagerRemoteDidUpdateDrivesInfo({});
    dir.fileManagerDidUpdateDomainFolders();
    dir.fileManagerMultipleUploaWillStart();
    dir.confirmUploadExistFiles(none, 1);
    dir.multipleUploadWillStart(1, 1);
    dir.uploadWillStart("/p", 1);
    dir.uploadFilePercentage("/p", 0.5, 1);
    dir.uploadFileDidFinish("/p", 1);
    dir.multipleUploadDidFinishSession(1, std::nullopt);
    dir.fileManagerMultipleUploadDidFinish();
    dir.fileManagerStartDownload();
    dir.startDownloadSession(1);
    dir.confirmDownloadExistFiles(none, 1);
    dir.didPreparedDownload(1);
    dir.multipleDownloadWillStart(1, 1);
    dir.downloadWillStartSession(1);
    dir.downloadFilePercentage("/p", 0.5, 1);
    dir.downloadFileDidFinish("/p", 1);
    dir.multipleDownloadDidFinishSession(1, std::nullopt);
    // Even an empty error list must arrive as FileManagerFinishDownloadWithErrors; the checks at
    // the end allow only the plain FileManagerFinishDownload to be absent.
    dir.fileManagerFinishDownload({});
    dir.fileManagerDidUpdateRemoteMiscInfo({});
    dir.fileManagerDidUpdateRemoteWallpaper("/w");
    dir.fileManagerRemoteReplyBlockBridgeStatus(1);
    dir.handleDownloadError(std::nullopt);
    km.setKMSwitch(true);
    km.setPCPosition(1);
    km.setHotkey("h");
    km.setClipboard(true);
    km.setResident(true);
    km.setUseHotkeySwitchOnly(true);
    km.getKMSwitch();
    km.getPCPosition();
    km.getHotkey();
    km.getClipboard();
    km.getResident();
    km.getUseHotkeySwitchOnly();
    km.getKey("h");
    km.getVKCode("h");
    km.getModifier("h");
    km.getKeyString(1);
    km.getModifierString(1);
    km.updateState(1);
    km.onHotkeySwitch(1);
    km.receiveSwitchToRemoteXML(1);
    km.isDownloadInProgress();
    km.requireKeyboardSetup();
    km.updateKMSetting(1, 1, true);
    // Everything but the one member the daemon never calls (the end of a download without
    // its errors) arrived.
    ASSERT_TRUE(test::eventually([&] { return end.waited().size() + 1 == end.declared().size(); }))
        << end.waited().size() << " of " << end.declared().size();
    // The count alone would also fit if some other single member were missing; this pins down
    // which one. The wait before it is needed because oneway calls can return before their handler
    // has run.
    EXPECT_FALSE(end.waited().count("FileManagerFinishDownload"));
    // Both maps were keyed in the same handler registration, so at() finds every member noted
    // here. A oneway member must have waited == false, any other must have true.
    for (const auto& [member, waited] : end.waited())
        EXPECT_EQ(waited, !end.declared().at(member).oneway) << member << (waited ? " waits for an answer" : " waits for none");
    // Both loops are left while the proxies and the registered object still exist, ahead of their
    // destruction at the end of the scope.
    daemon->leaveEventLoop();
    app->leaveEventLoop();
}

// The table tests need no bus, just the files. The string names both the file and the interface,
// without its prefix.
TEST(ObjectServiceInterfaces, FileManagerDOMatchesItsTable) { expectTable("ZEMFileManagerDO", kFileManagerDO); }
TEST(ObjectServiceInterfaces, DirHandleDelegateMatchesItsTable) { expectTable("ZEMDirHandleDelegate", kDirHandleDelegate); }
TEST(ObjectServiceInterfaces, SorvelHandleDelegateMatchesItsTable) { expectTable("SorvelHandleDelegate", kSorvelHandleDelegate); }

}  // namespace
