#pragma once
// One running copy per installed program: a per-user lock file named by the bundle
// identifier and a hash of the program's canonical path. Two copies started together
// cannot both win; a copy started from another path (the cable's volume) has its own lock.

#include <filesystem>
#include <optional>
#include <string>

namespace macsorvel {

class InstanceLock {
public:
    // nullopt when another process holds the lock for this path. When no lock file can be
    // made the copy runs unguarded.
    static std::optional<InstanceLock> acquire(const std::filesystem::path& lockDir, const std::string& bundleId,
                                               const std::filesystem::path& executable);
    // "$XDG_RUNTIME_DIR", else a per-user folder under /tmp.
    static std::filesystem::path defaultDirectory();
    static std::string lockName(const std::string& bundleId, const std::filesystem::path& executable);

    InstanceLock(InstanceLock&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    ~InstanceLock();

private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

}  // namespace macsorvel
