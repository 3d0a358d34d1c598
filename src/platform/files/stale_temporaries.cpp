#include "platform/files/stale_temporaries.hpp"

#include <cctype>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/core/log.hpp"
#include "platform/files/unique_fd.hpp"

namespace plat::files {

namespace {

constexpr size_t kSuffixDigits = 12;
// How many folders a sweep remembers; past that it forgets and may sweep a folder again.
constexpr size_t kRememberedFolders = 4096;

struct Candidate {
    std::string name;
    dev_t dev;
    ino_t ino;
};

// Every (device, inode) that a process readable by this user holds open.
std::set<std::pair<dev_t, ino_t>> openFilesOfThisUser() {
    std::set<std::pair<dev_t, ino_t>> open;
    DIR* proc = ::opendir("/proc");
    if (!proc) return open;
    while (const dirent* p = ::readdir(proc)) {
        if (!std::isdigit(static_cast<unsigned char>(p->d_name[0]))) continue;
        const std::string fdDir = std::string("/proc/") + p->d_name + "/fd";
        DIR* fds = ::opendir(fdDir.c_str());
        if (!fds) continue;  // another user's process, or gone
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            struct stat st {};
            if (::fstatat(::dirfd(fds), f->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) open.emplace(st.st_dev, st.st_ino);
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return open;
}

}  // namespace

bool isProjectTemporaryName(std::string_view name) {
    // "." + at least one character + ".tmp" or ".lnk" + 12 lowercase hex digits.
    constexpr size_t kTail = 4 + kSuffixDigits;
    if (name.size() < 1 + 1 + kTail || name.front() != '.') return false;
    const std::string_view kind = name.substr(name.size() - kTail, 4);
    if (kind != ".tmp" && kind != ".lnk") return false;
    for (char c : name.substr(name.size() - kSuffixDigits))
        if (!std::isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) return false;
    return true;
}

size_t removeStaleTemporaries(const std::filesystem::path& folder, std::chrono::seconds minimumAge) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid()) return 0;
    DIR* listing = ::fdopendir(::dup(dir.get()));
    if (!listing) return 0;
    const uid_t me = ::geteuid();
    const time_t now = ::time(nullptr);
    std::vector<Candidate> candidates;
    while (const dirent* e = ::readdir(listing)) {
        const std::string_view name = e->d_name;
        if (!isProjectTemporaryName(name)) continue;
        struct stat st {};
        if (::fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const bool link = name.substr(name.size() - 16, 4) == ".lnk";
        if (link ? !S_ISLNK(st.st_mode) : !S_ISREG(st.st_mode)) continue;
        if (st.st_uid != me || now - st.st_mtime < minimumAge.count()) continue;
        candidates.push_back({e->d_name, st.st_dev, st.st_ino});
    }
    ::closedir(listing);
    if (candidates.empty()) return 0;

    // Looked up after the listing: a temporary a live writer holds is open from its creation
    // until it is renamed, so it shows here.
    const auto open = openFilesOfThisUser();
    size_t removed = 0;
    for (const auto& c : candidates) {
        if (open.count({c.dev, c.ino})) continue;
        struct stat st {};
        // Still the entry that was judged (not replaced meanwhile).
        if (::fstatat(dir.get(), c.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || st.st_dev != c.dev || st.st_ino != c.ino)
            continue;
        if (::unlinkat(dir.get(), c.name.c_str(), 0) == 0) {
            plat::logf("Removed a stale temporary: %s", (folder / c.name).c_str());
            ++removed;
        }
    }
    return removed;
}

void StaleTemporarySweep::beforeWritingInto(const std::filesystem::path& folder) {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) return;
    {
        std::lock_guard lock(mutex_);
        if (swept_.size() >= kRememberedFolders) swept_.clear();
        if (!swept_.emplace(st.st_dev, st.st_ino).second) return;
    }
    const size_t n = removeStaleTemporaries(folder, minimumAge_);
    std::lock_guard lock(mutex_);
    removed_ += n;
}

size_t StaleTemporarySweep::removed() const {
    std::lock_guard lock(mutex_);
    return removed_;
}

}  // namespace plat::files
