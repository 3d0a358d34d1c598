// Commands built from this computer's own files, volumes and folders.

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "model/file_time.hpp"
#include "platform/core/log.hpp"
#include "protocol/session_commands.hpp"

namespace zem {

namespace fs = std::filesystem;

namespace {

// Owner ids under this limit set kSystem in ChangeFileAttribute::initFromFile: uid 500 does, uid
// 501 does not.
constexpr uint32_t kSystemOwnerBelow = 501;

// Uses the re-entrant lookup, whose strings live in `buffer`; the name is copied into the returned
// string before that buffer goes. Without an entry, or when the lookup fails, for example because
// the entry needs more than 4096 bytes, the result is the id in decimal.
std::string userName(uid_t uid) {
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) return pw.pw_name;
    return std::to_string(uid);
}

// Works as userName does. The entry here includes the member list, so a very large group can
// outgrow the buffer and come back as its number.
std::string groupName(gid_t gid) {
    std::vector<char> buffer(4096);
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) == 0 && found) return gr.gr_name;
    return std::to_string(gid);
}

// The birth time where the file system keeps one, else the modification time.
std::optional<int64_t> creationSeconds(const std::string& path, bool followLinks) {
    struct statx sx {};
    const int flags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (statx(AT_FDCWD, path.c_str(), flags, STATX_BTIME | STATX_MTIME, &sx) != 0) return std::nullopt;
    // statx can succeed without supplying a birth time; the returned mask, not the requested one,
    // tells whether stx_btime was filled in.
    if (sx.stx_mask & STATX_BTIME) return sx.stx_btime.tv_sec;
    return sx.stx_mtime.tv_sec;
}

// Stops at the first hit. A link to a directory counts, since is_directory follows links; a folder
// that cannot be opened gives false.
bool hasSubdirectory(const std::string& path) {
    std::error_code ec;
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate error code keeps one entry that cannot be examined from ending the loop
        // through `ec`.
        std::error_code typeError;
        if (it->is_directory(typeError)) return true;
    }
    return false;
}

std::string lastComponent(const std::string& path) {
    const fs::path p = fs::path(path).lexically_normal();
    std::string name = p.filename().string();
    // A trailing slash leaves the file name empty: "/mnt/usb/" is retried as "/mnt/usb" and gives
    // "usb". For "/" both tries are empty and the path itself is returned.
    if (name.empty()) name = p.parent_path().filename().string();
    return name.empty() ? path : name;
}

// "\040" and friends in /proc/self/mountinfo fields.
std::string unescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // The three digits are octal: in "my\040disk" 040 is 32, a space. Adding 3 here plus the
        // loop's own step passes over all four characters.
        if (field[i] == '\\' && i + 3 < field.size()) {
            out.push_back(static_cast<char>(std::stoi(field.substr(i + 1, 3), nullptr, 8)));
            i += 3;
        } else {
            out.push_back(field[i]);
        }
    }
    return out;
}

struct MountEntry {
    std::string mountPoint;
    std::string fsType;
    unsigned major = 0;
    unsigned minor = 0;
};

// Finds the mount whose mount point is the longest one containing `path`. The path is resolved
// through links first, because the mount table lists real locations. If resolving fails the target
// is empty, no line matches and the result is nullopt.
std::optional<MountEntry> mountHolding(const std::string& path) {
    std::ifstream in("/proc/self/mountinfo");
    std::optional<MountEntry> best;
    std::string line;
    std::error_code ec;
    const std::string target = fs::weakly_canonical(path, ec).string();
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devices, root, mountPoint, token;
        fields >> id >> parent >> devices >> root >> mountPoint;
        // A line holds a varying number of optional fields closed by a lone "-", so the file
        // system type can be found only by reading up to that mark.
        while (fields >> token && token != "-") {
        }
        MountEntry entry;
        fields >> entry.fsType;
        entry.mountPoint = unescapeMountField(mountPoint);
        std::sscanf(devices.c_str(), "%u:%u", &entry.major, &entry.minor);
        const std::string& m = entry.mountPoint;
        // The character after the prefix must be a slash, or "/mnt/usb" would claim "/mnt/usb2/a".
        // "/" is exempt because it already ends in one. Equality is tested first, which keeps the
        // index inside the target.
        const bool holds = target == m || (target.rfind(m, 0) == 0 && (m == "/" || target[m.size()] == '/'));
        // On equal length the later line wins: a mount placed over the same point hides the
        // earlier one.
        if (holds && (!best || m.size() >= best->mountPoint.size())) best = entry;
    }
    return best;
}

