#pragma once
// What the browser knows of the peer's drives and places, as the daemon reports them: the
// drive list (volumes with a type byte), the misc info (drive letters with free space, OS
// byte, computer name, desktop colour), the standard folders and the wallpaper file. The
// decoders here bound everything that came from the peer; the lookups answer which volume a
// peer path lies on and how much room that volume has.

#include <QColor>
#include <QImage>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "model/remote_item.hpp"

namespace macsorvel {

// The most volumes and drives taken from one report, and the longest path or name.
inline constexpr size_t kMaxPeerVolumes = 256;
inline constexpr size_t kMaxPeerDrives = 64;
inline constexpr int kMaxPeerNameLength = 4096;

// The misc info's fields the browser uses; absent ones stay empty.
struct RemoteMiscInfo {
    std::vector<zem::WinDriveInfo> drivesInfos;
    int remoteOSVersion = 0;
    std::optional<QString> remoteComputerName;
    std::optional<QColor> desktopBackgroundColor;
};

// Reads the misc info's a{sv} ("drivesInfos" as a list of {letter, totalSpace, freeSpace},
// "remoteOSVersion", "remoteComputerName", "desktopBackground" as three reals from 0 to 1).
// A field of another shape or out of bounds is left out.
RemoteMiscInfo miscInfoFromBus(const QVariant& fields);

// Reads the drive list a(ssy): the volume path is also its display name. Records with an
// empty, over-long or NUL-holding path are left out.
std::vector<zem::ZEMVolumeInfo> volumesFromBus(const QVariant& records, bool windowsStyle);

// Whether two volume paths name the same volume: for a Windows peer the drive part up to ":"
// compared without regard to case ("c" matches "C:\"), else the whole strings.
bool sameVolume(const QString& a, const QString& b, bool windowsStyle);

// The first volume whose path is `volume` (see sameVolume); nullptr when none.
const zem::ZEMVolumeInfo* volumeInfoForVolume(const std::vector<zem::ZEMVolumeInfo>& devices, const QString& volume,
                                              bool windowsStyle);
// The volume of the path or of its nearest parent; nullptr when none.
const zem::ZEMVolumeInfo* volumeInfoForPath(const std::vector<zem::ZEMVolumeInfo>& devices, const QString& path,
                                            bool windowsStyle);
// Free bytes of the drive the path lies on, from the misc info's drive list; 0 when unknown.
qint64 freeSpaceOfVolume(const std::vector<zem::ZEMVolumeInfo>& devices, const std::vector<zem::WinDriveInfo>& drives,
                         const QString& path, bool windowsStyle);

// The peer's wallpaper file as an image, read with bounds: a regular file (no link) of at
// most maxBytes whose picture has at most maxPixels; decoded at most `shown` pixels on its
// long side, since it is only ever shown small. nullopt when missing, too big or no image.
struct WallpaperLimits {
    qint64 maxBytes = 64ll << 20;
    qint64 maxPixels = 50'000'000;
    int shown = 512;
};
std::optional<QImage> loadWallpaper(const QString& path, const WallpaperLimits& limits = {});

// This computer's desktop picture, read the first time it is asked for and kept for the rest
// of the run: later changes to the file or to the setting are not followed. `wallpaper`
// names the file (nullopt: none, and the image stays null).
class KeptDesktopImage {
public:
    explicit KeptDesktopImage(std::function<std::optional<QString>()> wallpaper, WallpaperLimits limits = {})
        : wallpaper_(std::move(wallpaper)), limits_(limits) {}
    const QImage& image();

private:
    std::function<std::optional<QString>()> wallpaper_;
    WallpaperLimits limits_;
    std::once_flag once_;
    QImage image_;
};

// The colour swatch that stands for the peer's desktop until its wallpaper arrives.
QImage desktopSwatch(const QColor& color);

// The pictures the sidebar and the desktop button show by name: "Desktop_Windows",
// "Desktop_Mac", "Desktop_android", and the place and volume images. Null for an unknown name.
QImage namedImage(const QString& name);
// The default desktop picture's name for a peer OS byte ("" for an unknown kind).
QString defaultDesktopImageName(int remoteOSVersion);

}  // namespace macsorvel
