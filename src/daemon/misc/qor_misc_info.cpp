/*
 * Holds one computer's self-description in memory and converts it between two plist shapes and a
 * readable text. Setters and addDriveInfo fill the fields, encode and decode use an array in which
 * position gives the meaning, and fields and fromFields use a dictionary in which the key does.
 * Both readers go through the same small converters, which turn a value of the wrong type into an
 * absent one, so a single odd entry costs that entry and not the record. They differ on drives:
 * decode gives up with an error when a drive cannot be decoded, while fromFields has no failure
 * result. Equality is defined through the positional form.
 */
#include "daemon/misc/qor_misc_info.hpp"

#include <charconv>

#include "model/link_string.hpp"
#include "platform/core/atomic_file.hpp"
#include "platform/core/log.hpp"
#include "platform/files/desktop_picture.hpp"

namespace zem {

using plat::plist::Array;
using plat::plist::Dict;
using plat::plist::Value;

void QorMiscInfo::setWallpaperPath(std::optional<std::string> path) {
    // The path is logged before the move on the next line, which would leave it unusable for
    // printing. An absent path is logged as "(null)" because an empty optional must not be
    // dereferenced.
    plat::logf("setWallpaperPath: %s", path ? path->c_str() : "(null)");
    wallpaperPath_ = std::move(path);
}
void QorMiscInfo::setDocumentFreeSpace(std::optional<uint64_t> bytes) {
    // The first test asks whether a value is present, not whether it is nonzero, so a full disk
    // reported as 0 bytes is stored. Once a figure is known, passing nullopt cannot clear it.
    if (bytes && bytes != userDocumentsFreeSpace_) userDocumentsFreeSpace_ = bytes;
}
void QorMiscInfo::setDesktopFreeSpace(std::optional<uint64_t> bytes) {
    if (bytes && bytes != userDesktopFreeSpace_) userDesktopFreeSpace_ = bytes;
}
void QorMiscInfo::addDriveInfo(WinDriveInfo drive) { drivesInfos_.push_back(std::move(drive)); }
// Parts that are unknown stay nullopt in the drive. No cap is applied here; decode and fromFields
// limit their own loops to kMaxMiscInfoDrives.
void QorMiscInfo::addDriveInfo(std::optional<std::string> letter, std::optional<uint64_t> total,
                               std::optional<uint64_t> free) {
    WinDriveInfo d;
    d.setLetter(std::move(letter));
    d.setTotalSpace(total);
    d.setFreeSpace(free);
    drivesInfos_.push_back(std::move(d));
}
void QorMiscInfo::setRemoteComputerName(std::optional<std::string> name) {
    plat::logf("setRemoteComputerName %s", name ? name->c_str() : "(null)");
    remoteComputerName_ = std::move(name);
}
void QorMiscInfo::setRemoteScrollDirection(std::string direction) {
    plat::logf("setRemoteScrollDirection %s", direction.c_str());
    remoteScrollDirection_ = std::move(direction);
}

std::string QorMiscInfo::remoteOSVersionString(int32_t os) {
    switch (os) {
    case 2: return "Windows 95";
    case 3: return "Windows 98";
    case 4: return "Windows Me";
    case 5: return "Windows NT";
    case 6: return "Windows 2000";
    case 7: return "Windows XP";
    case 8: return "Windows Vista";
    case 16: return "Mac OS";
    case 32: return "Linux";
    // A record whose OS was never set holds 0 and therefore lands here too.
    default: return "Windows 3.x";
    }
}

std::optional<std::string> QorMiscInfo::posixPathFromAliasDesc(std::string_view fileUri) {
    return plat::files::pathFromFileUri(fileUri);
}

namespace {
// Keeps an absent value apart from an empty string, which prints as nothing.
std::string orNull(const std::optional<std::string>& s) { return s ? *s : "(null)"; }
std::string orNull(const std::optional<uint64_t>& n) { return n ? std::to_string(*n) : "(null)"; }
}  // namespace

std::string QorMiscInfo::description() const {
    std::string out = "[QorMiscInfo]\n";
    out += "Remote Computer Name: " + orNull(remoteComputerName_) + "\n";
    out += "WallPaper Path: " + orNull(wallpaperPath_) + "\n";
    out += "WallPaper Path Unicode: " + orNull(wallpaperPathUnicode_) + "\n";
    // std::to_string prints a double with six decimals, so a component of 0.5 appears as 0.500000.
    out += "Desktop Background Color: " +
           (desktopBackground_ ? std::to_string(desktopBackground_->red) + " " + std::to_string(desktopBackground_->green) +
                                     " " + std::to_string(desktopBackground_->blue)
                               : std::string("(null)")) +
           "\n";
    out += "Desktop Free Space: " + orNull(userDesktopFreeSpace_) + "\n";
    out += "User Document Free Space: " + orNull(userDocumentsFreeSpace_) + "\n";
    out += "Remote scroll direction: " + remoteScrollDirection_ + "\n";
    out += "Drive Infos:\n";
    for (const auto& d : drivesInfos_) out += d.description() + "\n";
    return out;
}

namespace {
// The empty dictionary is read back by stringOf as nullopt because it is not a string. A present
// but empty string stays a string, so the two cases survive a round trip.
Value optString(const std::optional<std::string>& s) { return s ? Value(*s) : Value(Dict{}); }
std::optional<std::string> stringOf(const Value& v) {
    if (auto s = v.get<std::string>()) return *s;
    return std::nullopt;
}
Value optNumber(const std::optional<uint64_t>& n) { return n ? Value(static_cast<int64_t>(*n)) : Value(Dict{}); }
std::optional<uint64_t> numberOf(const Value& v) {
    // Negative integers are refused before the cast; otherwise -1 would turn into
    // 18446744073709551615 free bytes. The empty dictionary that optNumber writes for an absent
    // number is no integer and gives nullopt as well.
    if (auto i = v.get<int64_t>(); i && *i >= 0) return static_cast<uint64_t>(*i);
    return std::nullopt;
}
Value colorValue(const DesktopColor& c) { return Value(Array{Value(c.red), Value(c.green), Value(c.blue)}); }
// All or nothing: an array of another length, or one component that is not numeric, yields no
// colour rather than a partly filled one.
std::optional<DesktopColor> colorOf(const Value& v) {
    const Array* a = v.get<Array>();
    if (!a || a->size() != 3) return std::nullopt;
    DesktopColor c;
    // The order must match colorValue: red, green, blue.
    double* out[] = {&c.red, &c.green, &c.blue};
    for (size_t i = 0; i < 3; ++i) {
        auto r = (*a)[i].asReal();
        if (!r) return std::nullopt;
        *out[i] = *r;
    }
    return c;
}
}  // namespace

// The order of the nine entries is a contract with decode, which reads them by index; adding or
// moving one means changing both, along with the size check there. The drives entry is an array
// even when there are none.
Value QorMiscInfo::encode() const {
    Array drives;
    for (const auto& d : drivesInfos_) drives.push_back(d.encode());
    // Absent values are coded as empty dictionaries, so every position stays in place.
    return Value(Array{optString(wallpaperPath_), optString(wallpaperPathUnicode_),
                       desktopBackground_ ? colorValue(*desktopBackground_) : Value(Dict{}), Value(std::move(drives)),
                       optNumber(userDocumentsFreeSpace_), optNumber(userDesktopFreeSpace_),
                       Value(int64_t{remoteOSVersion_}), optString(remoteComputerName_), Value(remoteScrollDirection_)});
}

plat::Result<QorMiscInfo> QorMiscInfo::decode(const Value& coded) {
    const Array* a = coded.get<Array>();
    if (!a || a->size() != 9) return plat::Error{13, "misc info: not a coded misc-info object"};
    QorMiscInfo m;
    m.wallpaperPath_ = stringOf((*a)[0]);
    m.wallpaperPathUnicode_ = stringOf((*a)[1]);
    m.desktopBackground_ = colorOf((*a)[2]);
    if (const Array* drives = (*a)[3].get<Array>()) {
        // Entries past the cap are not looked at, so a malformed one at index 64 cannot fail the
        // decode, whereas one at index 63 does.
        for (size_t i = 0; i < drives->size() && i < kMaxMiscInfoDrives; ++i) {
            auto d = WinDriveInfo::decode((*drives)[i]);
            if (!d) return d.error();
            m.drivesInfos_.push_back(*d);
        }
    }
    m.userDocumentsFreeSpace_ = numberOf((*a)[4]);
    m.userDesktopFreeSpace_ = numberOf((*a)[5]);
    // Anything but an integer leaves the default 0 in place.
    if (auto os = (*a)[6].get<int64_t>()) m.remoteOSVersion_ = static_cast<int32_t>(*os);
    m.remoteComputerName_ = stringOf((*a)[7]);
    // The scroll direction is not optional, so a value that is not a string keeps the default
    // "Normal" instead of becoming absent.
    if (auto s = stringOf((*a)[8])) m.remoteScrollDirection_ = *s;
    return m;
}

Dict QorMiscInfo::fields() const {
    Dict d;
    if (wallpaperPath_) d["wallpaperPath"] = *wallpaperPath_;
    if (wallpaperPathUnicode_) d["wallpaperPathUnicode"] = *wallpaperPathUnicode_;
    if (desktopBackground_) d["desktopBackground"] = colorValue(*desktopBackground_);
    // With no drives the key is left out altogether, and fromFields then leaves its list empty.
    if (!drivesInfos_.empty()) {
        Array drives;
        for (const auto& drive : drivesInfos_) {
            // A drive with nothing known still adds an empty dictionary, which keeps the number
            // and order of drives.
            Dict one;
            if (drive.letter()) one["letter"] = *drive.letter();
            if (drive.totalSpace()) one["totalSpace"] = static_cast<int64_t>(*drive.totalSpace());
            if (drive.freeSpace()) one["freeSpace"] = static_cast<int64_t>(*drive.freeSpace());
            drives.emplace_back(std::move(one));
        }
        d["drivesInfos"] = std::move(drives);
    }
    if (userDocumentsFreeSpace_) d["userDocumentsFreeSpace"] = static_cast<int64_t>(*userDocumentsFreeSpace_);
    if (userDesktopFreeSpace_) d["userDesktopFreeSpace"] = static_cast<int64_t>(*userDesktopFreeSpace_);
    // The OS number and the scroll direction have no absent state, so these two keys are written
    // every time.
    d["remoteOSVersion"] = int64_t{remoteOSVersion_};
    if (remoteComputerName_) d["remoteComputerName"] = *remoteComputerName_;
    d["remoteScrollDirection"] = remoteScrollDirection_;
    return d;
}

QorMiscInfo QorMiscInfo::fromFields(const Dict& d) {
    QorMiscInfo m;
    // Returns a pointer into the caller's dictionary, or nullptr for a missing key, which leaves
    // the member at its default.
    auto get = [&](const char* key) -> const Value* {
        auto it = d.find(key);
        return it == d.end() ? nullptr : &it->second;
    };
    if (auto v = get("wallpaperPath")) m.wallpaperPath_ = stringOf(*v);
    if (auto v = get("wallpaperPathUnicode")) m.wallpaperPathUnicode_ = stringOf(*v);
    if (auto v = get("desktopBackground")) m.desktopBackground_ = colorOf(*v);
    if (auto v = get("drivesInfos"))
        if (const Array* drives = v->get<Array>())
            for (size_t i = 0; i < drives->size() && i < kMaxMiscInfoDrives; ++i) {
                const Value* letter = (*drives)[i].find("letter");
                const Value* total = (*drives)[i].find("totalSpace");
                const Value* free = (*drives)[i].find("freeSpace");
                // Each part is judged separately: a drive with a negative total still keeps its
                // letter and free space.
                m.addDriveInfo(letter ? stringOf(*letter) : std::nullopt, total ? numberOf(*total) : std::nullopt,
                               free ? numberOf(*free) : std::nullopt);
            }
    if (auto v = get("userDocumentsFreeSpace")) m.userDocumentsFreeSpace_ = numberOf(*v);
    if (auto v = get("userDesktopFreeSpace")) m.userDesktopFreeSpace_ = numberOf(*v);
    if (auto v = get("remoteOSVersion"))
        if (auto os = v->asInt()) m.remoteOSVersion_ = static_cast<int32_t>(*os);
    if (auto v = get("remoteComputerName")) m.remoteComputerName_ = stringOf(*v);
    if (auto v = get("remoteScrollDirection"))
        if (auto s = stringOf(*v)) m.remoteScrollDirection_ = *s;
    return m;
}

// Comparing the encoded forms covers every field encode lists, and a field added to the class
// counts here only once encode includes it. Drives are compared in order, so the same drives
// listed differently make two records unequal.
bool QorMiscInfo::operator==(const QorMiscInfo& o) const { return encode() == o.encode(); }

}  // namespace zem
