// Transfers against a peer played by hand: a refused announcement, a silent peer, how a
// session that fails after its data went out is ended toward the peer, the large-file count,
// and the peer's error for one file of a download.

#include <gtest/gtest.h>
#include <unistd.h>

#include <future>
#include <map>
#include <set>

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
    // Uploads one 100-byte file into "/peer/folder": the question whether it fits, or nullptr.
    UploadMultipleFileConfirm* uploadOneFile() {
        writeFile(computer.files / "f", patternBytes(100, 1));
        transfers->uploadFiles({(computer.files / "f").string()}, "/peer/folder");
        return commandAs<UploadMultipleFileConfirm>(next(cmd::kUploadMultipleFileConfirm));
    }
    // Answers that the files fit, then lets the folder be made, which comes only after that.
    bool fitsAndFolderMade(const UploadMultiFileConfirmation& reply) {
        peer.sendCommand(reply);
        if (!next(cmd::kMakeNewDirectory)) return false;
        answer(cmd::kMakeNewDirectory, 0);
        return true;
    }
    bool fitsAndFolderMade(uint32_t session) {
        UploadMultiFileConfirmation fits;
        fits.setSessionID(session);
        fits.setFlags(0, 1, 1, 0);
        return fitsAndFolderMade(fits);
    }

    LogLines log;
    std::shared_ptr<plat::cable::EmulatedCable> cable;
    Computer computer;
    ScriptedPeer peer;
    ZEMTransferManager* transfers = nullptr;
    std::shared_ptr<TransferRecorder> recorder = std::make_shared<TransferRecorder>();
    size_t taken = 0;
};

// A refused announcement fails the session and reports no file. A round that replaces a file
// there waits for the announcement's answer first: nothing of it goes into the void, where its
// attributes would land on the file it never wrote. A round of new files goes at once.
TEST(TransferScriptedPeer, ARefusedAnnouncementFailsTheSessionAndTouchesNothingItWouldReplace) {
    for (const bool onPeer : {true, false}) {
        SCOPED_TRACE(onPeer ? "replacing a file there" : "a new file");
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
        UploadAgainstScript s(&clock);
        s.logIn();
        auto* confirm = s.uploadOneFile();
        ASSERT_NE(confirm, nullptr);
        const uint32_t session = confirm->multiSessionID();
        UploadMultiFileConfirmation reply;
        reply.setFlags(0, 1, 1, 0);
        reply.setSessionID(session);
        if (onPeer) reply.addExistFileID(confirm->files().at(0).fileID);
        ASSERT_TRUE(s.fitsAndFolderMade(reply));
        // The data files go under an announcement of their own.
        auto* announce = commandAs<UploadMultipleFile>(s.next(cmd::kUploadMultipleFile));
        ASSERT_NE(announce, nullptr);
        EXPECT_NE(announce->multiSessionID(), session);
        s.answer(cmd::kUploadMultipleFile, 4, announce->multiSessionID(), 760);  // the session is already announced
        ASSERT_NE(s.next(cmd::kMakeNewDirectory), nullptr);  // the barrier: behind the announcement, or the round
        s.answer(cmd::kMakeNewDirectory, 0);

        ASSERT_TRUE(s.finished());
        EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), (std::vector<int64_t>{760}));
        EXPECT_TRUE(s.recorder->get(s.recorder->uploadedFiles).empty());
        if (onPeer) {
            EXPECT_EQ(s.count(cmd::kUploadFileData), 0u);
            EXPECT_EQ(s.count(cmd::kChangeFileAttribute), 0u);
        }
    }
}

