/*
 * Reverses the hex scrambling that scrambleText applies, and wraps file-system and platform calls
 * so that a failure comes back as an empty text or 0. The scrambling methods depend on the
 * object's seed, so a text must be read with the seed it was written with; the other helpers are
 * static. WriteTextFile builds on ParentPath and MakeFolderTree, whose result has the opposite
 * sense: there an empty text means success.
 */
#include "archive/library/file_util.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/text_scrambler.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/win_error.hpp"
#include "platform/w32/error_text.hpp"
#include "platform/w32/registry.hpp"
#include "platform/w32/strings.hpp"
#include "platform/w32/temp_path.hpp"
#include "platform/w32/uuid.hpp"

namespace packvault {

namespace {

// The running offset after the byte at `index`, from the offset before it.
unsigned nextOffset(unsigned r, int seed, size_t index) {
    // Only the lowest bit of the seed counts here: an odd seed doubles the offset, an even one
    // keeps it. With seed 4721 and three bytes the offset goes from 10 to 22 (index 2), to 45
    // (index 1), then to 90, which is above 48 and falls back to 10.
    r = (r << (seed & 1)) & 0xFF;
    r = (r + static_cast<unsigned>(index)) & 0xFF;
    // The offset stays within 0 to 48, so a shifted digit is at most 'F' + 48 = 118 and does not
    // wrap around a byte.
    return r > 48 ? 10 : r;
}

unsigned keyByte(unsigned r, int seed) { return (r + static_cast<unsigned>(seed % 255)) & 0xFF; }

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    // Uppercase digits only; a lowercase one makes the whole text unreadable.
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string CFileUtil::HexScrambleBytes(const void* bytes, size_t length) const {
    // One scrambler serves the archive header and the list file; only the seeds differ.
    return scrambleText(std::string_view(static_cast<const char*>(bytes), length), Seed());
}

std::string CFileUtil::HexScramble(std::string_view text) const { return HexScrambleBytes(text.data(), text.size()); }

// The text holds the bytes last to first, so `out` is filled from its end. With seed 4721, "WW" is
// one byte: the offset becomes 20, 'W' (87) less 20 is 'C', and 0xCC ^ 0x8D gives 0x41, the letter
// A.
std::optional<std::vector<uint8_t>> CFileUtil::HexUnscrambleBytes(std::string_view scrambled) const {
    if (scrambled.size() % 2 != 0) return std::nullopt;
    const size_t n = scrambled.size() / 2;
    const int seed = Seed();
    std::vector<uint8_t> out(n);
    unsigned r = 10;
    for (size_t k = 0; k < n; ++k) {
        const size_t i = n - 1 - k;
        // The digits are shifted by the new offset, but the key byte comes from the one before it,
        // so both are needed.
        const unsigned old = r;
        r = nextOffset(r, seed, i);
        const int hi = hexValue(static_cast<unsigned char>((static_cast<unsigned char>(scrambled[2 * k]) - r) & 0xFF));
        const int lo =
            hexValue(static_cast<unsigned char>((static_cast<unsigned char>(scrambled[2 * k + 1]) - r) & 0xFF));
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>((hi << 4 | lo) ^ keyByte(old, seed));
    }
    return out;
}

std::string CFileUtil::HexUnscramble(std::string_view scrambled) const {
    auto bytes = HexUnscrambleBytes(scrambled);
    // A damaged text and a scrambled empty text both end up empty here; HexUnscrambleBytes tells
    // them apart.
    if (!bytes) return {};
    return std::string(bytes->begin(), bytes->end());
}

std::string CFileUtil::ReadRegistryText(const plat::w32::Registry& registry, std::string_view subkey,
                                        std::string_view value) {
    auto text = registry.readText(subkey, value);
    if (!text) return {};
    std::string out = std::move(*text);
    if (out.size() > 512) out.resize(512);
    return out;
}

std::string CFileUtil::WideToAnsi(std::u16string_view wide) { return plat::w32::wideToAnsi(wide).value_or(""); }

std::string CFileUtil::ErrorText(int code) { return plat::w32::errorText(code); }

// Call it directly after the failed call, before anything else can change errno.
std::string CFileUtil::LastErrorText() { return ErrorText(plat::windowsErrorFromErrno(errno)); }

int CFileUtil::FileExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 ? 1 : 0;
}

int CFileUtil::FolderExists(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

std::string CFileUtil::ParentPath(std::string_view path, char sep) {
    if (path.empty()) return {};
    std::string_view p = path;
    if (p.size() > 1 && p.back() == sep) p.remove_suffix(1);
    const size_t last = p.rfind(sep);
    // Without a separator the path comes back as passed, which is how WriteTextFile recognises a
    // bare file name.
    if (last == std::string_view::npos) return std::string(path);
    return std::string(p.substr(0, last));
}

std::string CFileUtil::LastComponent(std::string_view path, char sep) {
    std::string_view p = path;
    if (p.size() > 1 && p.back() == sep) p.remove_suffix(1);
    const size_t last = p.rfind(sep);
    if (last == std::string_view::npos) return std::string(path);
    return std::string(p.substr(last + 1));
}

std::string CFileUtil::JoinPath(std::string_view folder, std::string_view name, char sep) {
    std::string out(folder);
    if (out.empty() || out.back() != sep) out.push_back(sep);
    out += name;
    return out;
}

std::string CFileUtil::TempPath() {
    auto path = plat::w32::tempPath();
    return path ? *path : std::string{};
}

std::string CFileUtil::NewUuidText() { return plat::w32::newUuidText(); }

std::string CFileUtil::MakeFolderTree(const std::string& path) {
    auto makeOne = [](const std::string& folder) -> int {
        if (folder.empty() || FolderExists(folder)) return 0;
        if (::mkdir(folder.c_str(), 0755) == 0) return 0;
        // Another process may have made the folder between the check and mkdir. A link to a folder
        // does not pass this test and is reported as an error.
        if (errno == EEXIST && FolderExists(folder)) return 0;
        return plat::windowsErrorFromErrno(errno);
    };
    // The search starts at 1 to step over a leading "/": "/a/b" makes "/a" here and "/a/b" after
    // the loop.
    for (size_t pos = path.find('/', 1); pos != std::string::npos; pos = path.find('/', pos + 1)) {
        if (int code = makeOne(path.substr(0, pos))) return ErrorText(code).empty() ? "fail to create folder" : ErrorText(code);
    }
    if (int code = makeOne(path)) return ErrorText(code).empty() ? "fail to create folder" : ErrorText(code);
    return {};
}

int CFileUtil::DeleteFileForce(const std::string& path) { return !path.empty() && ::unlink(path.c_str()) == 0 ? 1 : 0; }

// Applying the same key twice restores the buffer. The key starts over at its first byte on each
// call.
size_t CFileUtil::XorWithKey(std::string_view key, void* buffer, size_t length) {
    if (!buffer) return 0;
    if (key.empty()) return length;
    auto* b = static_cast<uint8_t*>(buffer);
    for (size_t i = 0; i < length; ++i) b[i] ^= static_cast<uint8_t>(key[i % key.size()]);
    return length;
}

int CFileUtil::WriteTextFile(const std::string& path, std::string_view text) {
    if (path.empty()) return 0;
    const std::string parent = ParentPath(path, '/');
    // For a bare name the parent equals the path, and making it would put a folder where the file
    // belongs.
    if (parent != path && !MakeFolderTree(parent).empty()) return 0;
    return plat::writeFileAtomic(path, text, 0600).ok() ? 1 : 0;
}

}  // namespace packvault
