/*
 * Guards against a second running copy with a non-blocking flock on a file named after the
 * program. acquire joins the folder and lockName, opens the file and keeps the descriptor in the
 * returned object, whose lifetime is that of the lock.
 */
#include "app/controller/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace macsorvel {

namespace {
// FNV-1a: a stable name for a path, not a secret.
uint64_t fnv1a(const std::string& text) {
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}
}  // namespace

std::string InstanceLock::lockName(const std::string& bundleId, const std::filesystem::path& executable) {
    std::error_code ec;
    // Resolving symbolic links gives one program one lock name, whichever route started it. If
    // that fails, the path is hashed as given.
    auto canonical = std::filesystem::weakly_canonical(executable, ec);
    if (ec) canonical = executable;
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016llx", static_cast<unsigned long long>(fnv1a(canonical.string())));
    std::string safeId;
    // A slash would split the name into folders: a/b becomes a_b.
    for (char c : bundleId) safeId.push_back(c == '/' ? '_' : c);
    return safeId + "-" + hash + ".lock";
}

std::filesystem::path InstanceLock::defaultDirectory() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && run[0] == '/') return run;
    auto dir = std::filesystem::temp_directory_path() / ("macsorvel-" + std::to_string(::getuid()));
    ::mkdir(dir.c_str(), 0700);
    return dir;
}

std::optional<InstanceLock> InstanceLock::acquire(const std::filesystem::path& lockDir, const std::string& bundleId,
                                                  const std::filesystem::path& executable) {
    const auto path = lockDir / lockName(bundleId, executable);
    // A flock belongs to the open file, so a started program that inherited the descriptor could
    // hold the lock after this one ends; O_CLOEXEC prevents that.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return InstanceLock(-1);  // no lock folder: run unguarded rather than not at all
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    // Closing releases the lock and leaves the file in place. A moved-from object holds -1 and
    // closes nothing.
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace macsorvel
