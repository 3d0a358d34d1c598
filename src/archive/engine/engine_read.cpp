// Operations that only read the archive: extract, list, find, deleted size, and the test
// extraction used by the check.
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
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
    uint64_t restored = 0;
    EntryProof proof;
    auto produce = [&](Slot& slot) -> std::optional<int> {
        if (remaining == 0 || readError) return std::nullopt;
        slot.record = RecordFields{};
        if ((readError = readBlockRecord(reader, slot.record))) return std::nullopt;
        proof.note(slot.record);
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
        // A block restores to the length its record gives; only then is its place known.
        if (slot.block.size() != slot.record.length) return rc::kCheckMismatch;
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
    if (restored != entry.header.originalSize) return rc::kCheckMismatch;
    return entryPasswordVerdict(proof, key);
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
    if (int r = findLive(archive, entryName, entry)) return closeAfter(archive, r);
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
    if (int r = findLive(archive, entryName, entry)) return closeAfter(archive, r);
    return extractEntryAt(archive, entry, folder, std::string(targetName), password);
}

int Engine::extractEntryAt(ArchiveSession& archive, const EntryLocation& entry, int folder, const std::string& name,
                           std::string_view password) {
    KeyContext key{std::string(password), headerNamesPassword(archive.header, password)};
    RestoreTask task{&entry, folder, &name};
    restoreEntries(archive, std::span(&task, 1), key, threads_, nullptr);
    return closeAfter(archive, task.result);
}

int Engine::extractFilesAt(const std::filesystem::path& archivePath, std::vector<ExtractJob>& jobs,
                           std::string_view password, const std::function<bool()>& cancelled) {
    std::lock_guard lock(mutex_);
    for (auto& job : jobs) job.result = rc::kNotFound;
    ArchiveSession archive;
    if (int r = archive.openForReading(archivePath)) return r;
    // The first live entry of each name asked for, from one walk (none when the batch
    // before walked this archive unchanged since).
    uint64_t end = 0;
    if (int r = walkWithMemo(archive, end)) return closeAfter(archive, r);
    const WalkMemo::LiveNames& live = memo_.live();

    std::vector<RestoreTask> tasks;
    std::vector<ExtractJob*> owners;
    tasks.reserve(jobs.size());
    owners.reserve(jobs.size());
    for (auto& job : jobs) {
        if (job.folder < 0 || !isPlainName(job.targetName)) {
            job.result = rc::kInvalidParameter;
            continue;
        }
        const auto found = live.find(job.entryName);
        if (found == live.end()) continue;
        const EntryLocation& entry = found->second.front();
        tasks.push_back(RestoreTask{&entry, job.folder, &job.targetName});
        owners.push_back(&job);
    }
    KeyContext key{std::string(password), headerNamesPassword(archive.header, password)};
    restoreEntries(archive, tasks, key, threads_, cancelled);
    for (size_t i = 0; i < tasks.size(); ++i) owners[i]->result = tasks[i].result;
    return archive.close();
}

int Engine::findLive(const ArchiveSession& archive, std::string_view name, EntryLocation& entry) {
    uint64_t end = 0;
    if (walkWithMemo(archive, end) == rc::kOk) {
        const EntryLocation* found = memo_.firstLive(name);
        if (!found) return rc::kNotFound;
        entry = *found;
        return rc::kOk;
    }
    // A walk that stops short still finds the entries in front of the damage.
    return archive.find(name, entry);
}

int Engine::listFile(const std::filesystem::path& archivePath, std::string& list) {
    std::lock_guard lock(mutex_);
    list.clear();
    ArchiveSession archive;
    if (int r = archive.OpenArchive(archivePath, 4)) return r;
    std::vector<EntryLocation> entries;
    uint64_t end = 0;
    int r = archive.ListAllFile(&entries, end);
    std::string lines;
    for (const auto& entry : entries)
        if (entry.header.deleted == 0) lines += listLine(entry);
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
    int r = findLive(archive, entryName, entry);
    archive.close();
    if (r == rc::kNotFound) return rc::kOk;
    if (r == rc::kOk) exists = true;
    return r;
}

int Engine::deletedSize(const std::filesystem::path& archivePath, uint64_t& deletedBytes) {
    std::lock_guard lock(mutex_);
    deletedBytes = 0;
    ArchiveSession archive;
    if (int r = archive.OpenArchive(archivePath, 10)) return r;
    deletedBytes = archive.header.deletedBytes;
    return archive.CloseArchive();
}

}  // namespace packvault
