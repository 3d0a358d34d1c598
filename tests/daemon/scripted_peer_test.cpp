// One daemon core against a peer played by hand: silent peers, lost links, late and
// duplicated answers, and the peers of other families.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <future>

#include "daemon/misc/misc_info_exchange.hpp"
#include "daemon_core_fixture.hpp"
#include "model/link_string.hpp"
#include "protocol/package_commands.hpp"
#include "protocol/session_commands.hpp"
#include "protocol/transfer_commands.hpp"

namespace zem::test {
namespace {

// Takes ints so that command ids, plain numbers and characters can stand side by side in one
// braced list. Each value is cut to its low eight bits, so anything above 255 would lose its upper
// part.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
    std::vector<uint8_t> out;
    for (int b : list) out.push_back(static_cast<uint8_t>(b));
    return out;
}

// Puts both ends on one emulated cable: the real core at end 0 and the hand-played peer at end 1.
// A clock passed in is held by pointer, so a test declares it before this object to make it live
// longer.
struct CoreAndPeer {
    explicit CoreAndPeer(plat::Clock* clock = nullptr)
        : cable(std::make_shared<plat::cable::EmulatedCable>()), computer(cable, 0, "here", clock), peer(cable, 1) {}

    // The peer logs in with its OS byte and takes the core's answer.
    void peerLogsIn(uint8_t os) {
        // An ASSERT in a helper leaves only the helper, and the calling test runs on. A test that
        // must stop as well wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(peer.waitActive());
        LoginCommand login;
        login.setOSVersion(os);
        login.setLoginName("peer");
        peer.sendCommand(login, os);
        // Waits on the core's side, not for the answer to reach the peer. After an earlier login
        // the flag may already hold, so a test that logs in twice waits for the second answer
        // itself.
        ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->remoteDidLogin(); }));
    }

    // Both ends up and the peer logged in, as a Mac-family computer unless told otherwise.
    void connectAndLogIn(uint8_t os = 0x10) {
        ASSERT_TRUE(computer.waitConnected());
        peerLogsIn(os);
    }

    // Declared first because the two ends are built from it; members are built in this order and
    // destroyed in the reverse one.
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    Computer computer;
    ScriptedPeer peer;
};

// The peer's answer to `asked`: its result and error code.
void answer(ScriptedPeer& peer, const Command& asked, uint8_t result, uint32_t code = 0) {
    // Building the reply from the request makes it name the command it answers, which is how the
    // core pairs the two. In these tests result 0 means done and 1 means refused, and the code
    // tells why.
    ResponseResult reply(asked);
    reply.setRequestResult(result);
    reply.setErrorCode(code);
    peer.sendCommand(reply);
}

TEST(ScriptedPeer, LostLinkWakesEveryWaiterWithDeviceDisconnected) {
    // Declared ahead of the core, so it is there from the core's first log line and is destroyed
    // after it.
    LogLines log;
    // A minute of real grace: the unplug must end every wait before any deadline can, however
    // long the machine keeps this test's threads waiting.
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(60));
    CoreAndPeer s(&clock);
    ASSERT_TRUE(s.computer.waitConnected());
    ZEMFileManager& core = *s.computer.core;
    const auto start = clock.now();

    // Each call blocks until it is answered or given up, so each gets a thread. The three are of
    // different kinds on purpose: requests of one kind wait for each other, and three of the same
    // would never all be out at once. The futures are declared after the core, so their threads
    // are joined before it goes away.
    auto create = std::async(std::launch::async, [&] { return core.createRemoteDirectoryAtPath("/x/new"); });
    auto rename = std::async(std::launch::async, [&] { return core.renameRemotePath("/x/old", "new"); });
    auto listing = std::async(std::launch::async, [&] { return core.fetchRemoteDirectoryContentsAtPathSync("/x").error; });
    ASSERT_TRUE(s.peer.waitForCommands(3));  // every request is out and waiting; the peer stays silent

    // End 0 is the core's own end of the cable.
    s.cable->unplug(0);
    for (auto* f : {&create, &rename, &listing}) {
        ASSERT_EQ(f->wait_for(kBound), std::future_status::ready);
        auto error = f->get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, kDeviceDisconnectedCode);
        EXPECT_EQ(error->userInfo.at(kLocalizedDescriptionKey), plat::plist::Value("Device disconnected"));
    }
    EXPECT_EQ(clock.now(), start);  // woken by the loss, not by a deadline
}

TEST(ScriptedPeer, SilentPeerEndsTheWaitAtItsDeadline) {
    LogLines log;
    plat::FakeClock clock;  // the default grace: the one timed wait is never answered
    CoreAndPeer s(&clock);
    ASSERT_TRUE(s.computer.waitConnected());
    const auto start = clock.now();
    // Runs on the test's own thread, since nobody will answer: the wait ends when the fake clock
    // reaches the deadline.
    auto error = s.computer.core->createRemoteDirectoryAtPath("/x/new");
    ASSERT_TRUE(error);
    // The same code as for a lost link. Only the description tells a silent peer from an unplugged
    // one, which is why the text is checked as well.
    EXPECT_EQ(error->code, kDeviceDisconnectedCode);
    // Said as a silence, not as a loss of the link: nothing was lost.
    EXPECT_EQ(error->userInfo.at(kLocalizedDescriptionKey), plat::plist::Value(kRemoteTimedOutText));
    EXPECT_GE(clock.now() - start, std::chrono::seconds(60));
}

