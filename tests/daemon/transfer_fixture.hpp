/*
 * Lets a test run a whole copy between two cores in one process, wait for its end and judge the
 * result from the reported errors and the files on disk. TwoTransferCores builds the cable and
 * both TransferSide objects, waits for the connection and logs each side in to the other before a
 * test body starts. A copy begins with uploadAndWait or downloadAndWait; the transfer manager then
 * calls back into that side's TransferRecorder, which stores the outcome under its mutex and wakes
 * the waiting test. Counters and error lists grow over the recorder's life, so a test that runs
 * several copies compares them with values taken before each one.
 */
#pragma once
// Two daemon cores on one emulated cable, each with a transfer manager installed and logged
// in to the other, plus what the transfer tests share: a delegate that records the outcome
// and answers the overwrite questions as told, trees made from a table, and a comparison of
// two trees by content, size, kind and link target.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <thread>
#include <map>
#include <random>

#include "daemon/transfers/zem_transfer_manager.hpp"
#include "daemon_core_fixture.hpp"

namespace zem::test {

namespace fs = std::filesystem;

// What the application sees of the transfers.
class TransferRecorder final : public ZEMTransferDelegate, public Waitable {
public:
    enum class Answer { replaceAll, skipExisting, cancel };

    // Answers with the IDs to leave out, so an empty list means replace everything and nullopt
    // means cancel. With two existing files, skipExisting returns both IDs and replaceAll returns
    // none.
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                  uint32_t) override {
        std::lock_guard lock(mutex_);
        askedUpload.push_back(existing.size());
        if (answer == Answer::cancel) return std::nullopt;
        std::vector<uint32_t> skip;
        if (answer == Answer::skipExisting)
            for (const auto& f : existing) skip.push_back(f.fileID);
        return skip;
    }
    // The list here has the opposite sense to the upload answer: it names the files to go on with.
    // Replacing returns all of `existing`, skipping returns an empty list, and nullopt again
    // cancels.
    std::optional<std::vector<MultipleFileData>> confirmDownloadExistFiles(const std::vector<MultipleFileData>& existing,
                                                                           uint32_t) override {
        std::lock_guard lock(mutex_);
        askedDownload.push_back(existing.size());
        if (answer == Answer::cancel) return std::nullopt;
        if (answer == Answer::skipExisting) return std::vector<MultipleFileData>{};
        return existing;
    }
    void uploadFilePercentage(const std::string&, double, uint32_t) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++uploadChunks;
            // The hook is copied under the lock but run after it is released. A hook may stop the
            // copy or pull the cable, and callbacks that follow from this need mutex_ themselves.
            hook = onUploadChunk;
            cv_.notify_all();
        }
        if (hook) hook();
    }
    void downloadFilePercentage(const std::string&, double, uint32_t) override {
        std::function<void()> hook;
        {
            std::lock_guard lock(mutex_);
            ++downloadChunks;
            hook = onDownloadChunk;
            cv_.notify_all();
        }
        if (hook) hook();
    }
    void uploadFileDidFinish(const std::string& source, uint32_t) override {
        std::lock_guard lock(mutex_);
        uploadedFiles.push_back(source);
    }
    void downloadFileDidFinish(const std::string& local, uint32_t) override {
        std::lock_guard lock(mutex_);
        downloadedFiles.push_back(local);
    }
    // Stores the error without waking anyone. uploadAndWait returns on
    // fileManagerMultipleUploadDidFinish, so an error is certain to be visible to its caller only
    // when it was reported before that call.
    void multipleUploadDidFinishSession(uint32_t, const std::optional<FoldedError>& error) override {
        std::lock_guard lock(mutex_);
        if (error) uploadErrors.push_back(*error);
    }
    void fileManagerMultipleUploadDidFinish() override {
        std::lock_guard lock(mutex_);
        ++uploadsFinished;
        cv_.notify_all();
    }
    void fileManagerFinishDownload(const std::vector<FoldedError>& errors) override {
        std::lock_guard lock(mutex_);
        // Errors are added under the same lock as the counter, so whoever sees the new count also
        // sees the errors of that run.
        downloadErrors.insert(downloadErrors.end(), errors.begin(), errors.end());
        ++downloadsFinished;
        cv_.notify_all();
    }
    // Copies a field of this recorder while holding mutex_, so the caller can inspect the result
    // while callbacks keep changing the original.
    template <class T>
    T get(const T& field) {
        std::lock_guard lock(mutex_);
        return field;
    }
    void set(Answer a) {
        std::lock_guard lock(mutex_);
        answer = a;
    }

    Answer answer = Answer::replaceAll;
    // Run on every progress callback, not just the first; a hook that must act once keeps its own
    // flag. An empty hook is skipped.
    std::function<void()> onUploadChunk, onDownloadChunk;
    // One entry per question asked, holding how many existing files that question listed.
    std::vector<size_t> askedUpload, askedDownload;
    int uploadChunks = 0, downloadChunks = 0;
    int uploadsFinished = 0, downloadsFinished = 0;
    std::vector<FoldedError> uploadErrors, downloadErrors;
    // The files reported finished one by one: sources of uploads, local paths of downloads.
    std::vector<std::string> uploadedFiles, downloadedFiles;
};

