#pragma once
// The records that cross the object service, on the application's (QtDBus) end:
//   W (ssutxxx)  remote item: full path, file name, attribute bits, size, created, modified,
//                accessed (seconds since 1970; INT64_MIN = no date)
//   F (uss)      existing-file entry: file ID, path, destination path
//   E (sxa{sv})  error: domain ("" = no error), code, user info
// Everything read from the bus is bounded: counts are capped and nested user-info values
// are unwrapped to a fixed depth only.

#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace macsorvel {

struct BrowserItem;

inline constexpr qint64 kNoDate = std::numeric_limits<qint64>::min();
// The most records taken from one call (the protocol counts files in 16 bits).
inline constexpr int kMaxBusRecords = 65535;
inline constexpr uint32_t kFolderAttribute = 0x10;

struct RemoteItemRecord {
    QString fullPath;
    QString filename;
    uint attributes = 0;
    qulonglong size = 0;
    qlonglong created = kNoDate;
    qlonglong modified = kNoDate;
    qlonglong accessed = kNoDate;
};

struct FileEntryRecord {
    uint fileId = 0;
    QString path;
    QString destination;
};

// A transfer error as the daemon folds it (code -65535: several, one user-info entry per file).
struct ErrorRecord {
    QString domain;
    qlonglong code = 0;
    QVariantMap userInfo;
};

RemoteItemRecord toRecord(const BrowserItem& item);
BrowserItem fromRecord(const RemoteItemRecord& record);

// Registers the records' D-Bus types once per process.
void registerRecordTypes();

// Reads an argument of a received call; an argument of another shape gives nullopt.
std::optional<QList<FileEntryRecord>> fileEntriesFrom(const QVariant& arg);
std::optional<QList<RemoteItemRecord>> remoteItemsFrom(const QVariant& arg);
// "" domain: no error.
std::optional<ErrorRecord> errorFrom(const QVariant& arg);
std::vector<ErrorRecord> errorsFrom(const QVariant& arg);

// A received value with every nested D-Bus container unwrapped into QVariantMap/QVariantList,
// at most `depth` levels deep (deeper values are dropped).
QVariant plainValue(const QVariant& value, int depth = 8);

QDBusArgument& operator<<(QDBusArgument& arg, const RemoteItemRecord& r);
const QDBusArgument& operator>>(const QDBusArgument& arg, RemoteItemRecord& r);
QDBusArgument& operator<<(QDBusArgument& arg, const FileEntryRecord& r);
const QDBusArgument& operator>>(const QDBusArgument& arg, FileEntryRecord& r);
QDBusArgument& operator<<(QDBusArgument& arg, const ErrorRecord& r);
const QDBusArgument& operator>>(const QDBusArgument& arg, ErrorRecord& r);

}  // namespace macsorvel

Q_DECLARE_METATYPE(macsorvel::RemoteItemRecord)
Q_DECLARE_METATYPE(macsorvel::FileEntryRecord)
Q_DECLARE_METATYPE(macsorvel::ErrorRecord)
