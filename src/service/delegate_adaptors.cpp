/*
 * Receives D-Bus calls on exported objects and turns them into plain C++ callbacks. For the two
 * delegate interfaces, an Adaptor derived from a generated sdbus-c++ class overrides its virtual
 * methods, converts wire structs to domain types, calls the shared callback object and, where the
 * method returns something, sends the result back as the reply. ListingTarget instead registers a
 * single method by hand and passes it to a handler. Objects go live at the end of construction and
 * are unregistered at the start of destruction, so no call is dispatched to a half-built or
 * half-destroyed receiver.
 */
#include "service/delegate_adaptors.hpp"

#include <sdbus-c++/sdbus-c++.h>

#include "service/SorvelHandleDelegate_adaptor.h"
#include "service/ZEMDirHandleDelegate_adaptor.h"
#include "service/bus_records.hpp"
#include "service/service_names.hpp"

namespace zem::service {

namespace {
// Counts travel as a fixed 32-bit type because size_t differs between platforms; this widens them
// once they have arrived.
size_t count(uint32_t n) { return static_cast<size_t>(n); }
}  // namespace

// Bridges the directory interface to DirHandleCallbacks. Handlers run synchronously on the
// connection's event loop and the reply goes out when they return, so a slow callback delays other
// messages on that connection.
class DirHandleDelegateObject::Adaptor final : public sdbus::AdaptorInterfaces<com::linkdesk::ZEMDirHandleDelegate_adaptor> {
public:
    Adaptor(sdbus::IConnection& c, const std::string& path, std::shared_ptr<DirHandleCallbacks> cb)
        : AdaptorInterfaces(c, path), cb_(std::move(cb)) {
        // Must come last, in the most derived constructor: once registered, calls can arrive, and
        // by then cb_ is set and the overrides below are in place.
        registerAdaptor();
    }
    // The destructor body runs before cb_ is destroyed, so the object leaves the bus while its
    // handlers can still use the callbacks.
    ~Adaptor() { unregisterAdaptor(); }

private:
    using Items = std::vector<WireItem>;
    using Entries = std::vector<WireFileEntry>;
    void FileManagerRemoteDidQueryDirectorySizeWithError(const Items& items, const int64_t& freeSpace,
                                                         const std::string& message) override {
        // A D-Bus string cannot be null, so the message always arrives as a string and is
        // converted before the callback sees it.
        cb_->fileManagerRemoteDidQueryDirectory(itemsFromWire(items), freeSpace, emptyToNil(message));
    }
    void FileManagerDidLoginToRemote() override { cb_->fileManagerDidLoginToRemote(); }
    void FileManagerDidUpdateDomainFolders() override { cb_->fileManagerDidUpdateDomainFolders(); }
    void FileManagerDidUpdateRemoteMiscInfo(const WireDict& info) override {
        cb_->fileManagerDidUpdateRemoteMiscInfo(dictFromWire(info));
    }
    void FileManagerDidUpdateRemoteWallpaper(const std::string& path) override {
        cb_->fileManagerDidUpdateRemoteWallpaper(path);
    }
    void FileManagerRemoteDidLoginWithName(const std::string& name) override { cb_->fileManagerRemoteDidLoginWithName(name); }
    void FileManagerRemoteDidLogoutWithName(const std::string& name) override {
        cb_->fileManagerRemoteDidLogoutWithName(name);
    }
    void FileManagerRemoteDidUpdateDrivesInfo(const std::vector<WireVolume>& volumes) override {
        std::vector<ZEMVolumeInfo> out;
        // Keeps the first kMaxRecords volumes in their received order and silently drops the rest,
        // which bounds the work one message can cause. With kMaxRecords + 5 volumes, the last five
        // never reach the callback.
        for (size_t i = 0; i < volumes.size() && i < kMaxRecords; ++i) out.push_back(volumeFromWire(volumes[i]));
        cb_->fileManagerRemoteDidUpdateDrivesInfo(out);
    }
    // The name must match the generated virtual letter for letter; override turns any mismatch
    // into a compile error.
    void FileManagerMultipleUploaWillStart() override { cb_->fileManagerMultipleUploaWillStart(); }
    std::tuple<bool, std::vector<uint32_t>> FileManagerConfirmUploadExistFilesSession(const Entries& entries,
                                                                                      const uint32_t& session) override {
        auto answer = cb_->confirmUploadExistFiles(fileEntriesFromWire(entries), session);
        // D-Bus has no optional type, so the flag carries it: no answer is sent as {false, []},
        // while an answer with an empty list is {true, []}. Callers must test the flag, not the
        // list length.
        return {answer.has_value(), answer.value_or(std::vector<uint32_t>{})};
    }
    void FileManagerMultipleUploadWillStartSession(const uint32_t& files, const uint32_t& session) override {
        cb_->multipleUploadWillStart(count(files), session);
    }
    // The number here is a file id, whereas the upload progress and finish calls below pass a
    // session id. Both are uint32_t, so the compiler will not catch a mix-up.
    void FileManagerUploadWillStartSession(const std::string& path, const uint32_t& file) override {
        cb_->uploadWillStart(path, file);
    }
    void FileManagerUploadFilePercentageSession(const std::string& path, const double& fraction,
                                                const uint32_t& session) override {
        cb_->uploadFilePercentage(path, fraction, session);
    }
    void FileManagerUploadFileDidFinishSession(const std::string& path, const uint32_t& session) override {
        cb_->uploadFileDidFinish(path, session);
    }
    void FileManagerMultipleUploadDidFinishSessionWithError(const uint32_t& session, const WireError& error) override {
        cb_->multipleUploadDidFinishSession(session, errorFromWire(error));
    }
    void FileManagerMultipleUploadDidFinish() override { cb_->fileManagerMultipleUploadDidFinish(); }
    void FileManagerStartDownload() override { cb_->fileManagerStartDownload(); }
    void FileManagerStartDownloadSession(const uint32_t& session) override { cb_->startDownloadSession(session); }
    void FileManagerDidPreparedDownload(const uint32_t& session) override { cb_->didPreparedDownload(session); }
    std::tuple<bool, Entries> FileManagerConfirmDownloadExistFilesSession(const Entries& entries,
                                                                          const uint32_t& session) override {
        auto answer = cb_->confirmDownloadExistFiles(fileEntriesFromWire(entries), session);
        // Same flag convention as the upload confirmation, but the payload is a list of file
        // entries instead of integers. The answer is dereferenced only when present.
        return {answer.has_value(), answer ? toWire(*answer) : Entries{}};
    }
    void FileManagerMultipleDownloadWillStartSession(const uint32_t& files, const uint32_t& session) override {
        cb_->multipleDownloadWillStart(count(files), session);
    }
    void FileManagerDownloadWillStartSession(const uint32_t& file) override { cb_->downloadWillStartSession(file); }
    // Unlike upload progress, download progress and completion are keyed by file id, not by
    // session.
    void FileManagerDownloadFilePercentageSession(const std::string& path, const double& fraction,
                                                  const uint32_t& file) override {
        cb_->downloadFilePercentage(path, fraction, file);
    }
    void FileManagerDownloadFileDidFinishSession(const std::string& path, const uint32_t& file) override {
        cb_->downloadFileDidFinish(path, file);
    }
    void FileManagerMultipleDownloadDidFinishSessionWithError(const uint32_t& session, const WireError& error) override {
        cb_->multipleDownloadDidFinishSession(session, errorFromWire(error));
    }
    // Replies normally but raises no callback; fileManagerFinishDownload is reached only through
    // the variant that carries an error list.
    void FileManagerFinishDownload() override {}
    void FileManagerFinishDownloadWithErrors(const std::vector<WireError>& errors) override {
        cb_->fileManagerFinishDownload(errorsFromWire(errors));
    }
    void FileManagerFinishRemoveRemoteItemsWithError(const WireError& error) override {
        cb_->fileManagerFinishRemoveRemoteItems(errorFromWire(error));
    }
    void FileManagerRemoveRemoteItem(const std::string& filename) override { cb_->fileManagerRemoveRemoteItem(filename); }
    void FileManagerDeviceDidAdd() override { cb_->fileManagerDeviceDidAdd(); }
    void FileManagerDeviceDidRemove() override { cb_->fileManagerDeviceDidRemove(); }
    void FileManagerRemoteAppDidActive() override { cb_->fileManagerRemoteAppDidActive(); }
    void FileManagerRemoteAppDidOffline() override { cb_->fileManagerRemoteAppDidOffline(); }
    void FileManagerRemoteDevPlugin() override { cb_->fileManagerRemoteDevPlugin(); }
    void FileManagerRemoteDevUnplug() override { cb_->fileManagerRemoteDevUnplug(); }
    void FileManagerRemoteReplyBlockBridgeStatusBlockBridgeStatus(const uint8_t& flag) override {
        cb_->fileManagerRemoteReplyBlockBridgeStatus(flag);
    }
    void FileManagerDidRenamePath(const std::string& oldPath) override { cb_->fileManagerDidRenamePath(oldPath); }
    void FileManagerEcho(const std::string& text) override { cb_->fileManagerEcho(text); }
    void HandleDownloadError(const WireError& error) override { cb_->handleDownloadError(errorFromWire(error)); }

