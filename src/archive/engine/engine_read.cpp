// Operations that only read the archive: extract, list, find, deleted size, and the test
// extraction used by the check.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/parallel_for.hpp"
#include "archive/engine/result_codes.hpp"
#include "platform/core/atomic_file.hpp"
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

// The stored mode only says whether the file is writable (the original platform's one
// permission bit); execute, setuid and the rest never come from an archive.
mode_t extractedMode(uint16_t storedMode) {
    mode_t mode = 0666 & ~currentUmask();
    if ((storedMode & S_IWUSR) == 0) mode &= ~mode_t(0222);
    return mode;
}

int makeFolder(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return rc::kOk;
    if (::mkdir(path.c_str(), 0777) != 0) return plat::windowsErrorFromErrno(errno);
    return rc::kOk;
}

int makeParents(const std::filesystem::path& target) {
    const std::filesystem::path parent = target.parent_path();
    if (parent.empty()) return rc::kOk;
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return plat::windowsErrorFromErrno(ec.value());
    return rc::kOk;
}

}  // namespace

int decodeEntryBlocks(const ArchiveSession& archive, const EntryLocation& entry, KeyContext& key, unsigned threads,
                      const std::function<int(std::span<const uint8_t>)>& sink) {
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
        if (sink)
            if (int r = sink(slot.block)) return r;
        return rc::kOk;
    };
    if (int r = orderedPipeline<Slot>(threads, produce, work, consume)) return r;
    if (readError) return readError;
    // Records that do not fill the entry exactly mean its header and data disagree.
    return reader.remaining() == 0 ? rc::kOk : rc::kDamaged;
}

int Engine::extractFile(const std::filesystem::path& archivePath, std::string_view entryName,
                        const std::filesystem::path& target, std::string_view password) {
    std::lock_guard lock(mutex_);
    if (target.empty()) return rc::kInvalidParameter;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    EntryLocation entry;
    if (int r = archive.find(entryName, entry)) return r;
    if (int r = makeParents(target)) return r;
    if (entry.header.isFolder()) {
        if (int r = makeFolder(target)) return r;
        return archive.close();
    }

    // The target appears only once it is complete; a failure leaves any old file as it was.
    std::filesystem::path temp;
    auto opened = plat::openTempSibling(target, temp);
    if (!opened) return rc::kOpenOutput;
    ArchiveFile out(*opened);
    uint64_t written = 0;
    KeyContext key{std::string(password)};
    int r = decodeEntryBlocks(archive, entry, key, threads_, [&](std::span<const uint8_t> block) {
        auto w = out.writeAt(written, block);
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
    if (r == rc::kOk && ::rename(temp.c_str(), target.c_str()) != 0) r = plat::windowsErrorFromErrno(errno);
    if (r != rc::kOk) {
        out.close();
        ::unlink(temp.c_str());
        archive.close();
        return r;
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