TEST(ScriptedPeer, LateAndDuplicateAnswersAreDroppedAndTheNextRequestGetsItsOwn) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x10);
    ZEMFileManager& core = *s.computer.core;

    // Never sent by the core: it serves only to build answers to a create request that nobody
    // made.
    MakeNewDirectory request;
    ResponseResult stale(request);
    // The stale answers report success while the real one below reports 183. Had the core kept a
    // stale answer for the next request, the create would end without an error and the test would
    // show it.
    stale.setRequestResult(0);
    ASSERT_TRUE(s.peer.waitActive());
    s.peer.sendCommand(stale);
    s.peer.sendCommand(stale);
    DirectoryInfo unsolicited;
    s.peer.sendCommand(unsolicited);
    // Both stale answers and the stray listing must be handled before the real request goes out.
    // Otherwise one of them could arrive while the create is waiting and rightly be taken for its
    // answer.
    ASSERT_TRUE(log.waitForLine("Drop create folder answer", 2));
    ASSERT_TRUE(log.waitForLine("Drop directory records"));

    auto create = std::async(std::launch::async, [&] { return core.createRemoteDirectoryAtPath("/x/new"); });
    Command* asked = s.peer.waitForCommand(cmd::kMakeNewDirectory);
    ASSERT_TRUE(asked);
    answer(s.peer, *asked, 1, 183);
    ASSERT_EQ(create.wait_for(kBound), std::future_status::ready);
    auto error = create.get();
    ASSERT_TRUE(error);
    // For a create, the peer's own code is passed on as the error's code; the deletions in the
    // next test report 1 instead.
    EXPECT_EQ(error->code, 183);
    EXPECT_EQ(error->userInfo.at(kLocalizedDescriptionKey), plat::plist::Value("Failed to create folder /x/new"));
}

// Every failed operation says in words what went wrong, whatever the peer answers.
TEST(ScriptedPeer, FailedOperationsSayWhatWentWrong) {
    LogLines log;
    CoreAndPeer s;
    s.connectAndLogIn();
    ZEMFileManager& core = *s.computer.core;
    using Op = std::function<std::optional<FoldedError>()>;
    struct Case {
        const char* what;
        Op op;
        uint8_t request;            // 0: refused before anything is sent
        uint32_t peerCode;          // the error code the peer's refusal carries
        int64_t code;
        std::string text;           // the whole text, or its start when it ends in "..."
    };
    // Long enough, at 40,003 characters, for the core to refuse it before sending. It also gives
    // the length check at the end of the loop something to catch if the text carried the path in
    // full.
    const std::string tooLong = "/x/" + std::string(40000, 'n');
    // The rows show how a peer's code turns into words. For the deletions here, 2 and 3 both read
    // as nothing there, 0 as a failed move to the Trash, and 5 as a failure followed by a reason;
    // all of them report code 1. The two refusals made before sending have codes of their own, 206
    // and 123.
    const Case cases[] = {
        {"file not there", [&] { return core.removeRemoteFileAtPath("/x/gone.txt"); }, cmd::kDeleteFile, 2, 1,
         "/x/gone.txt: no such file or folder on the other computer"},
        {"folder not there", [&] { return core.removeRemoteDirectoryAtPath("/x/gone/sub"); }, cmd::kDeleteDirectory, 3,
         1, "/x/gone/sub: no such file or folder on the other computer"},
        {"peer gives no reason", [&] { return core.removeRemoteFileAtPath("/x/f"); }, cmd::kDeleteFile, 0, 1,
         "The other computer could not move /x/f to the Trash"},
        {"peer gives its reason", [&] { return core.removeRemoteFileAtPath("/x/f"); }, cmd::kDeleteFile, 5, 1,
         "The other computer could not delete /x/f: ..."},
        {"create refused", [&] { return core.createRemoteDirectoryAtPath("/x/new"); }, cmd::kMakeNewDirectory, 183,
         183, "Failed to create folder /x/new"},
        {"path too long to send", [&] { return core.removeRemoteFileAtPath(tooLong); }, 0, 0, 206,
         "The path is too long to send to the other computer: /x/nnn..."},
        {"not a name", [&] { return core.renameRemotePath("/x/a", ".."); }, 0, 0, 123,
         "Not a name the other computer can give an item: \"..\""},
    };
    // Lives across all the cases. It marks how far into the received commands the test has read,
    // so a later delete row waits for its own request and does not find the one an earlier row
    // answered.
    size_t taken = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The operation blocks until it is answered, and the answer comes from this thread, so it
        // has to run on another.
        auto result = std::async(std::launch::async, c.op);
        if (c.request) {
            Command* asked = s.peer.waitForNext(c.request, taken);
            ASSERT_TRUE(asked);
            answer(s.peer, *asked, 1, c.peerCode);
        }
        ASSERT_EQ(result.wait_for(kBound), std::future_status::ready);
        auto error = result.get();
        ASSERT_TRUE(error);
        EXPECT_EQ(error->domain, kRemoteOperationErrorDomain);
        EXPECT_EQ(error->code, c.code);
        const auto text = error->userInfo.at(kLocalizedDescriptionKey).asString();
        ASSERT_TRUE(text);
        // The three dots are cut off and the rest must be a true prefix, with at least one
        // character after it. For "The other computer could not delete /x/f: ..." this means that
        // some reason must follow the colon, whatever its wording.
        if (c.text.ends_with("...")) {
            const std::string start = c.text.substr(0, c.text.size() - 3);
            EXPECT_TRUE(text->starts_with(start) && text->size() > start.size()) << *text;
        } else {
            EXPECT_EQ(*text, c.text);
        }
        EXPECT_LT(text->size(), 1000u) << "a long path is shown by its start and end";
    }
}

