#pragma once
// A copy that the cable's loss (or the daemon's) cut off before its end: what it had done,
// kept in a small file so that the application, which relaunches when the cable goes, can
// tell the person once it is back. The file is read with bounds: it may be old or damaged.

#include <QString>
#include <QStringList>

#include <optional>

#include "desktop/localization.hpp"

namespace macsorvel {

struct CutCopyRecord {
    bool download = false;
    qint64 expected = 0;          // files the daemon announced for the copy; 0 when unknown
    qint64 arrived = 0;           // files that arrived whole
    QString folder;               // a download: the folder of this computer they went into
    QStringList lastArrived;      // the names of the last files that arrived, oldest first
    QString current;              // the file under way when the copy was cut; empty if none
    double currentFraction = 0;   // how far that one had come, 0 to 1

    static constexpr int kKeptNames = 5;
    // One more file arrived whole (a full path; its name is kept).
    void fileArrived(const QString& path);
    bool operator==(const CutCopyRecord&) const = default;
};

// The alert's text, from the strings table: what was cut off and what arrived.
QString cutCopyMessage(const CutCopyRecord& record, const StringsTable& strings);

// The record's file beside the application's settings (XDG_CONFIG_HOME).
QString cutCopyRecordPath(const QString& bundleId);
bool saveCutCopyRecord(const QString& file, const CutCopyRecord& record);
// nullopt when there is none, or it is not a record this application wrote.
std::optional<CutCopyRecord> loadCutCopyRecord(const QString& file);
void removeCutCopyRecord(const QString& file);

}  // namespace macsorvel
