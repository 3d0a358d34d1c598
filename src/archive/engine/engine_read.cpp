// Operations that only read the archive: extract, list, find, deleted size, and the test
// extraction used by the check.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <random>
#include <atomic>
#include <thread>
#include <unordered_map>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/parallel_for.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/core/win_error.hpp"

namespace packvault {

namespace {

int closeAfter(ArchiveSession& archive, int result) {
    const int closed = archive.close();
    return result != rc::kOk ? result : closed;
}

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
mode_t extractedMode(uint16_t storedMode) {
    mode_t mode = 0666 & ~currentUmask();
    if ((storedMode & S_IWUSR) == 0) mode &= ~mode_t(0222);
    return mode;
}

// A name handed to the descriptor calls: one component, no way up or across.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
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

}  // namespace

int decodeEntryBlocks(const ArchiveSession& archive, const EntryLocation& entry, KeyContext& key, unsigned threads,
                      const std::function<int(std::span<const uint8_t>)>& sink) {
    if (int r = checkPasswordAgainstHeader(archive.header, key.password())) return r;
    ExtentReader reader(archive.file, entry.dataStart(), entry.end());
    uint32_t remaining = entry.header.blockCount;
    struct Slot {
        RecordFields record;
        std::vector<uint8_t> block;
        int error = rc::kOk;
    };
    // Records are read in order and each is restored by the next thread to come free; the
    // blocks reach the sink in order. A record that cannot be read ends the call once the
    // blocks before it have reached the sink.
    int readError = rc::kOk;
    uint64_t restored = 0;
    auto produce = [&](Slot& slot) -> std::optional<int> {
        if (remaining == 0 || readError) return std::nullopt;
        slot.record = RecordFields{};
        if ((readError = readBlockRecord(reader, slot.record))) return std::nullopt;
        if (slot.record.kind == RecordFields::Kind::Store && !key.prepare()) {
            readError = rc::kNoMemory;
            return std::nullopt;
        }
        --remaining;
        return rc::kOk;
    };
    auto work = [&](Slot& slot) {
        try {
            slot.error = restoreBlock(slot.record, key, key.password(), slot.block);
        } catch (...) {
            slot.error = rc::kNoMemory;
        }
    };
    auto consume = [&](Slot& slot) -> int {
        if (slot.error) return slot.error;
        // Never more than the entry says it holds: the check value alone misses some damage.
        if (slot.block.size() > entry.header.originalSize - restored) return rc::kCheckMismatch;
        restored += slot.block.size();
        if (sink)
            if (int r = sink(slot.block)) return r;
        return rc::kOk;
    };
    threads = std::min<unsigned>(threads, std::max<uint32_t>(entry.header.blockCount, 1));
    if (int r = orderedPipeline<Slot>(threads, produce, work, consume)) return r;
    if (readError) return readError;
    // Records that do not fill the entry exactly mean its header and data disagree.
    if (reader.remaining() != 0) return rc::kDamaged;
    return restored == entry.header.originalSize ? rc::kOk : rc::kCheckMismatch;
}

int Engine::extractFile(const std::filesystem::path& archivePath, std::string_view entryName,
                        const std::filesystem::path& target, std::string_view password) {
    std::lock_guard lock(mutex_);
    if (target.empty()) return rc::kInvalidParameter;
    std::filesystem::path parent = target.parent_path();
    const std::string name = target.filename().string();
    if (!isPlainName(name)) return rc::kInvalidParameter;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    EntryLocation entry;
    if (int r = archive.find(entryName, entry)) return r;
    if (int r = checkPasswordAgainstHeader(archive.header, password); r && !entry.header.isFolder()) return r;
    // The caller's path is taken as it stands up to the target's folder; from there on
    // every step goes through that folder's descriptor.
    if (!parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec) return plat::windowsErrorFromErrno(ec.value());
    } else {
        parent = ".";
    }
    const int folder = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return plat::windowsErrorFromErrno(errno);
    const int r = extractEntryAt(archive, entry, folder, name, password);
    ::close(folder);
    return r;
}

int Engine::extractFileAt(const std::filesystem::path& archivePath, std::string_view entryName, int folder,
                          std::string_view targetName, std::string_view password) {
    std::lock_guard lock(mutex_);
    if (folder < 0 || !isPlainName(targetName)) return rc::kInvalidParameter;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    EntryLocation entry;
    if (int r = archive.find(entryName, entry)) return r;
    if (int r = checkPasswordAgainstHeader(archive.header, password); r && !entry.header.isFolder()) return r;
    return extractEntryAt(archive, entry, folder, std::string(targetName), password);
}

namespace {

// Restores one entry into `folder` under `name`: a folder entry becomes a folder, a file is
// written to a temporary name and renamed to its own once complete.
int restoreEntryAt(const ArchiveSession& archive, const EntryLocation& entry, int folder, const std::string& name,
                   KeyContext& key, unsigned threads) {
    if (entry.header.isFolder()) return makeFolderAt(folder, name);

    // The target appears only once it is complete; a failure leaves any old file as it was.
    // Created, written and renamed within `folder`, so no link swapped in for a folder on
    // the way can send the bytes elsewhere; a link at the target's own name is replaced.
    std::string temp;
    const int fd = openTempAt(folder, name, temp);
    if (fd < 0) return rc::kOpenOutput;
    ArchiveFile out(fd);
    uint64_t written = 0;
    int r = decodeEntryBlocks(archive, entry, key, threads, [&](std::span<const uint8_t> block) {
        auto w = out.writePiecesAt(written, block);
        if (!w) return w.error().code;
        written += block.size();
        return rc::kOk;
    });
    if (r == rc::kOk) {
        const struct timespec times[2] = {{time_t(entry.header.modificationTime), 0},
                                          {time_t(entry.header.modificationTime), 0}};
        if (::futimens(out.fd(), times) != 0 || ::fchmod(out.fd(), extractedMode(entry.header.mode)) != 0)
            r = plat::windowsErrorFromErrno(errno);
    }
    if (r == rc::kOk && out.close() != 0) r = rc::kCloseOutput;
    if (r == rc::kOk && ::renameat(folder, temp.c_str(), folder, name.c_str()) != 0)
        r = plat::windowsErrorFromErrno(errno);
    if (r != rc::kOk) {
        out.close();
        ::unlinkat(folder, temp.c_str(), 0);
    }
    return r;
}

}  // namespace

