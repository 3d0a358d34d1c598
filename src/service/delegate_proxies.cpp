#include "service/delegate_proxies.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/core/log.hpp"
#include "service/SorvelHandleDelegate_proxy.h"
#include "service/ZEMDirHandleDelegate_proxy.h"
#include "service/bus_records.hpp"

namespace zem::service {

void DelegateTarget::logFailure(const char* member, const std::string& what) {
    plat::logf("object service: %s to %s%s failed: %s", member, busName_.c_str(), path_.c_str(), what.c_str());
}

template <class T, class F>
T DelegateTarget::guarded(const char* member, T fallback, F&& call) {
    if (gone_) return fallback;
    try {
        return call();
    } catch (const sdbus::Error& e) {
        logFailure(member, e.getName() + ": " + e.getMessage());
    } catch (const std::exception& e) {
        logFailure(member, e.what());
    }
    return fallback;
}

template <class F>
void DelegateTarget::guarded(const char* member, F&& call) {
    guarded<int>(member, 0, [&] {
        call();
        return 0;
    });
}

// ---------------------------------------------------------------------------------------

class BusDirHandleDelegate::Proxy final : public sdbus::ProxyInterfaces<com::linkdesk::ZEMDirHandleDelegate_proxy> {
public:
    Proxy(sdbus::IConnection& c, const std::string& name, const std::string& path) : ProxyInterfaces(c, name, path) {
        registerProxy();
    }
    ~Proxy() { unregisterProxy(); }
};

BusDirHandleDelegate::BusDirHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path)
    : DelegateTarget(std::move(busName), std::move(path)),
      proxy_(std::make_unique<Proxy>(connection, this->busName(), this->path())) {}
BusDirHandleDelegate::~BusDirHandleDelegate() = default;

#define ZEM_CALL(member, ...) guarded(#member, [&] { proxy_->member(__VA_ARGS__); })

void BusDirHandleDelegate::fileManagerDeviceDidAdd() { ZEM_CALL(FileManagerDeviceDidAdd); }
void BusDirHandleDelegate::fileManagerDeviceDidRemove() { ZEM_CALL(FileManagerDeviceDidRemove); }
void BusDirHandleDelegate::fileManagerRemoteAppDidActive() { ZEM_CALL(FileManagerRemoteAppDidActive); }
void BusDirHandleDelegate::fileManagerRemoteAppDidOffline() { ZEM_CALL(FileManagerRemoteAppDidOffline); }
void BusDirHandleDelegate::fileManagerRemoteDevPlugin() { ZEM_CALL(FileManagerRemoteDevPlugin); }
void BusDirHandleDelegate::fileManagerRemoteDevUnplug() { ZEM_CALL(FileManagerRemoteDevUnplug); }
void BusDirHandleDelegate::fileManagerDidLoginToRemote() { ZEM_CALL(FileManagerDidLoginToRemote); }
void BusDirHandleDelegate::fileManagerRemoteDidLoginWithName(const std::string& name) {
    ZEM_CALL(FileManagerRemoteDidLoginWithName, name);
}
void BusDirHandleDelegate::fileManagerRemoteDidLogoutWithName(const std::string& name) {
    ZEM_CALL(FileManagerRemoteDidLogoutWithName, name);
}
void BusDirHandleDelegate::fileManagerEcho(const std::string& text) { ZEM_CALL(FileManagerEcho, text); }
void BusDirHandleDelegate::fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items,
                                                              int64_t freeSpace,
                                                              const std::optional<std::string>& message) {
    ZEM_CALL(FileManagerRemoteDidQueryDirectorySizeWithError, toWire(items), freeSpace, nilToEmpty(message));
}
void BusDirHandleDelegate::fileManagerDidRenamePath(const std::string& oldPath) {
    ZEM_CALL(FileManagerDidRenamePath, oldPath);
}
void BusDirHandleDelegate::fileManagerRemoveRemoteItem(const std::string& filename) {
    ZEM_CALL(FileManagerRemoveRemoteItem, filename);
}
void BusDirHandleDelegate::fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) {
    ZEM_CALL(FileManagerFinishRemoveRemoteItemsWithError, toWire(error));
}
void BusDirHandleDelegate::fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) {
    std::vector<WireVolume> wire;
    for (const auto& v : volumes) wire.push_back(toWire(v));
    ZEM_CALL(FileManagerRemoteDidUpdateDrivesInfo, wire);
}
void BusDirHandleDelegate::fileManagerDidUpdateDomainFolders() { ZEM_CALL(FileManagerDidUpdateDomainFolders); }

