/*
 * Describes the SCSI generic devices of a sysfs tree and picks out the matching cables.
 * listSgDevices() collects and sorts the sgN names, describeSgDevice() resolves each one and fills
 * in type, model, block node and USB ids, and findMatchingCables() filters the result. Links that
 * resolve outside the root are refused, and file sizes, folder entries and the climb towards the
 * root are all capped. A missing or malformed attribute leaves its field without a value instead
 * of dropping the device. Nothing is kept between calls.
 */
#include "platform/scsi/linux/linux_sysfs_scan.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <system_error>

namespace plat::linuxscsi {
namespace fs = std::filesystem;

namespace {

// Real sysfs puts a SCSI device well under twenty levels deep; the cap only stops planted trees.
constexpr int kMaxAncestorDepth = 32;
// Counts every folder entry looked at, not just those with a fitting name. The cap applies before
// sorting, so in a larger folder the order of the folder decides which names are seen.
constexpr size_t kMaxSgEntries = 4096;
constexpr size_t kMaxBlockEntries = 16;
constexpr size_t kMaxModelLength = 64;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimView(std::string_view s) {
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Accepts the prefix plus one to five digits without a leading zero: "sg0" and "sg12345" pass,
// "sg", "sg01" and "sg123456" do not. A name that passes holds no slash or dot, so it can be used
// as a path component.
bool isNumberedName(std::string_view name, std::string_view prefix) {
    if (name.size() <= prefix.size() || name.size() > prefix.size() + 5) return false;
    if (name.substr(0, prefix.size()) != prefix) return false;
    std::string_view digits = name.substr(prefix.size());
    if (digits.size() > 1 && digits.front() == '0') return false;
    return std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lets names sort by number, so that sg2 comes before sg10. Five digits at most fit easily; a name
// without digits gives 0.
unsigned nameNumber(std::string_view name) {
    unsigned n = 0;
    size_t i = 0;
    while (i < name.size() && (name[i] < '0' || name[i] > '9')) ++i;
    std::from_chars(name.data() + i, name.data() + name.size(), n);
    return n;
}

// `p` lies in `root` or below it (both canonical).
bool isWithin(const fs::path& p, const fs::path& root) {
    const std::string& ps = p.native();
    const std::string& rs = root.native();
    if (ps.size() < rs.size() || ps.compare(0, rs.size(), rs) != 0) return false;
    // A common prefix is not enough: under root "/sys", "/sys/class" passes because a slash
    // follows the prefix, while "/system" has a "t" there and fails. Root "/" already ends in the
    // slash and needs its own case.
    return ps.size() == rs.size() || rs == "/" || ps[rs.size()] == '/';
}

// Resolves all symlinks before comparing, so a link leading out of the tree is refused. A path
// that does not exist gives nullopt as well.
std::optional<fs::path> canonicalWithin(const fs::path& p, const fs::path& root) {
    std::error_code ec;
    fs::path c = fs::canonical(p, ec);
    if (ec || !isWithin(c, root)) return std::nullopt;
    return c;
}

// Takes the lowest numbered srN below the device. Without one, blockName stays empty, which the
// discovery code reads as having no volume to unmount.
void findBlockDevice(const fs::path& deviceDir, LinuxSgDevice& out) {
    std::error_code ec;
    fs::directory_iterator it(deviceDir / "block", ec);
    if (ec) return;
    std::vector<std::string> names;
    size_t seen = 0;
    for (const fs::directory_iterator end; it != end && seen < kMaxBlockEntries; it.increment(ec), ++seen) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (isSrName(name)) names.push_back(std::move(name));
    }
    if (names.empty()) return;
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return nameNumber(a) < nameNumber(b);
    });
    out.blockName = names.front();
    if (auto dev = readSmallSysfsFile(deviceDir / "block" / out.blockName / "dev")) {
        out.blockDevNumber = parseDevNumber(*dev);
    }
}

// The ids belong to the USB device of the first USB interface above the SCSI device (the
// interface is the folder with "bInterfaceNumber"; its parent is the device). Hubs further
// up carry ids too, so the walk stops at the first USB folder whatever it finds there.
void readUsbIds(const fs::path& usbDevice, LinuxSgDevice& out) {
    // The path is recorded even when the id files cannot be read; the ids then stay empty and the
    // device matches no cable.
    out.usbSysPath = usbDevice.string();
    if (auto vendor = readSmallSysfsFile(usbDevice / "idVendor", 32)) out.vendorId = parseUsbIdText(*vendor);
    if (auto product = readSmallSysfsFile(usbDevice / "idProduct", 32)) out.productId = parseUsbIdText(*product);
}

// Climbs from the parent of the SCSI device. With .../1-2/1-2:1.0/host3/target3:0:0/3:0:0:0 it
// passes the target and the host, finds bInterfaceNumber in 1-2:1.0 and reads the ids from 1-2.
void findUsbAncestor(const fs::path& deviceDir, const fs::path& root, LinuxSgDevice& out) {
    fs::path dir = deviceDir.parent_path();
    for (int depth = 0; depth < kMaxAncestorDepth && isWithin(dir, root) && dir != root; ++depth) {
        std::error_code ec;
        if (fs::exists(dir / "bInterfaceNumber", ec)) {
            // An interface directly below the root has no device folder within the tree, so no ids
            // are taken.
            if (dir.parent_path() != root) readUsbIds(dir.parent_path(), out);
            return;
        }
        if (fs::exists(dir / "idVendor", ec) || fs::exists(dir / "idProduct", ec)) {
            readUsbIds(dir, out);
            return;
        }
        fs::path parent = dir.parent_path();
        if (parent == dir) return;
        dir = std::move(parent);
    }
}

}  // namespace

