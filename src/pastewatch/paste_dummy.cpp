// The dummy file's content and how a file of its name is told to be a copy of it.

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <random>
#include <utility>

#include "pastewatch/paste_watch.hpp"

namespace pw {

namespace {
// What a person sees of the dummy file should a paste go somewhere unwatched.
constexpr std::string_view kDummyText =
    "Placeholder for files of the peer computer: pasting it in a folder downloads them there.\n";
constexpr std::string_view kOfferLabel = "Offer: ";
}  // namespace

// Each of the 16 bytes becomes two hex digits, high half first, so 0xA7 adds "a7" and the token is
// 32 characters long.
std::string newOfferToken() {
    std::array<unsigned char, 16> bytes{};
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n <= 0) break;
        got += size_t(n);
    }
    // A failed or interrupted getrandom ends the loop early; all 16 bytes are then drawn anew,
    // including those already filled.
    if (got < bytes.size()) {
        std::random_device device;
        for (auto& b : bytes) b = static_cast<unsigned char>(device());
    }
    static constexpr char kHex[] = "0123456789abcdef";
    std::string token;
    for (const unsigned char b : bytes) {
        token += kHex[b >> 4];
        token += kHex[b & 15];
    }
    return token;
}

// The token comes last, so dummies of different offers begin alike: a partial copy of an older one
// still reads as Pending until a differing token digit arrives.
std::string dummyContentFor(std::string_view token) {
    std::string content(kDummyText);
    content += kOfferLabel;
    content += token;
    content += '\n';
    return content;
}

HeldDummy::~HeldDummy() {
    if (fd_ >= 0) ::close(fd_);
}

HeldDummy::HeldDummy(HeldDummy&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), device_(other.device_), inode_(other.inode_) {}

HeldDummy& HeldDummy::operator=(HeldDummy&& other) noexcept {
    if (this != &other) {
        // matchDummyAt assigns into the caller's object on every look, so the descriptor of the
        // previous look is closed here.
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
        device_ = other.device_;
        inode_ = other.inode_;
    }
    return *this;
}

bool HeldDummy::names(const std::filesystem::path& file) const {
    struct stat st {};
    // A default or moved-from object has fd_ -1 and names nothing; lstat keeps a link to the held
    // file from passing for it.
    return fd_ >= 0 && ::lstat(file.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
}

DummyMatch matchDummyAt(int folderFd, const std::string& name, std::string_view offered, HeldDummy* held) {
    struct stat link {};
    if (::fstatat(folderFd, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? DummyMatch::Missing : DummyMatch::Foreign;
    // Nothing offered, nothing is ours; what is no regular file is never opened (a FIFO would
    // block the read, a device could act on it).
    if (offered.empty() || !S_ISREG(link.st_mode) || size_t(link.st_size) > offered.size()) return DummyMatch::Foreign;
    // The name may change hands after fstatat: O_NOFOLLOW refuses a link, and O_NONBLOCK opens a
    // FIFO without waiting for a writer, which the fstat check then rejects.
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? DummyMatch::Missing : DummyMatch::Foreign;
    struct stat opened {};
    // The spare byte shows a file that grew past the offered length since its size was taken.
    std::string content(offered.size() + 1, '\0');
    size_t got = 0;
    // Replaced between the two looks: whatever stands there now is not what was checked.
    bool regular = ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && opened.st_dev == link.st_dev &&
                   opened.st_ino == link.st_ino;
    // End of file keeps what was read as a valid beginning, while a read error makes the file
    // Foreign.
    while (regular && got < content.size()) {
        const ssize_t n = ::read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) regular = false;
        if (n <= 0) break;
        got += size_t(n);
    }
    content.resize(got);
    if (!regular || got > offered.size() || offered.substr(0, got) != content) {
        ::close(fd);
        return DummyMatch::Foreign;
    }
    if (held) {
        HeldDummy file;
        file.fd_ = fd;
        file.device_ = opened.st_dev;
        file.inode_ = opened.st_ino;
        *held = std::move(file);
    } else {
        ::close(fd);
    }
    // With "abc" offered, "abc" is Ours, "ab" or an empty file is Pending, and "abd" was already
    // turned away as Foreign.
    return got == offered.size() ? DummyMatch::Ours : DummyMatch::Pending;
}

DummyMatch matchDummy(const std::filesystem::path& file, std::string_view offered, HeldDummy* held) {
    const auto folder = file.parent_path();
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? DummyMatch::Missing : DummyMatch::Foreign;
    // The folder descriptor can close afterwards, since `held` keeps the file's own.
    const DummyMatch match = matchDummyAt(fd, file.filename().string(), offered, held);
    ::close(fd);
    return match;
}

}  // namespace pw
