/*
 * Keeps a one-line text record beside a cable's socket, so that another process can find the
 * offered folder from the socket path alone. Publishing resolves the folder and writes its path;
 * finding reads the line back and checks socket, record and folder afresh, since each may have
 * changed in between; withdrawing deletes the record.
 */
#include "platform/cable/cable_volume.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/core/atomic_file.hpp"

namespace plat::cable {

namespace {
constexpr size_t kRecordCap = 4096;
}

std::filesystem::path cableVolumeRecord(const std::filesystem::path& socketPath) {
    return std::filesystem::path(socketPath.string() + ".volume");
}

Result<void> publishCableVolume(const std::filesystem::path& socketPath, const std::filesystem::path& folder) {
    std::error_code ec;
    const auto canonical = std::filesystem::canonical(folder, ec);
    if (ec || !std::filesystem::is_directory(canonical, ec)) return Error{ENOTDIR, "the cable volume is not a folder"};
    return writeFileAtomic(cableVolumeRecord(socketPath), canonical.string() + "\n", 0600);
}

void withdrawCableVolume(const std::filesystem::path& socketPath) {
    std::error_code ec;
    // The error code is dropped, so withdrawing a record that is already gone does nothing.
    std::filesystem::remove(cableVolumeRecord(socketPath), ec);
}

std::optional<std::filesystem::path> findCableVolume(const std::filesystem::path& socketPath) {
    struct stat st {};
    if (::lstat(socketPath.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode) || st.st_uid != ::getuid()) return std::nullopt;
    const auto record = cableVolumeRecord(socketPath);
    // O_NONBLOCK keeps a FIFO at this path from hanging the open, and O_NOFOLLOW refuses a
    // symbolic link. Type, owner and size are then checked on the descriptor, hence on the very
    // file that is read.
    const int fd = ::open(record.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::string text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::getuid() && st.st_size <= off_t(kRecordCap)) {
        text.resize(kRecordCap);
        const ssize_t n = ::read(fd, text.data(), text.size());
        text.resize(n > 0 ? size_t(n) : 0);
    }
    ::close(fd);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Text is also empty when a check above failed or the read did.
    if (text.empty() || text[0] != '/' || text.find('\0') != std::string::npos || text.find('\n') != std::string::npos)
        return std::nullopt;
    std::error_code ec;
    if (!std::filesystem::is_directory(text, ec)) return std::nullopt;
    return std::filesystem::path(text);
}

}  // namespace plat::cable