// A peer that receives as a receiver of this protocol does: it answers every announcement,
// writes each round's files and ends the round (0xA7) as its last chunk is written, before
// the last file's attributes arrive, holding no file back. An upload of several rounds goes
// through whole: every file is reported finished once, only after its round's end and after
// its own attributes went out, and nothing is aborted.
TEST(TransferScriptedPeer, AnUploadOfSeveralRoundsToAReceiverThatEndsEachRoundAtItsLastChunk) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    const size_t files = 150;  // more than two rounds
    std::vector<std::string> paths;
    for (size_t i = 0; i < files; ++i) {
        paths.push_back((s.computer.files / ("f" + std::to_string(i))).string());
        writeFile(paths.back(), patternBytes(10 + i, uint8_t(i)));
    }
    s.transfers->uploadFiles(paths, "/peer/folder");
    std::map<uint32_t, std::set<uint32_t>> rounds;  // announced round -> files still to come
    std::set<uint32_t> attributed;                  // files whose attributes came
    std::set<size_t> finishedBeforeAttributes;
    size_t roundsEnded = 0;
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (s.recorder->get(s.recorder->uploadsFinished) == 0 && std::chrono::steady_clock::now() < giveUp) {
        if (!s.peer.waitForCommands(s.taken + 1)) continue;
        const Command* c = s.peer.received[s.taken++].get();
        switch (c->commandID()) {
        case cmd::kMakeNewDirectory: s.answer(cmd::kMakeNewDirectory, 0); break;
        case cmd::kUploadMultipleFileConfirm: {
            UploadMultiFileConfirmation fits;
            fits.setSessionID(commandAs<UploadMultipleFileConfirm>(const_cast<Command*>(c))->multiSessionID());
            fits.setFlags(0, 1, 1, 0);
            s.peer.sendCommand(fits);
            break;
        }
        case cmd::kUploadMultipleFile: {
            auto* announce = commandAs<UploadMultipleFile>(const_cast<Command*>(c));
            for (const auto& f : announce->files()) rounds[announce->multiSessionID()].insert(f.fileID);
            s.answer(cmd::kUploadMultipleFile, 0, announce->multiSessionID());
            break;
        }
        case cmd::kUploadFileData: {
            auto* chunk = commandAs<UploadFileData>(const_cast<Command*>(c));
            if (chunk->currentCountIndex() != chunk->totalCount()) break;
            for (auto& [round, waiting] : rounds) {
                if (!waiting.erase(chunk->sessionFileID()) || !waiting.empty()) continue;
                // Its last chunk is written: the round ends now, its last file's time to come.
                DownloadMultiFileFinished finished;
                finished.setSessionID(round);
                s.peer.sendCommand(finished);
                ++roundsEnded;
            }
            break;
        }
        case cmd::kChangeFileAttribute:
            attributed.insert(uint32_t(attributed.size()));
            if (s.recorder->get(s.recorder->uploadedFiles).size() > attributed.size())
                finishedBeforeAttributes.insert(attributed.size());
            break;
        default: break;
        }
    }
    ASSERT_EQ(s.recorder->get(s.recorder->uploadsFinished), 1);
    EXPECT_TRUE(s.recorder->get(s.recorder->uploadErrors).empty());
    EXPECT_GE(roundsEnded, 3u);
    const auto done = s.recorder->get(s.recorder->uploadedFiles);
    EXPECT_EQ(std::set<std::string>(done.begin(), done.end()), std::set<std::string>(paths.begin(), paths.end()));
    EXPECT_EQ(done.size(), files) << "each file reported once";
    EXPECT_TRUE(finishedBeforeAttributes.empty()) << "a file was said finished before its attributes went";
    EXPECT_EQ(s.count(cmd::kUploadMultipleFileAbort), 0u);
}

