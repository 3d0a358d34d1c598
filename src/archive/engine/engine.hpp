#pragma once
// The archive engine: create, append to, list, extract from, delete from, compact, check and
// repair one store archive file, and set its header texts.
//
// One Engine is one context: its registry (where the block mode is read), its thread count
// and a lock that serialises its calls. Each call runs a complete open-work-close cycle on
// the archive named by its path; nothing stays open between calls. The flat exports act on
// a default Engine (see exports.h); tests and other hosts make their own.
//
// Every call returns an int result code (result_codes.hpp). Writes are arranged so that an
// archive is never left in a state the next call cannot read:
//  - nothing is written to an archive whose open or header read failed, nor to one whose
//    counted entries cannot all be walked (a walk that stops short would lose entries);
//  - a failed add removes its partial entry and leaves the header untouched; a cancelled
//    one, or one that filled the disk, is then followed by one compaction;
//  - compaction and repair build a sibling file and rename it into place;
//  - extraction writes a sibling of the target and renames it into place.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <sys/stat.h>
#include <string>
#include <string_view>
#include <vector>

#include "archive/engine/walk_memo.hpp"
#include "platform/w32/registry.hpp"

namespace packvault {

class AddLookahead;
struct ArchiveSession;
struct EntryLocation;

inline constexpr const char* kModeKey = "Software\\Qor\\Ferrulet";
inline constexpr const char* kModeValue = "CompressMode";
inline constexpr size_t kMaxEntryName = 2067;

struct EngineOptions {
    std::filesystem::path registryFolder;  // empty: plat::w32::Registry::defaultFolder()
    unsigned threads = 0;  // blocks coded at once; 0: the processors the process may use, at most 8
};

struct AddResult {
    uint64_t packedSize = 0;
    uint64_t originalSize = 0;
    uint32_t modificationTime = 0;
};

struct AddRequest {
    std::filesystem::path archive;
    std::filesystem::path source;
    std::string entryName;
    std::string password;
    std::filesystem::path cancelMarker;  // empty: the add cannot be cancelled
    // Records of the source made ahead of time, used when they fit (see add_lookahead.hpp).
    AddLookahead* lookahead = nullptr;
};

// One file of a batch extraction (Engine::extractFilesAt).
struct ExtractJob {
    std::string entryName;
    int folder = -1;         // a descriptor the caller keeps open for the whole batch
    std::string targetName;  // a single name in that folder
    int result = -1;         // set by the batch; -16 when a cancel came first
};

// The seven counts of a check, in their exported order.
struct CheckCounts {
    uint32_t headerCount = 0;   // entry count in the header before the scan
    uint32_t scanned = 0;       // entries found, placeholders included
    uint32_t files = 0;
    uint32_t folders = 0;
    uint32_t reserved = 0;      // always 0
    uint32_t damaged = 0;       // broken marker, name length or header; extent past the file
    uint32_t testFailures = 0;  // entries whose test extraction failed (never replaced)
};

class Engine {
public:
    explicit Engine(EngineOptions options = {});

    plat::w32::Registry& registry() { return registry_; }
    void setThreads(unsigned threads);
    unsigned threads() const { return threads_; }

    // Adds the source file or folder as one entry; creates the archive (0600) when no file
    // exists at the path. The block mode comes from the registry value kModeValue.
    int addFile(const AddRequest& request, AddResult* result);
    // Writes the first live entry of that name to `target` (-14 when there is none).
    int extractFile(const std::filesystem::path& archive, std::string_view entryName,
                    const std::filesystem::path& target, std::string_view password);
    // The same into `folder` (a descriptor the caller keeps open) under `targetName`, a
    // single name: the file is made, written and renamed in that folder, whatever links
    // appear along its path meanwhile. A folder entry becomes a folder there.
    int extractFileAt(const std::filesystem::path& archive, std::string_view entryName, int folder,
                      std::string_view targetName, std::string_view password);
    // Many entries of one archive in one call: the archive is opened and walked once, and
    // the files are restored on the engine's threads, each file whole by one of them (files
    // of many blocks afterwards, their blocks on all threads). `cancelled` is asked before
    // each file. Every job gets its own result; the call returns 0 or the archive's error.
    int extractFilesAt(const std::filesystem::path& archive, std::vector<ExtractJob>& jobs, std::string_view password,
                       const std::function<bool()>& cancelled);
    // Marks the first live entry of that name deleted; a missing name changes nothing.
    int deleteFile(const std::filesystem::path& archive, std::string_view entryName);
    // The list text; on a damaged or cut tail the entries before it are listed.
    int listFile(const std::filesystem::path& archive, std::string& list);
    int checkArchive(const std::filesystem::path& archive, bool repair, bool test, std::string_view password,
                     CheckCounts& counts);
    // 0 with exists = 0 for a path that is no readable archive.
    int checkFileExisted(const std::filesystem::path& archive, std::string_view entryName, bool& exists);
    // Removes deleted entries and anything after the last counted entry.
    int compact(const std::filesystem::path& archive);
    int deletedSize(const std::filesystem::path& archive, uint64_t& deletedBytes);
    // Sets the scrambled PT and ET texts (empty sources leave a field as it is); creates the
    // archive when missing.
    int setHeaderTexts(const std::filesystem::path& archive, std::string_view ptSource, std::string_view etSource);

private:
    bool compressModeSelected() const;
    int addLocked(const AddRequest& request, AddResult* result);
    int compactLocked(const std::filesystem::path& archive);
    // Extracts `entry` into `folder` and closes the archive.
    int extractEntryAt(ArchiveSession& archive, const EntryLocation& entry, int folder, const std::string& name,
                       std::string_view password);

    // A full walk of the archive last added to, deleted from or looked in; kept up to date by
    // this engine's adds and deletes, forgotten by every other write.
    int walkWithMemo(const ArchiveSession& archive, uint64_t& end);
    // The first live entry named `name` (-14 when none): from the memo when the archive can
    // be walked whole, else by a walk that stops at the damage.
    int findLive(const ArchiveSession& archive, std::string_view name, EntryLocation& entry);

    plat::w32::Registry registry_;
    // The block mode as last read, with the registry file it was read from: the file is
    // read again only once it is another or has changed (every write replaces it).
    struct ModeMemo {
        dev_t device;
        ino_t inode;
        off_t size;
        struct timespec modified, changed;
        bool compress;
    };
    mutable std::optional<ModeMemo> modeMemo_;
    WalkMemo memo_;
    unsigned threads_ = 1;
    std::mutex mutex_;
};

// The engine the flat exports act on; the tree operations share it, so every call of the
// library's exports is serialised by the same lock.
Engine& defaultEngine();

}  // namespace packvault
