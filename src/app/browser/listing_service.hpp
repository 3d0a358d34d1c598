#pragma once
// Where listing results come back: every listing request names its own object path under
// "/ZEMDirHandleDelegate/listing", and the daemon answers there with
// FileManagerRemoteDidQueryDirectorySizeWithError. The answer is acknowledged at once and
// handed to the main thread with the object path it came to, so the browser window can drop
// a result for a request it no longer waits for.

#include <QDBusConnection>
#include <QDBusVirtualObject>

#include <functional>
#include <vector>

#include "app/browser/browser_window.hpp"

namespace macsorvel {

// One listing answer as it arrived. An empty message means success; a message with items, a
// folder the peer could list only in part; a message alone, a failed listing.
struct ListingResult {
    QString objectPath;
    std::vector<BrowserItem> items;
    qint64 freeSpace = 0;
    QString message;
};

// Decodes the a(ssutxxx) item records of a listing; records with an empty or over-long name,
// an over-long path, or NUL are left out, and at most kMaxListingItems are read. A record
// may carry its name alone (an empty path); such a name must be a plain file name.
std::vector<BrowserItem> listingItemsFromBus(const QVariant& records);
inline constexpr size_t kMaxListingItems = 1u << 20;
inline constexpr int kMaxListingPathLength = 4096;

class ListingCallbackObject : public QDBusVirtualObject {
public:
    static constexpr const char* kRootPath = "/ZEMDirHandleDelegate/listing";

    ListingCallbackObject(QString dirHandleInterface, std::function<void(ListingResult)> onResult);
    bool registerOn(QDBusConnection bus);

    QString introspect(const QString& path) const override;
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override;

private:
    QString interface_;
    std::function<void(ListingResult)> onResult_;
};

// Shows a listing answer in the window: the items (with the message of an incomplete one),
// or the failure for the error path.
// Answers whether the window took it (false: a stale answer, dropped).
bool showListingResult(BrowserWindow& window, ListingResult result);

}  // namespace macsorvel
