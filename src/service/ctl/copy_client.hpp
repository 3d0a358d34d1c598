#pragma once
// linkdesk-ctl's copy client: the callbacks through which the daemon reports an upload or a
// download asked for by this program, the lines printed as files arrive, the count of what
// arrived that ends a copy, and the staging of a file copied under another name.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/file_manager_client.hpp"

namespace linkdesk_ctl {

// What a copy's callbacks counted, for the line that ends a copy that failed.
struct CopyCount {
    bool upload = false;
    // Files said done.
    size_t arrived = 0;
    // The files the copy set out to bring, when known: an upload's whole tree; a download's
    // sessions the other computer took (a download learns its files folder by folder).
    std::optional<size_t> expected;
    // An upload's files that went out whole without being confirmed (they may be there).
    size_t unconfirmed = 0;
    // A download's files listed but never asked for (their folder could not be made here, or
    // they did not fit), and the folders it never reached.
    size_t notCopied = 0;
    size_t foldersNotReached = 0;
};
// "N of M files arrived, the other K did not" (or, without a total, "the others did not").
// An upload cut before the other computer confirmed its last files cannot know whether they
// are there: "N of M files confirmed on the other computer, the other K not confirmed (up to
// U of them may be there)". A download that did not reach every folder never reads as
// complete: "N of the M files reached arrived, the other K did not; the rest of the request
// was not reached".
std::string arrivalsText(const CopyCount& count);

// Progress and the end of a transfer, from the daemon's callbacks.
class TransferWatch final : public zem::service::DirHandleCallbacks {
public:
    explicit TransferWatch(bool upload);

    // Waits for the transfer's end; fails after `silence` without any callback.
    void wait(std::chrono::seconds silence, zem::service::BusFileManagerClient& client);

    // How many files are on the other computer, said done; `expected` when known (a download
    // learns it session by session, as the other computer takes each one).
    void expect(size_t files) { expected_ = files; }
    size_t arrived();
    // A file's name in the lines printed: a staged copy is named as the user gave it.
    void alias(const std::string& staged, const std::string& shownAs);
    // A file said done here is only printed by the caller (it moves it first).
    void holdBack(const std::string& path);
    bool heldBackArrived();
    void printArrived(const std::string& file);

    // ---- Upload ----
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<zem::MultipleFileData>&,
                                                                 uint32_t) override;
    void uploadWillStart(const std::string& source, uint32_t) override { progress(source, 0); }
    void uploadFilePercentage(const std::string& source, double fraction, uint32_t) override { progress(source, fraction); }
    // The daemon reports a file finished once the other computer confirmed it is there.
    void uploadFileDidFinish(const std::string& source, uint32_t) override;
    void multipleUploadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) override;
    void fileManagerMultipleUploadDidFinish() override { finish(); }

    // ---- Download ----
    std::optional<std::vector<zem::MultipleFileData>> confirmDownloadExistFiles(
        const std::vector<zem::MultipleFileData>& existing, uint32_t) override;
    void multipleDownloadWillStart(size_t files, uint32_t) override;
    void downloadFilePercentage(const std::string& local, double fraction, uint32_t) override { progress(local, fraction); }
    void downloadFileDidFinish(const std::string& local, uint32_t) override;
    void multipleDownloadDidFinishSession(uint32_t, const std::optional<zem::FoldedError>& error) override;
    void fileManagerFinishDownload(const std::vector<zem::FoldedError>& errors) override;

private:
    // Asks the daemon to stop this copy and waits (bounded) until it says it has.
    void stop(zem::service::BusFileManagerClient& client);
    void poke();
    void addError(const zem::FoldedError& e);
    void finish();
    void progress(const std::string& file, double fraction);
    static size_t terminalColumns();
    // A pipe or a file gets a line per finished file; a terminal has the bar.
    void printDone(const std::string& file);
    // The count of what arrived that ends a failed copy. mutex_ is held.
    std::string arrivals() const;

    const bool upload_;
    const bool tty_;
    std::mutex mutex_;
    std::condition_variable cv_;
    uint64_t events_ = 0;
    bool finished_ = false;
    std::chrono::steady_clock::time_point lastEvent_ = std::chrono::steady_clock::now();
    std::vector<zem::FoldedError> errors_;
    size_t arrived_ = 0;
    std::optional<size_t> expected_;
    size_t unconfirmed_ = 0;
    size_t notCopied_ = 0;
    size_t foldersNotReached_ = 0;
    std::map<std::string, std::string> aliases_;
    std::optional<std::string> heldBack_;
    bool heldBackArrived_ = false;
};

// Whether a local path is a folder (following a link, as the copy does for its target).
bool isLocalFolder(const std::string& path);

// The files a copy of `path` takes: the file or link itself, or every file and link below
// the folder (what cannot be read counts as nothing).
size_t countFiles(const std::string& path);

// A private folder holding one file under the name it is to have at the other end: a
// download lands there and is then moved onto its target; an upload sends a link (or,
// across file systems, a copy with the source's time and mode) of the source from there.
// The folder goes with this object.
struct Staging {
    std::string folder;
    std::string staged;

    static Staging forDownload(const std::string& target, const std::string& name);
    static Staging forUpload(const std::string& source, const std::string& name);
    Staging(std::string f, std::string s) : folder(std::move(f)), staged(std::move(s)) {}
    Staging(Staging&& o) noexcept : folder(std::exchange(o.folder, {})), staged(std::move(o.staged)) {}
    Staging(const Staging&) = delete;
    ~Staging();
};

}  // namespace linkdesk_ctl