// A stop meant for a selection of items never ends a deletion asked for alone: it would count
// as done before the peer said so, even when nothing was there.
TEST(ScriptedPeer, AnEarlierStopOfASelectionDoesNotMakeALaterDeletionSucceed) {
    LogLines log;
    CoreAndPeer s;
    s.connectAndLogIn();
    ZEMFileManager& core = *s.computer.core;
    // Asked while nothing is being removed, so there is no selection it could apply to. It must
    // leave no mark behind for the next removal.
    core.stopRemoveItems();
    auto removal = std::async(std::launch::async, [&] { return core.removeRemoteFileAtPath("/x/gone.txt"); });
    Command* asked = s.peer.waitForCommand(cmd::kDeleteFile);
    ASSERT_TRUE(asked);
    // These are real milliseconds. A slow machine can only make the check weaker; it cannot fail a
    // core that does wait.
    ASSERT_NE(removal.wait_for(std::chrono::milliseconds(200)), std::future_status::ready) << "it waits for the answer";
    // Refused with code 2, nothing there, which a deletion reports as error 1. A removal ended by
    // the leftover stop would have come back without an error.
    answer(s.peer, *asked, 1, 2);
    ASSERT_EQ(removal.wait_for(kBound), std::future_status::ready);
    auto error = removal.get();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, 1);
}

// Each selection being deleted has a stop of its own: a stop asked for one leaves another
// going, and the stopped one deletes nothing more.
TEST(ScriptedPeer, AStopEndsOnlyTheSelectionItIsMeantFor) {
    LogLines log;
    CoreAndPeer s;
    s.connectAndLogIn();
    ZEMFileManager& core = *s.computer.core;
    // The first flag is false for a file; the folder test further down passes true there.
    const auto file = [](const char* path) { return ZEMRemoteFileWrapper::fromPath(path, false, false); };
    // Returns without waiting for the deletions, so this thread is free to play the peer. The last
    // argument names the owner, which the stop below is matched against.
    core.removeRemotePaths({file("/a/a1"), file("/a/a2")}, nullptr, {":1.app", false});
    size_t taken = 0;
    Command* first = s.peer.waitForNext(cmd::kDeleteFile, taken);
    ASSERT_TRUE(first);
    EXPECT_EQ(dynamic_cast<FilePathCommand&>(*first).filePath(), "/a/a1");
    // A second program's selection waits for its turn behind the first one's deletion.
    core.removeRemotePaths({file("/b/b1")}, nullptr, {":1.ctl", false});
    // Comes while the deletion of /a/a1 is still unanswered. The condition is tested against the
    // owner of a selection, so the one from :1.ctl does not match and keeps its place.
    core.stopRemoveItems([](const RemovalOwner& owner) { return owner.caller == ":1.app"; });
    // The first ends without its answer; the second goes on and is answered.
    Command* second = s.peer.waitForNext(cmd::kDeleteFile, taken);
    ASSERT_TRUE(second);
    EXPECT_EQ(dynamic_cast<FilePathCommand&>(*second).filePath(), "/b/b1");
    answer(s.peer, *second, 0, 0);
    Recorder& r = *s.computer.recorder;
    ASSERT_TRUE(r.waitFor([&] { return r.removalsFinished.size() == 2; }));
    // A stopped selection finishes like a completed one, with no error; being stopped does not
    // count as a failure.
    EXPECT_EQ(r.get(r.removalsFinished), (std::vector<std::optional<FoldedError>>{std::nullopt, std::nullopt}));
    EXPECT_EQ(r.get(r.removing), (std::vector<std::string>{"a1", "b1"}));
    // The stopped selection never asked for its second item.
    for (const auto& c : s.peer.received)
        if (auto* path = dynamic_cast<FilePathCommand*>(c.get())) EXPECT_NE(path->filePath(), "/a/a2");
}

// Requests of one kind go out one after another, in the order asked. The time one spends
// waiting for its turn is not the peer's: its answer may take the whole backstop after its
// send, and it is not reported as unanswered because the requests ahead of it were slow.
TEST(ScriptedPeer, TheWaitForTheAnswerStartsAtTheSendNotAtTheRequest) {
    LogLines log;
    // A minute of real grace: only the test moves this clock.
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(60));
    CoreAndPeer s(&clock);
    s.connectAndLogIn();
    ZEMFileManager& core = *s.computer.core;
    const auto start = clock.now();
    auto first = std::async(std::launch::async, [&] { return core.removeRemoteFileAtPath("/x/first"); });
    size_t taken = 0;
    Command* askedFirst = s.peer.waitForNext(cmd::kDeleteFile, taken);
    ASSERT_TRUE(askedFirst);
    auto second = std::async(std::launch::async, [&] { return core.removeRemoteFileAtPath("/x/second"); });
    // Proves that the second request is already queued before the clock moves, so the 50 seconds
    // that follow are spent waiting for its turn.
    ASSERT_TRUE(log.waitForLine("delete file request waits for its turn: 1 ahead of it"));

    // Fifty seconds stay below the 60 the core allows for an answer, so the first request is still
    // waiting when its answer comes.
    clock.advance(std::chrono::seconds(50));
    answer(s.peer, *askedFirst, 0);
    ASSERT_EQ(first.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(first.get(), std::nullopt);

    // Goes out only now that the first has been answered; its 60 seconds run from here, with the
    // clock at 50.
    Command* askedSecond = s.peer.waitForNext(cmd::kDeleteFile, taken);
    ASSERT_TRUE(askedSecond);
    EXPECT_EQ(static_cast<FilePathCommand*>(askedSecond)->filePath(), "/x/second");
    clock.advance(std::chrono::seconds(30));  // 80 s after the second was asked, 30 s after its send
    answer(s.peer, *askedSecond, 1, 2);
    ASSERT_EQ(second.wait_for(kBound), std::future_status::ready);
    auto error = second.get();
    ASSERT_TRUE(error);
    // Counted from the request, the limit would have passed at 60 seconds and the clock stands at
    // 80. Counted from the send, only 30 have gone by, so the peer's refusal with code 2 still
    // gets through and is reported as 1.
    EXPECT_EQ(error->code, 1) << "the peer's own answer, not a time-out";
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(80));
}

