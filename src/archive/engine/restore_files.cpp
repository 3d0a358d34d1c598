// Restoring entries into folders: every file is written to a temporary name in its folder
// and renamed to its own name once complete, and the blocks of all the files of one call are
// restored on a few threads at once.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/engine/engine_internal.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/core/win_error.hpp"

namespace packvault {

namespace {

// The process's umask without changing it (umask(2) would race with other threads).
mode_t currentUmask() {
    if (FILE* f = std::fopen("/proc/self/status", "re")) {
        char line[256];
        while (std::fgets(line, sizeof line, f)) {
            unsigned mask = 0;
            if (std::sscanf(line, "Umask: %o", &mask) == 1) {
                std::fclose(f);
                return mode_t(mask & 0777);
            }
        }
        std::fclose(f);
    }
    return 022;
}

// The stored mode only says whether the file is writable (the one permission bit the format
// keeps); execute, setuid and the rest never come from an archive.
mode_t extractedMode(uint16_t storedMode, mode_t umask) {
    mode_t mode = 0666 & ~umask;
    if ((storedMode & S_IWUSR) == 0) mode &= ~mode_t(0222);
    return mode;
}

int makeFolderAt(int folder, const std::string& name) {
    if (::mkdirat(folder, name.c_str(), 0777) == 0) return rc::kOk;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
        return rc::kOk;
    return plat::windowsErrorFromErrno(err);
}

// A new temporary file in `folder` for the target `name` (0600, never through a link).
int openTempAt(int folder, const std::string& name, std::string& tempName) {
    static thread_local std::mt19937_64 rng{std::random_device{}()};
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[24];
        std::snprintf(suffix, sizeof suffix, ".tmp%012llx", static_cast<unsigned long long>(rng() & 0xffffffffffffULL));
        tempName = "." + name.substr(0, 200) + suffix;
        const int fd =
            ::openat(folder, tempName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) return fd;
        if (errno != EEXIST) return -1;
    }
    return -1;
}

constexpr uint32_t kNoFailure = UINT32_MAX;

// One file while its records are handed out and restored. Its result is the failure of the
// earliest step in the file's order (record i is step i; the checks after the last record
// come last), whichever thread meets it first, so a damaged file always reports the same.
struct FileInProgress {
    FileInProgress(const ArchiveSession& archive, RestoreTask& task)
        : task(task), reader(archive.file, task.entry->dataStart(), task.entry->end()) {}

    RestoreTask& task;
    ExtentReader reader;
    ArchiveFile out;
    std::string temp;
    uint32_t handedOut = 0;  // records read and handed to a thread
    uint64_t planned = 0;    // the bytes those records restore to
    unsigned restoring = 0;  // handed out and not yet restored
    bool reading = true;     // records remain to be handed out
    EntryProof proof;        // what the records handed out prove of the password
    uint32_t failedAt = kNoFailure;
    int failure = rc::kOk;

    void fail(uint32_t step, int code) {
        if (step < failedAt) {
            failedAt = step;
            failure = code;
        }
    }
    bool done() const { return !reading && restoring == 0; }
};

// What a thread does next.
struct Step {
    // Whole: a file of at most one block, read, restored and written by one thread.
    enum class Kind { None, Folder, Whole, Block, Finish } kind = Kind::None;
    RestoreTask* task = nullptr;
    FileInProgress* file = nullptr;
    uint32_t index = 0;
    uint64_t offset = 0;
    RecordFields record;
};

class Restorer {
public:
    Restorer(const ArchiveSession& archive, std::span<RestoreTask> tasks, KeyContext& key,
             const std::function<bool()>& cancelled)
        : archive_(archive), tasks_(tasks), key_(key), cancelled_(cancelled), umask_(currentUmask()) {}

    void run(unsigned threads) {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads; ++t) {
            try {
                pool.emplace_back([this] { work(); });
            } catch (...) {
                break;  // fewer threads; the caller's thread works too
            }
        }
        work();
    }

private:
    void work() {
        Step step;
        std::vector<uint8_t> block;
        std::unique_lock lock(mutex_);
        for (;;) {
            next(step);
            if (step.kind == Step::Kind::None) return;
            lock.unlock();
            switch (step.kind) {
                case Step::Kind::Folder:
                    step.task->result = makeFolderAt(step.task->folder, *step.task->name);
                    lock.lock();
                    break;
                case Step::Kind::Whole:
                    restoreWhole(*step.task, step, block);
                    lock.lock();
                    break;
                case Step::Kind::Finish:
                    finish(*step.file);
                    lock.lock();
                    break;
                case Step::Kind::Block: {
                    const int r = restore(step, block);
                    lock.lock();
                    FileInProgress& file = *step.file;
                    if (r) file.fail(step.index, r);
                    --file.restoring;
                    if (file.done()) {
                        lock.unlock();
                        finish(file);
                        lock.lock();
                    }
                    break;
                }
                case Step::Kind::None:
                    break;
            }
        }
    }

    // Under the lock: the next record of the file being read, else the next task.
    void next(Step& step) {
        step.kind = Step::Kind::None;
        for (;;) {
            if (!current_) {
                if (nextTask_ == tasks_.size()) return;
                RestoreTask& task = tasks_[nextTask_++];
                if (cancelled_ && cancelled_()) {
                    task.result = rc::kCancelled;
                    continue;
                }
                if (task.entry->header.isFolder()) {
                    step.kind = Step::Kind::Folder;
                    step.task = &task;
                    return;
                }
                if (task.entry->header.blockCount <= 1) {
                    step.kind = Step::Kind::Whole;
                    step.task = &task;
                    return;
                }
                auto file = std::make_unique<FileInProgress>(archive_, task);
                if (!open(*file)) continue;
                current_ = file.get();
                files_.push_back(std::move(file));
            }
            FileInProgress& file = *current_;
            if (takeRecord(file, step)) {
                ++file.restoring;
                return;
            }
            current_ = nullptr;
            if (file.done()) {
                step.kind = Step::Kind::Finish;
                step.file = &file;
                return;
            }
        }
    }