    // Shared ownership keeps the callbacks alive for as long as the object is registered. It must
    // not be null, since handlers dereference it unchecked.
    std::shared_ptr<DirHandleCallbacks> cb_;
};

// path has been moved from by the time the adaptor is built, so path_ is passed instead. This
// relies on path_ being declared before adaptor_, because members initialise in declaration order.
DirHandleDelegateObject::DirHandleDelegateObject(sdbus::IConnection& connection, std::string path,
                                                 std::shared_ptr<DirHandleCallbacks> callbacks)
    : path_(std::move(path)), adaptor_(std::make_unique<Adaptor>(connection, path_, std::move(callbacks))) {}
// Defaulted here because destroying the adaptor needs the complete Adaptor type, which is defined
// in this file.
DirHandleDelegateObject::~DirHandleDelegateObject() = default;

// Bridges the settings and hotkey interface to SorvelHandleCallbacks, with the same registration
// order and synchronous replies as the directory adaptor. It caches nothing: each getter asks the
// callbacks at call time.
class SorvelHandleDelegateObject::Adaptor final
    : public sdbus::AdaptorInterfaces<com::linkdesk::SorvelHandleDelegate_adaptor> {
public:
    Adaptor(sdbus::IConnection& c, const std::string& path, std::shared_ptr<SorvelHandleCallbacks> cb)
        : AdaptorInterfaces(c, path), cb_(std::move(cb)) {
        registerAdaptor();
    }
    ~Adaptor() { unregisterAdaptor(); }

private:
    void SetKMSwitch(const bool& on) override { cb_->setKMSwitch(on); }
    // The integer is forwarded as received, with no range check at this layer.
    void SetPCPosition(const int32_t& position) override { cb_->setPCPosition(position); }
    void SetHotkey(const std::string& hotkey) override { cb_->setHotkey(hotkey); }
    void SetClipboard(const bool& on) override { cb_->setClipboard(on); }
    void SetResident(const bool& on) override { cb_->setResident(on); }
    void SetUseHotkeySwitchOnly(const bool& on) override { cb_->setUseHotkeySwitchOnly(on); }
    bool GetKMSwitch() override { return cb_->getKMSwitch(); }
    int32_t GetPCPosition() override { return cb_->getPCPosition(); }
    // The reply must be a real string, so the callback's result is converted before it is sent.
    std::string GetHotkey() override { return nilToEmpty(cb_->getHotkey()); }
    bool GetClipboard() override { return cb_->getClipboard(); }
    bool GetResident() override { return cb_->getResident(); }
    bool GetUseHotkeySwitchOnly() override { return cb_->getUseHotkeySwitchOnly(); }
    uint16_t GetKey(const std::string& hotkey) override { return cb_->getKey(hotkey); }
    uint32_t GetVKCode(const std::string& hotkey) override { return cb_->getVKCode(hotkey); }
    uint64_t GetModifier(const std::string& hotkey) override { return cb_->getModifier(hotkey); }
    std::string GetKeyString(const uint16_t& key) override { return cb_->getKeyString(key); }
    // Tuple order is the order of the reply's output arguments, text first and then the flag, so
    // swapping them changes the wire signature.
    std::tuple<std::string, bool> GetModifierStringAndcap(const uint64_t& modifier) override {
        auto [text, caps] = cb_->getModifierString(modifier);
        return {text, caps};
    }
    void UpdateState(const int32_t& state) override { cb_->updateState(state); }
    int32_t OnHotkeySwitchSwitchDirection(const uint8_t& flag) override { return cb_->onHotkeySwitch(flag); }
    void ReceiveSwitchToRemoteXML(const int32_t& direction) override { cb_->receiveSwitchToRemoteXML(direction); }
    bool IsDownloadInProgress() override { return cb_->isDownloadInProgress(); }
    void RequireKeyboardSetup() override { cb_->requireKeyboardSetup(); }
    void UpdateKMSettingAndDirectionUseHotkeyOnly(const int32_t& option, const int32_t& direction,
                                                  const bool& hotkeyOnly) override {
        // option and direction are both int32_t, so swapping them would compile unnoticed.
        cb_->updateKMSetting(option, direction, hotkeyOnly);
    }

    std::shared_ptr<SorvelHandleCallbacks> cb_;
};

// As with the directory object, the adaptor reads path_ because path is already moved from, so
// path_ must be declared first.
SorvelHandleDelegateObject::SorvelHandleDelegateObject(sdbus::IConnection& connection, std::string path,
                                                       std::shared_ptr<SorvelHandleCallbacks> callbacks)
    : path_(std::move(path)), adaptor_(std::make_unique<Adaptor>(connection, path_, std::move(callbacks))) {}
SorvelHandleDelegateObject::~SorvelHandleDelegateObject() = default;

// Exports an object that answers only the directory listing call, under the same interface name as
// the full delegate, so a peer can address either in the same way. Other methods of that interface
// are not registered here and fail with a D-Bus error.
ListingTarget::ListingTarget(sdbus::IConnection& connection, std::string path, Handler handler) : path_(std::move(path)) {
    object_ = sdbus::createObject(connection, path_);
    // sdbus-c++ derives the D-Bus signature from the lambda's parameter types, so these must stay
    // identical to those of the matching override in the directory adaptor. The lambda owns the
    // moved handler.
    object_->registerMethod("FileManagerRemoteDidQueryDirectorySizeWithError")
        .onInterface(kDirHandleDelegateInterface)
        .withInputParamNames("items", "freeSpace", "message")
        .implementedAs([handler = std::move(handler)](const std::vector<WireItem>& items, const int64_t& freeSpace,
                                                      const std::string& message) {
            handler(itemsFromWire(items), freeSpace, emptyToNil(message));
        });
    // Nothing above is callable until this runs, so any further method has to be registered before
    // it.
    object_->finishRegistration();
}
// Takes the object off the bus before members are destroyed, so the handler is no longer reachable
// during teardown.
ListingTarget::~ListingTarget() { object_->unregister(); }

}  // namespace zem::service