int Engine::extractEntryAt(ArchiveSession& archive, const EntryLocation& entry, int folder, const std::string& name,
                           std::string_view password) {
    KeyContext key{std::string(password)};
    return closeAfter(archive, restoreEntryAt(archive, entry, folder, name, key, threads_));
}

int Engine::extractFilesAt(const std::filesystem::path& archivePath, std::vector<ExtractJob>& jobs,
                           std::string_view password, const std::function<bool()>& cancelled) {
    std::lock_guard lock(mutex_);
    for (auto& job : jobs) job.result = rc::kNotFound;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    // The first live entry of each name asked for, from one walk.
    std::unordered_map<std::string_view, EntryLocation> wanted;
    for (const auto& job : jobs) wanted.emplace(job.entryName, EntryLocation{});
    std::unordered_map<std::string_view, bool> seen;
    uint64_t end = 0;
    int r = archive.walk(
        [&](const EntryLocation& entry) {
            if (entry.header.deleted != 0) return true;
            auto it = wanted.find(entry.header.name);
            if (it != wanted.end() && !seen[it->first]) {
                it->second = entry;
                seen[it->first] = true;
            }
            return true;
        },
        end);
    if (r) return closeAfter(archive, r);

    const bool passwordFits = checkPasswordAgainstHeader(archive.header, password) == rc::kOk;
    KeyContext key{std::string(password)};
    (void)key.prepare();  // before the threads share it; a failure shows in the store records
    // Single files first, several at once; then files of many blocks, each on all threads.
    std::vector<std::pair<ExtractJob*, const EntryLocation*>> small, large;
    for (auto& job : jobs) {
        if (job.folder < 0 || !isPlainName(job.targetName)) {
            job.result = rc::kInvalidParameter;
            continue;
        }
        if (!seen[job.entryName]) continue;
        const EntryLocation& entry = wanted[job.entryName];
        if (!entry.header.isFolder() && !passwordFits) {
            job.result = rc::kCheckMismatch;
            continue;
        }
        (entry.header.blockCount > 2 && threads_ > 1 ? large : small).emplace_back(&job, &entry);
    }
    std::atomic<size_t> next{0};
    auto runSmall = [&] {
        for (size_t i; (i = next.fetch_add(1)) < small.size();) {
            auto [job, entry] = small[i];
            if (cancelled && cancelled()) {
                job->result = rc::kCancelled;
                continue;
            }
            try {
                if (key.prepared()) {
                    job->result = restoreEntryAt(archive, *entry, job->folder, job->targetName, key, 1);
                } else {  // each thread tries the cipher again with a key of its own
                    KeyContext own{std::string(password)};
                    job->result = restoreEntryAt(archive, *entry, job->folder, job->targetName, own, 1);
                }
            } catch (...) {
                job->result = rc::kNoMemory;
            }
        }
    };
    {
        std::vector<std::jthread> pool;
        for (unsigned t = 1; t < threads_ && t < small.size(); ++t) {
            try {
                pool.emplace_back(runSmall);
            } catch (...) {
                break;
            }
        }
        runSmall();
    }
    for (auto [job, entry] : large) {
        if (cancelled && cancelled()) {
            job->result = rc::kCancelled;
            continue;
        }
        job->result = restoreEntryAt(archive, *entry, job->folder, job->targetName, key, threads_);
    }
    return archive.close();
}

int Engine::listFile(const std::filesystem::path& archivePath, std::string& list) {
    std::lock_guard lock(mutex_);
    list.clear();
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    std::string lines;
    uint64_t end = 0;
    int r = archive.walk(
        [&](const EntryLocation& entry) {
            if (entry.header.deleted == 0) lines += listLine(entry);
            return true;
        },
        end);
    // A damaged or cut tail still lists the entries in front of it.
    if (r != rc::kOk && r != rc::kDamaged && r != rc::kEndOfFile) {
        archive.close();
        return r;
    }
    list = listText(archive.header, lines);
    return archive.close();
}

int Engine::checkFileExisted(const std::filesystem::path& archivePath, std::string_view entryName, bool& exists) {
    std::lock_guard lock(mutex_);
    exists = false;
    ArchiveSession archive;
    if (archive.openForReading(archivePath) != rc::kOk) return rc::kOk;  // no archive, no entry
    uint64_t end = 0;
    if (walkWithMemo(archive, end) == rc::kOk) {
        exists = memo_.hasLive(entryName);
        return archive.close();
    }
    // A walk that stops short still finds the entries in front of the damage.
    EntryLocation entry;
    int r = archive.find(entryName, entry);
    archive.close();
    if (r == rc::kNotFound) return rc::kOk;
    if (r == rc::kOk) exists = true;
    return r;
}

int Engine::deletedSize(const std::filesystem::path& archivePath, uint64_t& deletedBytes) {
    std::lock_guard lock(mutex_);
    deletedBytes = 0;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    deletedBytes = archive.header.deletedBytes;
    return archive.close();
}

}  // namespace packvault
