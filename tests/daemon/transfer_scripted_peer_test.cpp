// Transfers against a peer played by hand: a refused announcement, a silent peer, and the
// peer's error for one file of a download.

#include <gtest/gtest.h>

#include "protocol/session_commands.hpp"
#include "transfer_fixture.hpp"

namespace zem::test {
namespace {

struct UploadAgainstScript {
    explicit UploadAgainstScript(plat::Clock* clock)
        : cable(std::make_shared<plat::cable::EmulatedCable>()), computer(cable, 0, "here", clock), peer(cable, 1) {
        transfers = &installTransferManager(*computer.core);
        transfers->setDelegate(recorder);
    }

    // The core logs in to the peer, which takes it.
    void logIn() {
        ASSERT_TRUE(computer.waitConnected());
        computer.core->loginToRemoteWithName(std::nullopt);
        ASSERT_NE(next(cmd::kLogin), nullptr);
        answer(cmd::kLogin, 0);
        ASSERT_TRUE(computer.recorder->waitFor([&] { return computer.core->didLoginToRemote(); }));
    }
    // The next command with this ID after those already taken.
    Command* next(uint8_t id) {
        for (size_t n = taken + 1;; ++n) {
            if (!peer.waitForCommands(n)) return nullptr;
            for (; taken < peer.received.size(); ++taken)
                if (peer.received[taken]->commandID() == id) return peer.received[taken++].get();
        }
    }
    size_t count(uint8_t id) {
        peer.waitForCommands(0);
        return size_t(std::count_if(peer.received.begin(), peer.received.end(),
                                    [&](const CommandPtr& c) { return c->commandID() == id; }));
    }
    void answer(uint8_t request, uint8_t result, uint32_t session = 0, uint32_t code = 0) {
        ResponseResult r;
        r.setRequestCommand(request);
        r.setRequestResult(result);
        r.setSessionID(session);
        r.setErrorCode(code);
        r.setExtraInfoWithOSVersion(0x10);
        peer.sendCommand(r);
    }
    bool finished() {
        return recorder->waitFor([&] { return recorder->uploadsFinished > 0; });
    }

    LogLines log;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    Computer computer;
    ScriptedPeer peer;
    ZEMTransferManager* transfers = nullptr;
    std::shared_ptr<TransferRecorder> recorder = std::make_shared<TransferRecorder>();
    size_t taken = 0;
};

TEST(TransferScriptedPeer, ARefusedAnnouncementFailsTheSessionWithoutSendingData) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    writeFile(s.computer.files / "f", patternBytes(100, 1));
    s.transfers->uploadFiles({(s.computer.files / "f").string()}, "/peer/folder");

    ASSERT_NE(s.next(cmd::kMakeNewDirectory), nullptr);
    s.answer(cmd::kMakeNewDirectory, 0);
    auto* confirm = dynamic_cast<UploadMultipleFileConfirm*>(s.next(cmd::kUploadMultipleFileConfirm));
    ASSERT_NE(confirm, nullptr);
    const uint32_t session = confirm->multiSessionID();
    UploadMultiFileConfirmation reply;
    reply.setFlags(0, 1, 1, 0);
    reply.setSessionID(session);
    s.peer.sendCommand(reply);
    ASSERT_NE(s.next(cmd::kUploadMultipleFile), nullptr);
    s.answer(cmd::kUploadMultipleFile, 4, session, 760);  // the session is already announced
    ASSERT_NE(s.next(cmd::kMakeNewDirectory), nullptr);   // the barrier behind the announcement
    s.answer(cmd::kMakeNewDirectory, 0);

    ASSERT_TRUE(s.finished());
    EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), (std::vector<int64_t>{760}));
    EXPECT_EQ(s.count(cmd::kUploadFileData), 0u);
}

TEST(TransferScriptedPeer, APeerThatNeverConfirmsEndsTheUploadAtTheDeadline) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    writeFile(s.computer.files / "f", patternBytes(100, 1));
    const auto start = clock.now();
    s.transfers->uploadFiles({(s.computer.files / "f").string()}, "/peer/folder");
    ASSERT_NE(s.next(cmd::kMakeNewDirectory), nullptr);
    s.answer(cmd::kMakeNewDirectory, 0);
    ASSERT_NE(s.next(cmd::kUploadMultipleFileConfirm), nullptr);  // and no answer

    ASSERT_TRUE(s.finished());
    EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), (std::vector<int64_t>{int64_t{kPeerTimeoutCode}}));
    EXPECT_GE(clock.now() - start, std::chrono::seconds(60));
    EXPECT_EQ(s.count(cmd::kUploadMultipleFile), 0u);
    // A late confirmation finds nobody waiting and is dropped.
    UploadMultiFileConfirmation late;
    late.setSessionID(101);
    s.peer.sendCommand(late);
    EXPECT_TRUE(s.log.waitForLine("dropped: nobody waits for it"));
}

TEST(TransferScriptedPeer, ThePeersErrorForADownloadedFileNamesItsSourceAndCodes32And33StandForTheSession) {
    struct Case {
        uint32_t code;
        bool wholeSession;
    };
    for (const Case c : {Case{6, false}, Case{5, false}, Case{32, true}, Case{33, true}}) {
        SCOPED_TRACE(c.code);
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
        UploadAgainstScript s(&clock);
        s.logIn();
        auto item = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath("/peer/share/f.bin", false, false));
        s.transfers->downloadPaths({item}, (s.computer.files / "down").string());
        auto* request = dynamic_cast<DownloadMultipleFile*>(s.next(cmd::kDownloadMultipleFile));
        ASSERT_NE(request, nullptr);
        ASSERT_EQ(request->files().size(), 1u);
        UploadMultiFileError error;
        error.setSessionID(request->multiSessionID());
        error.setErrorFileID(request->files()[0].fileID);
        error.setErrorCode(c.code);
        error.setErrorString("Read file data error");
        s.peer.sendCommand(error);
        ASSERT_TRUE(s.recorder->waitFor([&] { return s.recorder->downloadsFinished > 0; }));
        const auto errors = s.recorder->get(s.recorder->downloadErrors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, c.code);
        EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value(std::string("/peer/share/f.bin")));
        EXPECT_EQ(errors[0].userInfo.at(kErrorIdKey),
                  c.wholeSession ? plat::plist::Value(std::string(kMultiSessionErrorInformation))
                                 : plat::plist::Value(int64_t{request->files()[0].fileID}));
    }
}

}  // namespace
}  // namespace zem::test
