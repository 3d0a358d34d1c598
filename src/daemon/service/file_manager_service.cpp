/*
 * Puts the daemon's core, input bridge and file transfers on the bus as one object and keeps track
 * of the clients that call it. The Adaptor receives each request on the bus thread and either
 * answers there, queues it on a serial worker when no reply is due, or hands it to a request
 * worker that replies later. Callback objects named by a caller become proxies, made while the
 * caller's name is still readable and remembered weakly in targets_. When a client leaves the bus,
 * clientLeft stops its copies, marks its proxies gone and forgets them. The service's mutex_
 * guards targets_, the current settings delegate and the install flag; the set of file-manager
 * clients has a lock of its own.
 */
#include "daemon/service/file_manager_service.hpp"

#include <malloc.h>

#include <atomic>
#include <climits>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "daemon/core/zem_file_manager.hpp"
#include "daemon/service/request_workers.hpp"
#include "daemon/transfers/zem_transfer_manager.hpp"
#include "platform/core/log.hpp"
#include "service/ZEMFileManagerDO_adaptor.h"
#include "service/bus_records.hpp"
#include "service/service_names.hpp"

namespace zem::service {

namespace {

// The same error name serves for a failure inside a request's body and for transfers that are
// absent or did not start. The two names below it are standard bus errors, for bad arguments and
// for a full queue.
constexpr const char* kFailedError = kRequestFailedError;
constexpr const char* kInvalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
constexpr const char* kLimitsExceeded = "org.freedesktop.DBus.Error.LimitsExceeded";
constexpr const char* kTooManyListings = "too many listings wait for the other computer; ask again when one has ended";
// A promised-file drop names at most this many records.
constexpr int32_t kMaxPromisedRecords = 65535;

// The bus cannot carry an empty object path, so a caller with no callback object sends the agreed
// placeholder path instead; both forms count as none.
bool isNoObject(const sdbus::ObjectPath& path) { return path.empty() || path == kNoObjectPath; }

// A request carrying at least this much text leaves the memory it used to the system once it
// is done with (trimAfter).
constexpr size_t kLargeRequestBytes = size_t(1) << 20;

// The longest path this system takes (its limit counts the terminating NUL).
constexpr size_t kMaxPathBytes = PATH_MAX - 1;

// The length of a path or name over the limit, or 0.
size_t overLimit(const std::string& text) { return text.size() > kMaxPathBytes ? text.size() : 0; }
// Gives the length of the first text over the limit, not the longest. With a PATH_MAX of 4096,
// texts of 10, 5000 and 6000 bytes give 5000; a text of 4095 bytes still passes and one of 4096
// does not.
size_t overLimit(const std::vector<std::string>& texts) {
    for (const auto& t : texts)
        if (size_t n = overLimit(t)) return n;
    return 0;
}
// Both text fields of an item are held to the limit. If both are over it, the longer one is
// reported.
size_t overLimit(const std::vector<WireItem>& items) {
    for (const auto& item : items)
        if (size_t n = std::max(overLimit(item.get<0>()), overLimit(item.get<1>()))) return n;
    return 0;
}
template <class... A>
size_t firstOverLimit(const A&... texts) {
    // The fold goes through the arguments from left to right and keeps the first nonzero length;
    // once n is set, the remaining arguments are not measured.
    size_t n = 0;
    ((n = n ? n : overLimit(texts)), ...);
    return n;
}

// Copies each item into an object of its own with shared ownership, in the same order, so the
// references stay good after the source vector is gone.
std::vector<RemoteItemRef> refsOf(const std::vector<ZEMRemoteFileWrapper>& items) {
    std::vector<RemoteItemRef> refs;
    refs.reserve(items.size());
    for (const auto& item : items) refs.push_back(std::make_shared<ZEMRemoteFileWrapper>(item));
    return refs;
}

}  // namespace

// The bus side of the service. Handlers run on the bus thread, so one that may take long must pass
// its work to oneway_ or requests_ or it holds up the requests behind it. The references to the
// core and the bridge are bound once, at construction, so both must exist by then and outlive this
// object.
class FileManagerService::Adaptor final : public sdbus::AdaptorInterfaces<com::linkdesk::ZEMFileManagerDO_adaptor> {
public:
    Adaptor(sdbus::IConnection& connection, FileManagerService& service)
        : AdaptorInterfaces(connection, kRootPath),
          svc_(service),
          core_(*service.parts_.core),
          bridge_(*service.parts_.bridge),
          requests_(service.parts_.maxRequests) {
        getObject()
            .registerSignal(kAliveSignal)
            .onInterface(kAliveInterface)
            .withParameters<std::string, WireDict>("object", "userInfo");
        // Comes last: from here on the object is on the bus with the interfaces declared so far,
        // and requests can arrive, so the signal above and the members must already be in place.
        registerAdaptor();
    }
    ~Adaptor() {
        // The object leaves the bus first, so no new request reaches workers that are being
        // stopped. The service's destructor has by then called stop already, so stop has to bear a
        // second call.
        unregisterAdaptor();
        stop();
    }
    void stop() {
        oneway_.stop();
        requests_.stop();
    }
    void announce(bool enableAccessibility) {
        WireDict info{{"enableAccessibility", sdbus::Variant(enableAccessibility)}};
        // No destination is set, so the signal goes to whoever listens on the bus, and a client
        // that starts before the daemon can wait for it.
        getObject().emitSignal(kAliveSignal).onInterface(kAliveInterface).withArguments(std::string(kDaemonBundleIdentifier), info);
    }

private:
    // ---- How requests run ----
    std::string sender() {
        // The current message exists only while its handler runs on the bus thread. Handlers
        // therefore read the sender before they queue anything; a worker that asked would get an
        // empty name, which the routes take for the daemon itself.
        const sdbus::Message* m = getObject().getCurrentlyProcessedMessage();
        return m ? std::string(m->getSender()) : std::string();
    }
    // A synchronous request: the body runs on a request worker, which replies.
    template <class... T, class F>
    void work(sdbus::Result<T...>&& result, F body) {
        // The result is shared between the worker's closure and this function: if no worker takes
        // the request, the closure is dropped and the reply is still here to carry the error.
        auto r = std::make_shared<sdbus::Result<T...>>(std::move(result));
        const bool started = requests_.start([r, body = std::move(body)]() mutable {
            try {
                // The reply's shape follows the number of result types. With none the body is run
                // for its effect, with one its value is the reply, and with more it must return a
                // tuple, whose parts become the reply's values in order.
                if constexpr (sizeof...(T) == 0) {
                    body();
                    r->returnResults();
                } else if constexpr (sizeof...(T) == 1) {
                    r->returnResults(body());
                } else {
                    std::apply([&](const auto&... v) { r->returnResults(v...); }, body());
                }
            } catch (const sdbus::Error& e) {
                // A bus error thrown by the body keeps its own name; any other standard exception
                // goes out under the general failure name with its text. This is why bodies may
                // throw to refuse a request, as transfers and download do.
                r->returnError(e);
            } catch (const std::exception& e) {
                r->returnError(sdbus::Error(kFailedError, e.what()));
            }
        });
        // Reached when the workers are at their cap or stopped. The caller gets an error at once
        // instead of waiting for its timeout.
        if (!started) r->returnError(sdbus::Error(kLimitsExceeded, "the daemon is busy or ending"));
    }
    // A oneway request: queued on the serial worker.
    template <class F>
    void queue(F body) {
        // A oneway caller expects no reply, so a dropped request can only be noted in the log.
        if (!oneway_.post(std::move(body))) plat::log("object service: oneway request after stop dropped");
    }
    // A path (or name) longer than this system's limit names nothing that can be here or be
    // asked of the other computer: refused before any work is queued, so no worker holds it.
    template <class... T, class... A>
    bool refusedOverlong(sdbus::Result<T...>& result, const char* member, const A&... texts) {
        // When this gives true the error reply has been sent, so the handler must return without
        // using the result again. It has to be called before the result is moved into work.
        const size_t n = firstOverLimit(texts...);
        if (!n) return false;
        plat::logf("object service: %s: a path of %zu bytes refused", member, n);
        result.returnError(sdbus::Error(kInvalidArgs, "a path of " + std::to_string(n) +
                                                          " bytes is longer than this system allows (" +
                                                          std::to_string(kMaxPathBytes) + " bytes)"));
        trimAfter(n);
        return true;
    }
    // glibc keeps the blocks of a large request for later ones of their size instead of giving
    // them back (its bound for mapping a block on its own grows to the largest one freed, and
    // blocks below it stay in its heaps): a few requests of megabytes kept the daemon tens of
    // megabytes bigger for good. Once a request of `bytes` is done with (its message is freed
    // on the bus thread as its handler returns), what it used goes back to the system. Copies
    // keep their reuse of large blocks: nothing here runs for them.
    void trimAfter(size_t bytes) {
        // A request below 1 MiB never touches the flag. For larger ones the exchange lets only the
        // first schedule a trim, so ten refused in a row take one worker, not ten.
        if (bytes < kLargeRequestBytes || trimPending_.exchange(true)) return;
        const bool started = requests_.start([this] {
            // The wait gives the handler time to return and the message time to be freed; a trim
            // before that would find the large blocks still in use.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Cleared before the trim rather than after it, so a large request that ends while the
            // trim runs can schedule another for its own memory.
            trimPending_ = false;
            ::malloc_trim(0);
        });
        // Without this, one refused start would leave the flag set and no trim would be scheduled
        // again.
        if (!started) trimPending_ = false;
    }
    // The same for a oneway request, whose text the serial worker holds until it has run.
    void queueTrimAfter(size_t bytes) {
        // Call this after queueing the request itself: the trim has to stand behind it in the
        // serial queue to run once its text has been released.
        if (bytes >= kLargeRequestBytes) queue([] { ::malloc_trim(0); });
    }
    // Never gives null: with no client registered, a plain callbacks object supplies the default
    // answers. The caller's share keeps the object alive through its call even if another client
    // registers meanwhile.
    std::shared_ptr<SorvelHandleCallbacks> sorvel() {
        auto d = svc_.sorvelHandleDelegate();
        return d ? std::shared_ptr<SorvelHandleCallbacks>(d) : std::make_shared<SorvelHandleCallbacks>();
    }
    ZEMTransferManager& transfers() {
        // Call this from inside a body given to work, where the exception becomes the request's
        // error reply; the transfer manager is an optional part of the service.
        if (!svc_.parts_.transfers) throw sdbus::Error(kFailedError, "transfers are not available");
        return *svc_.parts_.transfers;
    }
    // A download that did not start is an error of the request, so that its caller does not
    // wait for reports that never come.
    void download(std::vector<RemoteItemRef> items, const std::string& local,
                  std::shared_ptr<ZEMTransferDelegate> reportTo) {
        if (!transfers().downloadPaths(std::move(items), local, std::move(reportTo)))
            throw sdbus::Error(kFailedError, "the application is copying files: the download did not start");
    }
    void postHID(HIDTarget target, const std::vector<uint8_t>& report) {
        // The size must match exactly, since the bytes are passed on without further checks here.
        // There is no reply to carry an error, so a wrong report is logged and dropped.
        if (report.size() != kHIDReportSize) {
            plat::logf("object service: HID report of %zu bytes refused", report.size());
            return;
        }
        // The report is copied into the closure because the message it came in is gone by the time
        // the worker runs. Sharing one queue keeps key and mouse reports in the order they
        // arrived.
        queue([this, target, report] { bridge_.postHIDReport(target, report); });
    }

