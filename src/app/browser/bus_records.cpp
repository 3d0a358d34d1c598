/*
 * Converts browser items to and from the records sent over D-Bus, and turns arguments of received
 * calls into typed values. The stream operators fix the field order of each record, and
 * registerRecordTypes makes them known to QtDBus. The readers at the end accept either a value
 * already converted to its record type or a raw QDBusArgument, which they walk through those same
 * operators. Error user info also passes through plainValue, so that callers get ordinary maps and
 * lists instead of unread D-Bus containers.
 */
#include "app/browser/bus_records.hpp"

#include <QDBusMetaType>
#include <QDBusVariant>

#include "app/browser/browser_window.hpp"

namespace macsorvel {

// The created and accessed dates are not filled in, so they go out with their default, kNoDate.
RemoteItemRecord toRecord(const BrowserItem& item) {
    RemoteItemRecord r;
    r.fullPath = item.fullPath;
    r.filename = item.filename;
    r.attributes = item.isDirectory ? kFolderAttribute : 0;
    // A negative size is raised to 0 before the cast to unsigned: -1 would otherwise be sent as
    // 18446744073709551615.
    r.size = item.isDirectory ? 0 : static_cast<qulonglong>(std::max<qint64>(item.size, 0));
    r.modified = item.modificationDate;
    return r;
}

BrowserItem fromRecord(const RemoteItemRecord& record) {
    BrowserItem item;
    item.fullPath = record.fullPath;
    item.filename = record.filename;
    item.isDirectory = (record.attributes & kFolderAttribute) != 0;
    // The size on the bus is unsigned and may exceed what qint64 holds; 2^63 or more becomes
    // 9223372036854775807 instead of turning negative.
    item.size = static_cast<qint64>(std::min<qulonglong>(record.size, std::numeric_limits<qint64>::max()));
    item.modificationDate = record.modified == kNoDate ? 0 : record.modified;
    return item;
}

// Must run before any of these types is sent or received, as QtDBus can only marshal types it
// knows. The static initialiser makes repeated calls cheap, and concurrent first calls wait for
// the one that registers.
void registerRecordTypes() {
    static const bool done = [] {
        qDBusRegisterMetaType<QList<uint>>();
        qDBusRegisterMetaType<RemoteItemRecord>();
        qDBusRegisterMetaType<QList<RemoteItemRecord>>();
        qDBusRegisterMetaType<FileEntryRecord>();
        qDBusRegisterMetaType<QList<FileEntryRecord>>();
        qDBusRegisterMetaType<ErrorRecord>();
        qDBusRegisterMetaType<QList<ErrorRecord>>();
        return true;
    }();
    (void)done;
}

// The order and types of the fields are the wire format: a change here must be made in operator>>
// too, and at the other end of the bus.
QDBusArgument& operator<<(QDBusArgument& arg, const RemoteItemRecord& r) {
    arg.beginStructure();
    arg << r.fullPath << r.filename << r.attributes << r.size << r.created << r.modified << r.accessed;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, RemoteItemRecord& r) {
    arg.beginStructure();
    arg >> r.fullPath >> r.filename >> r.attributes >> r.size >> r.created >> r.modified >> r.accessed;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const FileEntryRecord& r) {
    arg.beginStructure();
    arg << r.fileId << r.path << r.destination;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, FileEntryRecord& r) {
    arg.beginStructure();
    arg >> r.fileId >> r.path >> r.destination;
    arg.endStructure();
    return arg;
}

QDBusArgument& operator<<(QDBusArgument& arg, const ErrorRecord& r) {
    arg.beginStructure();
    arg << r.domain << r.code << r.userInfo;
    arg.endStructure();
    return arg;
}

const QDBusArgument& operator>>(const QDBusArgument& arg, ErrorRecord& r) {
    arg.beginStructure();
    arg >> r.domain >> r.code;
    // Nested containers inside the map arrive as unread QDBusArgument values, so the map is read
    // raw first and then unwrapped with plainValue's default depth.
    QVariantMap raw;
    arg >> raw;
    r.userInfo = plainValue(raw).toMap();
    arg.endStructure();
    return arg;
}

// Each map or list spends one level, and a value reached at depth 0 becomes an invalid QVariant
// while its key or list position stays. With depth 8 the outermost map is handled at 8 and its
// values at 7; plain values survive inside seven nested containers, and those in an eighth come
// out invalid.
QVariant plainValue(const QVariant& value, int depth) {
    if (depth <= 0) return {};
    if (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        return plainValue(value.value<QDBusVariant>().variant(), depth);
    if (value.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = value.value<QDBusArgument>();
        switch (arg.currentType()) {
        case QDBusArgument::MapType: {
            QVariantMap out;
            arg.beginMap();
            while (!arg.atEnd()) {
                arg.beginMapEntry();
                const QVariant key = arg.asVariant();
                const QVariant v = arg.asVariant();
                arg.endMapEntry();
                // Entries past the cap are still read, then discarded, so that the loop reaches
                // the end of the map before endMap.
                if (out.size() < kMaxBusRecords) out.insert(key.toString(), plainValue(v, depth - 1));
            }
            arg.endMap();
            return out;
        }
        case QDBusArgument::ArrayType: {
            QVariantList out;
            arg.beginArray();
            while (!arg.atEnd()) {
                const QVariant v = arg.asVariant();
                if (out.size() < kMaxBusRecords) out << plainValue(v, depth - 1);
            }
            arg.endArray();
            return out;
        }
        // A structure has no plain map or list form here, so it gives an invalid QVariant.
        default:
            return {};
        }
    }
    if (value.userType() == QMetaType::QVariantMap) {
        QVariantMap out;
        const QVariantMap in = value.toMap();
        for (auto it = in.begin(); it != in.end() && out.size() < kMaxBusRecords; ++it)
            out.insert(it.key(), plainValue(it.value(), depth - 1));
        return out;
    }
    if (value.userType() == QMetaType::QVariantList) {
        QVariantList out;
        for (const QVariant& v : value.toList()) {
            if (out.size() >= kMaxBusRecords) break;
            out << plainValue(v, depth - 1);
        }
        return out;
    }
    return value;
}

namespace {

// Reads an array of records, keeping at most kMaxBusRecords of them.
template <typename T>
std::optional<QList<T>> recordsFrom(const QVariant& v) {
    // The list may already have been converted to its registered type; it is then cut to the same
    // cap as one read from the raw argument below.
    if (v.userType() == qMetaTypeId<QList<T>>()) {
        QList<T> list = v.value<QList<T>>();
        if (list.size() > kMaxBusRecords) list.resize(kMaxBusRecords);
        return list;
    }
    if (v.userType() != qMetaTypeId<QDBusArgument>()) return std::nullopt;
    const auto arg = v.value<QDBusArgument>();
    if (arg.currentType() != QDBusArgument::ArrayType) return std::nullopt;
    QList<T> out;
    arg.beginArray();
    while (!arg.atEnd()) {
        T r;
        arg >> r;
        if (out.size() < kMaxBusRecords) out << r;
    }
    arg.endArray();
    return out;
}

}  // namespace

std::optional<QList<FileEntryRecord>> fileEntriesFrom(const QVariant& arg) { return recordsFrom<FileEntryRecord>(arg); }
std::optional<QList<RemoteItemRecord>> remoteItemsFrom(const QVariant& arg) { return recordsFrom<RemoteItemRecord>(arg); }

std::optional<ErrorRecord> errorFrom(const QVariant& v) {
    ErrorRecord r;
    if (v.userType() == qMetaTypeId<ErrorRecord>()) {
        r = v.value<ErrorRecord>();
    } else if (v.userType() == qMetaTypeId<QDBusArgument>()) {
        const auto arg = v.value<QDBusArgument>();
        // The shape is checked before operator>> runs, because that operator opens a structure
        // without looking.
        if (arg.currentType() != QDBusArgument::StructureType) return std::nullopt;
        arg >> r;
    } else {
        return std::nullopt;
    }
    if (r.domain.isEmpty()) return std::nullopt;
    return r;
}

// An argument that is not an array gives an empty vector, just as an empty array does. Entries
// with an empty domain mean no error and are left out.
std::vector<ErrorRecord> errorsFrom(const QVariant& v) {
    std::vector<ErrorRecord> out;
    if (auto list = recordsFrom<ErrorRecord>(v))
        for (const ErrorRecord& e : *list)
            if (!e.domain.isEmpty()) out.push_back(e);
    return out;
}

}  // namespace macsorvel
