/*
 * Lets an application call the daemon's file manager over D-Bus and get plain values or a Result
 * back instead of exceptions. Each method runs a Proxy call inside guardedCall or guardedVoid,
 * which turn an sdbus error into an error of code -1; operations on the peer's files can also
 * return the peer's own error, put into words by errorText. Listings and callbacks travel the
 * other way: the client exports an object first, then passes its path to the daemon, which calls
 * back on it. That order matters, since the daemon may call as soon as it knows the path.
 */
#include "service/file_manager_client.hpp"

#include <condition_variable>
#include <mutex>

#include <sdbus-c++/sdbus-c++.h>

#include "model/error_registry.hpp"
#include "platform/w32/error_text.hpp"
#include "service/bus_call.hpp"
#include "service/bus_records.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/service_names.hpp"

namespace zem::service {

namespace {

// "<path>: <description>" of one entry's details, or its description alone.
std::optional<std::string> describeDetails(const plat::plist::Dict& details) {
    // The first key with a non-empty string wins, so kErrorDescriptionKey takes precedence over
    // kLocalizedDescriptionKey. Without either there is no text at all, even if a path is present.
    std::optional<std::string> text;
    for (const char* key : {kErrorDescriptionKey, kLocalizedDescriptionKey}) {
        auto it = details.find(key);
        if (it != details.end())
            if (auto s = it->second.asString(); s && !s->empty()) {
                text = *s;
                break;
            }
    }
    if (!text) return std::nullopt;
    auto path = details.find(kErrorFilePathKey);
    // The path is put in front only if the text does not already contain it: "denied" with path
    // "/x/a" becomes "/x/a: denied", while "/x/a is locked" stays as it is.
    if (path != details.end())
        if (auto p = path->second.asString(); p && !p->empty() && text->find(*p) == std::string::npos)
            return *p + ": " + *text;
    return text;
}

}  // namespace

// Tries the most specific source first: the error's own description, then those of its folded
// entries, then a text for the code, and last the domain with the number, such as "D error -1" for
// domain "D". The result is thus never empty.
std::string errorText(const FoldedError& error) {
    if (auto text = describeDetails(error.userInfo)) return *text;
    // Several entries folded into one: each file's details under its key.
    std::string all;
    // Entries that are not dictionaries, or have no description, are passed over. Two described
    // files give "/x/a: denied; /x/b: in use".
    for (const auto& [key, value] : error.userInfo)
        if (auto details = value.get<plat::plist::Dict>())
            if (auto text = describeDetails(*details)) all += (all.empty() ? "" : "; ") + *text;
    if (!all.empty()) return all;
    // Codes 1 to 255 are looked up in the server's table first and reach the Win32 texts only if
    // that has no entry. Larger codes go straight to Win32, and zero or negative ones to neither.
    if (error.code > 0 && error.code <= 0xFF)
        if (auto text = WLServerErrorHandler().stringForErrorCode(static_cast<unsigned>(error.code))) return *text;
    if (error.code > 0 && error.code <= INT32_MAX)
        if (auto text = plat::w32::errorText(static_cast<int>(error.code)); !text.empty()) return text;
    return error.domain + " error " + std::to_string(error.code);
}

namespace {
// The integer an error holds under `key`, its folded entries' added in.
size_t countUnder(const FoldedError& error, const char* key) {
    // A missing key, a value of another type and a negative number all count as 0, so the cast to
    // size_t cannot wrap.
    auto count = [key](const plat::plist::Dict& details) -> size_t {
        auto it = details.find(key);
        if (it == details.end()) return 0;
        const int64_t* n = it->second.get<int64_t>();
        return n && *n > 0 ? static_cast<size_t>(*n) : 0;
    };
    // Goes one level deep: 2 in the error itself and entries holding 1 and 3 give 6.
    size_t n = count(error.userInfo);
    // Several entries folded into one: the session's own details under their key.
    for (const auto& [entry, value] : error.userInfo)
        if (auto details = value.get<plat::plist::Dict>()) n += count(*details);
    return n;
}
}  // namespace

size_t unconfirmedFiles(const FoldedError& error) { return countUnder(error, kUnconfirmedFilesKey); }
size_t filesNotCopied(const FoldedError& error) { return countUnder(error, kFilesNotCopiedKey); }
size_t foldersNotReached(const FoldedError& error) { return countUnder(error, kFoldersNotReachedKey); }

plat::Result<PeerListing> listingFromCallback(std::vector<ZEMRemoteFileWrapper> items, int64_t freeSpace,
                                              std::optional<std::string> message) {
    // A message without items is a failure. With items it is kept beside them, as the listing is
    // still usable; no items and no message means an empty folder, which is a success.
    if (message && items.empty()) return plat::Error{-1, *message};
    return PeerListing{std::move(items), freeSpace, std::move(message)};
}

// Offers three kinds of call: ask() waits for one value, call() waits for completion only, and
// post() does not wait. ask() and call() throw sdbus::Error on failure, so they are used inside
// the guards below.
class BusFileManagerClient::Proxy final {
public:
    Proxy(sdbus::IConnection& c, const std::string& name) : proxy_(sdbus::createProxy(c, name, kRootPath)) {
        proxy_->finishRegistration();
    }
    // One answer of a synchronous member.
    template <class R, class... A>
    R ask(const char* member, std::chrono::microseconds timeout, const A&... args) {
        return std::get<0>(callAndWait<R>(*proxy_, kFileManagerInterface, member, timeout, args...));
    }
    template <class... A>
    void call(const char* member, std::chrono::microseconds timeout, const A&... args) {
        callAndWait<>(*proxy_, kFileManagerInterface, member, timeout, args...);
    }
    template <class... A>
    void post(const char* member, const A&... args) {
        callNoReply(*proxy_, kFileManagerInterface, member, args...);
    }

private:
    std::unique_ptr<sdbus::IProxy> proxy_;
};

namespace {

plat::Error busError(const sdbus::Error& e) { return plat::Error{-1, e.getName() + ": " + e.getMessage()}; }

// Runs a bus call; an sdbus error becomes the Result's error.
template <class F>
auto guardedCall(F&& f) -> plat::Result<decltype(f())> {
    try {
        return f();
    } catch (const sdbus::Error& e) {
        return busError(e);
    }
}
template <class F>
plat::Result<void> guardedVoid(F&& f) {
    try {
        f();
        return {};
    } catch (const sdbus::Error& e) {
        return busError(e);
    }
}

plat::Result<void> fromPeerError(const WireError& wire) {
    // An empty optional means the peer reported no error. Otherwise the peer's code is kept,
    // unlike the -1 of a bus failure.
    if (auto e = errorFromWire(wire)) return plat::Error{static_cast<int>(e->code), errorText(*e)};
    return {};
}

}  // namespace

// An empty name selects the daemon's usual bus name. The connection is borrowed and has to outlive
// this client.
BusFileManagerClient::BusFileManagerClient(sdbus::IConnection& connection, std::string busName)
    : connection_(connection), proxy_(std::make_unique<Proxy>(connection, busName.empty() ? kBusName : busName)) {}

BusFileManagerClient::~BusFileManagerClient() = default;

plat::Result<bool> BusFileManagerClient::isConnected() { return guardedCall([&] { return proxy_->ask<bool>("IsConnected", kDefaultTimeout); }); }
plat::Result<bool> BusFileManagerClient::didLoginToRemote() {
    return guardedCall([&] { return proxy_->ask<bool>("DidLoginToRemote", kDefaultTimeout); });
}
plat::Result<bool> BusFileManagerClient::remoteDidLogin() { return guardedCall([&] { return proxy_->ask<bool>("RemoteDidLogin", kDefaultTimeout); }); }
plat::Result<uint8_t> BusFileManagerClient::remoteOSVersion() {
    return guardedCall([&] { return proxy_->ask<uint8_t>("RemoteOSVersion", kDefaultTimeout); });
}
plat::Result<std::optional<std::string>> BusFileManagerClient::remoteLoginName() {
    // There are two levels of absence: the Result fails if the bus call did, while a successful
    // empty reply becomes nullopt.
    return guardedCall([&] { return emptyToNil(proxy_->ask<std::string>("RemoteLoginName", kDefaultTimeout)); });
}
plat::Result<void> BusFileManagerClient::loginToRemoteWithName(const std::optional<std::string>& name) {
    // Success means only that the request was sent, not that the login worked.
    return guardedVoid([&] { proxy_->post("LoginToRemoteWithName", nilToEmpty(name)); });
}

plat::Result<void> BusFileManagerClient::setDirHandleDelegate(std::shared_ptr<DirHandleCallbacks> delegate) {
    // The old object has to go first, because the new one is exported at the same path and the two
    // would collide. With a null delegate nothing is exported, and the daemon is sent
    // kNoObjectPath instead.
    delegateObject_.reset();
    delegate_ = std::move(delegate);
    if (delegate_) delegateObject_ = std::make_unique<DirHandleDelegateObject>(connection_, kMainControllerPath, delegate_);
    return guardedVoid([&] { proxy_->call("SetDirHandleDelegate", kDefaultTimeout,
                                                  sdbus::ObjectPath(delegate_ ? kMainControllerPath : kNoObjectPath)); });
}

// Makes an asynchronous listing look synchronous. It must not run on the connection's dispatch
// thread, which has to be free to deliver the answer it waits for.
plat::Result<PeerListing> BusFileManagerClient::listRemoteFolder(const std::string& path, std::chrono::milliseconds bound) {
    struct Wait {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<plat::Result<PeerListing>> result;
    };
    // Shared with the handler, so the handler never refers to this function's stack, even if the
    // answer comes late.
    auto wait = std::make_shared<Wait>();
    // Each listing gets a path of its own from the counter, so a late answer to an earlier listing
    // cannot be taken for this one. The target is withdrawn when the function returns.
    ListingTarget target(connection_, kListingPathPrefix + std::to_string(nextListing_++),
                         [wait](std::vector<ZEMRemoteFileWrapper> items, int64_t freeSpace,
                                std::optional<std::string> message) {
                             std::lock_guard lock(wait->mutex);
                             wait->result.emplace(listingFromCallback(std::move(items), freeSpace, std::move(message)));
                             wait->cv.notify_all();
                         });
    auto started = guardedCall([&] {
        return proxy_->ask<bool>("FetchRemoteDirectoryContentsAtPathDelegate", kDefaultTimeout, path,
                                 sdbus::ObjectPath(target.path()));
    });
    if (!started) return started.error();
    std::unique_lock lock(wait->mutex);
    // The predicate also covers an answer that came before the wait began. `bound` starts only
    // after the request has returned, so the whole call can take up to kDefaultTimeout plus
    // `bound`.
    if (!wait->cv.wait_for(lock, bound, [&] { return wait->result.has_value(); }))
        return plat::Error{-1, "no listing of " + path + " arrived in time"};
    return std::move(*wait->result);
}

plat::Result<void> BusFileManagerClient::createRemoteDirectoryAtPath(const std::string& path) {
    // Two failures are possible: the bus call itself, returned from `r`, or a WireError in a
    // successful reply, which fromPeerError unpacks. The other three peer operations follow the
    // same pattern.
    auto r = guardedCall([&] { return proxy_->ask<WireError>("CreateRemoteDirectoryAtPath", kPeerOperationTimeout, path); });
    return r ? fromPeerError(*r) : plat::Result<void>(r.error());
}
plat::Result<void> BusFileManagerClient::removeRemoteFileAtPath(const std::string& path) {
    auto r = guardedCall([&] { return proxy_->ask<WireError>("RemoveRemoteFileAtPath", kPeerOperationTimeout, path); });
    return r ? fromPeerError(*r) : plat::Result<void>(r.error());
}
plat::Result<void> BusFileManagerClient::removeRemoteDirectoryAtPath(const std::string& path) {
    auto r = guardedCall([&] { return proxy_->ask<WireError>("RemoveRemoteDirectoryAtPath", kPeerOperationTimeout, path); });
    return r ? fromPeerError(*r) : plat::Result<void>(r.error());
}
plat::Result<void> BusFileManagerClient::renameRemotePath(const std::string& path, const std::string& newName) {
    auto r = guardedCall([&] { return proxy_->ask<WireError>("RenameRemotePathToName", kPeerOperationTimeout, path, newName); });
    return r ? fromPeerError(*r) : plat::Result<void>(r.error());
}

plat::Result<void> BusFileManagerClient::uploadFiles(const std::vector<std::string>& localPaths,
                                                     const std::string& remoteFolder) {
    // Returns when the daemon has taken the request; how the copy goes is reported through the
    // delegate's callbacks. downloadPaths works the same way.
    return guardedVoid([&] { proxy_->call("UploadFilesToRemotePath", kDefaultTimeout, localPaths, remoteFolder); });
}
// The argument is spelled uint32_t{0} because its C++ type determines the D-Bus signature; a plain
// 0 would be sent as a signed integer.
plat::Result<void> BusFileManagerClient::stopUpload() { return guardedVoid([&] { proxy_->post("StopUpload", uint32_t{0}); }); }
plat::Result<void> BusFileManagerClient::downloadPaths(const std::vector<ZEMRemoteFileWrapper>& items,
                                                       const std::string& localFolder) {
    return guardedVoid([&] { proxy_->call("DownloadPathsToLocal", kDefaultTimeout, toWire(items), localFolder); });
}
plat::Result<void> BusFileManagerClient::stopDownload() { return guardedVoid([&] { proxy_->post("StopDownload"); }); }

plat::Result<plat::plist::Dict> BusFileManagerClient::remoteMiscInfo() {
    // The conversion runs inside the guard, so an sdbus error thrown while unpacking becomes an
    // error Result too.
    return guardedCall([&] { return dictFromWire(proxy_->ask<WireDict>("RemoteMiscInfo", kDefaultTimeout)); });
}
plat::Result<std::optional<std::string>> BusFileManagerClient::remoteDesktopPath() {
    return guardedCall([&] { return emptyToNil(proxy_->ask<std::string>("RemoteDesktopPath", kDefaultTimeout)); });
}
plat::Result<std::optional<std::string>> BusFileManagerClient::remoteDocumentPath() {
    return guardedCall([&] { return emptyToNil(proxy_->ask<std::string>("RemoteDocumentPath", kDefaultTimeout)); });
}
plat::Result<std::optional<std::string>> BusFileManagerClient::remoteWallPaperPath() {
    return guardedCall([&] { return emptyToNil(proxy_->ask<std::string>("RemoteWallPaperPath", kDefaultTimeout)); });
}

}  // namespace zem::service