    // ---- The peer and the link (bus thread) ----
    uint8_t RemoteOSVersion() override { return core_.remoteOSVersion(); }
    bool RemoteIsWindows() override { return core_.remoteIsWindows(); }
    bool RemoteIsLinux() override { return core_.remoteIsLinux(); }
    bool IsVantrelDevice() override { return core_.IsVantrelDevice(); }
    // A bus string cannot be null, so a name that is not known goes out as an empty string; the
    // path getters below do the same.
    std::string RemoteLoginName() override { return nilToEmpty(core_.remoteLoginName()); }
    bool IsConnected() override { return core_.isConnected(); }
    bool RemoteDidLogin() override { return core_.remoteDidLogin(); }
    bool DidLoginToRemote() override { return core_.didLoginToRemote(); }
    bool IsRemoteDevOn() override { return core_.isRemoteDevOn(); }
    int32_t GetFunctionType() override { return core_.getFunctionType(); }
    int32_t GetSideType() override { return core_.getSideType(); }
    bool IsSwitchToRemote() override { return bridge_.isSwitchToRemote(); }
    void IncreaseSendAndRecvPkgCounter() override { core_.increaseSendAndRecvPkgCounter(); }
    bool IsDeviceIn() override { return core_.isDeviceIn(); }
    std::string RemoteDesktopPath() override { return nilToEmpty(core_.remoteDesktopPath()); }
    std::string RemoteDocumentPath() override { return nilToEmpty(core_.remoteDocumentPath()); }
    std::string RemoteMusicPath() override { return nilToEmpty(core_.remoteMusicPath()); }
    std::string RemotePicturePath() override { return nilToEmpty(core_.remotePicturePath()); }
    WireDict RemoteMiscInfo() override {
        // The source of this information is optional; without it the caller gets an empty
        // dictionary rather than an error.
        return svc_.parts_.miscInfo ? toWire(svc_.parts_.miscInfo->remoteMiscInfoFields()) : WireDict{};
    }
    std::string RemoteWallPaperPath() override {
        return svc_.parts_.miscInfo ? nilToEmpty(svc_.parts_.miscInfo->remoteWallPaperPath()) : std::string();
    }
    void SetCanSendLoginCommand(const bool& on) override { core_.setCanSendLoginCommand(on); }
    int32_t RemoteSwitchToLocalDirection() override { return bridge_.remoteSwitchToLocalDirection(); }
    bool IsTerminateDemon() override { return core_.isTerminateDemon(); }