// Whether the block device (or the disk a partition belongs to) is removable.
bool isRemovable(unsigned major, unsigned minor) {
    const fs::path dev = fs::path("/sys/dev/block") / (std::to_string(major) + ":" + std::to_string(minor));
    // A partition's directory has no "removable" file, so its parent, the disk, is asked next. The
    // entry under /sys/dev/block is a link and ".." must be resolved by the kernel after following
    // it; normalizing the path as text would lose the disk. With neither file readable the answer
    // is false.
    for (const fs::path& p : {dev / "removable", dev / ".." / "removable"}) {
        std::ifstream in(p);
        int flag = 0;
        if (in >> flag) return flag == 1;
    }
    return false;
}

// A folder named in $XDG_CONFIG_HOME/user-dirs.dirs, else $HOME/<fallback>.
std::optional<std::string> userFolder(const char* key, const char* fallback) {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    const char* config = std::getenv("XDG_CONFIG_HOME");
    const fs::path dirs = (config && *config ? fs::path(config) : fs::path(home) / ".config") / "user-dirs.dirs";
    std::ifstream in(dirs);
    std::string line;
    const std::string prefix = std::string(key) + "=\"";
    while (std::getline(in, line)) {
        // The prefix test comes first, which also guarantees that the line is not empty when
        // back() is called.
        if (line.rfind(prefix, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(prefix.size(), line.size() - prefix.size() - 1);
        // With HOME at /home/u, "$HOME/Music" becomes "/home/u/Music"; substr(5) drops the five
        // characters of "$HOME".
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        // An empty or relative value is passed over and the search goes on, so the first absolute
        // one wins.
        if (!value.empty() && value.front() == '/') return value;
    }
    return (fs::path(home) / fallback).string();
}

}  // namespace

// The file system type decides before `removable` is looked at: an iso9660 disc in a removable
// drive is 20, not 17. Names must match exactly, case included.
uint8_t volumeTypeForFileSystem(const std::string& fsType, bool removable) {
    static const std::set<std::string> optical{"cddafs", "udf", "cd9660", "iso9660"};
    static const std::set<std::string> network{"nfs", "nfs4", "afpfs", "webdav", "davfs", "smbfs", "smb3", "cifs"};
    if (optical.contains(fsType)) return 20;
    if (network.contains(fsType)) return 19;
    return removable ? 17 : 18;
}

std::optional<DirectoryRecordFields> directoryRecordForLocalItem(const std::string& folder, const std::string& name,
                                                                 uint8_t peerOS) {
    const std::string path = (fs::path(folder) / name).string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return std::nullopt;

    DirectoryRecordFields r;
    const bool hidden = !name.empty() && name.front() == '.';
    // access() follows links and tests the real user's rights, so for a link this describes the
    // target, and a dangling link counts as read-only.
    const bool writable = access(path.c_str(), W_OK) == 0;
    const bool link = S_ISLNK(st.st_mode);
    const bool system = userName(st.st_uid) == "root" && groupName(st.st_gid) == "group";
    if (hidden) r.attributes |= fileattr::kHidden;
    if (!writable) r.attributes |= fileattr::kReadOnly;
    if (system) r.attributes |= fileattr::kSystem;
    if (link) {
        r.attributes |= fileattr::kSymbolicLink;
        plat::logf("%s is symbolic link", path.c_str());
    }
    // Being a directory does not exclude kNormal: a plain writable folder carries both kNormal and
    // kDirectory.
    if (writable && !hidden && !system && !link) r.attributes |= fileattr::kNormal;
    struct stat target {};
    // A link to a directory gets no kDirectory here, while initFromFile below sets it along with
    // kSymbolicLink.
    if (!link && stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode)) {
        r.attributes |= fileattr::kDirectory;
        // The scan has to open the folder, so it is done only for peers that are sent this flag.
        if (osIsWindows(peerOS) && hasSubdirectory(path)) r.attributes |= fileattr::kHasSubdirectories;
    }

    // A failure here is only logged: the record is still returned, with creationTime left as it
    // was initialized.
    if (const auto created = creationSeconds(path, false)) {
        r.creationTime = static_cast<uint64_t>(*created);
    } else {
        plat::logf("Get file %s attribute error %s", path.c_str(), std::strerror(errno));
    }
    // Access and modification travel as 32-bit second counts.
    r.lastAccessTime = static_cast<uint32_t>(st.st_atim.tv_sec);
    r.modificationTime = static_cast<uint32_t>(st.st_mtim.tv_sec);
    r.size = static_cast<uint64_t>(st.st_size);
    r.name = name;
    return r;
}