    // The target appears only once it is complete; a failure leaves any old file as it was.
    // Created, written and renamed within the task's folder, so no link swapped in for a
    // folder on the way can send the bytes elsewhere; a link at the target's own name is
    // replaced.
    bool open(FileInProgress& file) {
        const int fd = openTempAt(file.task.folder, *file.task.name, file.temp);
        if (fd < 0) {
            file.task.result = rc::kOpenOutput;
            return false;
        }
        file.out = ArchiveFile(fd);
        return true;
    }

    // Reads the next record of `file` into a Block step; false once the file has no more
    // records to hand out (or one failed), its reading then ended. Touches only `file`:
    // under the lock for a file many threads share, without it for a file one thread owns.
    bool takeRecord(FileInProgress& file, Step& step) {
        const auto& header = file.task.entry->header;
        while (file.handedOut < header.blockCount && file.failedAt == kNoFailure) {
            const uint32_t index = file.handedOut++;
            int r = rc::kOk;
            try {
                step.record = RecordFields{};
                r = readBlockRecord(file.reader, step.record);
            } catch (...) {
                r = rc::kNoMemory;
            }
            if (r == rc::kOk && step.record.kind == RecordFields::Kind::Store && !key_.prepared()) r = rc::kNoMemory;
            // Never more than the entry says it holds: the check value alone misses some damage.
            if (r == rc::kOk && step.record.length > header.originalSize - file.planned) r = rc::kCheckMismatch;
            if (r) {
                file.fail(index, r);
                break;
            }
            file.proof.note(step.record);
            step.kind = Step::Kind::Block;
            step.file = &file;
            step.index = index;
            step.offset = file.planned;
            file.planned += step.record.length;
            return true;
        }
        // Records that do not fill the entry exactly mean its header and data disagree.
        if (file.failedAt == kNoFailure && file.reader.remaining() != 0) file.fail(header.blockCount, rc::kDamaged);
        file.reading = false;
        return false;
    }

    // A file of at most one block, from its temporary file to its rename, on this thread.
    void restoreWhole(RestoreTask& task, Step& step, std::vector<uint8_t>& block) {
        FileInProgress file(archive_, task);
        if (!open(file)) return;
        while (takeRecord(file, step))
            if (int r = restore(step, block)) file.fail(step.index, r);
        finish(file);
    }

    // Restores one block and writes it at its place in the file.
    int restore(Step& step, std::vector<uint8_t>& block) {
        try {
            if (int r = restoreBlock(step.record, key_, key_.password(), block)) return r;
        } catch (...) {
            return rc::kNoMemory;
        }
        // Each block restores to the length its record gives, which places it in the file.
        if (block.size() != step.record.length) return rc::kCheckMismatch;
        auto written = step.file->out.writePiecesAt(step.offset, block);
        return written ? rc::kOk : written.error().code;
    }

    // Once every record of a file is restored (no lock needed: no other thread has any part
    // of the file left).
    void finish(FileInProgress& file) {
        RestoreTask& task = file.task;
        const auto& header = task.entry->header;
        int r = file.failure;
        if (r == rc::kOk && file.planned != header.originalSize) r = rc::kCheckMismatch;
        // Checked before the file appears under its name: raw records nothing else proves
        // would restore other bytes for many a wrong password.
        if (r == rc::kOk) r = entryPasswordVerdict(file.proof, key_);
        const int fd = file.out.fd();
        if (r == rc::kOk) {
            const struct timespec times[2] = {{time_t(header.modificationTime), 0},
                                              {time_t(header.modificationTime), 0}};
            if (::futimens(fd, times) != 0 || ::fchmod(fd, extractedMode(header.mode, umask_)) != 0)
                r = plat::windowsErrorFromErrno(errno);
        }
        if (r == rc::kOk && file.out.close() != 0) r = rc::kCloseOutput;
        if (r == rc::kOk && ::renameat(task.folder, file.temp.c_str(), task.folder, task.name->c_str()) != 0)
            r = plat::windowsErrorFromErrno(errno);
        if (r != rc::kOk) {
            file.out.close();
            ::unlinkat(task.folder, file.temp.c_str(), 0);
        }
        task.result = r;
    }

    const ArchiveSession& archive_;
    std::span<RestoreTask> tasks_;
    KeyContext& key_;
    const std::function<bool()>& cancelled_;
    const mode_t umask_;
    std::mutex mutex_;
    size_t nextTask_ = 0;
    FileInProgress* current_ = nullptr;
    std::vector<std::unique_ptr<FileInProgress>> files_;
};

}  // namespace

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

void restoreEntries(const ArchiveSession& archive, std::span<RestoreTask> tasks, KeyContext& key, unsigned threads,
                    const std::function<bool()>& cancelled) {
    // No more threads than blocks: a single small file is restored on the caller's thread.
    uint64_t blocks = 0;
    for (const auto& task : tasks) blocks += task.entry->header.blockCount;
    (void)key.prepare();  // before the threads share it; a failure shows in the store records
    Restorer(archive, tasks, key, cancelled).run(unsigned(std::clamp<uint64_t>(blocks, 1, std::max(threads, 1u))));
}

}  // namespace packvault