    // ---- Stops (bus thread: they only raise flags) ----
    void StopUpload(const uint32_t&) override { svc_.stopCopiesAskedBy(sender(), true); }
    void StopDownload() override { svc_.stopCopiesAskedBy(sender(), false); }
    void StopRemoveItems() override { svc_.stopRemovalsAskedBy(sender()); }

    // ---- Oneway requests (serial worker) ----
    void LoginToRemoteWithName(const std::string& name) override {
        // An empty name on the bus stands for no name and is turned back into an absent value for
        // the core.
        queue([this, name] { core_.loginToRemoteWithName(emptyToNil(name)); });
        queueTrimAfter(name.size());
    }
    void EchoSender(const std::string& text, const sdbus::ObjectPath& target) override {
        if (isNoObject(target)) {
            queue([this, text] { core_.echo(text, nullptr); });
            queueTrimAfter(text.size());
            return;
        }
        // The proxy is made here because it needs the sender's name. The core receives a bare
        // pointer, so the closure's share is what keeps the proxy alive during the call; targets_
        // holds it only weakly.
        auto delegate = svc_.makeDirDelegate(sender(), target);
        queue([this, text, delegate] { core_.echo(text, delegate.get()); });
        queueTrimAfter(text.size());
    }
    void PostUPipeMessageToRemote(const std::string& message) override {
        queue([this, message] { bridge_.postUPipeMessageToRemote(message); });
        queueTrimAfter(message.size());
    }
    void PostMouseHIDEventToRemote(const std::vector<uint8_t>& r) override { postHID(HIDTarget::mouseToRemote, r); }
    void PostMouseHIDEventToLocal(const std::vector<uint8_t>& r) override { postHID(HIDTarget::mouseToLocal, r); }
    void PostKeyboardHIDEventToRemote(const std::vector<uint8_t>& r) override { postHID(HIDTarget::keyboardToRemote, r); }
    void PostMultimediaHIDEventToRemote(const std::vector<uint8_t>& r) override {
        postHID(HIDTarget::multimediaToRemote, r);
    }

