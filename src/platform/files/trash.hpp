#pragma once
// Moving items to the user's Trash the freedesktop way, by rename only. When no Trash can
// take an item, it stays where it is and the answer is an error: never a permanent delete
// in its place.
//
// Where an item goes:
//   - on the same mount as the home Trash ($XDG_DATA_HOME/Trash, else ~/.local/share/Trash):
//     the home Trash, its "Path" the absolute original path;
//   - elsewhere, on the item's mount "$topdir": "$topdir/.Trash/$uid" when "$topdir/.Trash"
//     is a real folder (not a link) with the sticky bit, else "$topdir/.Trash-$uid" (made
//     0700 when missing); its "Path" relative to $topdir.
// Every Trash folder used must be a real folder owned by the user; a link in its place is
// refused. Each item gets "info/<name>.trashinfo" first (O_EXCL, which reserves the name),
// then is renamed, without replacing, to "files/<name>". A taken name becomes "<name>.2",
// "<name>.3" and so on; a name too long for the ".trashinfo" suffix is shortened.
//
// .trashinfo content:
//   [Trash Info]
//   Path=<original path, bytes outside A-Z a-z 0-9 - . _ ~ / as %XX>
//   DeletionDate=<local time, YYYY-MM-DDThh:mm:ss>
//
// Errors carry peer numbers. moveToTrash may be called from several threads.

#include <filesystem>
#include <functional>
#include <sys/types.h>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"

namespace plat::files {

struct TrashOptions {
    std::filesystem::path homeTrash;  // empty: homeTrashFromEnvironment() at each call
    // The mount point ("$topdir") of the file system holding a canonical absolute path.
    // Empty: mountPointFromMountInfo. Tests give their own to stand for several mounts.
    std::function<std::filesystem::path(const std::filesystem::path&)> mountPointOf;
    const Clock* clock = nullptr;  // the deletion date's source; null: the real clock
    uid_t uid;                     // whose Trash; defaults to the effective user
    TrashOptions();
};

class Trash {
public:
    explicit Trash(TrashOptions options = {});

    // Moves `item` (an absolute path; a link is moved as the link) to a Trash and answers
    // its new path under "files/". The item is untouched on failure.
    Result<std::filesystem::path> moveToTrash(const std::filesystem::path& item) const;

    // $XDG_DATA_HOME/Trash when that variable is absolute, else $HOME/.local/share/Trash.
    static Result<std::filesystem::path> homeTrashFromEnvironment();

    // The mount point of /proc/self/mountinfo that holds `path`; "/" when it cannot be read.
    static std::filesystem::path mountPointFromMountInfo(const std::filesystem::path& path);

    // The .trashinfo text for an original path and a deletion time.
    static std::string infoText(const std::string& originalPath, Clock::wall_time deleted);

private:
    TrashOptions options_;
};

}  // namespace plat::files
