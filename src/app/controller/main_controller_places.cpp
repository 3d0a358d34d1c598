// The peer's places, drives, misc info and wallpaper in the browser's sidebar, the default
// place opened after login, and the answers to a listing that failed or came back empty.

#include "app/controller/main_controller.hpp"

#include "platform/core/log.hpp"
#include "platform/files/desktop_picture.hpp"
#include "model/win_path.hpp"

namespace macsorvel {

void MainController::setWindowsStylePathFlag(bool on) {
    windowsStylePathFlag_ = on;
    mainWindow_->setWindowsStyle(on);
}

void MainController::reloadPlacesGroup() {
    std::vector<std::unique_ptr<WLRemoteShortCut>> shown;
    shown.reserve(places_.size());
    for (const auto& p : places_) shown.push_back(p->clone());
    mainWindow_->setPlaces(std::move(shown));
}

void MainController::fileManagerDidUpdateDomainFolders() {
    if (rebuildingPlaces_) return;
    rebuildingPlaces_ = true;
    places_.clear();
    // The daemon is asked while the bus keeps being served: a second report meanwhile is
    // ignored by the guard above.
    if (FileManagerProxy* proxy = remoteProxy()) {
        const bool w = windowsStylePathFlag_;
        const auto os = static_cast<uint8_t>(remoteOSVersion_);
        if (auto p = proxy->remoteDesktopPath()) places_.push_back(std::make_unique<WLRemoteDesktop>(QString::fromStdString(*p), w, os));
        if (auto p = proxy->remoteDocumentPath()) places_.push_back(std::make_unique<WLRemoteDocument>(QString::fromStdString(*p), w));
        if (auto p = proxy->remoteMusicPath()) places_.push_back(std::make_unique<WLRemoteMusic>(QString::fromStdString(*p), w));
        if (auto p = proxy->remotePicturePath()) places_.push_back(std::make_unique<WLRemotePicture>(QString::fromStdString(*p), w));
    }
    for (const auto& p : places_) plat::logf("place %s %s", p->stringValue().toUtf8().constData(), p->filePath().toUtf8().constData());
    reloadPlacesGroup();
    rebuildingPlaces_ = false;
}

void MainController::fileManagerRemoteDidUpdateDrivesInfo(std::vector<zem::ZEMVolumeInfo> volumes) {
    devices_ = std::move(volumes);
    for (const auto& v : devices_) plat::logf("drive %s type %d", v.volumePath().c_str(), v.type());
    mainWindow_->setDevices(devices_);
}

void MainController::fileManagerDidUpdateRemoteMiscInfo(const RemoteMiscInfo& info) {
    if (updatingMiscInfo_) return;
    updatingMiscInfo_ = true;
    const QString name = info.remoteComputerName.value_or(QString());
    plat::logf("didUpdateRemoteMiscInfo %d %s", info.remoteOSVersion, name.isEmpty() ? "(null)" : name.toUtf8().constData());
    driveInfo_ = info.drivesInfos;
    setRemoteComputerVersion(info.remoteOSVersion);
    if (info.remoteComputerName) setRemoteComputerName(*info.remoteComputerName);
    if (!isAndroid() && info.desktopBackgroundColor) setRemoteDesktopImage(desktopSwatch(*info.desktopBackgroundColor));

    if (autoGoToDefaultPlace_) {
        autoGoToDefaultPlace_ = false;
        QString place;
        if (FileManagerProxy* proxy = remoteProxy()) {
            if (auto desktop = proxy->remoteDesktopPath()) {
                place = QString::fromStdString(*desktop);
                plat::logf("set remoteDesktopPath path: %s", desktop->c_str());
            }
        }
        if (place.isEmpty() && !driveInfo_.empty() && driveInfo_.front().letter()) {
            place = QString::fromStdString(*driveInfo_.front().letter());
            plat::logf("set remoteDrivePath path: %s", driveInfo_.front().letter()->c_str());
        }
        // A new peer session starts with no way back to the last one's folders.
        mainWindow_->navigation().removeAllHistory();
        if (!place.isEmpty()) {
            mainWindow_->navigation().forgetPath();
            mainWindow_->setPath(place, true);
            mainWindow_->pathBar().setPath(place);
        }
    }
    updatingMiscInfo_ = false;
}

// The file is tried now and twice more, 300 ms apart, on the scheduler's timer: the main
// loop keeps running in between. A newer report replaces the tries of an older one.
void MainController::fileManagerDidUpdateRemoteWallpaper(const QString& path) {
    plat::logf("didUpdateRemoteWallpaper %s", path.toUtf8().constData());
    wallpaperTimer_.invalidate();
    tryWallpaper(path, kWallpaperAttempts);
}

void MainController::tryWallpaper(const QString& path, int attemptsLeft) {
    if (auto image = loadWallpaper(path, wallpaperLimits_)) {
        setRemoteDesktopImage(*image);
        return;
    }
    plat::log("Update remoteDesktop wallpaper failed!!! No image file found!!!");
    if (attemptsLeft > 1)
        wallpaperTimer_ = deps_.scheduler->after(kWallpaperRetry, [this, path, attemptsLeft] { tryWallpaper(path, attemptsLeft - 1); });
}

void MainController::setRemoteDesktopImage(const QImage& image) {
    if (image.cacheKey() == remoteDesktop_.cacheKey() && !image.isNull()) return;
    plat::log("setRemoteDesktopImage(): enter");
    remoteDesktop_ = image.copy();
    WLRemoteDesktop::setRemoteDesktopPicture(remoteDesktop_);
    showRemoteDesktopImage();
}

void MainController::showRemoteDesktopImage() {
    // Both desktop buttons, the browser window's and the mini panel's, show the same picture.
    mainWindow_->setDesktopPicture(remoteDesktop_);
    if (browserPanels_) browserPanels_->miniPanel()->setDesktopPicture(remoteDesktop_);
}

std::optional<QString> MainController::localWallpaper() {
    const auto path = plat::files::localWallpaper();
    if (!path) return std::nullopt;
    return QString::fromStdString(*path);
}

const QImage& MainController::localDesktopImage() {
    static KeptDesktopImage kept(&MainController::localWallpaper);
    return kept.image();
}

void MainController::releaseRemoteDesktopImage() {
    wallpaperTimer_.invalidate();
    remoteDesktop_ = QImage();
    WLRemoteDesktop::setRemoteDesktopPicture(remoteDesktop_);
    showRemoteDesktopImage();
}

void MainController::setRemoteComputerVersion(int os) {
    setRemoteOS(os);
    if (remoteDesktop_.isNull()) {
        const QString name = defaultDesktopImageName(remoteOSVersion_);
        if (!name.isEmpty()) setRemoteDesktopImage(namedImage(name));
    }
    setRemoteComputerName(remoteComputerName_);
}

void MainController::setRemoteComputerName(const QString& name) {
    remoteComputerName_ = name;
    mainWindow_->setRemoteComputer(name, static_cast<uint8_t>(remoteOSVersion_), &deps_.strings);
}

const zem::ZEMVolumeInfo* MainController::volumeInfoForVolume(const QString& volume) const {
    return macsorvel::volumeInfoForVolume(devices_, volume, windowsStylePathFlag_);
}

const zem::ZEMVolumeInfo* MainController::volumeInfoForPath(const QString& path) const {
    return macsorvel::volumeInfoForPath(devices_, path, windowsStylePathFlag_);
}

qint64 MainController::freeSpaceOfVolume(const QString& path) const {
    return macsorvel::freeSpaceOfVolume(devices_, driveInfo_, path, windowsStylePathFlag_);
}

// The alert names the failing part of the daemon's text; the browser goes back to the folder
// it came from.
void MainController::listingDidFail(const QString& errorText) {
    plat::logf("dirItems:(null) error:%s", errorText.toUtf8().constData());
    deps_.alert(QString(), listingErrorMessage(errorText, [this](const QString& k) { return localized(k.toStdString()); }));
    mainWindow_->navigation().undo();
}

// The folder is shown as far as the peer could list it; the alert says what is missing, and
// the browser stays in the folder.
void MainController::listingIsIncomplete(const QString& errorText) {
    plat::logf("dirItems: incomplete listing: %s", errorText.toUtf8().constData());
    deps_.alert(QString(), listingErrorMessage(errorText, [this](const QString& k) { return localized(k.toStdString()); }));
}

// An empty root of a Windows peer's optical drive has no disc in it.
void MainController::listingDidArrive() {
    const QString path = mainWindow_->path();
    if (!mainWindow_->directoryContents().empty() || !windowsStylePathFlag_ ||
        !zem::isWindowsStyleRootPath(path.toStdString()))
        return;
    const zem::ZEMVolumeInfo* volume = volumeInfoForPath(path);
    if (volume && volume->type() == 20) deps_.alert(QString(), localized("The device is not ready!"));
}

}  // namespace macsorvel