    // ---- Synchronous requests (request workers) ----
    void BuildClipboardFileData(sdbus::Result<>&& result, std::vector<WireItem> items) override {
        if (refusedOverlong(result, "BuildClipboardFileData", items)) return;
        work(std::move(result), [this, items = std::move(items)] { bridge_.buildClipboardFileData(itemsFromWire(items)); });
    }
    void DetectPhy1Alive(sdbus::Result<int32_t>&& result) override {
        // The cast gives the value the reply's declared wire type.
        work(std::move(result), [this] { return int32_t(core_.detectPhy1Alive()); });
    }
    void ResendLastReceivedSwitchToRemoteCmd(sdbus::Result<>&& result, int32_t position) override {
        work(std::move(result), [this, position] { bridge_.resendLastReceivedSwitchToRemoteCmd(position); });
    }
    void SendKMSettingsAndDirection(sdbus::Result<>&& result, int32_t option, int32_t direction) override {
        work(std::move(result), [this, option, direction] { bridge_.sendKMSettings(option, direction); });
    }
    void SetHotkeySwitchBack(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { bridge_.setHotkeySwitchBack(); });
    }
    void ResetTempHotkeySwitchOnFlag(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { bridge_.resetTempHotkeySwitchOnFlag(); });
    }
    void SetHotkeyToSwitchOnly(sdbus::Result<>&& result, bool on) override {
        work(std::move(result), [this, on] { bridge_.setHotkeyToSwitchOnly(on); });
    }
    void GetGenderStatus(sdbus::Result<int32_t>&& result) override {
        work(std::move(result), [this] { return int32_t(core_.getGenderStatus()); });
    }
    void GetIOSGenderStatus(sdbus::Result<int32_t>&& result) override {
        work(std::move(result), [this] { return int32_t(core_.getIOSGenderStatus()); });
    }
    void GetDriveInfo(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { bridge_.getDriveInfo(); });
    }
    void MoveMouseForTempHotkeySwitch(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { bridge_.moveMouseForTempHotkeySwitch(); });
    }
    void CheckBridgeBlockStatus(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { bridge_.checkBridgeBlockStatus(); });
    }
    void RequireKeyboardSetup(sdbus::Result<>&& result) override {
        // The temporary that sorvel returns lives to the end of the full expression, so the
        // reference stays valid for the whole call but must not be kept after it.
        work(std::move(result), [this] { KeyMouseBridge::requireKeyboardSetup(*sorvel()); });
    }
    void SetDirHandleDelegate(sdbus::Result<>&& result, sdbus::ObjectPath target) override {
        if (isNoObject(target)) {
            // Naming no object is accepted and changes nothing: a delegate registered earlier
            // stays in place.
            result.returnResults();
            return;
        }
        // The proxy enters targets_ before the work is queued, so if the client leaves while the
        // request waits, clientLeft still finds it and marks it gone.
        auto delegate = svc_.makeDirDelegate(sender(), target);
        work(std::move(result), [this, delegate] { svc_.setDirDelegate(delegate); });
    }
    void LogoutFromRemoteWithName(sdbus::Result<>&& result, std::string name) override {
        work(std::move(result), [this, name] { core_.logoutFromRemoteWithName(emptyToNil(name)); });
    }
    void FetchRemoteDirectoryContentsAtPathDelegate(sdbus::Result<bool>&& result, std::string path,
                                                    sdbus::ObjectPath target) override {
        if (refusedOverlong(result, "FetchRemoteDirectoryContentsAtPathDelegate", path)) return;
        // As many listings wait at most as the core allows: one more is refused here, before
        // a proxy of its target is made, as a synchronous request past the workers' cap is.
        if (!core_.hasRoomForListing()) {
            result.returnError(sdbus::Error(kLimitsExceeded, kTooManyListings));
            return;
        }
        std::shared_ptr<BusDirHandleDelegate> delegate;
        // Without a target the pointer stays null and the listing is still asked for.
        if (!isNoObject(target)) delegate = svc_.makeDirDelegate(sender(), target);
        // Answered here: the core only starts its listing thread, so a request worker would
        // add a thread and a hand-over to every listing's round trip.
        try {
            // The room check above and this start are separate steps, so the core's own answer
            // decides: a listing that finds the room taken by now gets the same error as one
            // refused earlier.
            if (core_.fetchRemoteDirectoryContentsAtPath(path, delegate))
                result.returnResults(true);
            else
                result.returnError(sdbus::Error(kLimitsExceeded, kTooManyListings));
        } catch (const std::exception& e) {
            result.returnError(sdbus::Error(kFailedError, e.what()));
        }
    }
    void CreateRemoteDirectoryAtPath(sdbus::Result<WireError>&& result, std::string path) override {
        if (refusedOverlong(result, "CreateRemoteDirectoryAtPath", path)) return;
        // What the core reports about the operation travels as the value of a normal reply. A bus
        // error is sent only when the path is refused, no worker takes the request, or the body
        // throws.
        work(std::move(result), [this, path] { return toWire(core_.createRemoteDirectoryAtPath(path)); });
    }
    void RemoveRemoteFileAtPath(sdbus::Result<WireError>&& result, std::string path) override {
        if (refusedOverlong(result, "RemoveRemoteFileAtPath", path)) return;
        work(std::move(result), [this, path] { return toWire(core_.removeRemoteFileAtPath(path)); });
    }
    void RemoveRemoteDirectoryAtPath(sdbus::Result<WireError>&& result, std::string path) override {
        if (refusedOverlong(result, "RemoveRemoteDirectoryAtPath", path)) return;
        work(std::move(result), [this, path] { return toWire(core_.removeRemoteDirectoryAtPath(path)); });
    }
    void RenameRemotePathToName(sdbus::Result<WireError>&& result, std::string path, std::string name) override {
        if (refusedOverlong(result, "RenameRemotePathToName", path, name)) return;
        work(std::move(result), [this, path, name] { return toWire(core_.renameRemotePath(path, name)); });
    }
    void UploadFilesToRemotePath(sdbus::Result<>&& result, std::vector<std::string> paths, std::string remote) override {
        if (refusedOverlong(result, "UploadFilesToRemotePath", paths, remote)) return;
        // The route is opened on the bus thread, before the work waits for a worker, so it
        // reflects who was registered when the request came in. The closure holds it strongly in
        // the meantime, because the route list keeps only weak references.
        auto reportTo = svc_.routeCopyFor(sender());
        work(std::move(result), [this, paths, remote, reportTo] { transfers().uploadFiles(paths, remote, reportTo); });
    }
    void DownloadPathsToLocal(sdbus::Result<>&& result, std::vector<WireItem> items, std::string local) override {
        if (refusedOverlong(result, "DownloadPathsToLocal", items, local)) return;
        auto reportTo = svc_.routeCopyFor(sender());
        work(std::move(result), [this, items, local, reportTo] {
            // The wire items are unpacked on the worker, which keeps the cost of a large selection
            // off the bus thread. If the download does not start, the throw inside turns into the
            // error reply.
            download(refsOf(itemsFromWire(items)), local, reportTo);
        });
    }
    void RemoveRemotePaths(sdbus::Result<>&& result, std::vector<WireItem> items) override {
        if (refusedOverlong(result, "RemoveRemotePaths", items)) return;
        // The name is read once and used twice: to choose who hears of the removal and to record
        // its owner, which stopRemovalsAskedBy later compares with the caller of a stop.
        const std::string caller = sender();
        auto reports = svc_.removalReportsFor(caller);
        // Who asked for it, for its stop.
        const ZEMFileManager::RemovalOwner owner{caller, reports.forApplication};
        work(std::move(result), [this, items, reportTo = std::move(reports.to), owner] {
            core_.removeRemotePaths(itemsFromWire(items), reportTo, owner);
        });
    }
    void HandleDownloadPromisedFileItemCountLocalPath(sdbus::Result<>&& result, std::vector<uint8_t> records,
                                                      int32_t count, std::string local) override {
        if (refusedOverlong(result, "HandleDownloadPromisedFileItemCountLocalPath", local)) return;
        plat::logf("Enter handleDownloadPromisedFile, nCount: %d", count);
        // The count must describe exactly the bytes that crossed.
        if (count < 0 || count > kMaxPromisedRecords || records.size() != size_t(count) * kRemoteRecordSize) {
            // A negative count is tested first, because cast to size_t it would become a huge
            // number. Three records must come with exactly three times kRemoteRecordSize bytes;
            // 65536 records are refused even when the bytes match, while zero records with no
            // bytes pass.
            plat::logf("handleDownloadPromisedFile: %d records in %zu bytes refused", count, records.size());
            result.returnError(sdbus::Error(kInvalidArgs, "record count does not match the records"));
            return;
        }
        auto reportTo = svc_.routeCopyFor(sender());
        work(std::move(result), [this, records, local, reportTo] {
            download(refsOf(wrappersFromPromisedFileRecords(records, core_.remoteOSVersion())), local, reportTo);
        });
    }
    void HandleDownloadClipboardFileTo(sdbus::Result<>&& result, std::string path, std::string local) override {
        if (refusedOverlong(result, "HandleDownloadClipboardFileTo", path, local)) return;
        // No route is opened here and the sender is not read, so the transfer manager is not told
        // who asked for this copy.
        work(std::move(result), [this, path, local] { transfers().handleDownloadClipboardFile(path, local); });
    }
    void SetSorvelHandleDelegate(sdbus::Result<>&& result, sdbus::ObjectPath target) override {
        if (isNoObject(target)) {
            result.returnResults();
            return;
        }
        // Registering this object is also what makes its sender the application in the eyes of the
        // routes, since applicationName reads the name from it.
        auto delegate = svc_.makeSorvelDelegate(sender(), target);
        work(std::move(result), [this, delegate] { svc_.setSorvelDelegate(delegate); });
    }
    void NotifySettingDidChange(sdbus::Result<>&& result, int32_t code) override {
        work(std::move(result), [this, code] { bridge_.notifySettingDidChange(code); });
    }
    void NotifySettingDidChangeKmDelegate(sdbus::Result<>&& result, int32_t code, sdbus::ObjectPath target) override {
        // One target path serves for both kinds of callbacks, so two proxies are made for it; both
        // stay null when no object is named and the delegates in force are kept.
        std::shared_ptr<BusDirHandleDelegate> dir;
        std::shared_ptr<BusSorvelHandleDelegate> km;
        if (!isNoObject(target)) {
            dir = svc_.makeDirDelegate(sender(), target);
            km = svc_.makeSorvelDelegate(sender(), target);
        }
        work(std::move(result), [this, code, dir, km] {
            // Both delegates are in place before the bridge is notified, so callbacks looked up
            // during the notification go to the new objects.
            if (km) svc_.setSorvelDelegate(km);
            if (dir) svc_.setDirDelegate(dir);
            bridge_.notifySettingDidChangeFromApplication(code);
        });
    }
    void UpdateState(sdbus::Result<>&& result, int32_t state) override {
        // The bare pointer is good only until this call returns, when the temporary owner is
        // released.
        work(std::move(result), [this, state] { bridge_.updateDockState(state, sorvel().get()); });
    }
    void OnHotkeySwitch(sdbus::Result<int32_t>&& result, uint8_t flag) override {
        work(std::move(result), [this, flag] { return int32_t(KeyMouseBridge::onHotkeySwitch(*sorvel(), flag)); });
    }
    void ReceiveSwitchToRemoteXML(sdbus::Result<>&& result, int32_t direction) override {
        work(std::move(result), [this, direction] { bridge_.receiveSwitchToRemoteXML(direction, sorvel().get()); });
    }
    void GetKMSwitch(sdbus::Result<bool>&& result) override {
        // The registered object stands for one in the client's process, so the question is asked
        // on a worker and not on the bus thread. With no client the default answer is returned.
        work(std::move(result), [this] { return sorvel()->getKMSwitch(); });
    }
    void GetPCPosition(sdbus::Result<int32_t>&& result) override {
        work(std::move(result), [this] { return int32_t(sorvel()->getPCPosition()); });
    }
    void GetHotkey(sdbus::Result<std::string>&& result) override {
        work(std::move(result), [this] { return nilToEmpty(sorvel()->getHotkey()); });
    }
    void GetClipboard(sdbus::Result<bool>&& result) override {
        work(std::move(result), [this] { return sorvel()->getClipboard(); });
    }
    void GetResident(sdbus::Result<bool>&& result) override {
        work(std::move(result), [this] { return sorvel()->getResident(); });
    }
    void GetUseHotkeySwitchOnly(sdbus::Result<bool>&& result) override {
        work(std::move(result), [this] { return sorvel()->getUseHotkeySwitchOnly(); });
    }
    void GetKey(sdbus::Result<uint16_t>&& result, std::string hotkey) override {
        work(std::move(result), [this, hotkey] { return sorvel()->getKey(hotkey); });
    }
    void GetModifier(sdbus::Result<uint64_t>&& result) override {
        work(std::move(result), [this] {
            // One object is held for both questions. Calling sorvel twice could mix the hotkey of
            // one client with the modifier of another if a registration fell in between.
            auto s = sorvel();
            return s->getModifier(nilToEmpty(s->getHotkey()));
        });
    }
    void GetKeyString(sdbus::Result<std::string>&& result, uint16_t key) override {
        work(std::move(result), [this, key] { return sorvel()->getKeyString(key); });
    }
    void GetModifierStringAndcap(sdbus::Result<std::string, bool>&& result, uint64_t modifier) override {
        work(std::move(result), [this, modifier] {
            // The pair is rebuilt as a tuple of exactly the declared reply types, which work then
            // unpacks into two values.
            auto [text, caps] = sorvel()->getModifierString(modifier);
            return std::tuple<std::string, bool>(text, caps);
        });
    }
    void GetKeyCode(sdbus::Result<uint32_t>&& result) override {
        work(std::move(result), [this] {
            // Held for both calls so that the hotkey and its code come from the same client.
            auto s = sorvel();
            return s->getVKCode(nilToEmpty(s->getHotkey()));
        });
    }
    void TerminateDemon(sdbus::Result<>&& result) override {
        work(std::move(result), [this] { core_.terminateDemon(); });
    }
    void SendSwitchToRemoteCmdAndXAndYAndWAndH(sdbus::Result<>&& result, int32_t direction, int32_t x, int32_t y,
                                               int32_t w, int32_t h) override {
        // The numbers are captured by value, as the handler's arguments are gone when the worker
        // runs.
        work(std::move(result), [=, this] { bridge_.sendSwitchToRemoteCmd(direction, x, y, w, h); });
    }

    FileManagerService& svc_;
    ZEMFileManager& core_;
    KeyMouseBridge& bridge_;
    // Runs requests without a reply one after another. Anything slow queued here delays the input
    // reports behind it.
    SerialWorker oneway_;
    // Runs requests that get a reply, up to the cap given in the service's parts; the delayed
    // memory trim takes one of these places too.
    RequestWorkers requests_;
    // True from the moment a trim is scheduled until its wait is over. Atomic because the bus
    // thread sets it and a worker clears it.
    std::atomic<bool> trimPending_{false};
};

