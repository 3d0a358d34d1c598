#pragma once
// Listing, inspecting and changing folders for the peer. Paths are absolute local paths
// that have been through the gate. Errors carry peer numbers (peer_error.hpp).

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/core/result.hpp"

namespace plat::files {

class SessionRecord;

enum class ItemKind { File, Folder, SymbolicLink, Other, Missing };

// One item as lstat sees it: a symbolic link is described as itself, not its target.
struct ItemInfo {
    std::string name;                // last component
    ItemKind kind = ItemKind::Other;
    ItemKind targetKind = ItemKind::Other;  // the kind after following links; Missing when dangling
    uint64_t size = 0;               // for a link, the length of its target text
    mode_t mode = 0;                 // permission bits and type, as st_mode
    uid_t uid = 0;
    gid_t gid = 0;
    timespec accessTime{};
    timespec modificationTime{};
    timespec changeTime{};
    std::optional<timespec> birthTime;  // when the file system keeps one
    std::string linkTarget;          // a link's target, exactly the bytes stored
};

// lstat-style description of one item (statx, so the birth time comes with it).
Result<ItemInfo> inspectItem(const std::filesystem::path& item);

// Every entry of `folder` except "." and "..", in the order the system lists them, each
// described as inspectItem would. An entry that vanishes while listing is left out.
// 16 when `folder` is not a folder.
Result<std::vector<ItemInfo>> listFolder(const std::filesystem::path& folder);

// The names in `folder` except "." and "..", in the order the system lists them, without
// looking at the items: a caller that must account for every entry inspects each itself and
// learns why one cannot be examined. Errors as listFolder.
Result<std::vector<std::string>> listFolderNames(const std::filesystem::path& folder);

// The target of a symbolic link, read into a buffer that grows until the whole text fits;
// exactly the bytes stored, whatever lstat reports as the link's size.
// Error 2 when nothing is there; EINVAL's peer number (22) when the item is not a link.
Result<std::string> readSymbolicLink(const std::filesystem::path& link);

// Whether `folder` holds a folder (links followed) whose name does not begin with ".".
// Stops at the first one; a folder that cannot be read is an error.
Result<bool> hasVisibleSubfolder(const std::filesystem::path& folder);

// Names from the user and group databases; the decimal id when there is no entry.
std::string userName(uid_t uid);
std::string groupName(gid_t gid);

struct VolumeSpace {
    uint64_t total = 0;      // bytes
    uint64_t available = 0;  // bytes an unprivileged user can still write (f_bavail * f_frsize)
};

// Space of the file system holding `path` (which must exist).
Result<VolumeSpace> volumeSpace(const std::filesystem::path& path);

// `path` itself when it exists (a dangling link counts), else its nearest existing ancestor;
// "/" at the latest. `path` must be absolute.
std::filesystem::path nearestExistingAncestor(const std::filesystem::path& path);

// Whether this process may write the item (effective ids; a read-only mount says no).
bool isWritable(const std::filesystem::path& item);

// Creates `folder` and any missing parents (mode 0755 before the umask). An existing folder
// is success. Each folder made is added to `record` when given. Failure: 7 when the nearest
// existing ancestor is writable (the folder could not be made there anyway, e.g. a file in
// its place or a full disk), else 5.
Result<void> createFolder(const std::filesystem::path& folder, SessionRecord* record = nullptr,
                          mode_t mode = 0755);

// Moves `from` to `to` only when nothing exists at `to`, in one step (RENAME_NOREPLACE; on file
// systems without it, link-and-unlink for files). 183 when `to` exists, 3 when `from` or the
// folder of `to` is missing, else the peer number of the failure.
Result<void> renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace plat::files
