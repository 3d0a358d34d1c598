/*
 * Turns a guarded file's path into a lock file and holds an exclusive flock on it. The constructor
 * only settles the lock file's path; the first lock() opens the file, and the descriptor then
 * stays open across unlock(), so later calls reuse it. held_ records ownership, and the destructor
 * releases the lock before it closes the descriptor.
 */
#include "platform/w32/named_mutex.hpp"

#include <cerrno>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/file.h>
#include <unistd.h>

#include "platform/core/temp_dir.hpp"
#include "platform/core/win_error.hpp"
#include "platform/w32/error_text.hpp"

namespace plat::w32 {

namespace {
constexpr auto kPollInterval = std::chrono::milliseconds(20);
}

std::string NamedMutex::lockNameFor(const std::filesystem::path& guardedFile) {
    std::error_code ec;
    auto canonical = std::filesystem::weakly_canonical(std::filesystem::absolute(guardedFile, ec), ec);
    if (ec) canonical = guardedFile.lexically_normal();
    const std::string text = canonical.string();
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string name;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first, so the byte 0xA7 becomes "a7".
        name.push_back(hex[digest[i] >> 4]);
        name.push_back(hex[digest[i] & 15]);
    }
    return name + ".lock";
}

NamedMutex::NamedMutex(const std::filesystem::path& guardedFile, Clock& clock, std::filesystem::path lockFolder)
    : clock_(clock) {
    if (lockFolder.empty()) {
        auto dir = plat::privateTempDir("packvault-locks");
        if (dir) lockFolder = *dir;
    }
    // Without a folder lockFile_ stays empty, and lock() reports that instead of the constructor.
    if (!lockFolder.empty()) lockFile_ = lockFolder / lockNameFor(guardedFile);
}

NamedMutex::~NamedMutex() {
    unlock();
    if (fd_ >= 0) ::close(fd_);
}

Result<void> NamedMutex::lock(Clock::duration timeout) {
    if (held_) return {};
    if (lockFile_.empty()) return Error{winerr::kPathNotFound, "no folder for lock files"};
    if (fd_ < 0) {
        fd_ = ::open(lockFile_.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd_ < 0) return Error{windowsErrorFromErrno(errno), "cannot open lock file " + lockFile_.string()};
    }
    const auto deadline = clock_.deadlineAfter(timeout);
    while (true) {
        // The first try comes before the deadline check, so a zero timeout still makes one
        // attempt.
        if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) {
            held_ = true;
            return {};
        }
        if (errno != EWOULDBLOCK && errno != EINTR)
            return Error{windowsErrorFromErrno(errno), "cannot lock " + lockFile_.string()};
        const auto now = clock_.now();
        if (now >= deadline) return Error{kWaitTimeout, errorText(kWaitTimeout)};
        // The last sleep is cut to the time left: with 5 ms to go it asks for 5 ms, not 20, and
        // the lock is tried once more before the wait ends.
        clock_.sleepFor(std::min<Clock::duration>(kPollInterval, deadline - now));
    }
}

void NamedMutex::unlock() {
    if (held_ && fd_ >= 0) ::flock(fd_, LOCK_UN);
    held_ = false;
}

}  // namespace plat::w32