// ---------------------------------------------------------------------------------------

FileManagerService::FileManagerService(sdbus::IConnection& connection, FileManagerServiceParts parts)
    : connection_(connection),
      parts_(std::move(parts)),
      routes_([this](const std::string& name) { return liveClient(name); }, [this] { return applicationName(); }),
      unroutedCopies_(routes_.unrouted()) {
    // Must come before the Adaptor is made, which binds a reference to the bridge. The core has no
    // such fallback and has to be supplied.
    if (!parts_.bridge) parts_.bridge = std::make_shared<KeyMouseBridge>(*parts_.core);
    // Copies started without a route of their own report through this shared one, which looks the
    // application up at each callback.
    if (parts_.transfers) parts_.transfers->setDelegate(unroutedCopies_);
    try {
        // A separate connection with its own loop hears of departures even while a handler
        // occupies the service connection. If it cannot be opened, the pointer stays null and the
        // signal is taken on the service connection instead.
        if (parts_.watchConnection) watchConnection_ = parts_.watchConnection();
    } catch (const sdbus::Error& e) {
        plat::logf("object service: clients leaving are watched on the service connection: %s", e.getMessage().c_str());
    }
    busWatch_ = sdbus::createProxy(watchConnection_ ? *watchConnection_ : connection_, "org.freedesktop.DBus",
                                   "/org/freedesktop/DBus");
    busWatch_->uponSignal("NameOwnerChanged")
        .onInterface("org.freedesktop.DBus")
        .call([this](const std::string& name, const std::string& /*oldOwner*/, const std::string& newOwner) {
            // An empty new owner means the name has left the bus. Only unique names count, such as
            // ":1.42", since senders are recorded under those; a well-known name being released
            // does not mean that its process is gone.
            if (newOwner.empty() && !name.empty() && name[0] == ':') clientLeft(name);
        });
    // The watch is active before the adaptor accepts requests, so a client that registers and
    // leaves at once is still noticed.
    busWatch_->finishRegistration();
    adaptor_ = std::make_unique<Adaptor>(connection_, *this);
    if (watchConnection_)
        watchThread_ = std::thread([this] {
            try {
                // Blocks until the destructor calls leaveEventLoop. The exception is caught here
                // because one that escaped a thread would end the whole process.
                watchConnection_->enterEventLoop();
            } catch (const std::exception& e) {
                // The bus is gone; the daemon hears of it on its service connection.
                plat::logf("object service: the watch on clients ended: %s", e.what());
            }
        });
}