TEST(TransferScriptedPeer, AnErrorRecordedForARunningUploadSessionEndsItWithThatErrorBeforeAnyData) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    auto* confirm = s.uploadOneFile();
    ASSERT_NE(confirm, nullptr);
    const uint32_t session = confirm->multiSessionID();
    // Recorded while the session waits for the peer; a second error does not replace the first.
    ZEMWLError error(kUploadErrorDomain);
    error.setCode(9, std::nullopt);
    error.setErrorMessage("Stopped by the receive side", std::nullopt);
    s.transfers->stopUpload(session, error);
    ZEMWLError later(kUploadErrorDomain);
    later.setCode(10, std::nullopt);
    s.transfers->stopUpload(session, later);
    ASSERT_TRUE(s.transfers->queryUploadError(session));
    EXPECT_EQ(s.transfers->queryUploadError(session)->codeForFile(std::nullopt), 9);

    UploadMultiFileConfirmation reply;
    reply.setFlags(0, 1, 1, 0);
    reply.setSessionID(session);
    s.peer.sendCommand(reply);
    ASSERT_TRUE(s.finished());
    EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), (std::vector<int64_t>{9}));
    EXPECT_EQ(s.count(cmd::kUploadMultipleFile), 0u);
    EXPECT_EQ(s.count(cmd::kUploadFileData), 0u);
    EXPECT_EQ(s.count(cmd::kMakeNewDirectory), 0u) << "a stopped session makes no folder";
    // The session's entry went with its end.
    EXPECT_FALSE(s.transfers->queryUploadError(session));
}

// The peer's folder is made once the peer said the files fit, except a Windows drive root;
// the peer's "already exists" is no error, any other failure ends the session naming that
// folder before anything is announced.
TEST(TransferScriptedPeer, TheDestinationFolderIsMadeUnlessItIsADriveRootAndMayAlreadyExist) {
    struct Case {
        uint8_t os;
        std::string folder;
        bool made;
        uint8_t result;
        uint32_t code;
        std::string announced;
        bool failsAtFolder;
    };
    for (const Case& c : {Case{0x02, "D:", false, 0, 0, "D:\\f", false}, Case{0x02, "D:\\", false, 0, 0, "D:\\f", false},
                          Case{0x02, "D:\\x", true, 0, 0, "D:\\x\\f", false},
                          Case{0x10, "/peer/f", true, 1, 183, "/peer/f/f", false},
                          Case{0x10, "/peer/f", true, 1, 17, "/peer/f/f", false},
                          Case{0x10, "/peer/f", true, 1, 13, "/peer/f/f", true}}) {
        SCOPED_TRACE(c.folder + " " + std::to_string(c.code));
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
        UploadAgainstScript s(&clock);
        s.logIn();
        s.computer.core->peerIdentity().setRemoteOSVersion(c.os);
        writeFile(s.computer.files / "f", patternBytes(100, 1));
        s.transfers->uploadFiles({(s.computer.files / "f").string()}, c.folder);
        auto* confirm = commandAs<UploadMultipleFileConfirm>(s.next(cmd::kUploadMultipleFileConfirm));
        ASSERT_NE(confirm, nullptr);
        ASSERT_EQ(confirm->files().size(), 1u);
        EXPECT_EQ(confirm->files()[0].filePath, c.announced);
        EXPECT_EQ(s.count(cmd::kMakeNewDirectory), 0u) << "the folder waits for the answer";
        // The files fit; the folder is made, then found read-only, or not made. (This scripted
        // peer answers in one byte order only.)
        s.computer.core->peerIdentity().setRemoteOSVersion(0x10);
        UploadMultiFileConfirmation readOnly;
        readOnly.setSessionID(confirm->multiSessionID());
        readOnly.setFlags(0, 1, 1, 1);
        s.peer.sendCommand(readOnly);
        if (c.made) {
            auto* made = commandAs<MakeNewDirectory>(s.next(cmd::kMakeNewDirectory));
            ASSERT_NE(made, nullptr);
            EXPECT_EQ(made->filePath(), c.folder);
            s.answer(cmd::kMakeNewDirectory, c.result, 0, c.code);
        }
        ASSERT_TRUE(s.finished());
        EXPECT_EQ(s.count(cmd::kMakeNewDirectory), c.made ? 1u : 0u);
        EXPECT_EQ(s.count(cmd::kUploadMultipleFile), 0u);
        const auto errors = s.recorder->get(s.recorder->uploadErrors);
        ASSERT_EQ(errors.size(), 1u);
        ASSERT_EQ(errors[0].userInfo.count(kErrorFilePathKey), 1u) << "the error names no folder";
        if (c.failsAtFolder) {
            EXPECT_EQ(errors[0].code, c.code);
            EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value(c.folder));
        } else {
            // The peer's flag says only "read only": the error names the folder.
            EXPECT_EQ(errors[0].code, 5);
            EXPECT_EQ(errors[0].userInfo.at(kErrorFilePathKey), plat::plist::Value(c.folder));
        }
    }
}

