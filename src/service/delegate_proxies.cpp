/*
 * Turns each callback into one D-Bus method call on the client's object, and each failed call into
 * a log line and a neutral answer. A callback method goes through a macro, through paced() or
 * straight to guarded(); all of them end in guarded(), which makes no call to a departed client
 * and catches what a call throws. The macros take the interface name from kIface, which is
 * redefined halfway down, so a method's place in the source decides which interface it calls.
 * Apart from the gone flag, only the percentage reports keep state between calls, in the Pace
 * record they share with their reply handler.
 */
#include "service/delegate_proxies.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "platform/core/log.hpp"
#include "service/bus_call.hpp"
#include "service/bus_records.hpp"
#include "service/service_names.hpp"

namespace zem::service {

void DelegateTarget::logFailure(const char* member, const std::string& what) {
    plat::logf("object service: %s to %s%s failed: %s", member, busName_.c_str(), path_.c_str(), what.c_str());
}

// Both template overloads are defined here rather than in the header, so they can be used only
// from this source file. The fallback is also what the caller gets when the client answered with
// an error, so a caller cannot tell a failure from a real answer of the same value.
template <class T, class F>
T DelegateTarget::guarded(const char* member, T fallback, F&& call) {
    // Tested once, before the call: a client that is marked gone while a call is under way does
    // not interrupt that call.
    if (gone_) return fallback;
    try {
        // sdbus::Error derives from std::exception, so its handler has to come first; otherwise
        // the D-Bus error name would be missing from the log.
        return call();
    } catch (const sdbus::Error& e) {
        logFailure(member, e.getName() + ": " + e.getMessage());
    } catch (const std::exception& e) {
        logFailure(member, e.what());
    }
    return fallback;
}

// Wraps a call without a result as one that answers a dummy int, so that the gone test and the
// error handling exist once. The explicit <int> and the third argument select the other overload.
template <class F>
void DelegateTarget::guarded(const char* member, F&& call) {
    guarded<int>(member, 0, [&] {
        call();
        return 0;
    });
}

// ---------------------------------------------------------------------------------------

// One proxy object per target; every call goes through bus_call.hpp.
class CallTarget {
public:
    // The connection is only borrowed by the proxy and must outlive it. finishRegistration()
    // completes the proxy's setup and comes before any call is made on it.
    CallTarget(sdbus::IConnection& c, const std::string& name, const std::string& path)
        : proxy_(sdbus::createProxy(c, name, path)) {
        proxy_->finishRegistration();
    }
    sdbus::IProxy& operator*() { return *proxy_; }

private:
    std::unique_ptr<sdbus::IProxy> proxy_;
};

// The header only declares this class, which keeps the sdbus-c++ proxy types out of it.
// BusSorvelHandleDelegate has a separate Proxy of its own for the same reason.
class BusDirHandleDelegate::Proxy final : public CallTarget {
public:
    using CallTarget::CallTarget;
};

// The parameters have already been moved into the base when the proxy is built, so this->busName()
// and this->path() read the base's strings; the bare names would mean the moved-from parameters.
BusDirHandleDelegate::BusDirHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path)
    : DelegateTarget(std::move(busName), std::move(path)),
      proxy_(std::make_unique<Proxy>(connection, this->busName(), this->path())) {}
// Has to be defined where Proxy is a complete type, because the unique_ptr deletes it here.
BusDirHandleDelegate::~BusDirHandleDelegate() = default;

