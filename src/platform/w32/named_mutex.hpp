#pragma once
// CreateMutexA + WaitForSingleObject for a mutex named after a file: an exclusive flock on
// a lock file in the private runtime folder, so every process of this user that names the
// same file shares the lock. The lock file's name is the SHA-256 of the file's canonical
// path, which keeps separators and length out of the name.
//
// Waiting polls the lock on the injected clock, so the 30 s limit runs in microseconds on
// a FakeClock. flock locks belong to the open file, so two NamedMutex objects in one
// process exclude each other as two processes would.

#include <filesystem>
#include <string>

#include "platform/core/clock.hpp"
#include "platform/core/result.hpp"

namespace plat::w32 {

class NamedMutex {
public:
    // `lockFolder` empty: the private runtime folder "packvault-locks".
    explicit NamedMutex(const std::filesystem::path& guardedFile, Clock& clock = Clock::real(),
                        std::filesystem::path lockFolder = {});
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    // Waits at most `timeout`. Errors: 258 (kWaitTimeout) when the wait ran out, else the
    // mapped errno of the lock file. A held lock is not taken twice.
    Result<void> lock(Clock::duration timeout);
    void unlock();
    bool held() const { return held_; }

    const std::filesystem::path& lockFile() const { return lockFile_; }

    // The lock file name for a path: 64 hexadecimal digits and ".lock".
    static std::string lockNameFor(const std::filesystem::path& guardedFile);

private:
    Clock& clock_;
    std::filesystem::path lockFile_;
    int fd_ = -1;
    bool held_ = false;
};

}  // namespace plat::w32