FileManagerService::~FileManagerService() {
    // The order below matters: workers stop first, then the watch thread ends, and only after the
    // join are the objects its callback uses taken down.
    stop();
    if (watchThread_.joinable()) {
        try {
            watchConnection_->leaveEventLoop();
        } catch (const std::exception& e) {
            plat::logf("object service: %s", e.what());
        }
        watchThread_.join();
    }
    // The proxy refers to the connection it was made on, so it has to go before that connection
    // does.
    busWatch_.reset();
    watchConnection_.reset();
    adaptor_.reset();
}

void FileManagerService::stop() {
    // The object stays on the bus after this: later requests that need a worker get an error,
    // oneway ones are logged and dropped, and the plain getters still answer. The bus registration
    // ends with the adaptor.
    if (adaptor_) adaptor_->stop();
}

void FileManagerService::announceAlive(bool enableAccessibility) { adaptor_->announce(enableAccessibility); }

std::shared_ptr<DirHandleCallbacks> FileManagerService::dirHandleDelegate() const {
    // An empty set is given as null, so callers can tell that nobody listens. The answer holds for
    // this moment only, as a client may register or leave right after.
    if (dirClients_->empty()) return nullptr;
    return dirClients_;
}

std::shared_ptr<BusDirHandleDelegate> FileManagerService::dirHandleDelegateOf(const std::string& uniqueName) const {
    return dirClients_->of(uniqueName);
}