TEST(ScriptedPeer, LoginAnswerCarriesOurMacFamilyByte) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x05);
    auto* reply = commandAs<ResponseResult>(s.peer.waitForCommand(cmd::kResponseResult));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->requestCommand(), cmd::kLogin);
    EXPECT_EQ(reply->requestResult(), 0);
    // The peer logged in with 0x05, so 0x10 can only be the core's own byte and not an echo of
    // what it was sent.
    EXPECT_EQ(reply->extraInfoOsVersion(), 0x10);
    EXPECT_EQ(s.computer.core->remoteOSVersion(), 0x05);
    EXPECT_EQ(s.computer.core->remoteLoginName(), "peer");
}

TEST(ScriptedPeer, ALinuxPeerIsSentNeitherTheSpecialFoldersNorTheDriveListAtItsLogin) {
    // Between the answers to two logins in a row lies what the core sends after the first.
    struct Case {
        // 0x05 is the Windows byte and 0x10 the Mac-family one. 0x20 and 0x2F check that the whole
        // Linux range is recognised, not just its first value.
        uint8_t os;
        std::vector<uint8_t> between;
    } cases[] = {
        {0x05, {cmd::kDomainFolders, cmd::kDriveInfo}},
        {0x10, {cmd::kDomainFolders, cmd::kDriveInfo}},
        {0x20, {}},
        {0x2F, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "os " << int(c.os));
        LogLines log;
        CoreAndPeer s;
        // The daemon's own sender of the special folders (with the misc information file).
        MiscInfoExchangeOptions misc;
        misc.tempFolder = s.computer.top / "tmp";
        // Made beforehand so that the exchange finds its temporary folder in place.
        std::filesystem::create_directories(misc.tempFolder);
        // Set before the link is up, so that it is already in use when the first login arrives.
        s.computer.core->setTransferService(
            std::make_unique<MiscInfoExchange>(*s.computer.core, std::make_unique<ZEMTransferService>(), misc));
        ASSERT_TRUE(s.computer.waitConnected());
        s.peerLogsIn(c.os);
        size_t taken = 0;
        ASSERT_TRUE(s.peer.waitForNext(cmd::kResponseResult, taken));
        // The mark now stands one past the first login answer, at the first command the core sent
        // after it.
        const size_t first = taken;
        // The second login serves as an end marker. Its answer follows whatever the first login
        // set off, so a Linux peer can be shown to get nothing without waiting some arbitrary
        // time.
        s.peerLogsIn(c.os);
        ASSERT_TRUE(s.peer.waitForNext(cmd::kResponseResult, taken));
        std::vector<uint8_t> between;
        // Stops before the second answer itself. With answer, folders, drives, answer received,
        // first is 1 and taken is 4, so the commands at 1 and 2 are collected.
        for (size_t i = first; i + 1 < taken; ++i) between.push_back(s.peer.received[i]->commandID());
        EXPECT_EQ(between, c.between);
        // The log line must appear exactly for the peers that are sent nothing, so the silence is
        // a decision of the core and not a lost message.
        EXPECT_EQ(log.count("remote is linux") > 0, c.between.empty());
        EXPECT_EQ(s.computer.core->remoteLoginName(), "peer");
        EXPECT_TRUE(s.computer.core->remoteDidLogin());
    }
}

TEST(ScriptedPeer, TheFirstAnswerCarryingThePeersOSByteSetsItWhateverItAnswers) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    ASSERT_TRUE(s.peer.waitActive());
    // Zero stands for a peer whose system is not known yet.
    ASSERT_EQ(s.computer.core->remoteOSVersion(), 0);  // no login either way yet
    // Answers to a folder request, not to the login: the first that names an OS byte sets it,
    // a later one does not change it.
    MakeNewDirectory request;
    for (uint8_t os : {uint8_t{0x10}, uint8_t{0x20}}) {
        ResponseResult answer(request);
        answer.setRequestResult(0);
        answer.setExtraInfoWithOSVersion(os);
        // The second argument stays 0x10 both times; only the byte in the extra information
        // changes, so that is the one under test.
        s.peer.sendCommand(answer, 0x10);
    }
    // Two lines mean that both answers were handled, so the second had its chance to overwrite the
    // byte. They are dropped as answers, since no request was waiting, but the OS byte is still
    // taken from them.
    ASSERT_TRUE(log.waitForLine("Drop create folder answer", 2));
    EXPECT_EQ(s.computer.core->remoteOSVersion(), 0x10);
}

TEST(ScriptedPeer, ListingMessagesForTheApplication) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x10);
    Recorder& r = *s.computer.recorder;
    struct Case {
        uint32_t code;
        std::string message;
    };
    size_t answered = 0, taken = 0;
    for (const Case& c : {Case{15, "E:\\:Please insert media."}, Case{3, "E:\\:Query remote directory failed"}}) {
        s.computer.core->fetchRemoteDirectoryContentsAtPath("E:\\", s.computer.recorder);
        // The request may arrive in one batch with the login answer and the drive list.
        Command* asked = s.peer.waitForNext(cmd::kGetDirectoryInfo, taken);
        ASSERT_TRUE(asked);
        ResponseResult failed(*asked);
        failed.setRequestResult(1);
        failed.setErrorCode(c.code);
        s.peer.sendCommand(failed);
        // Listings are appended to the recorder, so the one for this case has arrived once there
        // are more than the number already checked.
        ASSERT_TRUE(r.waitFor([&] { return r.listings.size() > answered; }));
        const auto listing = r.get(r.listings)[answered++];
        EXPECT_EQ(listing.first, 0u);
        EXPECT_EQ(listing.second, c.message);
    }
}

