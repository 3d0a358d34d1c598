/*
 * Puts an item in the Trash by renaming it, once a small record of its origin and deletion time is
 * on disk. moveToTrash resolves the item's real folder, lists the Trash folders on the same mount,
 * and hands each in turn to prepare and moveInto until one takes the item. moveInto creates the
 * record first, which reserves the name, so record, sync and rename must keep that order. No call
 * changes the options; simultaneous callers are kept apart by exclusive creation on disk.
 */
#include "platform/files/trash.hpp"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/core/atomic_file.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/mounts.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

namespace {

constexpr int kMaxCollisions = 10000;
constexpr std::string_view kInfoSuffix = ".trashinfo";

// Works on bytes, so a space becomes %20 and the UTF-8 pair C3 A9 becomes %C3%A9. A newline
// becomes %0A and cannot begin a line of its own in the record.
std::string percentEncode(const std::string& path) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// A folder of a Trash: made 0700 when missing; must then be a real folder of this user.
Result<void> ensureOwnedFolder(const std::filesystem::path& dir, uid_t uid) {
    // An existing entry is no error yet: the lstat below judges it, and as lstat does not follow
    // links, a link to a folder fails S_ISDIR.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return peerError(errno, "cannot create " + dir.string());
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return peerError(errno, "cannot inspect " + dir.string());
    if (!S_ISDIR(st.st_mode)) return Error{peererr::kAccessDenied, dir.string() + " is not a folder"};
    if (st.st_uid != uid) return Error{peererr::kAccessDenied, dir.string() + " belongs to another user"};
    return {};
}

struct TrashTarget {
    std::filesystem::path dir;  // holds files/ and info/
    bool relativePaths = false; // "Path" relative to the mount's top folder
};

Result<void> prepare(const TrashTarget& target, uid_t uid) {
    if (auto ok = ensureOwnedFolder(target.dir, uid); !ok) return ok;
    if (auto ok = ensureOwnedFolder(target.dir / "files", uid); !ok) return ok;
    return ensureOwnedFolder(target.dir / "info", uid);
}

// The name under files/ and info/ for collision number n (1: the plain name).
std::string trashName(const std::string& base, int n) {
    // Leave room for ".<n>" and ".trashinfo" within NAME_MAX.
    std::string name = base;
    // On Linux 255 - 10 - 6 leaves 239 bytes. The 6 covers ".10000", the longest suffix
    // kMaxCollisions allows; a larger limit with more digits needs more room here.
    const size_t limit = NAME_MAX - kInfoSuffix.size() - 6;
    if (name.size() > limit) {
        // name[cut] is the first byte dropped. While it is a UTF-8 continuation byte the cut moves
        // back, so no character is split.
        size_t cut = limit;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    return n == 1 ? name : name + "." + std::to_string(n);
}

// A name counts as taken when either info/ or files/ has it. With a stray files/a that has no
// record, n = 1 creates info/a.trashinfo, the rename is refused, the record is unlinked and n = 2
// tries a.2. An error other than a taken name ends the attempt.
Result<std::filesystem::path> moveInto(const TrashTarget& target, const std::filesystem::path& item,
                                       const std::string& shownPath, Clock::wall_time now) {
    const std::string text = Trash::infoText(shownPath, now);
    const std::string base = item.filename().string();
    for (int n = 1; n <= kMaxCollisions; ++n) {
        const std::string name = trashName(base, n);
        const auto info = target.dir / "info" / (name + std::string(kInfoSuffix));
        UniqueFd fd(::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!fd.valid()) {
            if (errno == EEXIST) continue;
            return peerError(errno, "cannot create " + info.string());
        }
        auto written = plat::writeAll(fd.get(), text.data(), text.size());
        // The text is flushed before the item moves, so that a crash after the rename does not
        // leave an item with an empty record.
        if (written && ::fsync(fd.get()) != 0) written = Error{errno, std::strerror(errno)};
        fd.reset();
        if (!written) {
            ::unlink(info.c_str());
            return peerError(written.error().code, "cannot write " + info.string());
        }
        const auto dest = target.dir / "files" / name;
        auto moved = renameNoReplace(item, dest);
        if (moved) return dest;
        ::unlink(info.c_str());
        if (moved.error().code != peererr::kAlreadyExists) return moved.error();
    }
    return Error{peererr::kAlreadyExists, "no free name in " + target.dir.string()};
}

}  // namespace

TrashOptions::TrashOptions() : uid(::geteuid()) {}

Trash::Trash(TrashOptions options) : options_(std::move(options)) {
    if (!options_.mountPointOf) options_.mountPointOf = &Trash::mountPointFromMountInfo;
}

Result<std::filesystem::path> Trash::homeTrashFromEnvironment() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') return std::filesystem::path(xdg) / "Trash";
    if (const char* home = std::getenv("HOME"); home && home[0] == '/')
        return std::filesystem::path(home) / ".local/share/Trash";
    return Error{peererr::kPathNotFound, "no home folder for the Trash"};
}