// The codes of the folded errors (the per-file codes when several were folded).
inline std::vector<int64_t> errorCodes(const std::vector<FoldedError>& errors) {
    std::vector<int64_t> codes;
    for (const auto& e : errors) {
        if (e.code != kSeveralFilesErrorCode) {
            codes.push_back(e.code);
            continue;
        }
        // A folded error carries its per-file codes in userInfo. A plain 112 followed by a folded
        // error holding 1 and 112 gives three codes; an entry without a code adds nothing, and a
        // code that is not an integer counts as 0.
        for (const auto& [key, value] : e.userInfo)
            if (const auto* code = value.find(kErrorCodeKey)) codes.push_back(code->asInt().value_or(0));
    }
    return codes;
}

// One end of the cable: a computer with its core, the transfer manager installed on that core, and
// the recorder that serves as the manager's delegate.
struct TransferSide {
    TransferSide(const std::shared_ptr<plat::cable::EmulatedCable>& cable, int end, const std::string& name,
                 FileManagerOptions coreOptions = {}, TransferOptions options = {}) {
        // Applied over whatever the caller passed, so a test cannot turn it on through `options`.
        options.writer.syncOnCommit = false;
        computer = std::make_unique<Computer>(cable, end, name, nullptr, std::move(coreOptions));
        transfers = &installTransferManager(*computer->core, std::move(options));
        transfers->setDelegate(recorder);
    }
    ZEMFileManager& core() { return *computer->core; }
    const fs::path& files() { return computer->files; }

    std::unique_ptr<Computer> computer;
    ZEMTransferManager* transfers = nullptr;
    std::shared_ptr<TransferRecorder> recorder = std::make_shared<TransferRecorder>();

    bool uploadAndWait(std::vector<std::string> paths, const std::string& to) {
        // The count is read before the copy starts, so a run that ends at once is not missed: with
        // 2 finished before, the wait ends at 3. True means that the run ended, not that it
        // succeeded, and runs must not overlap, since any finish satisfies the wait.
        const int before = recorder->get(recorder->uploadsFinished);
        transfers->uploadFiles(std::move(paths), to);
        return recorder->waitFor([&] { return recorder->uploadsFinished > before; });
    }
    bool downloadAndWait(std::vector<RemoteItemRef> items, const std::string& to) {
        const int before = recorder->get(recorder->downloadsFinished);
        transfers->downloadPaths(std::move(items), to);
        return recorder->waitFor([&] { return recorder->downloadsFinished > before; });
    }
    // Downloads the peer's item at `path` into the folder `into` (made first) and answers the
    // errors the run reported; nullopt when the item is not listed or the run did not end.
    std::optional<std::vector<FoldedError>> downloadErrors(const fs::path& path, const fs::path& into) {
        fs::create_directories(into);
        RemoteItemRef item = remoteItem(path);
        if (!item || !downloadAndWait({item}, into.string())) return std::nullopt;
        return recorder->get(recorder->downloadErrors);
    }
    // The peer's item at `path` as a listing of its folder describes it.
    RemoteItemRef remoteItem(const fs::path& path) {
        auto folder = std::make_shared<ZEMRemoteFileWrapper>(
            ZEMRemoteFileWrapper::fromPath(path.parent_path().string(), true, false));
        auto children = core().fetchRemoteDirectoryContentsSync(folder);
        if (!children) return nullptr;
        // Names are compared byte for byte, so two names that look alike but use different Unicode
        // forms do not match.
        for (auto& c : *children)
            if (c->filename() == path.filename().string()) return c;
        return nullptr;
    }
};