// A folder to make (upload) or to list (download) whose answer never comes: the copy says
// the link was lost or the peer stopped answering, not that the folder failed.
TEST(TransferScriptedPeer, AFolderRequestWithoutAnAnswerEndsTheCopyWithItsCause) {
    struct Case {
        bool upload;
        bool cut;  // the cable is pulled; else the peer stays silent to the deadline
        int64_t code;
        const char* text;
    };
    for (const Case& c : {Case{true, false, kPeerTimeoutCode, kPeerDidNotAnswer},
                          Case{true, true, kDeviceDisconnectedCode, kDeviceDisconnected},
                          Case{false, false, kPeerTimeoutCode, kPeerDidNotAnswer},
                          Case{false, true, kDeviceDisconnectedCode, kDeviceDisconnected}}) {
        SCOPED_TRACE(std::string(c.upload ? "upload " : "download ") + (c.cut ? "cut" : "silent"));
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
        UploadAgainstScript s(&clock);
        s.logIn();
        if (c.upload) {
            writeFile(s.computer.files / "f", patternBytes(100, 1));
            s.transfers->uploadFiles({(s.computer.files / "f").string()}, "/peer/folder");
            auto* confirm = commandAs<UploadMultipleFileConfirm>(s.next(cmd::kUploadMultipleFileConfirm));
            ASSERT_NE(confirm, nullptr);
            UploadMultiFileConfirmation fits;
            fits.setSessionID(confirm->multiSessionID());
            fits.setFlags(0, 1, 1, 0);
            s.peer.sendCommand(fits);
        } else {
            auto folder = std::make_shared<ZEMRemoteFileWrapper>(ZEMRemoteFileWrapper::fromPath("/peer/share", true, false));
            s.transfers->downloadPaths({folder}, (s.computer.files / "down").string());
        }
        ASSERT_NE(s.next(c.upload ? cmd::kMakeNewDirectory : cmd::kGetDirectoryInfo), nullptr);
        if (c.cut) s.cable->unplug(0);
        ASSERT_TRUE(s.recorder->waitFor(
            [&] { return c.upload ? s.recorder->uploadsFinished > 0 : s.recorder->downloadsFinished > 0; }));
        const auto errors = s.recorder->get(c.upload ? s.recorder->uploadErrors : s.recorder->downloadErrors);
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors[0].code, c.code);
        const auto text = errors[0].userInfo.find(c.upload ? kLocalizedDescriptionKey : kErrorDescriptionKey);
        ASSERT_NE(text, errors[0].userInfo.end());
        EXPECT_EQ(text->second, plat::plist::Value(std::string(c.text)));
    }
}

// The peer answers only that the files do not fit: the error says what they need, what the
// peer has free (from a listing of the folder) and the folder, which is not made. A folder that
// is not there yet cannot be listed: the nearest folder above it that lists tells what is free.
TEST(TransferScriptedPeer, AnUploadThatDoesNotFitSaysWhatItNeedsWhatIsFreeAndWhere) {
    for (const bool folderThere : {true, false}) {
        SCOPED_TRACE(folderThere ? "the folder exists" : "the folder is still to be made");
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
        UploadAgainstScript s(&clock);
        s.logIn();
        auto* confirm = s.uploadOneFile();
        ASSERT_NE(confirm, nullptr);
        UploadMultiFileConfirmation full;
        full.setSessionID(confirm->multiSessionID());
        full.setFlags(0, 0, 1, 0);
        s.peer.sendCommand(full);
        auto* asked = commandAs<GetDirectoryInfo>(s.next(cmd::kGetDirectoryInfo));
        ASSERT_NE(asked, nullptr);
        if (!folderThere) {
            ResponseResult missing(*asked);
            missing.setRequestResult(1);
            missing.setErrorCode(3);
            s.peer.sendCommand(missing);
            asked = commandAs<GetDirectoryInfo>(s.next(cmd::kGetDirectoryInfo));
            ASSERT_NE(asked, nullptr);
            EXPECT_EQ(asked->directoryPath(), "/peer");
        }
        DirectoryInfo listing;
        listing.setFreeSpaceSize(99);
        s.peer.sendCommand(listing);
        ASSERT_TRUE(s.finished());
        const auto errors = s.recorder->get(s.recorder->uploadErrors);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].code, 112);
        EXPECT_EQ(errors[0].userInfo.at(kLocalizedDescriptionKey),
                  plat::plist::Value(std::string("There is not enough space on the disk: 100 bytes needed, 99 bytes free in /peer/folder")));
        EXPECT_EQ(s.count(cmd::kUploadMultipleFile), 0u);
        EXPECT_EQ(s.count(cmd::kMakeNewDirectory), 0u);
    }
}