// Takes hexadecimal text with or without 0x, which from_chars would not skip itself: "0x1a2b\n"
// gives 0x1A2B. Eight digits fit in 32 bits, so "12345" is parsed and then refused for exceeding
// 0xFFFF, while "00001234" is accepted.
std::optional<uint16_t> parseUsbIdText(std::string_view text) {
    std::string_view s = trimView(text);
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) s.remove_prefix(2);
    if (s.empty() || s.size() > 8) return std::nullopt;
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 16);
    if (ec != std::errc() || ptr != s.data() + s.size() || value > 0xFFFF) return std::nullopt;
    return static_cast<uint16_t>(value);
}

// Six characters cannot overflow an int. Negative numbers are refused, which leaves -1 free for
// describeSgDevice() to mean an unknown type.
std::optional<int> parseSmallDecimal(std::string_view text) {
    std::string_view s = trimView(text);
    if (s.empty() || s.size() > 6) return std::nullopt;
    int value = 0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), value, 10);
    if (ec != std::errc() || ptr != s.data() + s.size() || value < 0) return std::nullopt;
    return value;
}

// "11:0\n" gives 11 and 0. Both sides of the colon must be digits to their end, so ":0", "11:" and
// "11:0x" are refused; numbers too large for unsigned fail in from_chars.
std::optional<std::pair<unsigned, unsigned>> parseDevNumber(std::string_view text) {
    std::string_view s = trimView(text);
    size_t colon = s.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= s.size() || colon > 10) return std::nullopt;
    unsigned major = 0, minor = 0;
    auto r1 = std::from_chars(s.data(), s.data() + colon, major, 10);
    auto r2 = std::from_chars(s.data() + colon + 1, s.data() + s.size(), minor, 10);
    if (r1.ec != std::errc() || r1.ptr != s.data() + colon) return std::nullopt;
    if (r2.ec != std::errc() || r2.ptr != s.data() + s.size()) return std::nullopt;
    return std::make_pair(major, minor);
}

std::string trimSysfsText(std::string_view text) {
    std::string out(trimView(text));
    for (char& c : out) {
        // char may be signed, and bytes from 0x80 up would then compare as less than 0x20 and be
        // replaced too.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) c = '?';
    }
    return out;
}

