/*
 * Turns what the peer reports about its drives and desktop into checked values, answers lookups on
 * them, and supplies the pictures that go with them. Two decoders bound the reports; the volume
 * lookups then build on one another, from comparing two names, to searching the list, to climbing
 * a path's parents, to finding free space. The wallpaper loader checks size and pixel count before
 * decoding, and KeptDesktopImage keeps its single result. The remaining functions draw small
 * images in code and pick them by name.
 */
#include "app/browser/peer_places.hpp"

#include <QBuffer>
#include <QDBusArgument>
#include <QImageReader>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <limits>

#include "app/browser/bus_records.hpp"
#include "model/win_path.hpp"

namespace macsorvel {

namespace {

// The length counts UTF-16 units, and exactly kMaxPeerNameLength still passes. A NUL is refused
// because C interfaces would take it as the end of the text.
bool acceptable(const QString& s) { return !s.isEmpty() && s.size() <= kMaxPeerNameLength && !s.contains(QChar(0)); }

// A missing or non-numeric field gives nullopt, not 0, so "unknown" stays distinct from a drive
// that is really full.
std::optional<uint64_t> byteCount(const QVariant& v) {
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    if (!ok || n < 0) return std::nullopt;
    return static_cast<uint64_t>(n);
}

std::optional<QColor> colorOf(const QVariant& v) {
    const QVariantList parts = v.toList();
    if (parts.size() != 3) return std::nullopt;
    float rgb[3];
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        const double c = parts[i].toDouble(&ok);
        // Must come before the clamp: NaN compares false with both bounds, so std::clamp would
        // hand it back unchanged. Finite values are pulled into range instead, so 1.2 becomes 1.0.
        if (!ok || !std::isfinite(c)) return std::nullopt;
        rgb[i] = static_cast<float>(std::clamp(c, 0.0, 1.0));
    }
    return QColor::fromRgbF(rgb[0], rgb[1], rgb[2]);
}

// The drive part of a Windows path: up to its first ":" (the whole path without one).
QString drivePart(const QString& path) {
    const int colon = static_cast<int>(path.indexOf(':'));
    return colon < 0 ? path : path.left(colon);
}

}  // namespace

RemoteMiscInfo miscInfoFromBus(const QVariant& fields) {
    RemoteMiscInfo info;
    const QVariantMap m = plainValue(fields).toMap();
    for (const QVariant& d : m.value("drivesInfos").toList()) {
        if (info.drivesInfos.size() >= kMaxPeerDrives) break;
        const QVariantMap one = d.toMap();
        zem::WinDriveInfo drive;
        // A drive with a bad letter is still added, only without one; freeSpaceOfVolume skips such
        // entries.
        if (const QString letter = one.value("letter").toString(); acceptable(letter)) drive.setLetter(letter.toStdString());
        drive.setTotalSpace(byteCount(one.value("totalSpace")));
        drive.setFreeSpace(byteCount(one.value("freeSpace")));
        info.drivesInfos.push_back(std::move(drive));
    }
    // Only the low byte is kept, the part defaultDesktopImageName reads. An absent field gives 0,
    // which that function maps to the Windows picture.
    info.remoteOSVersion = static_cast<int>(m.value("remoteOSVersion").toLongLong() & 0xFF);
    if (const QString name = m.value("remoteComputerName").toString(); acceptable(name) && name.size() <= 255)
        info.remoteComputerName = name;
    if (m.contains("desktopBackground")) info.desktopBackgroundColor = colorOf(m.value("desktopBackground"));
    return info;
}

std::vector<zem::ZEMVolumeInfo> volumesFromBus(const QVariant& records, bool windowsStyle) {
    std::vector<zem::ZEMVolumeInfo> out;
    if (!records.canConvert<QDBusArgument>()) return out;
    // const matters here: QDBusArgument overloads beginStructure and its companions, and the const
    // versions read while the others write.
    const QDBusArgument arg = records.value<QDBusArgument>();
    // The signature is checked before extraction, since the loop reads exactly two strings and a
    // byte from each record.
    if (arg.currentSignature() != "a(ssy)") return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString path, name;
        uchar type = 0;
        arg.beginStructure();
        arg >> path >> name >> type;
        arg.endStructure();
        if (out.size() >= kMaxPeerVolumes || !acceptable(path)) continue;  // read to the end, keep no more
        // The path is shown as the volume's name.
        out.emplace_back(path.toStdString(), path.toStdString(), type, windowsStyle);
    }
    arg.endArray();
    return out;
}

// With windowsStyle whole paths compare equal too, as only the part before ":" counts: "c" and
// "C:\Users" both reduce to the same letter.
bool sameVolume(const QString& a, const QString& b, bool windowsStyle) {
    if (!windowsStyle) return a == b;
    return QString::compare(drivePart(a), drivePart(b), Qt::CaseInsensitive) == 0;
}