TEST(ScriptedPeer, SilentDesktopListingGivesUpAfterFortySecondsAndSaysSo) {
    LogLines log;
    plat::FakeClock clock;  // the default grace: the one timed wait is never answered
    CoreAndPeer s(&clock);
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x10);
    DomainFolders folders;  // alone: a Mac-family peer's special folders count
    folders.setDesktop("/Users/p/Desktop");
    folders.setDocument("/Users/p/Documents");
    folders.setMusic("/Users/p/Music");
    folders.setPicture("/Users/p/Pictures");
    s.peer.sendCommand(folders);
    Recorder& r = *s.computer.recorder;
    // The folders must be known before the listing is asked for, because the core tells a desktop
    // listing by comparing its path with this one.
    ASSERT_TRUE(r.waitFor([&] { return s.computer.core->remoteDesktopPath().has_value(); }));
    EXPECT_EQ(s.computer.core->remoteDocumentPath(), "/Users/p/Documents");

    const auto start = clock.now();
    // Differs from the announced /Users/p/Desktop in case alone and still gets the desktop's time
    // limit. The message repeats the path as it was asked, not as the peer announced it.
    s.computer.core->fetchRemoteDirectoryContentsAtPath("/users/p/desktop", s.computer.recorder);
    ASSERT_TRUE(r.waitFor([&] { return !r.listings.empty(); }));
    const auto listing = r.get(r.listings)[0];
    EXPECT_EQ(listing.first, 0u);
    // An empty list without a message would read as an empty folder.
    EXPECT_EQ(listing.second, "/users/p/desktop:The other computer did not answer in time");
    // Exactly 40 seconds, shorter than the 60 that the other requests get.
    EXPECT_EQ(clock.now() - start, std::chrono::seconds(40));
}

TEST(ScriptedPeer, AListingThatCannotBeSentStillTellsItsDelegateWhy) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_NO_FATAL_FAILURE(s.connectAndLogIn());
    s.cable->unplug(0);
    Recorder& r = *s.computer.recorder;
    // Waits until the core has noticed the loss, so that the listing is asked for with no link at
    // all and is not cut off halfway.
    ASSERT_TRUE(r.waitFor([&] { return !s.computer.core->isConnected(); }));
    // Reports true even though nothing can be sent: the failure reaches the delegate as an empty
    // listing with a message.
    EXPECT_TRUE(s.computer.core->fetchRemoteDirectoryContentsAtPath("/Users/p", s.computer.recorder));
    ASSERT_TRUE(r.waitFor([&] { return !r.listings.empty(); }));
    EXPECT_EQ(r.get(r.listings)[0], (std::pair<size_t, std::optional<std::string>>{0, "/Users/p:Device disconnected"}));
}

TEST(ScriptedPeer, AListingThePeerMarksAsCutKeepsItsItemsAndSaysHowManyAreMissing) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_NO_FATAL_FAILURE(s.connectAndLogIn());
    Recorder& r = *s.computer.recorder;
    size_t taken = 0;
    s.computer.core->fetchRemoteDirectoryContentsAtPath("/big", s.computer.recorder);
    Command* asked = s.peer.waitForNext(cmd::kGetDirectoryInfo, taken);
    ASSERT_TRUE(asked);
    ResponseResult cut(*asked);
    cut.setRequestResult(1);
    cut.setErrorCode(234);
    // In this answer the size field carries the number of entries left out, the 465 that appears
    // in the message.
    cut.setFileSize(465);
    s.peer.sendCommand(cut);
    std::vector<uint8_t> records;
    for (const char* name : {"a", "b", "c"}) {
        DirectoryRecordFields fields;
        fields.name = name;
        auto record = encodeDirectoryRecord(fields);
        ASSERT_TRUE(record);
        records.insert(records.end(), record->begin(), record->end());
    }
    DirectoryInfo info;
    ASSERT_TRUE(info.setDirectoryItems(records));
    // The records follow the answer that reported the cut. That answer must therefore not end the
    // request: the core remembers the count and waits for the items.
    s.peer.sendCommand(info);
    ASSERT_TRUE(r.waitFor([&] { return !r.listings.empty(); }));
    EXPECT_EQ(r.get(r.listings)[0],
              (std::pair<size_t, std::optional<std::string>>{3, "/big:465 entries were left out, a listing carries at most 65535"}));

    // The next listing is whole again: the mark belonged to the one before.
    s.computer.core->fetchRemoteDirectoryContentsAtPath("/small", s.computer.recorder);
    ASSERT_TRUE(s.peer.waitForNext(cmd::kGetDirectoryInfo, taken));
    // The same three records, this time with no result ahead of them. A count left over from /big
    // would show up as a message on this listing.
    s.peer.sendCommand(info);
    ASSERT_TRUE(r.waitFor([&] { return r.listings.size() == 2; }));
    EXPECT_EQ(r.get(r.listings)[1], (std::pair<size_t, std::optional<std::string>>{3, std::nullopt}));
}