// With no readable mount table every path answers "/", so the item and the home Trash seem to
// share a mount and the home Trash is chosen.
std::filesystem::path Trash::mountPointFromMountInfo(const std::filesystem::path& path) {
    auto mounts = readMounts();
    return mounts ? mountPointOf(*mounts, path) : std::filesystem::path("/");
}

std::string Trash::infoText(const std::string& originalPath, Clock::wall_time deleted) {
    const std::time_t t = std::chrono::system_clock::to_time_t(deleted);
    std::tm local {};
    ::localtime_r(&t, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    return "[Trash Info]\nPath=" + percentEncode(originalPath) + "\nDeletionDate=" + date + "\n";
}

Result<std::filesystem::path> Trash::moveToTrash(const std::filesystem::path& item) const {
    // A trailing slash leaves no file name, so "/home/u/dir/" is refused just as "/" is.
    if (!item.is_absolute() || !item.has_filename()) return Error{peererr::kAccessDenied, "cannot trash " + item.string()};
    struct stat st {};
    if (::lstat(item.c_str(), &st) != 0) return peerErrorAt(errno, item, "cannot trash " + item.string());

    // Decide by where the item really lies: its folder with every link resolved.
    char* real = ::realpath(item.parent_path().c_str(), nullptr);
    if (!real) return peerError(errno, "cannot trash " + item.string());
    // The last part is joined back unresolved, so a link is moved itself. If /home/u/l points to
    // /mnt/d, /home/u/l/a becomes /mnt/d/a.
    const std::filesystem::path canonical = std::filesystem::path(real) / item.filename();
    std::free(real);
    const auto top = options_.mountPointOf(canonical.parent_path());

    const Clock& clock = options_.clock ? *options_.clock : Clock::real();
    const auto now = clock.wallNow();

    std::vector<TrashTarget> targets;
    auto home = options_.homeTrash.empty() ? homeTrashFromEnvironment() : Result<std::filesystem::path>(options_.homeTrash);
    if (home) {
        // The home Trash may not exist yet, so its mount is told from the nearest folder that
        // does.
        auto anchor = nearestExistingAncestor(*home);
        char* anchorReal = ::realpath(anchor.c_str(), nullptr);
        const std::filesystem::path anchorPath = anchorReal ? anchorReal : anchor.c_str();
        std::free(anchorReal);
        if (options_.mountPointOf(anchorPath) == top) {
            if (auto made = createFolder(home->parent_path(), nullptr, 0700); !made) return made.error();
            targets.push_back({*home, false});
        }
    }
    if (targets.empty()) {
        const auto shared = top / ".Trash";
        struct stat ts {};
        if (::lstat(shared.c_str(), &ts) == 0 && S_ISDIR(ts.st_mode) && (ts.st_mode & S_ISVTX))
            targets.push_back({shared / std::to_string(options_.uid), true});
        // Added even after .Trash/<uid>, to serve when that one fails. For uid 1000 on /mnt/usb
        // the order is /mnt/usb/.Trash/1000, then /mnt/usb/.Trash-1000.
        targets.push_back({top / (".Trash-" + std::to_string(options_.uid)), true});
    }

    Error last{peererr::kAccessDenied, "no Trash can take " + canonical.string()};
    for (const auto& target : targets) {
        if (isWithin(canonical, target.dir)) return Error{peererr::kAccessDenied, canonical.string() + " is in the Trash"};
        if (auto ok = prepare(target, options_.uid); !ok) {
            last = ok.error();
            continue;
        }
        std::string shown = canonical.string();
        // Drops the mount and the slash after it: /mnt/usb/a/b under /mnt/usb loses 8 + 1
        // characters and becomes a/b. The root is itself the slash, so one character goes; two
        // would turn /data into ata.
        if (target.relativePaths) shown = top == "/" ? shown.substr(1) : shown.substr(top.native().size() + 1);
        auto moved = moveInto(target, canonical, shown, now);
        if (moved) return moved;
        last = moved.error();
    }
    return Error{last.code, "cannot trash " + canonical.string() + ": " + last.message};
}

}  // namespace plat::files