void FileManagerService::setDirDelegate(std::shared_ptr<BusDirHandleDelegate> delegate) {
    // The client joins the set before the core is given the set, so whatever the core reports on
    // installation already reaches it. A client that only replaces its object gives false and is
    // not greeted again below.
    const bool newClient = dirClients_->add(delegate);
    bool install = false;
    {
        // Test and set under one lock, so of two clients registering at once only one installs the
        // set. The core is called after the lock is released, since it may call back. The flag is
        // never cleared: if all clients leave, the set stays installed and the next one takes the
        // later branch.
        std::lock_guard lock(mutex_);
        install = !dirClientsInstalled_;
        dirClientsInstalled_ = true;
    }
    if (install) {
        // The core's first delegate: it tells the set of the far end when it is plugged in.
        parts_.core->setDirHandleDelegate(dirClients_);
    } else if (newClient && parts_.core->isRemoteDevOn()) {
        // A client that comes later learns it as the first one did.
        plat::log("setDirHandleDelegate: fileManagerRemoteDevPlugin()");
        // Told to this object alone; going through the set would repeat the event to clients that
        // already know.
        delegate->fileManagerRemoteDevPlugin();
    }
}

std::shared_ptr<ZEMTransferDelegate> FileManagerService::liveClient(const std::string& busName) const {
    auto client = dirClients_->of(busName);
    // clientLeft marks an object gone shortly before it drops it from the set, so for a moment a
    // departed client can still be found; this test hides it from the routes.
    if (!client || client->gone()) return nullptr;
    return client;
}

std::string FileManagerService::applicationName() const {
    std::lock_guard lock(mutex_);
    // The application is whichever client last registered a settings delegate, as long as that
    // object is not marked gone. This takes mutex_, so nothing that leads here may be called with
    // it held.
    return sorvelDelegate_ && !sorvelDelegate_->gone() ? sorvelDelegate_->busName() : std::string();
}

std::shared_ptr<CopyRoute> FileManagerService::routeCopyFor(const std::string& caller) { return routes_.open(caller); }

