#pragma once
// The daemon's file manager served on the bus: the root object "/VuzAdorIduzuz" with every
// member of ZEMFileManagerDO, the application's delegates as bus proxies, and the watch on
// clients leaving the bus.
//
// Threads (the bus thread never waits):
//   - field getters and the three stops are answered on the bus thread;
//   - every other oneway request runs on one serial worker, in the order it arrived;
//   - every synchronous request runs on a request worker of its own and replies from
//     there, so the application may call in again while the daemon waits on its callback.
// A callback target is an object path paired with the unique bus name of the caller that
// handed it over; only that name is ever called back. When a name leaves the bus its
// delegates are marked gone at once: the core goes on as with no delegate.
//
// Every client that sets its file-manager delegate keeps it: the application and a
// command-line copy beside it are both told of the link and the peer (DirHandleClients).
// Each upload or download gets a route of its own when it is asked for (CopyRoutes): it
// reports to, and asks, the client that asked for it; a copy asked for by a caller without a
// delegate (or by the daemon itself) goes to the application's delegate, or to nobody, whose
// overwrite questions cancel. One client never takes another's callbacks away. The
// application is the client that handed over the keyboard/mouse delegate as well: only the
// application serves both callback interfaces. A removal of a selection reports its items and
// its end the same way, to the one client chosen when it starts.

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sdbus-c++/IConnection.h>
#include <sdbus-c++/IProxy.h>

#include "daemon/service/copy_routes.hpp"
#include "daemon/service/dir_handle_clients.hpp"
#include "daemon/service/key_mouse_bridge.hpp"
#include "platform/core/plist.hpp"
#include "service/delegate_proxies.hpp"

namespace zem {
class ZEMFileManager;
class ZEMTransferManager;
}  // namespace zem

namespace zem::service {

// The misc-info side of the core: what remoteMiscInfo and remoteWallPaperPath answer.
class MiscInfoSource {
public:
    virtual ~MiscInfoSource() = default;
    // The peer's misc information keyed by field name; empty when none arrived.
    virtual plat::plist::Dict remoteMiscInfoFields() const = 0;
    virtual std::optional<std::string> remoteWallPaperPath() const = 0;
};

struct FileManagerServiceParts {
    ZEMFileManager* core = nullptr;                // required
    ZEMTransferManager* transfers = nullptr;       // uploads and downloads; null: refused
    std::shared_ptr<KeyMouseBridge> bridge;        // null: the base bridge
    std::shared_ptr<const MiscInfoSource> miscInfo;  // null: nothing known
    size_t maxRequests = 64;
    // A second connection to the same bus, on which clients leaving are heard (see
    // watchConnection_); null or failing: the service connection watches.
    std::function<std::unique_ptr<sdbus::IConnection>()> watchConnection;
};

class FileManagerService {
public:
    // Exports the root object on `connection` (whose event loop the caller runs). The bus
    // name is requested separately (requestBusName) so a program can exit before anything
    // is announced when another daemon owns it.
    FileManagerService(sdbus::IConnection& connection, FileManagerServiceParts parts);
    ~FileManagerService();
    FileManagerService(const FileManagerService&) = delete;
    FileManagerService& operator=(const FileManagerService&) = delete;

    // Stops the workers (running requests end first). The object stays exported but
    // refuses new requests; the destructor unexports it.
    void stop();

    // The file-manager delegates held now: every client's, called in turn (null while no
    // client has set one), and one client's own.
    std::shared_ptr<DirHandleCallbacks> dirHandleDelegate() const;
    std::shared_ptr<BusDirHandleDelegate> dirHandleDelegateOf(const std::string& uniqueName) const;
    std::shared_ptr<BusSorvelHandleDelegate> sorvelHandleDelegate() const;
    // The route of a copy asked for now by `caller` (a unique bus name; "" for the daemon's own
    // copies, such as a paste): whom its callbacks go to is fixed here.
    std::shared_ptr<CopyRoute> routeCopyFor(const std::string& caller);
    // Stops the uploads (or downloads) that a stop from `caller` reaches: its own copies, and
    // for the application also those it is told of; never another program's.
    void stopCopiesAskedBy(const std::string& caller, bool upload);
    // Who hears of the items and the end of a removal `caller` asks for now, chosen as for a
    // copy: never another client, and an object that tells nobody when none is to be told.
    // `forApplication`: the application hears of it on behalf of a caller without a delegate.
    struct RemovalReports {
        std::shared_ptr<ZEMDirHandleDelegate> to;
        bool forApplication = false;
    };
    RemovalReports removalReportsFor(const std::string& caller);
    // Stops the selections' deletions that a stop from `caller` reaches, as for copies.
    void stopRemovalsAskedBy(const std::string& caller);
    // Sends the announcement signal "WLDaemon is alive" from the root object.
    void announceAlive(bool enableAccessibility);

    class Adaptor;

private:
    friend class Adaptor;
    void clientLeft(const std::string& uniqueName);
    std::shared_ptr<BusDirHandleDelegate> makeDirDelegate(const std::string& sender, const std::string& path);
    std::shared_ptr<BusSorvelHandleDelegate> makeSorvelDelegate(const std::string& sender, const std::string& path);
    void setSorvelDelegate(std::shared_ptr<BusSorvelHandleDelegate> delegate);
    void setDirDelegate(std::shared_ptr<BusDirHandleDelegate> delegate);
    // The file-manager delegate `busName` holds while it is on the bus, or null.
    std::shared_ptr<ZEMTransferDelegate> liveClient(const std::string& busName) const;
    // The application's bus name while it holds both delegates, else "".
    std::string applicationName() const;

    sdbus::IConnection& connection_;
    FileManagerServiceParts parts_;
    mutable std::mutex mutex_;
    const std::shared_ptr<DirHandleClients> dirClients_ = std::make_shared<DirHandleClients>();
    bool dirClientsInstalled_ = false;
    CopyRoutes routes_;
    // Where copies started without a route report (in-process callers): the application at
    // each callback, or nobody.
    std::shared_ptr<ZEMTransferDelegate> unroutedCopies_;
    std::shared_ptr<BusSorvelHandleDelegate> sorvelDelegate_;
    std::vector<std::weak_ptr<DelegateTarget>> targets_;
    std::unique_ptr<Adaptor> adaptor_;
    // Clients leaving are heard on a connection of its own, with its own dispatch thread: the
    // service connection may be busy for a long time with a flood of progress reports to a
    // client (every sender shares its lock and its queues with the dispatch), and a copy must
    // stop within moments of its client's end. Null when none was given or it failed: the
    // service connection watches then.
    std::unique_ptr<sdbus::IConnection> watchConnection_;
    std::unique_ptr<sdbus::IProxy> busWatch_;
    std::thread watchThread_;
};

// Asks the bus for `name` without queueing. An error text when another connection owns it
// or the request fails.
std::optional<std::string> requestBusName(sdbus::IConnection& connection, const std::string& name);

}  // namespace zem::service