TEST(ScriptedPeer, WindowsPeerDownloadRequestWithoutDestinationsIsServed) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x05);
    const auto source = s.computer.files / "served.bin";
    // More than 65,535 bytes, so the length does not fit in 16 bits, and the comparison below
    // expects all of it in a single chunk.
    std::vector<uint8_t> data(70'000);
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7);
    {
        // The inner block closes the stream, so the whole file is on disk before the peer asks for
        // it.
        std::ofstream out(source, std::ios::binary);
        out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    }
    // Little-endian numbers, the path as little-endian UTF-16, no destination.
    const auto path = stringToUTF16LittleEndianData(source.string());
    // After the command byte come the session id 9 in four bytes, the number of files 1 in two,
    // and the file id 42 in four. The same values are expected back in the chunk and in the
    // closing message.
    std::vector<uint8_t> request = bytes({cmd::kDownloadMultipleFile, 9, 0, 0, 0, 1, 0, 42, 0, 0, 0});
    // The length counts bytes, not characters, and goes low byte first: a path of 300 bytes is
    // written as 44, 1.
    request.push_back(uint8_t(path.size()));
    request.push_back(uint8_t(path.size() >> 8));
    request.insert(request.end(), path.begin(), path.end());
    s.peer.sendBytes(request);

    auto* accepted = commandAs<ResponseResult>(s.peer.waitForCommand(cmd::kResponseResult));
    ASSERT_TRUE(accepted);
    auto* chunk = commandAs<DownloadFileData>(s.peer.waitForCommand(cmd::kDownloadFileData));
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->sessionFileID(), 42u);
    EXPECT_EQ(chunk->totalCount(), 1u);
    EXPECT_TRUE(std::equal(data.begin(), data.end(), chunk->fileData().begin(), chunk->fileData().end()));
    auto* finished = commandAs<DownloadMultiFileFinished>(s.peer.waitForCommand(cmd::kDownloadMultiFileFinished));
    ASSERT_TRUE(finished);
    EXPECT_EQ(finished->sessionID(), 9u);
}

TEST(ScriptedPeer, MessageHandlerThatThrowsDoesNotEndTheReceiveThreadAndContentIsNotLogged) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    // Atomic because the handler runs on the core's receive thread while the test reads the count
    // on its own.
    std::atomic<int> messages{0};
    std::string received;
    s.computer.core->setUPipeMessageHandler([&](const std::string& xml) {
        received = xml;
        ++messages;
        // Thrown last, after the text and the count are stored, so the test can still see that the
        // message was delivered whole.
        throw std::runtime_error("bridge failed");
    });
    ASSERT_TRUE(s.peer.waitActive());
    XmlPacketCommand message;
    const std::string xml =
        "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam><QORMSG><NP_Cmd>Cmd_Transfer_Clipboard</NP_Cmd>"
        "<Param_Clipboard_Info_2>secret-password</Param_Clipboard_Info_2></QORMSG></ExtraXmlParam>";
    message.setXmlPacket(xml);
    s.peer.sendCommand(message);
    ASSERT_TRUE(log.waitForLine("Handler of command 0x39 failed: bridge failed"));
    EXPECT_TRUE(log.waitForLine("Stack trace ("));  // with the frames where it was caught
    EXPECT_EQ(messages.load(), 1);
    EXPECT_EQ(received, xml);
    // The log names the command inside the message but must leave out its parameters, here the
    // clipboard text.
    EXPECT_EQ(log.count("NP_Cmd:Cmd_Transfer_Clipboard"), 1u);
    EXPECT_EQ(log.count("secret-password"), 0u);

    s.peerLogsIn(0x10);  // the next command is still handled
    EXPECT_TRUE(s.computer.core->isReceiveThreadRunning());
}

// A drive list with one lettered drive C:, fixed; the count travels little-endian for every peer.
const std::vector<uint8_t> kDriveInfo = bytes({0xA4, 0x01, 0x00, 'C', 0x12});

TEST(ScriptedPeer, LoneDriveListCountsOnlyFromAMacFamilyPeer) {
    // With the eleven zeros added below, the package head is 16 bytes long; the drive list follows
    // it unchanged.
    std::vector<uint8_t> package = bytes({0x3A, 0x01, 0x00, 0x00, 0x00});
    package.resize(package.size() + 11, 0);
    package.insert(package.end(), kDriveInfo.begin(), kDriveInfo.end());
    struct Case {
        uint8_t os;
        bool inPackage;
        bool accepted;
    };
    // The same drive list is judged by how it travels. From 0x05 it counts only inside a package,
    // from 0x10 and 0x1F, both ends of the Mac-family range, it counts alone, and alone from 0x20
    // it is ignored.
    for (const Case& c : {Case{0x05, false, false}, Case{0x05, true, true}, Case{0x10, false, true},
                          Case{0x1F, false, true}, Case{0x20, false, false}}) {
        SCOPED_TRACE(testing::Message() << "os " << int(c.os) << (c.inPackage ? " in a package" : " alone"));
        LogLines log;
        CoreAndPeer s;
        ASSERT_TRUE(s.computer.waitConnected());
        s.peerLogsIn(c.os);
        s.peer.sendBytes(c.inPackage ? package : kDriveInfo);
        Recorder& r = *s.computer.recorder;
        if (c.accepted) {
            ASSERT_TRUE(r.waitFor([&] { return !r.drives.empty(); }));
            const auto drives = r.get(r.drives);
            ASSERT_EQ(drives[0].size(), 1u);
            EXPECT_EQ(drives[0][0].volumePath(), "C:");
        } else {
            // Waiting for this line shows that the list was received and judged; without it, an
            // empty recorder could just mean that it had not arrived yet.
            ASSERT_TRUE(log.waitForLine("Ignore COMMAND_ID_DRIVE_INFO..."));
            EXPECT_TRUE(r.get(r.drives).empty());
        }
    }
}