// A synchronous member with its bound, a oneway member, and a member with one answer.
#define ZEM_SYNC(member, timeout, ...) \
    guarded(#member, [&] { callAndWait<>(**proxy_, kIface, #member, timeout __VA_OPT__(, ) __VA_ARGS__); })
// The arguments are evaluated inside the lambda, so a toWire() conversion is skipped for a
// departed client and an exception from it is logged like a failed call. No reply is awaited: a
// failure inside the client's handler goes unnoticed here.
#define ZEM_ONEWAY(member, ...) \
    guarded(#member, [&] { callNoReply(**proxy_, kIface, #member __VA_OPT__(, ) __VA_ARGS__); })
// `type` is both the D-Bus type of the reply and the type of the fallback. callAndWait returns a
// tuple of the reply's values, so this fits members with exactly one; those with two call
// guarded() themselves.
#define ZEM_ASK(type, member, timeout, fallback, ...)                                                     \
    guarded(#member, type(fallback), [&] {                                                                \
        return std::get<0>(callAndWait<type>(**proxy_, kIface, #member, timeout __VA_OPT__(, ) __VA_ARGS__)); \
    })

namespace {
constexpr const char* kDirIface = kDirHandleDelegateInterface;
constexpr const char* kSorvelIface = kSorvelHandleDelegateInterface;
}  // namespace
// The macros expand kIface where they are used, not where they are defined, so this holds for
// every method down to the #undef.
#define kIface kDirIface

// Sends one report asynchronously, or counts it as left out while an earlier one is unanswered.
// For example, with no reply coming, a report at 0 ms is sent, one at 300 ms is dropped (300 <
// 1000), and one at 1000 ms is sent because the bound is no longer undercut.
template <class... A>
void BusDirHandleDelegate::paced(const char* member, const A&... args) {
    if (gone()) return;
    {
        // The slot is tested and taken under one lock, so two threads cannot both send. The lock
        // is released before the bus is used, as the reply handler needs the same mutex.
        std::lock_guard lock(pace_->mutex);
        const auto now = std::chrono::steady_clock::now();
        if (pace_->unanswered && now - pace_->sentAt < kPacedReportBound) {
            ++pace_->leftOut;
            return;
        }
        pace_->unanswered = true;
        pace_->sentAt = now;
    }
    // Built by hand instead of with callAndWait, since the calling thread must not wait for the
    // reply. The bound of 1000 ms is passed as 1000000, because sdbus-c++ takes this timeout in
    // microseconds.
    const bool sent = guarded(member, false, [&] {
        sdbus::MethodCall call = (**proxy_).createMethodCall(kIface, member);
        ((call << args), ...);
        // The answer (or the bus's error at the bound) lets the next report go.
        (**proxy_).callMethod(
            call,
            [pace = pace_](sdbus::MethodReply&, const sdbus::Error*) {
                std::lock_guard lock(pace->mutex);
                pace->unanswered = false;
            },
            static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(kPacedReportBound).count()));
        return true;
    });
    // False means the client had gone or the send threw. No reply will then come to clear the
    // flag, and without this reset the following reports would be dropped until the bound had
    // passed.
    if (!sent) {
        std::lock_guard lock(pace_->mutex);
        pace_->unanswered = false;
    }
}

// These notices hold the calling thread until the client has served them or kDefaultTimeout runs
// out; the oneway ones below return once the message is sent.
void BusDirHandleDelegate::fileManagerDeviceDidAdd() { ZEM_SYNC(FileManagerDeviceDidAdd, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerDeviceDidRemove() { ZEM_SYNC(FileManagerDeviceDidRemove, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerRemoteAppDidActive() { ZEM_SYNC(FileManagerRemoteAppDidActive, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerRemoteAppDidOffline() { ZEM_SYNC(FileManagerRemoteAppDidOffline, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerRemoteDevPlugin() { ZEM_SYNC(FileManagerRemoteDevPlugin, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerRemoteDevUnplug() { ZEM_SYNC(FileManagerRemoteDevUnplug, kDefaultTimeout); }
void BusDirHandleDelegate::fileManagerDidLoginToRemote() { ZEM_ONEWAY(FileManagerDidLoginToRemote); }
void BusDirHandleDelegate::fileManagerRemoteDidLoginWithName(const std::string& name) {
    ZEM_ONEWAY(FileManagerRemoteDidLoginWithName, name);
}
void BusDirHandleDelegate::fileManagerRemoteDidLogoutWithName(const std::string& name) {
    ZEM_ONEWAY(FileManagerRemoteDidLogoutWithName, name);
}
void BusDirHandleDelegate::fileManagerEcho(const std::string& text) { ZEM_ONEWAY(FileManagerEcho, text); }
// D-Bus has no null value, so a missing message travels as an empty string. The longer
// kUserTimeout applies here, and the caller is held for as long as the client takes.
void BusDirHandleDelegate::fileManagerRemoteDidQueryDirectory(const std::vector<ZEMRemoteFileWrapper>& items,
                                                              int64_t freeSpace,
                                                              const std::optional<std::string>& message) {
    ZEM_SYNC(FileManagerRemoteDidQueryDirectorySizeWithError, kUserTimeout, toWire(items), freeSpace, nilToEmpty(message));
}
void BusDirHandleDelegate::fileManagerDidRenamePath(const std::string& oldPath) {
    ZEM_ONEWAY(FileManagerDidRenamePath, oldPath);
}
void BusDirHandleDelegate::fileManagerRemoveRemoteItem(const std::string& filename) {
    ZEM_ONEWAY(FileManagerRemoveRemoteItem, filename);
}
void BusDirHandleDelegate::fileManagerFinishRemoveRemoteItems(const std::optional<FoldedError>& error) {
    ZEM_ONEWAY(FileManagerFinishRemoveRemoteItemsWithError, toWire(error));
}
void BusDirHandleDelegate::fileManagerRemoteDidUpdateDrivesInfo(const std::vector<ZEMVolumeInfo>& volumes) {
    // Converted before guarded() is entered, unlike the other arguments. An empty list is still
    // sent, so the client learns that there are no volumes.
    std::vector<WireVolume> wire;
    for (const auto& v : volumes) wire.push_back(toWire(v));
    ZEM_ONEWAY(FileManagerRemoteDidUpdateDrivesInfo, wire);
}
void BusDirHandleDelegate::fileManagerDidUpdateDomainFolders() { ZEM_ONEWAY(FileManagerDidUpdateDomainFolders); }

void BusDirHandleDelegate::fileManagerMultipleUploaWillStart() { ZEM_ONEWAY(FileManagerMultipleUploaWillStart); }
std::optional<std::vector<uint32_t>> BusDirHandleDelegate::confirmUploadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    // A failed or timed-out question is a cancel.
    std::optional<std::vector<uint32_t>> answer;
    // Two values come back: whether the question was answered, and the list. An answer of true
    // with an empty list gives an empty vector, which is not a cancel; only nullopt is. `answer`
    // therefore stays unset on false, on an error and on a timeout.
    guarded("FileManagerConfirmUploadExistFilesSession", [&] {
        auto [answered, skip] = callAndWait<bool, std::vector<uint32_t>>(**proxy_, kIface, "FileManagerConfirmUploadExistFilesSession",
                                                                           kUserTimeout, toWire(existing), session);
        if (answered) answer = std::move(skip);
    });
    return answer;
}
void BusDirHandleDelegate::multipleUploadWillStart(size_t files, uint32_t session) {
    // The count is a 32-bit value on the bus. Clamping keeps a huge count at 4294967295, where a
    // plain cast would turn 4294967297 into 1.
    ZEM_ONEWAY(FileManagerMultipleUploadWillStartSession, static_cast<uint32_t>(std::min<size_t>(files, UINT32_MAX)), session);
}
void BusDirHandleDelegate::uploadWillStart(const std::string& source, uint32_t fileID) {
    ZEM_ONEWAY(FileManagerUploadWillStartSession, source, fileID);
}
void BusDirHandleDelegate::uploadFilePercentage(const std::string& source, double fraction, uint32_t session) {
    // Losing a percentage is harmless because the next one replaces it, so this is paced. One Pace
    // serves uploads and downloads together: an unanswered upload report also holds back a
    // download report.
    paced("FileManagerUploadFilePercentageSession", source, fraction, session);
}
void BusDirHandleDelegate::uploadFileDidFinish(const std::string& source, uint32_t session) {
    ZEM_ONEWAY(FileManagerUploadFileDidFinishSession, source, session);
}
void BusDirHandleDelegate::multipleUploadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    ZEM_ONEWAY(FileManagerMultipleUploadDidFinishSessionWithError, session, toWire(error));
}
void BusDirHandleDelegate::fileManagerMultipleUploadDidFinish() { ZEM_ONEWAY(FileManagerMultipleUploadDidFinish); }
void BusDirHandleDelegate::fileManagerStartDownload() { ZEM_ONEWAY(FileManagerStartDownload); }
void BusDirHandleDelegate::startDownloadSession(uint32_t session) { ZEM_ONEWAY(FileManagerStartDownloadSession, session); }
std::optional<std::vector<MultipleFileData>> BusDirHandleDelegate::confirmDownloadExistFiles(
    const std::vector<MultipleFileData>& existing, uint32_t session) {
    std::optional<std::vector<MultipleFileData>> answer;
    // Works like confirmUploadExistFiles, but the list that comes back holds whole file entries,
    // which are converted from their wire form. An empty list with a true answer is again distinct
    // from a cancel.
    guarded("FileManagerConfirmDownloadExistFilesSession", [&] {
        auto [answered, fetch] = callAndWait<bool, std::vector<WireFileEntry>>(
            **proxy_, kIface, "FileManagerConfirmDownloadExistFilesSession", kUserTimeout, toWire(existing), session);
        if (answered) answer = fileEntriesFromWire(fetch);
    });
    return answer;
}
void BusDirHandleDelegate::didPreparedDownload(uint32_t session) { ZEM_ONEWAY(FileManagerDidPreparedDownload, session); }
void BusDirHandleDelegate::multipleDownloadWillStart(size_t files, uint32_t session) {
    ZEM_ONEWAY(FileManagerMultipleDownloadWillStartSession, static_cast<uint32_t>(std::min<size_t>(files, UINT32_MAX)),
             session);
}
void BusDirHandleDelegate::downloadWillStartSession(uint32_t fileID) {
    ZEM_ONEWAY(FileManagerDownloadWillStartSession, fileID);
}
void BusDirHandleDelegate::downloadFilePercentage(const std::string& local, double fraction, uint32_t fileID) {
    paced("FileManagerDownloadFilePercentageSession", local, fraction, fileID);
}
void BusDirHandleDelegate::downloadFileDidFinish(const std::string& local, uint32_t fileID) {
    ZEM_ONEWAY(FileManagerDownloadFileDidFinishSession, local, fileID);
}
void BusDirHandleDelegate::multipleDownloadDidFinishSession(uint32_t session, const std::optional<FoldedError>& error) {
    ZEM_ONEWAY(FileManagerMultipleDownloadDidFinishSessionWithError, session, toWire(error));
}
void BusDirHandleDelegate::fileManagerFinishDownload(const std::vector<FoldedError>& errors) {
    ZEM_ONEWAY(FileManagerFinishDownloadWithErrors, toWire(errors));
}

void BusDirHandleDelegate::fileManagerDidUpdateRemoteMiscInfo(const plat::plist::Dict& info) {
    ZEM_SYNC(FileManagerDidUpdateRemoteMiscInfo, kDefaultTimeout, toWire(info));
}
void BusDirHandleDelegate::fileManagerDidUpdateRemoteWallpaper(const std::string& path) {
    ZEM_SYNC(FileManagerDidUpdateRemoteWallpaper, kDefaultTimeout, path);
}
void BusDirHandleDelegate::fileManagerRemoteReplyBlockBridgeStatus(uint8_t flag) {
    // Waits with kUserTimeout, so the calling thread can be held for a long time; the same goes
    // for handleDownloadError.
    ZEM_SYNC(FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus, kUserTimeout, flag);
}
void BusDirHandleDelegate::handleDownloadError(const std::optional<FoldedError>& error) {
    ZEM_SYNC(HandleDownloadError, kUserTimeout, toWire(error));
}

// ---------------------------------------------------------------------------------------

class BusSorvelHandleDelegate::Proxy final : public CallTarget {
public:
    using CallTarget::CallTarget;
};

// The base is initialised first here too, and the proxy is built from its strings.
BusSorvelHandleDelegate::BusSorvelHandleDelegate(sdbus::IConnection& connection, std::string busName, std::string path)
    : DelegateTarget(std::move(busName), std::move(path)),
      proxy_(std::make_unique<Proxy>(connection, this->busName(), this->path())) {}
BusSorvelHandleDelegate::~BusSorvelHandleDelegate() = default;

#undef kIface
// From here on the same macros address the other interface. A DirHandle method placed below this
// line would call its member on the wrong one.
#define kIface kSorvelIface

void BusSorvelHandleDelegate::setKMSwitch(bool on) { ZEM_SYNC(SetKMSwitch, kDefaultTimeout, on); }
void BusSorvelHandleDelegate::setPCPosition(int position) { ZEM_SYNC(SetPCPosition, kDefaultTimeout, position); }
void BusSorvelHandleDelegate::setHotkey(const std::string& hotkey) { ZEM_SYNC(SetHotkey, kDefaultTimeout, hotkey); }
void BusSorvelHandleDelegate::setClipboard(bool on) { ZEM_SYNC(SetClipboard, kDefaultTimeout, on); }
void BusSorvelHandleDelegate::setResident(bool on) { ZEM_SYNC(SetResident, kDefaultTimeout, on); }
void BusSorvelHandleDelegate::setUseHotkeySwitchOnly(bool on) { ZEM_SYNC(SetUseHotkeySwitchOnly, kDefaultTimeout, on); }
// The getters give false or 0 when the client is gone or the call fails, which looks the same as a
// client that really answered so.
bool BusSorvelHandleDelegate::getKMSwitch() { return ZEM_ASK(bool, GetKMSwitch, kDefaultTimeout, false); }
int BusSorvelHandleDelegate::getPCPosition() { return ZEM_ASK(int32_t, GetPCPosition, kDefaultTimeout, 0); }
std::optional<std::string> BusSorvelHandleDelegate::getHotkey() {
    // The fallback is an empty string, so a failed call and an empty hotkey both come out as nil.
    return emptyToNil(ZEM_ASK(std::string, GetHotkey, kDefaultTimeout, std::string()));
}
bool BusSorvelHandleDelegate::getClipboard() { return ZEM_ASK(bool, GetClipboard, kDefaultTimeout, false); }
bool BusSorvelHandleDelegate::getResident() { return ZEM_ASK(bool, GetResident, kDefaultTimeout, false); }
bool BusSorvelHandleDelegate::getUseHotkeySwitchOnly() { return ZEM_ASK(bool, GetUseHotkeySwitchOnly, kDefaultTimeout, false); }
uint16_t BusSorvelHandleDelegate::getKey(const std::string& hotkey) { return ZEM_ASK(uint16_t, GetKey, kDefaultTimeout, uint16_t{0}, hotkey); }
uint32_t BusSorvelHandleDelegate::getVKCode(const std::string& hotkey) { return ZEM_ASK(uint32_t, GetVKCode, kDefaultTimeout, uint32_t{0}, hotkey); }
uint64_t BusSorvelHandleDelegate::getModifier(const std::string& hotkey) {
    return ZEM_ASK(uint64_t, GetModifier, kDefaultTimeout, uint64_t{0}, hotkey);
}
std::string BusSorvelHandleDelegate::getKeyString(uint16_t key) { return ZEM_ASK(std::string, GetKeyString, kDefaultTimeout, std::string(), key); }
std::pair<std::string, bool> BusSorvelHandleDelegate::getModifierString(uint64_t modifier) {
    // The `{}` fallback is an empty string with false. The name is sent exactly as spelled, and
    // D-Bus member names are case-sensitive.
    return guarded<std::pair<std::string, bool>>("GetModifierStringAndcap", {}, [&] {
        auto [text, caps] = callAndWait<std::string, bool>(**proxy_, kIface, "GetModifierStringAndcap", kDefaultTimeout, modifier);
        return std::pair<std::string, bool>(std::move(text), caps);
    });
}
// The short kTapPathTimeout limits how long a slow client can hold up switching. onHotkeySwitch
// shares it and answers 0 when the time runs out.
void BusSorvelHandleDelegate::updateState(int state) { ZEM_SYNC(UpdateState, kTapPathTimeout, state); }
int BusSorvelHandleDelegate::onHotkeySwitch(uint8_t flag) { return ZEM_ASK(int32_t, OnHotkeySwitchSwitchDirection, kTapPathTimeout, 0, flag); }
void BusSorvelHandleDelegate::receiveSwitchToRemoteXML(int direction) { ZEM_SYNC(ReceiveSwitchToRemoteXML, kDefaultTimeout, direction); }
// May wait as long as kUserTimeout; a failed call reads as no download in progress.
bool BusSorvelHandleDelegate::isDownloadInProgress() { return ZEM_ASK(bool, IsDownloadInProgress, kUserTimeout, false); }
void BusSorvelHandleDelegate::requireKeyboardSetup() { ZEM_ONEWAY(RequireKeyboardSetup); }
void BusSorvelHandleDelegate::updateKMSetting(int option, int direction, bool hotkeyOnly) {
    ZEM_ONEWAY(UpdateKMSettingAndDirectionUseHotkeyOnly, option, direction, hotkeyOnly);
}

}  // namespace zem::service