class TwoTransferCores : public ::testing::Test {
protected:
    // Options for the core of `b` only, while aTransferOptions reaches only the transfer manager
    // of `a`. Both are called from SetUp and not from a constructor, so overrides in a derived
    // fixture take effect.
    virtual FileManagerOptions bOptions() { return {}; }
    virtual TransferOptions aTransferOptions() { return {}; }
    void SetUp() override {
        cable = std::make_shared<plat::cable::EmulatedCable>();
        a = std::make_unique<TransferSide>(cable, 0, "left", FileManagerOptions{}, aTransferOptions());
        // Both ends must exist before either wait below, because a connection needs the two of
        // them.
        b = std::make_unique<TransferSide>(cable, 1, "right", bOptions());
        ASSERT_TRUE(a->computer->waitConnected());
        ASSERT_TRUE(b->computer->waitConnected());
        login(*a, *b);
        login(*b, *a);
    }
    // Logs in one direction only, so callers use it twice. It waits for both views, `from` knowing
    // that it logged in and `to` knowing that its peer did. A test that replugs the cable calls it
    // again after reconnecting.
    static void login(TransferSide& from, TransferSide& to) {
        from.core().loginToRemoteWithName(std::nullopt);
        ASSERT_TRUE(from.computer->recorder->waitFor([&] { return from.core().didLoginToRemote(); }));
        ASSERT_TRUE(to.computer->recorder->waitFor([&] { return to.core().remoteDidLogin(); }));
    }

    std::shared_ptr<plat::cable::EmulatedCable> cable;
    std::unique_ptr<TransferSide> a, b;
};

// ---- Trees ----

inline std::vector<uint8_t> patternBytes(uint64_t size, uint32_t seed) {
    std::vector<uint8_t> bytes(size);
    std::minstd_rand gen(seed);
    for (uint64_t i = 0; i < size; i += 4) {
        // The generator's values stay below 2^31, so their top bit is never set; the
        // multiplication wraps at 32 bits and spreads them over the whole word.
        const uint32_t word = static_cast<uint32_t>(gen()) * 2654435761u;
        // The last word may be cut: for size 10 the copies are 4, 4 and 2 bytes, which keeps the
        // write inside the vector.
        std::memcpy(bytes.data() + i, &word, std::min<uint64_t>(4, size - i));
    }
    return bytes;
}

// Polls `pred` (for state no callback announces) until it holds, at most kBound.
inline bool pollFor(const std::function<bool()>& pred) {
    const auto giveUp = std::chrono::steady_clock::now() + kBound;
    // Checked before the first sleep, so a condition that already holds costs no delay. No lock is
    // held here, so `pred` must do its own locking.
    while (!pred()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Makes missing parent folders and replaces earlier content. The stream closes on return, so the
// caller can read the file straight away.
inline void writeFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// A missing file reads as empty, just like a file of zero bytes, so tests that care check
// existence separately.
inline std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// One item of a tree: kind, size, link target, and the content itself.
struct TreeItem {
    char kind = '?';  // d folder, f file, l link
    uint64_t size = 0;
    std::string target;
    std::vector<uint8_t> content;
    // Compares all four fields, so both items must be filled in the same way; fields that do not
    // apply to a kind keep their defaults.
    bool operator==(const TreeItem&) const = default;
};

inline std::map<std::string, TreeItem> describeTree(const fs::path& root) {
    std::map<std::string, TreeItem> items;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        TreeItem item;
        // Looks at the link itself, not its target, and links are tested first. A link to a folder
        // is therefore recorded as a link, and a dangling one never reaches file_size.
        const auto status = fs::symlink_status(it->path());
        if (fs::is_symlink(status)) {
            item.kind = 'l';
            item.target = fs::read_symlink(it->path()).string();
        } else if (fs::is_directory(status)) {
            item.kind = 'd';
        } else {
            item.kind = 'f';
            item.size = fs::file_size(it->path());
            item.content = readFile(it->path());
        }
        items[fs::relative(it->path(), root).string()] = std::move(item);
    }
    return items;
}

// Names that differ only in form: stored as given, each must arrive as itself.
inline const char* kNfcName = "caf\u00e9";
// Each accented letter here is a plain e followed by a combining accent, where the name above uses
// one precomposed character.
inline const char* kNfdName = "re\u0301sume\u0301";

}  // namespace zem::test