TEST(ScriptedPeer, RenameOnAWindowsPeerKeepsTheFolderWithBackslashes) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x05);
    auto rename = std::async(std::launch::async, [&] { return s.computer.core->renameRemotePath("D:\\A\\old.txt", "new.txt"); });
    auto* asked = commandAs<RenameFile>(s.peer.waitForCommand(cmd::kRenameFile));
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->originalFilePath(), "D:\\A\\old.txt");
    // The caller gives only the new name. The core puts the old path's folder in front, up to and
    // including its last backslash, and sends the full path.
    EXPECT_EQ(asked->newFilePath(), "D:\\A\\new.txt");
    ResponseResult done(*asked);
    done.setRequestResult(0);
    s.peer.sendCommand(done);
    ASSERT_EQ(rename.wait_for(kBound), std::future_status::ready);
    EXPECT_EQ(rename.get(), std::nullopt);
}

// A directory record as a little-endian peer writes it: attributes, then the name's length
// and its UTF-16 little-endian characters (ASCII names only here).
std::vector<uint8_t> littleEndianRecord(uint32_t attributes, const std::string& name) {
    // Every record has the same size, and the fields not set here stay zero. The name is not
    // checked for length, so it must fit between its offset and the end of the record.
    std::vector<uint8_t> r(kRemoteRecordSize, 0);
    for (int i = 0; i < 4; ++i) r[i] = uint8_t(attributes >> (8 * i));
    // In bytes, two for each character: "sub" gives 6.
    const uint32_t length = uint32_t(name.size() * 2);
    for (int i = 0; i < 4; ++i) r[36 + i] = uint8_t(length >> (8 * i));
    // Writes only the low byte of each character; the high one is already zero, which is right for
    // ASCII and nothing beyond it.
    for (size_t i = 0; i < name.size(); ++i) r[kRemoteRecordNameOffset + 2 * i] = uint8_t(name[i]);
    return r;
}

std::vector<uint8_t> littleEndianListing(const std::vector<std::pair<uint32_t, std::string>>& entries) {
    // The count takes two bytes and only the low one is filled in, so a listing built here can
    // hold up to 255 entries.
    std::vector<uint8_t> out{cmd::kDirectoryInfo, uint8_t(entries.size()), 0};
    for (const auto& [attributes, name] : entries) {
        auto r = littleEndianRecord(attributes, name);
        out.insert(out.end(), r.begin(), r.end());
    }
    // These eight bytes close the listing after the last record, and are there even when it has no
    // entries.
    out.insert(out.end(), {0, 0, 0, 0x40, 0, 0, 0, 0});
    return out;
}

TEST(ScriptedPeer, LinuxPeerFoldersAreEmptiedFirstAndLinksAreNeverEntered) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x20);
    auto folder = ZEMRemoteFileWrapper::fromPath("/d", true, false);
    s.computer.core->removeRemotePaths({folder});

    // The link carries the folder bit too, as a link to a folder does in a listing. A core that
    // looked at that bit alone would enter the link and empty its target.
    const uint32_t linkToFolder = fileattr::kDirectory | fileattr::kSymbolicLink;
    struct Step {
        uint8_t request;
        std::string path;
        std::vector<uint8_t> answer;  // empty: a success result
    };
    // The expected requests in order. The link is deleted like a file and never listed, sub is
    // listed even though it turns out to be empty, and each folder is deleted only after
    // everything in it has gone.
    const std::vector<Step> steps{
        {cmd::kGetDirectoryInfo, "/d", littleEndianListing({{0x20, "f"}, {linkToFolder, "l"}, {fileattr::kDirectory, "sub"}})},
        {cmd::kDeleteFile, "/d/f", {}},
        {cmd::kDeleteFile, "/d/l", {}},
        {cmd::kGetDirectoryInfo, "/d/sub", littleEndianListing({})},
        {cmd::kDeleteDirectory, "/d/sub", {}},
        {cmd::kDeleteDirectory, "/d", {}},
    };
    size_t seen = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(step.path);
        Command* request = nullptr;
        // Walks the received commands one by one and passes over replies, such as the login
        // answer. Since none is skipped unseen, an extra request from the core would turn up as
        // the wrong step.
        while (!request) {
            ASSERT_TRUE(s.peer.waitForCommands(++seen));
            Command* c = s.peer.received[seen - 1].get();
            if (c->commandID() < cmd::kFirstReply) request = c;
        }
        ASSERT_EQ(request->commandID(), step.request);
        if (auto* listing = commandAs<GetDirectoryInfo>(request))
            EXPECT_EQ(listing->directoryPath(), step.path);
        else
            EXPECT_EQ(dynamic_cast<FilePathCommand&>(*request).filePath(), step.path);
        if (step.answer.empty()) {
            // The core sends its next request only after this answer, so every step has to be
            // answered before the loop moves on.
            ResponseResult done(*request);
            done.setRequestResult(0);
            s.peer.sendCommand(done);
        } else {
            s.peer.sendBytes(step.answer);
        }
    }
    Recorder& r = *s.computer.recorder;
    ASSERT_TRUE(r.waitFor([&] { return !r.removalsFinished.empty(); }));
    EXPECT_EQ(r.get(r.removalsFinished)[0], std::nullopt);
    EXPECT_EQ(r.get(r.removing), (std::vector<std::string>{"f", "l", "sub", "d"}));
}

