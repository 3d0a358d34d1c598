#pragma once
// QorMiscInfo: what one computer tells the other about itself after login (its drives with
// total and free space, the free space of its desktop and documents folders, its wallpaper,
// desktop colour, scrolling direction, name and OS byte), the misc-info file that carries it,
// and MiscInfoParser, which reads that file back.
//
// The file is read from the peer: every number is parsed with checks (an invalid one is left
// out), the drive list is capped, a value outside its element is ignored, and a file that
// does not parse yields what was read before the error.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/remote_item.hpp"
#include "platform/core/plist.hpp"
#include "platform/core/result.hpp"

namespace zem {

struct DesktopColor {
    double red = 0, green = 0, blue = 0;
    bool operator==(const DesktopColor&) const = default;
};

// The most drives a misc-info file may list; further "Line" elements are ignored.
inline constexpr size_t kMaxMiscInfoDrives = 64;
inline constexpr const char* kMiscInfoFileName = "WLMiscInfoFile.xml";
inline constexpr const char* kMiscInfoFromRemoteFolder = "WLMiscInfoFromRemote";

class QorMiscInfo {
public:
    const std::optional<std::string>& wallpaperPath() const { return wallpaperPath_; }
    void setWallpaperPath(std::optional<std::string> path);
    const std::optional<std::string>& wallpaperPathUnicode() const { return wallpaperPathUnicode_; }
    void setWallpaperPathUnicode(std::optional<std::string> path) { wallpaperPathUnicode_ = std::move(path); }
    const std::optional<DesktopColor>& desktopBackgroundColor() const { return desktopBackground_; }
    void setDesktopBackgroundColor(std::optional<DesktopColor> c) { desktopBackground_ = c; }
    // Absent values are ignored, as is a value equal to the current one.
    const std::optional<uint64_t>& documentFreeSpace() const { return userDocumentsFreeSpace_; }
    void setDocumentFreeSpace(std::optional<uint64_t> bytes);
    const std::optional<uint64_t>& desktopFreeSpace() const { return userDesktopFreeSpace_; }
    void setDesktopFreeSpace(std::optional<uint64_t> bytes);
    const std::vector<WinDriveInfo>& drivesInfos() const { return drivesInfos_; }
    void addDriveInfo(WinDriveInfo drive);
    void addDriveInfo(std::optional<std::string> letter, std::optional<uint64_t> total, std::optional<uint64_t> free);
    int32_t remoteOSVersion() const { return remoteOSVersion_; }
    void setRemoteOSVersion(int32_t os) { remoteOSVersion_ = os; }
    const std::optional<std::string>& remoteComputerName() const { return remoteComputerName_; }
    void setRemoteComputerName(std::optional<std::string> name);
    const std::string& remoteScrollDirection() const { return remoteScrollDirection_; }
    void setRemoteScrollDirection(std::string direction);

    // 2 "Windows 95" ... 16 "Mac OS", 32 "Linux", anything else "Windows 3.x".
    static std::string remoteOSVersionString(int32_t os);
    // The local path that a file reference names, given as a "file://" URI (how a dropped or
    // sent file reference reaches us here); nullopt for anything else.
    static std::optional<std::string> posixPathFromAliasDesc(std::string_view fileUri);
    std::string description() const;

    // Positional coding: wallpaper path, Unicode wallpaper path, colour, drives, documents
    // free space, desktop free space, OS byte, computer name, scroll direction.
    plat::plist::Value encode() const;
    static plat::Result<QorMiscInfo> decode(const plat::plist::Value& coded);

    // Keyed by field name, a missing key for an absent value: the form that crosses the
    // object service. Numbers are integers, the colour three reals, each drive a dictionary
    // {letter, totalSpace, freeSpace}.
    plat::plist::Dict fields() const;
    static QorMiscInfo fromFields(const plat::plist::Dict& fields);

    bool operator==(const QorMiscInfo&) const;

private:
    std::optional<std::string> wallpaperPath_, wallpaperPathUnicode_;
    std::optional<DesktopColor> desktopBackground_;
    std::vector<WinDriveInfo> drivesInfos_;
    std::optional<uint64_t> userDocumentsFreeSpace_, userDesktopFreeSpace_;
    int32_t remoteOSVersion_ = 0;
    std::optional<std::string> remoteComputerName_;
    std::string remoteScrollDirection_ = "Normal";
};

// The misc-info file's text: root "QORMSG", the elements in their fixed order, present only
// when their value is known. This side writes no colour and makes the Unicode element from
// the plain path.
std::string miscInfoDocument(const QorMiscInfo& info);
// Writes the file atomically; false for no info, an empty path or a failed write.
bool writeMiscInfo(const QorMiscInfo* info, const std::string& path);

// Reads a misc-info file (see the header comment for what it forgives).
class MiscInfoParser {
public:
    explicit MiscInfoParser(std::string_view data) : data_(data) {}
    // Parses; false when the document is not well-formed (what was read stays).
    bool parse();
    const QorMiscInfo& miscInfo() const { return miscInfo_; }

private:
    std::string_view data_;
    QorMiscInfo miscInfo_;
};

// This computer's information: the volumes a user would browse (from the mount table, each
// with statvfs's total and free bytes, pseudo file systems left out, at most
// kMaxMiscInfoDrives), the free space where the desktop and documents folders lie, and the
// wallpaper when the desktop's setting can be read.
struct LocalMiscInfoSources {
    std::string desktopFolder;    // empty: the user's desktop folder (plat::files::userFolder)
    std::string documentsFolder;  // empty: the user's documents folder
    std::optional<std::string> wallpaper;  // nullopt: asked of the desktop
    std::string mountInfo;         // empty: /proc/self/mountinfo
    // The desktop's natural-scrolling setting (nullopt: unknown, written as "Normal", the
    // desktop default); unset: unknown.
    std::function<std::optional<bool>()> naturalScrolling;
};
QorMiscInfo localMiscInfo(const std::string& computerName, uint8_t osVersion, const LocalMiscInfoSources& sources = {});

}  // namespace zem
