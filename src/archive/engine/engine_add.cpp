// Adding one source file or folder as an entry.
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "archive/engine/add_lookahead.hpp"
#include "archive/engine/archive_session.hpp"
#include "archive/engine/block_records.hpp"
#include "archive/engine/engine.hpp"
#include "archive/engine/engine_internal.hpp"
#include "archive/engine/parallel_for.hpp"
#include "archive/engine/result_codes.hpp"
#include "archive/engine/text_scrambler.hpp"
#include "platform/core/win_error.hpp"

namespace packvault {

namespace {

constexpr unsigned kMaxThreads = 8;

bool cancelRequested(const std::filesystem::path& marker) {
    if (marker.empty()) return false;
    struct stat st {};
    if (::lstat(marker.c_str(), &st) != 0) return false;
    ::unlink(marker.c_str());
    return true;
}

struct BlockWriter {
    ArchiveFile& archive;
    uint64_t cursor;
    uint64_t packed = 0;
    uint32_t blocks = 0;
};

// Reads the source in 1 MiB blocks, turns them into records on several threads, each block
// taken by the next thread to come free, and writes the records in block order. The source
// must still hold `size` bytes: a file that shrinks while it is read fails the add (-5)
// rather than storing short blocks. Each record is the one makeEntryRecord gives, so the
// entry proves its own password whatever the header's text says.
int writeBlocks(ArchiveFile& source, uint64_t size, bool compress, KeyContext& key, const AddRequest& request,
                unsigned threads, BlockWriter& out) {
    if (!key.prepare()) return rc::kNoMemory;
    struct Slot {
        std::vector<uint8_t> block;
        std::vector<uint8_t> record;
        int error = rc::kOk;
    };
    uint64_t position = 0;
    auto produce = [&](Slot& slot) -> std::optional<int> {
        if (position >= size) return std::nullopt;
        if (cancelRequested(request.cancelMarker)) return rc::kCancelled;
        const size_t n = size_t(std::min<uint64_t>(format::kBlockSize, size - position));
        slot.block.resize(n);
        auto got = source.readAt(position, slot.block.data(), n);
        if (!got) return got.error().code;
        if (*got != n) return rc::kEndOfFile;
        position += n;
        return rc::kOk;
    };
    auto work = [&](Slot& slot) {
        slot.error = rc::kOk;
        try {
            auto record = makeEntryRecord(slot.block, compress, key);
            if (record) slot.record = std::move(*record);
            else slot.error = record.error().code;
        } catch (...) {
            slot.error = rc::kNoMemory;
        }
    };
    auto consume = [&](Slot& slot) -> int {
        if (slot.error) return slot.error;
        auto written = out.archive.writeAt(out.cursor, slot.record);
        if (!written) return written.error().code;
        out.cursor += slot.record.size();
        out.packed += slot.record.size();
        ++out.blocks;
        return rc::kOk;
    };
    // The source may have grown; what was counted at the start is what the entry holds.
    // No more threads than blocks: a small file is coded on the caller's thread alone.
    const uint64_t blocks = (size + format::kBlockSize - 1) / format::kBlockSize;
    return orderedPipeline<Slot>(unsigned(std::min<uint64_t>(threads, blocks)), produce, work, consume);
}

// Writes the records a lookahead made of the source, in block order, looking for the cancel
// marker before each block as when the engine makes them itself.
int writePreparedBlocks(PreparedFile& prepared, const AddRequest& request, BlockWriter& out) {
    for (uint32_t i = 0; i < prepared.blockCount(); ++i) {
        if (cancelRequested(request.cancelMarker)) return rc::kCancelled;
        std::span<const uint8_t> record;
        if (int r = prepared.record(i, record)) return r;
        auto written = out.archive.writeAt(out.cursor, record);
        if (!written) return written.error().code;
        out.cursor += record.size();
        out.packed += record.size();
        ++out.blocks;
        prepared.release(i);
    }
    return rc::kOk;
}

}  // namespace

Engine::Engine(EngineOptions options)
    : registry_(options.registryFolder.empty() ? plat::w32::Registry::defaultFolder() : options.registryFolder) {
    setThreads(options.threads);
}

void Engine::setThreads(unsigned threads) {
    std::lock_guard lock(mutex_);
    if (threads == 0) {
        // The processors this process may run on (a process pinned to a few gets no more
        // threads than it has processors), else the machine's.
        cpu_set_t set;
        CPU_ZERO(&set);
        const int allowed = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 0;
        threads = allowed > 0 ? unsigned(allowed) : std::max(1u, std::thread::hardware_concurrency());
    }
    threads_ = std::min(threads, kMaxThreads);
}

bool Engine::compressModeSelected() const {
    // A tree add asks once per file; parsing the registry each time would cost more than
    // writing a small file.
    struct stat st {};
    const bool known = ::stat(registry_.file().c_str(), &st) == 0;
    auto same = [&](const struct timespec& a, const struct timespec& b) {
        return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
    };
    if (known && modeMemo_ && modeMemo_->device == st.st_dev && modeMemo_->inode == st.st_ino &&
        modeMemo_->size == st.st_size && same(modeMemo_->modified, st.st_mtim) && same(modeMemo_->changed, st.st_ctim))
        return modeMemo_->compress;
    auto text = registry_.readText(kModeKey, kModeValue);
    const bool compress = text && std::atoi(text->substr(0, 64).c_str()) != 0;
    if (known) modeMemo_ = ModeMemo{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, compress};
    else modeMemo_.reset();
    return compress;
}

int Engine::walkWithMemo(const ArchiveSession& archive, uint64_t& end) {
    if (memo_.matches(archive.file.fd(), archive.header)) {
        end = memo_.end();
        return rc::kOk;
    }
    memo_.forget();
    WalkMemo::LiveNames live;
    const int r = archive.walk(
        [&](const EntryLocation& entry) {
            WalkMemo::count(live, entry);
            return true;
        },
        end);
    if (r == rc::kOk) memo_.take(archive.file.fd(), archive.header, end, std::move(live));
    return r;
}

int Engine::addFile(const AddRequest& request, AddResult* result) {
    std::lock_guard lock(mutex_);
    const int r = addLocked(request, result);
    // A cancelled add or a full disk ends with one compaction once the partial entry is cut:
    // it also drops the entries deleted before, as any compaction does. Its own result is
    // not the add's.
    if (r == rc::kCancelled || r == rc::kDiskFull) compactLocked(request.archive);
    return r;
}

int Engine::addLocked(const AddRequest& request, AddResult* result) {
    if (request.entryName.empty() || request.entryName.size() > kMaxEntryName) return rc::kInvalidParameter;
    // The header's ET text can name at most kMaxEtSource bytes: a longer password could not
    // make a new archive, and is refused alike when the archive exists.
    if (request.password.size() > kMaxEtSource) return rc::kInvalidParameter;

    struct stat st {};
    if (::stat(request.source.c_str(), &st) != 0) return plat::windowsErrorFromErrno(errno);
    const bool folder = S_ISDIR(st.st_mode);
    // Devices and pipes could block the call for ever or never end.
    if (!folder && !S_ISREG(st.st_mode)) return rc::kAccessDenied;

    ArchiveSession archive;
    std::error_code ec;
    if (!std::filesystem::exists(std::filesystem::symlink_status(request.archive, ec))) {
        if (int r = archive.create(request.archive, newArchiveHeader(request.password, ""))) return r;
    } else if (int r = archive.openForWriting(request.archive)) {
        return r;
    }

    // Appending behind bytes that no counted entry covers (an add cut short by a crash)
    // would make the new entry unreachable: it goes right after the last counted entry.
    uint64_t entryStart = 0;
    if (int r = walkWithMemo(archive, entryStart)) return r;

    const bool v1 = archive.version() == 1;
    if (v1 && !format::fitsVersion1(uint64_t(st.st_size))) return rc::kFileTooLarge;

    format::EntryHeader entry;
    entry.name = request.entryName;
    entry.modificationTime = uint32_t(st.st_mtime);
    entry.mode = uint16_t(st.st_mode & 0xFFFF);
    entry.originalSize = uint64_t(st.st_size);

    auto fail = [&](int code) {
        // Should the cut fail, the uncounted bytes are cut by the next add or compaction.
        (void)archive.file.truncate(entryStart);
        memo_.forget();
        archive.close();
        return code;
    };

    auto headerBytes = format::encodeEntry(entry, archive.version());
    if (auto w = archive.file.writeAt(entryStart, headerBytes); !w) return fail(w.error().code);
    uint64_t entryEnd = entryStart + headerBytes.size();

    if (!folder) {
        std::shared_ptr<PreparedFile> prepared = request.lookahead ? request.lookahead->take(request.source) : nullptr;
        struct PreparedDone {
            std::shared_ptr<PreparedFile>& file;
            ~PreparedDone() {
                if (file) file->drop();
            }
        } preparedDone{prepared};
        const bool compress = compressModeSelected();
        if (prepared && !prepared->matches(st, compress, request.password)) {
            prepared->drop();
            prepared.reset();
        }
        BlockWriter writer{archive.file, entryEnd};
        if (prepared) {
            // The same file, unchanged since its records were made: its size is the one read.
            entry.originalSize = uint64_t(prepared->status().st_size);
            if (v1 && !format::fitsVersion1(entry.originalSize)) return fail(rc::kFileTooLarge);
            if (int r = writePreparedBlocks(*prepared, request, writer)) return fail(r);
        } else {
            // The path may have changed since the stat: only a regular file is read.
            auto source = ArchiveFile::open(request.source, O_RDONLY | O_NONBLOCK);
            if (!source) return fail(rc::kOpenInput);
            struct stat opened {};
            if (::fstat(source->fd(), &opened) != 0 || !S_ISREG(opened.st_mode)) return fail(rc::kAccessDenied);
            auto size = source->size();
            if (!size) return fail(size.error().code);
            entry.originalSize = *size;
            if (v1 && !format::fitsVersion1(entry.originalSize)) return fail(rc::kFileTooLarge);

            KeyContext key(request.password);
            if (int r = writeBlocks(*source, *size, compress, key, request, threads_, writer)) return fail(r);
            if (source->close() != 0) return fail(rc::kCloseInput);
        }
        if (v1 && !format::fitsVersion1(writer.packed)) return fail(rc::kFileTooLarge);
        entry.packedSize = writer.packed;
        entry.blockCount = writer.blocks;
        entryEnd = writer.cursor;
        if (auto w = archive.file.writeAt(entryStart, format::encodeEntry(entry, archive.version())); !w)
            return fail(w.error().code);
    }

    // The entry is complete; only now does the header count it.
    archive.header.entryCount += 1;
    if (int r = archive.writeHeader()) {
        archive.header.entryCount -= 1;
        return fail(r);
    }
    if (int r = archive.refreshSize()) return fail(r);
    if (archive.fileSize > entryEnd) {
        if (auto t = archive.file.truncate(entryEnd); !t) {
            archive.close();
            return t.error().code;
        }
    }
    memo_.added(archive.file.fd(), archive.header, EntryLocation{entryStart, headerBytes.size(), entry},
                entryEnd);
    if (int r = archive.close()) {
        memo_.forget();
        return r;
    }
    if (result) *result = AddResult{entry.packedSize, entry.originalSize, entry.modificationTime};
    return rc::kOk;
}

}  // namespace packvault