void BusDirHandleDelegate::fileManagerMultipleUploaWillStart() { ZEM_CALL(FileManagerMultipleUploaWillStart); }
std::optional<std::vector<uint32_t>> BusDirHandleDelegate::confirmUploadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    // A failed or timed-out question is a cancel.
    std::optional<std::vector<uint32_t>> answer;
    guarded("FileManagerConfirmUploadExistFilesSession", [&] {
        auto [answered, skip] = proxy_->FileManagerConfirmUploadExistFilesSession(toWire(existing), session);
        if (answered) answer = std::move(skip);
    });
    return answer;
}
void BusDirHandleDelegate::multipleUploadWillStart(size_t files, uint32_t session) {
    ZEM_CALL(FileManagerMultipleUploadWillStartSession, static_cast<uint32_t>(std::min<size_t>(files, UINT32_MAX)), session);
}
void BusDirHandleDelegate::uploadWillStart(const std::string& source, uint32_t fileID) {
    ZEM_CALL(FileManagerUploadWillStartSession, source, fileID);
}
void BusDirHandleDelegate::uploadFilePercentage(const std::string& source, double fraction, uint32_t session) {
    ZEM_CALL(FileManagerUploadFilePercentageSession, source, fraction, session);
}
void BusDirHandleDelegate::uploadFileDidFinish(const std::string& source, uint32_t session) {
    ZEM_CALL(FileManagerUploadFileDidFinishSession, source, session);
}
void BusDirHandleDelegate::multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    ZEM_CALL(FileManagerMultipleUploadDidFinishSessionWithError, session, toWire(error));
}
void BusDirHandleDelegate::fileManagerMultipleUploadDidFinish() { ZEM_CALL(FileManagerMultipleUploadDidFinish); }
void BusDirHandleDelegate::fileManagerStartDownload() { ZEM_CALL(FileManagerStartDownload); }
void BusDirHandleDelegate::startDownloadSession(uint32_t session) { ZEM_CALL(FileManagerStartDownloadSession, session); }
std::optional<std::vector<MultipleFileData>> BusDirHandleDelegate::confirmDownloadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    std::optional<std::vector<MultipleFileData>> answer;
    guarded("FileManagerConfirmDownloadExistFilesSession", [&] {
        auto [answered, fetch] = proxy_->FileManagerConfirmDownloadExistFilesSession(toWire(existing), session);
        if (answered) answer = fileEntriesFromWire(fetch);
    });
    return answer;
}
void BusDirHandleDelegate::didPreparedDownload(uint32_t session) { ZEM_CALL(FileManagerDidPreparedDownload, session); }
void BusDirHandleDelegate::multipleDownloadWillStart(size_t files, uint32_t session) {
    ZEM_CALL(FileManagerMultipleDownloadWillStartSession, static_cast<uint32_t>(std::min<size_t>(files, UINT32_MAX)),
             session);
}
void BusDirHandleDelegate::downloadWillStartSession(uint32_t fileID) {
    ZEM_CALL(FileManagerDownloadWillStartSession, fileID);
}
void BusDirHandleDelegate::downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) {
    ZEM_CALL(FileManagerDownloadFilePercentageSession, local, fraction, fileID);
}
void BusDirHandleDelegate::downloadFileDidFinish(const std::string& local, uint32_t fileID) {
    ZEM_CALL(FileManagerDownloadFileDidFinishSession, local, fileID);
}
void BusDirHandleDelegate::multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    ZEM_CALL(FileManagerMultipleDownloadDidFinishSessionWithError, session, toWire(error));
}
void BusDirHandleDelegate::fileManagerFinishDownload(const std::vector<FoldedError>& errors) {
    ZEM_CALL(FileManagerFinishDownloadWithErrors, toWire(errors));
}

void BusDirHandleDelegate::fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) {
    ZEM_CALL(FileManagerDidUpdateRemoteMiscInfo, toWire(info));
}
void BusDirHandleDelegate::fileManagerDidUpdateRemoteWallpaper(const std::string& path) {
    ZEM_CALL(FileManagerDidUpdateRemoteWallpaper, path);
}
void BusDirHandleDelegate::fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) {
    ZEM_CALL(FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus, flag);
}
void BusDirHandleDelegate::handleDownloadError(const std::optional<FoldedError>& error) {
    ZEM_CALL(HandleDownloadError, toWire(error));
}