std::optional<std::string> readSmallSysfsFile(const fs::path& path, size_t cap) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symlink as the
    // last component. The type is checked on the descriptor, so it holds for the very file that is
    // read.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // One byte more than allowed tells a file that is too long from one that just fits.
    std::string data(cap + 1, '\0');
    size_t got = 0;
    // A read may return less than asked for, so it goes on until end of file or a full buffer.
    while (got < data.size()) {
        ssize_t n = ::read(fd, data.data() + got, data.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    ::close(fd);
    // Too long means refused, not cut: with a cap of 32, a 32-byte file is returned whole and a
    // 33-byte one gives nullopt.
    if (got > cap) return std::nullopt;
    data.resize(got);
    return data;
}

bool isSgName(std::string_view name) { return isNumberedName(name, "sg"); }
bool isSrName(std::string_view name) { return isNumberedName(name, "sr"); }

std::optional<LinuxSgDevice> describeSgDevice(const fs::path& sysfsRoot, std::string_view sgName) {
    if (!isSgName(sgName)) return std::nullopt;
    std::error_code ec;
    // The root must be canonical before the checks below, since isWithin() compares path text. The
    // name was checked first because it becomes part of those paths.
    fs::path root = fs::canonical(sysfsRoot, ec);
    if (ec) return std::nullopt;
    auto sgDir = canonicalWithin(root / "class" / "scsi_generic" / std::string(sgName), root);
    auto deviceDir = canonicalWithin(root / "class" / "scsi_generic" / std::string(sgName) / "device", root);
    if (!sgDir || !deviceDir || *deviceDir == root) return std::nullopt;

    LinuxSgDevice dev;
    dev.sgName = std::string(sgName);
    dev.sgSysPath = sgDir->string();
    dev.deviceSysPath = deviceDir->string();
    if (auto type = readSmallSysfsFile(*deviceDir / "type", 32)) {
        // Text that does not parse gives -1, which parseSmallDecimal() never returns for a real
        // type.
        dev.peripheralType = parseSmallDecimal(*type).value_or(-1);
    }
    if (auto model = readSmallSysfsFile(*deviceDir / "model", 4096)) {
        dev.model = trimSysfsText(*model);
        if (dev.model.size() > kMaxModelLength) dev.model.resize(kMaxModelLength);
    }
    findBlockDevice(*deviceDir, dev);
    findUsbAncestor(*deviceDir, root, dev);
    return dev;
}

std::vector<LinuxSgDevice> listSgDevices(const fs::path& sysfsRoot) {
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(sysfsRoot / "class" / "scsi_generic", ec);
    // An unreadable folder looks the same as an empty one here; a caller that must tell them apart
    // has to test the folder itself, as LinuxSysfsDiscovery::scan() does.
    if (ec) return {};
    size_t seen = 0;
    for (const fs::directory_iterator end; it != end && seen < kMaxSgEntries; it.increment(ec), ++seen) {
        if (ec) break;
        std::string name = it->path().filename().string();
        if (isSgName(name)) names.push_back(std::move(name));
    }
    std::sort(names.begin(), names.end(),
              [](const std::string& a, const std::string& b) { return nameNumber(a) < nameNumber(b); });
    std::vector<LinuxSgDevice> out;
    for (const auto& name : names) {
        // A device unplugged since its name was listed no longer resolves and is left out.
        if (auto dev = describeSgDevice(sysfsRoot, name)) out.push_back(std::move(*dev));
    }
    return out;
}

// An empty optional is unequal to any number, so a device without ids does not match even when 0
// is asked for.
bool isMatchingCable(const LinuxSgDevice& device, uint16_t vendorId, uint16_t productId) {
    return device.peripheralType == kAuthoringPeripheralType && device.vendorId == vendorId &&
           device.productId == productId;
}

std::vector<LinuxSgDevice> findMatchingCables(const fs::path& sysfsRoot, uint16_t vendorId, uint16_t productId) {
    std::vector<LinuxSgDevice> out;
    for (auto& dev : listSgDevices(sysfsRoot)) {
        if (isMatchingCable(dev, vendorId, productId)) out.push_back(std::move(dev));
    }
    return out;
}

}  // namespace plat::linuxscsi
