// Which volumes a paste can land on, and how many folder watches the paste monitor may take.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <sstream>
#include <string_view>

#include "pastewatch/paste_watch.hpp"

namespace pw {

namespace fs = std::filesystem;

namespace {

// Kernel views, pseudo file systems and network shares: nothing a person pastes into, or (for
// the shares) walking them would go over the network.
constexpr std::array<std::string_view, 33> kSkippedTypes = {
    "proc",      "sysfs",     "cgroup",    "cgroup2",   "devpts",     "devtmpfs",  "mqueue",
    "debugfs",   "tracefs",   "securityfs", "pstore",   "bpf",        "configfs",  "fusectl",
    "hugetlbfs", "autofs",    "binfmt_misc", "efivarfs", "nsfs",      "rpc_pipefs", "selinuxfs",
    "squashfs",  "iso9660",   "nfs",       "nfs4",      "cifs",       "smb3",      "smbfs",
    "afs",       "ceph",      "9p",        "fuse.sshfs", "fuse.gvfsd-fuse",
};

// The table writes a space, tab, newline and backslash in a path as an octal escape.
std::string unescape(std::string_view field) {
    std::string out;
    const auto octal = [&](size_t k) { return k < field.size() && field[k] >= '0' && field[k] <= '7'; };
    for (size_t i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && octal(i + 1) && octal(i + 2) && octal(i + 3)) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

bool hasOption(std::string_view options, std::string_view option) {
    size_t start = 0;
    while (start <= options.size()) {
        const size_t end = std::min(options.find(',', start), options.size());
        if (options.substr(start, end - start) == option) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

std::vector<fs::path> pasteableMountPoints(const std::string& mountTable) {
    std::vector<fs::path> points;
    bool root = false;
    std::istringstream lines(mountTable);
    for (std::string line; std::getline(lines, line);) {
        // id parent major:minor root mount-point options [optional...] - type source super-options
        std::istringstream fields(line);
        std::string id, parent, device, source, point, options;
        if (!(fields >> id >> parent >> device >> source >> point >> options)) continue;
        std::string field, type;
        while (fields >> field && field != "-") {
        }
        if (field != "-" || !(fields >> type)) continue;
        if (hasOption(options, "ro")) continue;
        if (std::find(kSkippedTypes.begin(), kSkippedTypes.end(), type) != kSkippedTypes.end()) continue;
        const fs::path mountPoint = unescape(point);
        if (mountPoint == "/") {
            root = true;
            continue;
        }
        // What lies under the kernel's own trees is theirs, whatever its type.
        const std::string text = mountPoint.string();
        if (text.starts_with("/proc/") || text.starts_with("/sys/")) continue;
        if (std::find(points.begin(), points.end(), mountPoint) == points.end()) points.push_back(mountPoint);
    }
    if (root) points.emplace_back("/");
    return points;
}

size_t folderWatchBudget(size_t systemLimit, size_t inUse) {
    const size_t kept = std::max<size_t>(systemLimit / 4, 2048) + inUse;
    return systemLimit > kept ? systemLimit - kept : 0;
}

size_t inotifyWatchesInUse(const fs::path& processes) {
    size_t watches = 0;
    const uid_t me = ::geteuid();
    std::error_code ec;
    for (fs::directory_iterator process(processes, ec), end; !ec && process != end; process.increment(ec)) {
        const std::string pid = process->path().filename().string();
        struct stat st {};
        if (pid.find_first_not_of("0123456789") != std::string::npos || ::stat(process->path().c_str(), &st) != 0 || st.st_uid != me)
            continue;
        std::error_code fdError;
        for (fs::directory_iterator fd(process->path() / "fd", fdError); !fdError && fd != end; fd.increment(fdError)) {
            std::error_code linkError;
            if (fs::read_symlink(fd->path(), linkError) != "anon_inode:inotify") continue;
            std::ifstream info(process->path() / "fdinfo" / fd->path().filename());
            for (std::string line; std::getline(info, line);)
                if (line.starts_with("inotify wd:")) ++watches;
        }
    }
    return watches;
}

}  // namespace pw
