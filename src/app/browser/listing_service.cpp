/*
 * Takes a folder listing that arrives as a method call on the bus and brings it to the browser
 * window. The message is checked and decoded on the thread that delivers it, answered, and then
 * queued to the main thread for the handler given at construction. Entries that fail the checks
 * are dropped one by one, while the rest of the listing is kept. The final step picks the window's
 * display by whether there is a message and whether items came with it.
 */
#include "app/browser/listing_service.hpp"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QMetaObject>

#include <limits>

namespace macsorvel {

namespace {

constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
constexpr uint kFolderBit = 0x10;

bool acceptable(const QString& s) {
    return !s.isEmpty() && s.size() <= kMaxListingPathLength && !s.contains(QChar(0));
}

// The wire marks a missing date with the smallest 64-bit value, while the list model uses 0 for
// it.
qint64 dateOf(qint64 wire) { return wire == kNoDate ? 0 : wire; }

}  // namespace

std::vector<BrowserItem> listingItemsFromBus(const QVariant& records) {
    std::vector<BrowserItem> out;
    if (!records.canConvert<QDBusArgument>()) return out;
    const QDBusArgument arg = records.value<QDBusArgument>();
    // Reading a bus argument with the wrong types fails, so any other signature gives an empty
    // list before the first read.
    if (arg.currentSignature() != "a(ssutxxx)") return out;
    arg.beginArray();
    while (!arg.atEnd()) {
        QString fullPath, name;
        uint attributes = 0;
        qulonglong size = 0;
        qint64 created = 0, modified = 0, accessed = 0;
        arg.beginStructure();
        arg >> fullPath >> name >> attributes >> size >> created >> modified >> accessed;
        arg.endStructure();
        if (out.size() >= kMaxListingItems) continue;  // read to the end, keep no more
        // An item may carry its name alone: the window places it under the listed folder.
        if (!acceptable(name) || (!fullPath.isEmpty() && !acceptable(fullPath))) continue;
        // A name without a path becomes part of a path later, so it must pass a further check that
        // an item with its own full path is not held to.
        if (fullPath.isEmpty() && !isSafeLocalName(name)) continue;
        // The wire size is unsigned. Anything above the signed maximum is capped there; a plain
        // cast would turn 2^63 into a negative size.
        const qint64 bytes = size > qulonglong(std::numeric_limits<qint64>::max()) ? std::numeric_limits<qint64>::max()
                                                                                    : qint64(size);
        // The modification date goes before the creation date here, the reverse of the wire order.
        // The access date is read only to get past it.
        out.push_back({name, fullPath, (attributes & kFolderBit) != 0, bytes, dateOf(modified), dateOf(created)});
    }
    arg.endArray();
    return out;
}

ListingCallbackObject::ListingCallbackObject(QString dirHandleInterface, std::function<void(ListingResult)> onResult)
    : interface_(std::move(dirHandleInterface)), onResult_(std::move(onResult)) {}

bool ListingCallbackObject::registerOn(QDBusConnection bus) {
    // SubPath lets this one object receive calls for every path below the root, so each listing
    // can have its own object path.
    return bus.registerVirtualObject(kRootPath, this, QDBusConnection::SubPath);
}

QString ListingCallbackObject::introspect(const QString&) const {
    return QStringLiteral(
               "<interface name=\"%1\">"
               "<method name=\"FileManagerRemoteDidQueryDirectorySizeWithError\">"
               "<arg name=\"items\" type=\"a(ssutxxx)\" direction=\"in\"/>"
               "<arg name=\"freeSpace\" type=\"x\" direction=\"in\"/>"
               "<arg name=\"message\" type=\"s\" direction=\"in\"/>"
               "</method></interface>")
        .arg(interface_);
}

// Returning false tells the bus library that the call was not handled. The signature check also
// guarantees the three arguments that are indexed below without a further test.
bool ListingCallbackObject::handleMessage(const QDBusMessage& message, const QDBusConnection& connection) {
    if (message.type() != QDBusMessage::MethodCallMessage ||
        message.member() != "FileManagerRemoteDidQueryDirectorySizeWithError" ||
        (!message.interface().isEmpty() && message.interface() != interface_) ||
        !message.path().startsWith(QString(kRootPath) + "/") || message.signature() != "a(ssutxxx)xs")
        return false;
    const QVariantList args = message.arguments();
    ListingResult result{message.path(), listingItemsFromBus(args[0]), args[1].toLongLong(), args[2].toString()};
    // The reply goes out before the result is shown, so the caller does not wait for the window.
    // The queued call holds its own copy of the handler and does not use this object.
    QDBusConnection(connection).send(message.createReply());
    // Shown on the main thread, whichever thread the bus delivered on.
    QMetaObject::invokeMethod(
        qApp, [handler = onResult_, result = std::move(result)]() mutable { handler(std::move(result)); },
        Qt::QueuedConnection);
    return true;
}

// No message means a full listing, even with zero items, so an empty folder is not an error. A
// message without items is shown as a failure.
bool showListingResult(BrowserWindow& window, ListingResult result) {
    if (result.message.isEmpty()) return window.showListing(result.objectPath, std::move(result.items), result.freeSpace);
    // A message with items: the peer listed the folder only in part.
    if (!result.items.empty())
        return window.showIncompleteListing(result.objectPath, std::move(result.items), result.freeSpace, result.message);
    return window.showListingError(result.objectPath, result.message);
}

}  // namespace macsorvel