TEST(TransferScriptedPeer, APeerThatNeverConfirmsEndsTheUploadAtTheDeadline) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    writeFile(s.computer.files / "f", patternBytes(100, 1));
    const auto start = clock.now();
    s.transfers->uploadFiles({(s.computer.files / "f").string()}, "/peer/folder");
    ASSERT_NE(s.next(cmd::kUploadMultipleFileConfirm), nullptr);  // and no answer

    ASSERT_TRUE(s.finished());
    EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), (std::vector<int64_t>{int64_t{kPeerTimeoutCode}}));
    EXPECT_GE(clock.now() - start, std::chrono::seconds(60));
    EXPECT_EQ(s.count(cmd::kUploadMultipleFile), 0u);
    EXPECT_EQ(s.count(cmd::kMakeNewDirectory), 0u);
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

// Listed sizes whose sum passes 2^64 must not wrap around to a sum that fits.
TEST(TransferScriptedPeer, ADownloadLargerThanTheFreeSpaceFailsWith112BeforeAnyRequest) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(2));
    UploadAgainstScript s(&clock);
    s.logIn();
    std::vector<RemoteItemRef> items;
    for (const char* name : {"a.bin", "b.bin"}) {
        auto item = std::make_shared<ZEMRemoteFileWrapper>(
            ZEMRemoteFileWrapper::fromPath(std::string("/peer/share/") + name, false, false));
        FileAttributes attributes = item->fileAttributes();
        attributes.size = uint64_t{1} << 63;
        item->setFileAttributes(attributes);
        items.push_back(item);
    }
    s.transfers->downloadPaths(items, (s.computer.files / "down").string());
    ASSERT_TRUE(s.recorder->waitFor([&] { return s.recorder->downloadsFinished > 0; }));
    const auto errors = s.recorder->get(s.recorder->downloadErrors);
    EXPECT_EQ(errorCodes(errors), (std::vector<int64_t>{112}));
    // What it needs, what is free and where, each as a person reads it.
    ASSERT_FALSE(errors.empty());
    const auto text = errors[0].userInfo.at(kErrorDescriptionKey).asString().value_or("");
    EXPECT_EQ(text.rfind("There is not enough space on the disk: 18.4 EB needed, ", 0), 0u) << text;
    EXPECT_NE(text.find(" free in " + (s.computer.files / "down").string()), std::string::npos) << text;
    EXPECT_EQ(s.count(cmd::kDownloadMultipleFile), 0u);
    EXPECT_FALSE(fs::exists(s.computer.files / "down" / "a.bin"));
}