void FileManagerService::stopCopiesAskedBy(const std::string& caller, bool upload) {
    if (!parts_.transfers) return;
    // The reach is worked out for this caller before the manager is entered, and the manager
    // applies it to each copy in the given direction.
    parts_.transfers->stopCopies(upload, routes_.stopReach(caller));
}

FileManagerService::RemovalReports FileManagerService::removalReportsFor(const std::string& caller) {
    auto [to, client] = routes_.answerer(caller);
    std::shared_ptr<ZEMDirHandleDelegate> reportTo;
    // The client can leave between the two lookups, in which case the pointer stays null and the
    // removal goes unreported.
    if (to != CopyRoute::To::nobody) reportTo = dirClients_->of(client);
    plat::logf("object service: a removal asked for by %s answers to %s", caller.empty() ? "the daemon" : caller.c_str(),
               reportTo ? client.c_str() : "nobody");
    // The core always gets an object: a plain delegate with default callbacks stands in when
    // nobody is to be told. The second value keeps the routing decision even then, because the
    // right to stop the removal depends on it.
    return {reportTo ? reportTo : std::make_shared<ZEMDirHandleDelegate>(), to == CopyRoute::To::application};
}

void FileManagerService::stopRemovalsAskedBy(const std::string& caller) {
    const auto reach = routes_.stopReachOf(caller);
    // The lambda refers to the local reach, so the core may use it only during this call. A
    // removal that answers to nobody was recorded with toApplication false and is therefore judged
    // like one that answers to its starter.
    parts_.core->stopRemoveItems([&](const ZEMFileManager::RemovalOwner& owner) {
        return reach(owner.caller, owner.toApplication ? CopyRoute::To::application : CopyRoute::To::starter);
    });
}

std::shared_ptr<BusSorvelHandleDelegate> FileManagerService::sorvelHandleDelegate() const {
    // The pointer is copied under the lock and used outside it. It may be marked gone already,
    // which callers that care have to test.
    std::lock_guard lock(mutex_);
    return sorvelDelegate_;
}

void FileManagerService::setSorvelDelegate(std::shared_ptr<BusSorvelHandleDelegate> delegate) {
    std::lock_guard lock(mutex_);
    // The latest registration wins, from whichever client it comes; a null pointer would leave the
    // daemon with no application.
    sorvelDelegate_ = std::move(delegate);
}

std::shared_ptr<BusDirHandleDelegate> FileManagerService::makeDirDelegate(const std::string& sender,
                                                                          const std::string& path) {
    // The list covers proxies made for a single request, such as an echo or a listing, as well as
    // registered ones, so that clientLeft can reach them all.
    auto d = std::make_shared<BusDirHandleDelegate>(connection_, sender, path);
    std::lock_guard lock(mutex_);
    // Each listing may add a proxy, so entries whose object has died are swept here before another
    // is added; otherwise the list would grow with every request.
    std::erase_if(targets_, [](const std::weak_ptr<DelegateTarget>& t) { return t.expired(); });
    targets_.push_back(d);
    return d;
}

std::shared_ptr<BusSorvelHandleDelegate> FileManagerService::makeSorvelDelegate(const std::string& sender,
                                                                                const std::string& path) {
    auto d = std::make_shared<BusSorvelHandleDelegate>(connection_, sender, path);
    std::lock_guard lock(mutex_);
    // Added to the same list as the file-manager proxies; dead entries are removed the next time
    // makeDirDelegate runs.
    targets_.push_back(d);
    return d;
}

void FileManagerService::clientLeft(const std::string& uniqueName) {
    // The copies it started stop: nobody is left to tell of them or to answer their questions,
    // and a copy ends the same way whichever way it goes. A copy it was told of on behalf of
    // a caller without a delegate goes on for that caller, its questions cancelling.
    if (dirClients_->of(uniqueName) && parts_.transfers) {
        plat::logf("object service: %s left the bus: its copies stop", uniqueName.c_str());
        // Runs before mutex_ is taken: asking the routes for the application leads back to
        // applicationName, which locks that same mutex and would never return.
        for (const auto& route : routes_.ownedBy(uniqueName)) parts_.transfers->stopCopiesOf(route);
    }
    std::lock_guard lock(mutex_);
    size_t dropped = 0;
    for (auto& weak : targets_)
        if (auto t = weak.lock(); t && t->busName() == uniqueName && !t->gone()) {
            t->markGone();
            ++dropped;
        }
    if (dropped) plat::logf("object service: %s left the bus, %zu delegate(s) dropped", uniqueName.c_str(), dropped);
    // The set's own lock is taken here while mutex_ is held. Keep to that order: code that holds
    // the set's lock must not ask for mutex_. setDirDelegate takes the two one after the other,
    // never nested.
    dirClients_->remove(uniqueName);
    // Relies on the loop above having marked the object. A settings delegate of another client is
    // not gone and stays; once reset, applicationName gives an empty name until someone registers
    // again.
    if (sorvelDelegate_ && sorvelDelegate_->gone()) sorvelDelegate_.reset();
}

// An empty optional means the name was obtained. A refusal, for example because another process
// owns the name, comes back as the error's name and message joined by a colon, leaving it to the
// caller to go on or end.
std::optional<std::string> requestBusName(sdbus::IConnection& connection, const std::string& name) {
    try {
        connection.requestName(name);
        return std::nullopt;
    } catch (const sdbus::Error& e) {
        return e.getName() + ": " + e.getMessage();
    }
}

}  // namespace zem::service