// The result points into `devices`, so it is valid only until that vector is changed or destroyed.
// With duplicates, the first in list order wins.
const zem::ZEMVolumeInfo* volumeInfoForVolume(const std::vector<zem::ZEMVolumeInfo>& devices, const QString& volume,
                                              bool windowsStyle) {
    for (const auto& d : devices)
        if (sameVolume(QString::fromStdString(d.volumePath()), volume, windowsStyle)) return &d;
    return nullptr;
}

const zem::ZEMVolumeInfo* volumeInfoForPath(const std::vector<zem::ZEMVolumeInfo>& devices, const QString& path,
                                            bool windowsStyle) {
    std::string p = path.toStdString();
    // Climbs from the path itself, so the deepest volume wins: with "/" and "/Volumes/USB" listed,
    // "/Volumes/USB/a" misses once and then matches "/Volumes/USB", never reaching "/". For a
    // Windows path the first try already compares the drive part, so climbing adds nothing there.
    while (!p.empty()) {
        if (const auto* v = volumeInfoForVolume(devices, QString::fromStdString(p), windowsStyle)) return v;
        if (p.size() < 2) break;
        std::string parent = zem::stringByDeletingLastPathComponent(p, windowsStyle);
        // A path that is its own parent would otherwise keep the loop running forever.
        if (parent == p) break;
        p = std::move(parent);
    }
    return nullptr;
}

qint64 freeSpaceOfVolume(const std::vector<zem::ZEMVolumeInfo>& devices, const std::vector<zem::WinDriveInfo>& drives,
                         const QString& path, bool windowsStyle) {
    const auto* volume = volumeInfoForPath(devices, path, windowsStyle);
    // When no volume holds the path, the path itself is compared with the drive letters, so a
    // Windows path can still find its drive without a volume list.
    const QString key = volume ? QString::fromStdString(volume->volumePath()) : path;
    for (const auto& d : drives) {
        if (!d.letter() || !sameVolume(QString::fromStdString(*d.letter()), key, windowsStyle)) continue;
        const uint64_t free = d.freeSpace().value_or(0);
        // The cap keeps a huge unsigned count from turning negative in the signed result.
        return static_cast<qint64>(std::min<uint64_t>(free, std::numeric_limits<qint64>::max()));
    }
    return 0;
}

std::optional<QImage> loadWallpaper(const QString& path, const WallpaperLimits& limits) {
    if (path.isEmpty() || path.contains(QChar(0))) return std::nullopt;
    // Read once, through a descriptor that refuses a link, so that what is checked is what
    // is decoded.
    const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    QByteArray bytes;
    // fstat asks about the open descriptor, not the path, so a file swapped in under the same name
    // changes nothing. O_NONBLOCK above lets a FIFO open without waiting for a writer, and S_ISREG
    // then rejects it.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= limits.maxBytes) {
        bytes.resize(static_cast<qsizetype>(st.st_size));
        qsizetype got = 0;
        // read may return less than asked, hence the loop. It never goes past the size checked
        // above even if the file grows; if the file shrinks, the buffer is cut to what arrived.
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, static_cast<size_t>(bytes.size() - got));
            if (n <= 0) break;
            got += n;
        }
        bytes.resize(got);
    }
    ::close(fd);
    if (bytes.isEmpty()) return std::nullopt;

    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setDecideFormatFromContent(true);
    const QSize size = reader.size();
    // The size comes from the reader before any pixels are decoded, so an oversized picture costs
    // no large allocation. The product is taken in 64 bits because two int sides can overflow an
    // int. A format that cannot tell its size is refused.
    if (!size.isValid() || size.isEmpty() || qint64(size.width()) * size.height() > limits.maxPixels) return std::nullopt;
    // Smaller pictures are not enlarged. With the default limit, 4000 x 3000 is decoded at 512 x
    // 384.
    if (std::max(size.width(), size.height()) > limits.shown)
        reader.setScaledSize(size.scaled(limits.shown, limits.shown, Qt::KeepAspectRatio));
    QImage image = reader.read();
    if (image.isNull()) return std::nullopt;
    return image;
}

const QImage& KeptDesktopImage::image() {
    // Concurrent first callers wait here until one of them has finished loading. A failed load is
    // kept as well: the image stays null and is not tried again. The reference returned lives as
    // long as this object.
    std::call_once(once_, [this] {
        if (auto path = wallpaper_ ? wallpaper_() : std::nullopt)
            image_ = loadWallpaper(*path, limits_).value_or(QImage());
    });
    return image_;
}

// Has the same 62 x 45 size as the pictures from drawDesktop, so one can replace the other without
// a change of layout.
QImage desktopSwatch(const QColor& color) {
    QImage swatch(62, 45, QImage::Format_ARGB32_Premultiplied);
    swatch.fill(color);
    return swatch;
}