// ---------------------------------------------------------------------------------------

class BusSorvelHandleDelegate::Proxy final
    : public sdbus::ProxyInterfaces<com::linkdesk::SorvelHandleDelegate_proxy> {
public:
    Proxy(sdbus::IConnection& c, const std::string& name, const std::string& path) : ProxyInterfaces(c, name, path) {
        registerProxy();
    }
    ~Proxy() { unregisterProxy(); }
};

BusSorvelHandleDelegate::BusSorvelHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path)
    : DelegateTarget(std::move(busName), std::move(path)),
      proxy_(std::make_unique<Proxy>(connection, this->busName(), this->path())) {}
BusSorvelHandleDelegate::~BusSorvelHandleDelegate() = default;

#define ZEM_ASK(member, fallback, ...) guarded(#member, fallback, [&] { return proxy_->member(__VA_ARGS__); })

void BusSorvelHandleDelegate::setKMSwitch(bool on) { ZEM_CALL(SetKMSwitch, on); }
void BusSorvelHandleDelegate::setPCPosition(int position) { ZEM_CALL(SetPCPosition, position); }
void BusSorvelHandleDelegate::setHotkey(const std::string& hotkey) { ZEM_CALL(SetHotkey, hotkey); }
void BusSorvelHandleDelegate::setClipboard(bool on) { ZEM_CALL(SetClipboard, on); }
void BusSorvelHandleDelegate::setResident(bool on) { ZEM_CALL(SetResident, on); }
void BusSorvelHandleDelegate::setUseHotkeySwitchOnly(bool on) { ZEM_CALL(SetUseHotkeySwitchOnly, on); }
bool BusSorvelHandleDelegate::getKMSwitch() { return ZEM_ASK(GetKMSwitch, false); }
int BusSorvelHandleDelegate::getPCPosition() { return ZEM_ASK(GetPCPosition, 0); }
std::optional<std::string> BusSorvelHandleDelegate::getHotkey() {
    return emptyToNil(ZEM_ASK(GetHotkey, std::string()));
}
bool BusSorvelHandleDelegate::getClipboard() { return ZEM_ASK(GetClipboard, false); }
bool BusSorvelHandleDelegate::getResident() { return ZEM_ASK(GetResident, false); }
bool BusSorvelHandleDelegate::getUseHotkeySwitchOnly() { return ZEM_ASK(GetUseHotkeySwitchOnly, false); }
uint16_t BusSorvelHandleDelegate::getKey(const std::string& hotkey) { return ZEM_ASK(GetKey, uint16_t{0}, hotkey); }
uint32_t BusSorvelHandleDelegate::getVKCode(const std::string& hotkey) { return ZEM_ASK(GetVKCode, uint32_t{0}, hotkey); }
uint64_t BusSorvelHandleDelegate::getModifier(const std::string& hotkey) {
    return ZEM_ASK(GetModifier, uint64_t{0}, hotkey);
}
std::string BusSorvelHandleDelegate::getKeyString(uint16_t key) { return ZEM_ASK(GetKeyString, std::string(), key); }
std::pair<std::string, bool> BusSorvelHandleDelegate::getModifierString(uint64_t modifier) {
    return guarded<std::pair<std::string, bool>>("GetModifierStringAndcap", {}, [&] {
        auto [text, caps] = proxy_->GetModifierStringAndcap(modifier);
        return std::pair<std::string, bool>(std::move(text), caps);
    });
}
void BusSorvelHandleDelegate::updateState(int state) { ZEM_CALL(UpdateState, state); }
int BusSorvelHandleDelegate::onHotkeySwitch(uint8_t flag) { return ZEM_ASK(OnHotkeySwitchSwitchDirection, 0, flag); }
void BusSorvelHandleDelegate::receiveSwitchToRemoteXML(int direction) { ZEM_CALL(ReceiveSwitchToRemoteXML, direction); }
bool BusSorvelHandleDelegate::isDownloadInProgress() { return ZEM_ASK(IsDownloadInProgress, false); }
void BusSorvelHandleDelegate::requireKeyboardSetup() { ZEM_CALL(RequireKeyboardSetup); }
void BusSorvelHandleDelegate::updateKMSetting(int option, int direction, bool hotkeyOnly) {
    ZEM_CALL(UpdateKMSettingAndDirectionUseHotkeyOnly, option, direction, hotkeyOnly);
}

}  // namespace zem::service
