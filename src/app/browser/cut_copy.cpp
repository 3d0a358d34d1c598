/*
 * Keeps the account of an interrupted copy and turns it into the text shown to the person. While
 * files arrive, fileArrived updates the record; saveCutCopyRecord writes it as JSON, and
 * loadCutCopyRecord rebuilds it, limiting sizes and ranges. cutCopyMessage then words the result
 * from the strings table, and removeCutCopyRecord deletes the file.
 */
#include "app/browser/cut_copy.hpp"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QStandardPaths>

#include <cmath>

namespace macsorvel {

namespace {

constexpr qint64 kMaxRecordBytes = 64 * 1024;
constexpr int kMaxTextLength = 4096;

std::string utf8(const QString& s) { return s.toStdString(); }

// A path ending in a slash, such as "/a/b/", has an empty file name; the whole path is then used
// so that the text still names something.
QString nameOf(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    return name.isEmpty() ? path : name;
}

}  // namespace

void CutCopyRecord::fileArrived(const QString& path) {
    ++arrived;
    lastArrived << nameOf(path);
    // With five names kept, the sixth arrival drops the oldest, while the arrived count goes on
    // growing.
    if (lastArrived.size() > kKeptNames) lastArrived.removeFirst();
    // The first file to arrive in a download sets the folder, and later files in other folders
    // leave it alone.
    if (folder.isEmpty() && download) folder = QFileInfo(path).absolutePath();
    // Only an exact match of the full path clears the current file; the arrival of another file
    // leaves it under way.
    if (current == path) current.clear();
}

// Builds two to four lines: which direction was cut off, what arrived, then the last names and the
// unfinished file when there are any. An expected count of 0 means unknown and selects the wording
// without a total. The arguments must follow the order of the placeholders in the key.
QString cutCopyMessage(const CutCopyRecord& r, const StringsTable& strings) {
    auto text = [&](const char* key, const std::vector<FormatArg>& args = {}) {
        return QString::fromStdString(args.empty() ? strings.lookup(key) : strings.format(key, args));
    };
    QStringList lines;
    lines << (r.download ? text("The copy from the other computer was cut off before it finished.")
                         : text("The copy to the other computer was cut off before it finished."));
    // The count is what had been reported when the copy was cut: a few more files may have
    // arrived whole meanwhile, never fewer.
    if (r.arrived == 0 && r.download) {
        lines << text("Check the folder for the files that arrived.");
    } else if (r.arrived == 0) {
        lines << text("Check the other computer for the files that arrived.");
    } else if (r.download) {
        lines << (r.expected > 0 ? text("At least %d of %d files arrived in \"%@\".",
                                        {int64_t(r.arrived), int64_t(r.expected), utf8(r.folder)})
                                 : text("At least %d files arrived in \"%@\".", {int64_t(r.arrived), utf8(r.folder)}));
    } else {
        lines << (r.expected > 0 ? text("At least %d of %d files arrived on the other computer.",
                                        {int64_t(r.arrived), int64_t(r.expected)})
                                 : text("At least %d files arrived on the other computer.", {int64_t(r.arrived)}));
    }
    if (!r.lastArrived.isEmpty()) lines << text("The last reported: %@.", {utf8(r.lastArrived.join(", "))});
    // A file whose progress had come to its end may be whole: only one cut short is named.
    if (!r.current.isEmpty() && r.currentFraction < 1.0)
        lines << text("\"%@\" had not finished (%d %%).",
                      {utf8(nameOf(r.current)), int64_t(std::lround(std::clamp(r.currentFraction, 0.0, 1.0) * 100))});
    return lines.join('\n');
}

QString cutCopyRecordPath(const QString& bundleId) {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/" + bundleId + ".cut-copy.json";
}

// Returns false when the folder does not exist, as nothing here creates it. QSaveFile replaces the
// old record only on commit, so a failed write leaves the earlier one in place.
bool saveCutCopyRecord(const QString& file, const CutCopyRecord& r) {
    QJsonObject o;
    o["download"] = r.download;
    o["expected"] = r.expected;
    o["arrived"] = r.arrived;
    o["folder"] = r.folder;
    o["lastArrived"] = QJsonArray::fromStringList(r.lastArrived);
    o["current"] = r.current;
    o["currentFraction"] = r.currentFraction;
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly)) return false;
    // Set before anything is written, so that the file and folder names are readable by the owner
    // alone.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
    // The result of write is not checked above because QSaveFile remembers a write error and makes
    // commit return false.
    return out.commit();
}

std::optional<CutCopyRecord> loadCutCopyRecord(const QString& file) {
    QFile in(file);
    if (!in.open(QIODevice::ReadOnly) || in.size() > kMaxRecordBytes) return std::nullopt;
    const QJsonDocument doc = QJsonDocument::fromJson(in.read(kMaxRecordBytes));
    if (!doc.isObject()) return std::nullopt;
    const QJsonObject o = doc.object();
    auto textOf = [&](const char* key) { return o.value(key).toString().left(kMaxTextLength); };
    CutCopyRecord r;
    // These two fields decide whether this is a record at all. The others may be missing or of the
    // wrong type and then fall back to empty text or 0.
    if (!o.value("download").isBool() || !o.value("arrived").isDouble()) return std::nullopt;
    r.download = o.value("download").toBool();
    // A negative count becomes 0, which for expected means that the total is unknown.
    r.expected = std::max<qint64>(0, o.value("expected").toInteger());
    r.arrived = std::max<qint64>(0, o.value("arrived").toInteger());
    r.folder = textOf("folder");
    for (const QJsonValue& v : o.value("lastArrived").toArray())
        if (r.lastArrived.size() < CutCopyRecord::kKeptNames) r.lastArrived << v.toString().left(kMaxTextLength);
    r.current = textOf("current");
    r.currentFraction = std::clamp(o.value("currentFraction").toDouble(), 0.0, 1.0);
    return r;
}

// A missing file is no error: the result is ignored, so this may be called whether or not a record
// exists.
void removeCutCopyRecord(const QString& file) { QFile::remove(file); }

}  // namespace macsorvel