// The result is never null. When the item does not exist, the command comes back with no path or
// attributes set. For a link, permissions, owner and type are taken from the target through stat,
// and the times from the link itself through lstat.
std::unique_ptr<ChangeFileAttribute> ChangeFileAttribute::initFromFile(const std::string& path,
                                                                       const plat::Clock& clock) {
    auto c = std::make_unique<ChangeFileAttribute>();
    struct stat own {};
    if (lstat(path.c_str(), &own) != 0) return c;
    c->setFilePath(path);

    uint32_t attribute = 0;
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        // Looks at the owner's write bit alone, whoever is running: mode 0444 is read-only even
        // for root. directoryRecordForLocalItem asks access() instead.
        if (!(st.st_mode & S_IWUSR)) attribute |= fileattr::kReadOnly;
        const std::string name = fs::path(path).filename().string();
        if (!name.empty() && name.front() == '.') attribute |= fileattr::kHidden;
        if (st.st_uid < kSystemOwnerBelow) attribute |= fileattr::kSystem;
        if (S_ISDIR(st.st_mode)) attribute |= fileattr::kDirectory;
    }
    if (S_ISLNK(own.st_mode)) attribute |= fileattr::kSymbolicLink;
    c->setAttribute(attribute);

    using std::chrono::system_clock;
    const auto modified = system_clock::from_time_t(own.st_mtim.tv_sec);
    const auto created = creationSeconds(path, false);
    if (!created) plat::logf("Get file %s attribute error!!! %s", path.c_str(), std::strerror(errno));
    // Without a creation time the modification time stands in, and the access time is filled from
    // the modification time as well.
    c->setCreateTime(FILETIMEsince1601(created ? system_clock::from_time_t(*created) : modified, clock));
    c->setLastWriteTime(FILETIMEsince1601(modified, clock));
    c->setLastAccessTime(FILETIMEsince1601(modified, clock));
    return c;
}

// Returns false, with the list unchanged, when no mount holds the path. The display name comes
// from `path`, not from the mount point, so a folder inside a volume is listed under its own name.
bool DriveInfo::addDrive(const std::string& path) {
    const auto mount = mountHolding(path);
    if (!mount) return false;
    addVolume(path, lastComponent(path), volumeTypeForFileSystem(mount->fsType, isRemovable(mount->major, mount->minor)));
    return true;
}

void DomainFolders::initWithLocalFolders() {
    const struct {
        const char* key;
        const char* fallback;
        void (DomainFolders::*set)(std::string);
    } folders[] = {
        {"XDG_DESKTOP_DIR", "Desktop", &DomainFolders::setDesktop},
        {"XDG_DOCUMENTS_DIR", "Documents", &DomainFolders::setDocument},
        {"XDG_MUSIC_DIR", "Music", &DomainFolders::setMusic},
        {"XDG_PICTURES_DIR", "Pictures", &DomainFolders::setPicture},
    };
    // Missing folders are created. One that cannot be created, or that is not a directory, stays
    // unset, and encodePayload then leaves it out.
    for (const auto& f : folders) {
        auto path = userFolder(f.key, f.fallback);
        if (!path) continue;
        std::error_code ec;
        fs::create_directories(*path, ec);
        if (ec || !fs::is_directory(*path, ec)) continue;
        (this->*f.set)(*path);
    }
}

}  // namespace zem
