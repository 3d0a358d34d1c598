/*
 * Decides whether the volume carries a newer version than the installed one, and packs the running
 * system's release into a number. The installed version comes from the launcher bundle beside the
 * application and the other from the ISOVersion line of autorun.inf; both are compared part by
 * part between dots. Missing data is given different meanings on purpose: an absent launcher leads
 * to an update when the volume names a version, while an unknown version on either side leads to
 * none.
 */
#include "app/core/version_check.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "desktop/bundle.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

namespace {

bool allDigits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// Numeric parts compare by value, so "10" is above "9" and "007" equals "7"; if either part has
// another character, both compare as plain text.
int compareParts(std::string_view a, std::string_view b) {
    if (allDigits(a) && allDigits(b)) {
        // Compare as numbers of any length: leading zeros dropped, then length, then digits.
        while (a.size() > 1 && a[0] == '0') a.remove_prefix(1);
        while (b.size() > 1 && b[0] == '0') b.remove_prefix(1);
        // With leading zeros gone, the longer number is the larger; at equal length the text
        // comparison below gives the numeric order without any overflow.
        if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    }
    const int c = a.compare(b);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

std::string_view trim(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// The parts are views into the argument, whose text must outlive them. There is at least one part,
// and "1." gives "1" and an empty one.
std::vector<std::string_view> versionParts(std::string_view v) {
    std::vector<std::string_view> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = v.find('.', start);
        parts.push_back(v.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return parts;
}

int compareVersions(std::string_view a, std::string_view b) {
    // An empty version ranks below any other and equals another empty one.
    if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? -1 : 1;
    const auto pa = versionParts(a);
    const auto pb = versionParts(b);
    for (size_t i = 0; i < pa.size() && i < pb.size(); ++i)
        if (int c = compareParts(pa[i], pb[i])) return c;
    if (pa.size() == pb.size()) return 0;
    // When all shared parts are equal the version with more parts is higher, so "1.2" is below
    // "1.2.0".
    return pa.size() < pb.size() ? -1 : 1;
}

std::optional<std::string> autorunIsoVersion(std::string_view text) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = text.find('\n', start);
        const std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        const size_t eq = line.find('=');
        // The key must match exactly, with no blanks around it, and the first such line wins.
        if (eq != std::string_view::npos && line.substr(0, eq) == "ISOVersion") {
            std::string_view value = line.substr(eq + 1);
            const size_t next = value.find('=');
            // A second equals sign ends the value, so "ISOVersion=1.2=x" gives "1.2"; trimming
            // then also removes the carriage return of a CRLF line.
            if (next != std::string_view::npos) value = value.substr(0, next);
            return std::string(trim(value));
        }
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

std::optional<std::string> readAutorunInf(const std::filesystem::path& volumeRoot) {
    const auto path = volumeRoot / "autorun.inf";
    // A symbolic link in place of the file is refused, and O_NONBLOCK keeps the open from hanging
    // if the name belongs to a FIFO.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> out;
    // Checked on the open descriptor, so type and size belong to the very file that is read.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) <= kAutorunInfCap) {
        std::string text;
        char buf[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n < 0) { text.clear(); break; }
            // The result is set only at end of file, so a read error or an oversized text leaves
            // nullopt rather than a partial text.
            if (n == 0) { out = std::move(text); break; }
            text.append(buf, static_cast<size_t>(n));
            if (text.size() > kAutorunInfCap) break;  // grew while being read
        }
    }
    ::close(fd);
    return out;
}

int checkUpdateWith(const std::optional<std::string>& installed, const std::filesystem::path& volumeRoot) {
    if (!installed) {
        plat::log("checkUpdate(): GetProductVersion fail!");
        return 0;
    }
    plat::logf("checkUpdate(): version: '%s'", installed->c_str());
    const auto text = readAutorunInf(volumeRoot);
    if (!text) {
        plat::log("Read autorun.inf error");
        return -1;
    }
    const auto device = autorunIsoVersion(*text);
    if (!device) return 0;
    // An installed version equal to or above the volume's gives 0; an empty one ranks below "1.0"
    // and gives 1.
    return compareVersions(*installed, *device) >= 0 ? 0 : 1;
}

std::optional<std::string> productVersionBeside(const std::filesystem::path& appBundleDir,
                                                const std::string& bundleName) {
    const auto launcher = appBundleDir.parent_path() / (bundleName + "Shell.app");
    plat::logf("GetProductVersion(): destination: '%s'", launcher.c_str());
    auto bundle = Bundle::open(launcher);
    // No launcher gives an empty version, whereas a launcher without a version entry gives
    // nullopt, which the update check treats differently.
    if (!bundle) return std::string{};
    auto it = bundle->info.find("CFBundleShortVersionString");
    if (it == bundle->info.end()) return std::nullopt;
    return it->second.asString();
}

// Packs three numbers into one byte each, highest first: "5.10.0-18-amd64" gives 0x050A00, and "6"
// gives 0x060000.
uint32_t systemVersionFromRelease(std::string_view release) {
    uint32_t version = 0;
    size_t at = 0;
    for (int part = 0; part < 3; ++part) {
        uint32_t n = 0;
        bool digits = false;
        while (at < release.size() && release[at] >= '0' && release[at] <= '9') {
            // Clamping at 255 keeps a large number from spilling into the neighbouring byte:
            // "5.10.300" gives 0x050AFF.
            n = std::min<uint32_t>(n * 10 + static_cast<uint32_t>(release[at] - '0'), 255);
            digits = true;
            ++at;
        }
        version = (version << 8) | (digits ? n : 0);
        // Only a dot goes on to the next number; "-18-amd64" and the like end the version.
        if (at < release.size() && release[at] == '.') ++at;
        else at = release.size();
    }
    return version;
}

uint32_t runningSystemVersion() {
    utsname names{};
    // 0 stands for an unknown version and compares below every real release.
    if (::uname(&names) != 0) return 0;
    return systemVersionFromRelease(names.release);
}

}  // namespace macsorvel