TEST(ScriptedPeer, LinuxPeerASelectedLinkToAFolderIsRemovedAsTheLinkItself) {
    LogLines log;
    CoreAndPeer s;
    ASSERT_TRUE(s.computer.waitConnected());
    s.peerLogsIn(0x20);
    ZEMFileManager& core = *s.computer.core;
    // The application's selection comes from a listing, records and all.
    auto listed = std::async(std::launch::async, [&] { return core.fetchRemoteDirectoryContentsAtPathSync("/home"); });
    Command* request = s.peer.waitForCommand(cmd::kGetDirectoryInfo);
    ASSERT_TRUE(request);
    s.peer.sendBytes(littleEndianListing({{fileattr::kDirectory | fileattr::kSymbolicLink, "l"}}));
    ASSERT_EQ(listed.wait_for(kBound), std::future_status::ready);
    RemoteListing listing = listed.get();
    ASSERT_TRUE(listing.items);
    ASSERT_EQ(listing.items->size(), 1u);
    ZEMRemoteFileWrapper link = listing.items->front();
    // The record holds just the name l; the removal goes by the full path set here.
    link.setFullPath("/home/l");

    // Counts everything received so far, so the command at this index is the first one the removal
    // sends.
    const size_t before = s.peer.received.size();
    core.removeRemotePaths({link});
    ASSERT_TRUE(s.peer.waitForCommands(before + 1));
    Command* removal = s.peer.received[before].get();
    ASSERT_EQ(removal->commandID(), cmd::kDeleteFile) << "the link's target must never be listed or emptied";
    EXPECT_EQ(dynamic_cast<FilePathCommand&>(*removal).filePath(), "/home/l");
    ResponseResult done(*removal);
    done.setRequestResult(0);
    s.peer.sendCommand(done);
    Recorder& r = *s.computer.recorder;
    ASSERT_TRUE(r.waitFor([&] { return !r.removalsFinished.empty(); }));
    EXPECT_EQ(r.get(r.removalsFinished)[0], std::nullopt);
    EXPECT_EQ(r.get(r.removing), (std::vector<std::string>{"l"}));
}

TEST(ScriptedPeer, TheReadOnlyAttributeTakesTheOwnersWriteBitAndWritableGivesTheOwnerReadAndWriteAlone) {
    LogLines log;
    CoreAndPeer s;
    ZEMFileManager& core = *s.computer.core;
    const std::filesystem::path file = s.computer.files / "f";
    std::ofstream(file) << "x";
    // Root may write to a file whatever its mode says, so the row for 0444 expects 0600 under root
    // and no change for any other user.
    const bool root = ::geteuid() == 0;
    struct Case {
        mode_t before;
        bool readOnly;
        mode_t after;
    };
    // Writable: the owner reads and writes, group and others get nothing, and execute bits
    // never come from the peer.
    for (const Case c : {Case{0644, true, 0444}, Case{0664, true, 0464}, Case{0755, true, 0555}, Case{0640, false, 0600},
                         Case{0755, false, 0600}, Case{0604, false, 0600}, Case{0600, false, 0600},
                         Case{0200, false, 0600}, Case{0777, false, 0600},
                         // Not writable: left as it is.
                         Case{0444, false, mode_t(root ? 0600 : 0444)}, Case{0555, true, 0555}}) {
        SCOPED_TRACE(testing::Message() << std::oct << c.before << (c.readOnly ? " read-only" : " writable"));
        // One file serves all the rows, so its mode is set afresh each time.
        ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
        ChangeFileAttribute command;
        command.setFilePath(file.string());
        command.setAttribute(c.readOnly ? fileattr::kReadOnly : 0);
        ASSERT_TRUE(core.applyFileAttributes(command).ok());
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        // The mask drops the file type, which st_mode holds next to the permission bits.
        EXPECT_EQ(st.st_mode & 07777, c.after);
    }

    // Nothing there, or no path: nothing to do.
    ChangeFileAttribute missing;
    missing.setFilePath((s.computer.files / "none").string());
    EXPECT_TRUE(core.applyFileAttributes(missing).ok());
    ChangeFileAttribute noPath;
    EXPECT_TRUE(core.applyFileAttributes(noPath).ok());

    // A status that cannot be read (the item cannot be opened for reading: a socket) is an error.
    const std::filesystem::path socketPath = s.computer.files / "sock";
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Strictly less, because the copy below also writes a closing zero.
    ASSERT_LT(socketPath.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the file system.
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ChangeFileAttribute onSocket;
    onSocket.setFilePath(socketPath.string());
    const auto applied = core.applyFileAttributes(onSocket);
    ::close(sock);
    ASSERT_FALSE(applied.ok());
    // ENXIO is what Linux gives when a socket's path is opened like a file.
    EXPECT_EQ(applied.error().code, ENXIO);
    EXPECT_EQ(applied.error().message, "Can't get file stat.");
}

TEST(ScriptedPeer, TheLinkAttributeTurnsATargetFileIntoALink) {
    LogLines log;
    CoreAndPeer s;
    ZEMFileManager& core = *s.computer.core;
    const std::filesystem::path dir = s.computer.files;
    // The file's text is the target of the link to be made. The unnamed stream closes at the end
    // of the statement, so the text is on disk before the attribute is applied.
    std::ofstream(dir / "l") << "/tmp/x";
    // The length is given because a string built from the literal alone would end at the zero byte
    // and hold just "a".
    std::ofstream(dir / "nul") << std::string("a\0b", 3);
    std::filesystem::create_directory(dir / "folder");
    for (const char* name : {"l", "nul", "folder"}) {
        ChangeFileAttribute command;
        command.setFilePath((dir / name).string());
        command.setAttribute(fileattr::kSymbolicLink);
        // Succeeds for all three, even where no link can be made; that failure shows only in the
        // log.
        EXPECT_TRUE(core.applyFileAttributes(command).ok()) << name;
    }
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "l"));
    // Reads the link itself, so it does not matter whether /tmp/x exists.
    EXPECT_EQ(std::filesystem::read_symlink(dir / "l"), "/tmp/x");
    EXPECT_EQ(log.count("link path: /tmp/x"), 1u);
    // A file holding no target, or no file at all: kept as it is.
    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "nul"));
    EXPECT_TRUE(std::filesystem::is_directory(dir / "folder"));
    // One line for the text with a zero byte in it and one for the folder.
    EXPECT_EQ(log.count("Set symbolic link failed."), 2u);
}

}  // namespace
}  // namespace zem::test