QString defaultDesktopImageName(int remoteOSVersion) {
    // The high four bits select the kind and the low four are ignored: 0x1A gives 0x10, the Mac
    // picture.
    switch (remoteOSVersion & 0xF0) {
    case 0x00: return "Desktop_Windows";
    case 0x10: return "Desktop_Mac";
    case 0x20: return "Desktop_android";
    default: return {};
    }
}

namespace {

// A desktop: a sky in the kind's colours over a hill.
QImage drawDesktop(const QColor& top, const QColor& bottom, const QColor& hill) {
    QImage image(62, 45, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 45);
    sky.setColorAt(0, top);
    sky.setColorAt(1, bottom);
    p.fillRect(image.rect(), sky);
    QPainterPath ground;
    ground.moveTo(0, 45);
    ground.lineTo(0, 32);
    // Runs from the left edge at y 32 to the right edge at y 28; the control points at y 22 and 40
    // lift the left side and lower the right.
    ground.cubicTo(18, 22, 40, 40, 62, 28);
    ground.lineTo(62, 45);
    ground.closeSubpath();
    p.fillPath(ground, hill);
    return image;
}

// An icon: drawn on a transparent 32-point square with an outline pen.
QImage drawIcon(const QColor& outline, const std::function<void(QPainter&)>& draw) {
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(outline, 1.0));
    // The callback starts with antialiasing and the outline pen set, and may replace the pen for
    // parts that need no outline.
    draw(p);
    return image;
}

// A folder with a small mark of what it holds.
QImage drawFolder(const QColor& mark) {
    return drawIcon(QColor(70, 120, 180), [&](QPainter& p) {
        p.setBrush(QColor(120, 170, 225));
        // The half-unit offsets centre the 1-wide pen on whole pixels, which keeps straight edges
        // sharp under antialiasing.
        p.drawRoundedRect(QRectF(2.5, 6.5, 12, 6), 1.5, 1.5);
        p.setBrush(QColor(150, 195, 240));
        p.drawRoundedRect(QRectF(2.5, 9.5, 27, 19), 2, 2);
        p.setPen(Qt::NoPen);
        p.setBrush(mark);
        p.drawEllipse(QPointF(16, 19), 5, 5);
    });
}

// A drive: a rounded box with a light.
QImage drawVolume(const QColor& body) {
    return drawIcon(body.darker(150), [&](QPainter& p) {
        p.setBrush(body);
        p.drawRoundedRect(QRectF(3.5, 9.5, 25, 13), 3, 3);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(90, 200, 90));
        p.drawEllipse(QPointF(24, 16), 1.8, 1.8);
    });
}

// The drop shelf's hint: an open tray with an arrow pointing into it, twice the icon size.
QImage drawDropHere() {
    const QImage icon = drawIcon(QColor(120, 125, 135), [](QPainter& p) {
        p.setBrush(QColor(225, 228, 235));
        p.drawRoundedRect(QRectF(3.5, 18.5, 25, 10), 2, 2);
        p.setBrush(QColor(120, 125, 135));
        // Seven corners, matching the count passed to drawPolygon. The tip at y 19 lies just
        // inside the tray, whose top edge is at 18.5.
        const QPointF arrow[] = {{12, 3}, {20, 3}, {20, 11}, {24, 11}, {16, 19}, {8, 11}, {12, 11}};
        p.drawPolygon(arrow, 7);
    });
    return icon.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

// Draws a new image on each call, so a caller that repaints often does better to keep the result.
QImage namedImage(const QString& name) {
    // The plain folder and the copies each view keeps of it.
    if (name == "Generic Folder" || name == "Generic Folder - Outline" || name == "Generic Folder - Browser" ||
        name == "Generic Folder - Dock")
        return drawFolder(QColor(150, 195, 240));
    if (name == "drophere") return drawDropHere();
    if (name == "Desktop_Windows") return drawDesktop(QColor(20, 90, 190), QColor(110, 170, 235), QColor(60, 150, 70));
    if (name == "Desktop_Mac") return drawDesktop(QColor(70, 60, 150), QColor(200, 140, 190), QColor(110, 90, 160));
    if (name == "Desktop_android") return drawDesktop(QColor(30, 110, 80), QColor(150, 210, 150), QColor(60, 140, 60));
    if (name == "Document Folder") return drawFolder(QColor(250, 250, 250));
    if (name == "Music Folder") return drawFolder(QColor(220, 80, 120));
    if (name == "Pictures Folder") return drawFolder(QColor(240, 190, 60));
    if (name == "Hard Disk") return drawVolume(QColor(180, 180, 185));
    if (name == "Removable Disk") return drawVolume(QColor(230, 180, 90));
    if (name == "Network Disk") return drawVolume(QColor(120, 170, 220));
    if (name == "Optical Disc") return drawVolume(QColor(210, 210, 230));
    return {};
}

}  // namespace macsorvel