// Each case: the data of one file has gone out, then the session fails one way. The peer is
// told to drop what it received after a stop and after a silence (it would keep the session's
// half-received files otherwise), not after a failure it reported itself.
TEST(TransferScriptedPeer, ASessionThatFailsAfterItsDataTellsThePeerOnlyWhatItDoesNotKnow) {
    enum class End { silence, peerError, userStop };
    const struct {
        const char* name;
        End end;
        size_t aborts;
        int64_t code;
    } cases[] = {
        {"silence", End::silence, 1, int64_t{kPeerTimeoutCode}},
        {"the peer's error", End::peerError, 0, 112},
        {"a user stop", End::userStop, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The grace is the real time a silence takes; every answer comes well within it.
        plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(5));
        UploadAgainstScript s(&clock);
        s.logIn();
        auto* confirm = s.uploadOneFile();
        ASSERT_NE(confirm, nullptr);
        const uint32_t session = confirm->multiSessionID(), file = confirm->files().at(0).fileID;
        ASSERT_TRUE(s.fitsAndFolderMade(session));
        auto* announce = commandAs<UploadMultipleFile>(s.next(cmd::kUploadMultipleFile));
        ASSERT_NE(announce, nullptr);
        ASSERT_NE(s.next(cmd::kUploadFileData), nullptr);  // a new file goes at once
        if (c.end == End::peerError) {
            UploadMultiFileError error;
            error.setSessionID(announce->multiSessionID());
            error.setErrorFileID(file);
            error.setErrorCode(112);
            error.setErrorString("There is not enough space on the disk");
            s.peer.sendCommand(error);
            // Behind the refusal: once this is answered, what the peer kept is in place.
            ASSERT_NE(s.next(cmd::kMakeNewDirectory), nullptr);
            s.answer(cmd::kMakeNewDirectory, 0);
        } else if (c.end == End::userStop) {
            s.transfers->stopUpload();
        }
        ASSERT_TRUE(s.finished());
        EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), std::vector<int64_t>{c.code});
        // The peer takes commands in order: once a later request is in, any abort is in too. A
        // folder request the session gave up waiting for may come first: each is answered.
        auto later = std::async(std::launch::async, [&] { return s.computer.core->createRemoteDirectoryAtPath("/peer/x"); });
        for (;;) {
            auto* made = commandAs<MakeNewDirectory>(s.next(cmd::kMakeNewDirectory));
            ASSERT_NE(made, nullptr);
            s.answer(cmd::kMakeNewDirectory, 0);
            if (made->filePath() == "/peer/x") break;
        }
        later.wait();
        EXPECT_EQ(s.count(cmd::kUploadMultipleFileAbort), c.aborts);
        EXPECT_EQ(s.count(cmd::kUploadMultiFileError), 0u);
    }
}

TEST(TransferScriptedPeer, OnlyFilesAbove4GiBCountAsLarge) {
    plat::FakeClock clock(plat::Clock::wall_time{std::chrono::seconds{1'800'000'000}}, std::chrono::seconds(60));
    UploadAgainstScript s(&clock);
    s.logIn();
    // Sparse: sizes, not bytes on the disk.
    const uint64_t fourGiB = uint64_t{1} << 32;
    for (const auto& [name, size] : {std::pair{"exactly", fourGiB}, std::pair{"above", fourGiB + 1}, std::pair{"small", uint64_t{5}}}) {
        writeFile(s.computer.files / name, {});
        ASSERT_EQ(::truncate((s.computer.files / name).c_str(), off_t(size)), 0);
    }
    s.transfers->uploadFiles({(s.computer.files / "exactly").string(), (s.computer.files / "above").string(),
                              (s.computer.files / "small").string()},
                             "/peer/folder");
    auto* confirm = commandAs<UploadMultipleFileConfirm>(s.next(cmd::kUploadMultipleFileConfirm));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->largeFilesCount(), 1);
    EXPECT_EQ(confirm->allFilesSize(), 2 * fourGiB + 6);
    // The folder cannot take them: the session ends without sending data.
    UploadMultiFileConfirmation readOnly;
    readOnly.setSessionID(confirm->multiSessionID());
    readOnly.setFlags(0, 1, 1, 1);
    ASSERT_TRUE(s.fitsAndFolderMade(readOnly));
    ASSERT_TRUE(s.finished());
    EXPECT_EQ(errorCodes(s.recorder->get(s.recorder->uploadErrors)), std::vector<int64_t>{5});
    EXPECT_EQ(s.count(cmd::kUploadFileData), 0u);
}

}  // namespace
}  // namespace zem::test
