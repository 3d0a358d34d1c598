/*
 * Answers each question about a local file by asking the system anew; nothing is cached, so two
 * calls in a row can differ when the disk changes between them. Failures come back as false or
 * nullopt rather than as exceptions from the file system calls.
 */
#include "app/browser/file_manager_facade.hpp"

#include <QFileIconProvider>
#include <QFileInfo>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <vector>

namespace macsorvel {

WLFileManager& WLFileManager::defaultManager() {
    // Made once, under the lock the language puts around a function's static.
    static WLFileManager instance;
    return instance;
}

bool WLFileManager::fileExistsAtPath(const QString& path, bool* isDirectory) const {
    const QFileInfo info(path);
    const bool exists = !path.isEmpty() && info.exists();
    // Written on failure too, so the caller's variable is false, not stale, when nothing exists at
    // the path.
    if (isDirectory) *isDirectory = exists && info.isDir();
    return exists;
}

bool WLFileManager::isFilePackageAtPath(const QString& path) const {
    const QFileInfo info(path);
    // The length test rules out a folder named just ".app", which has 4 characters; "A.app" has 5
    // and passes. The suffix must match in case.
    return info.isDir() && info.fileName().endsWith(QLatin1String(".app")) && info.fileName().size() > 4;
}

QString WLFileManager::displayNameAtPath(const QString& path) const {
    // QFileInfo gives an empty file name for a path that ends in a slash, so "/home/u/" is cut to
    // "/home/u" and yields "u".
    QString p = path;
    while (p.size() > 1 && p.endsWith('/')) p.chop(1);
    if (p == "/") return p;
    return QFileInfo(p).fileName();
}

QIcon WLFileManager::iconForFile(const QString& path) const { return QFileIconProvider().icon(QFileInfo(path)); }

std::optional<QStringList> WLFileManager::directoryContentsAtPath(const QString& path) const {
    if (path.isEmpty()) return std::nullopt;
    std::error_code ec;
    const std::filesystem::path folder(path.toStdString());
    std::filesystem::directory_iterator it(folder, ec), end;
    if (ec) return std::nullopt;
    QStringList out;
    for (; it != end; it.increment(ec)) {
        if (ec) return std::nullopt;
        out << QString::fromStdString(it->path().string());
    }
    // A failed increment turns the iterator into the end iterator and ends the loop, so this check
    // is what tells a read error from a complete listing.
    if (ec) return std::nullopt;
    return out;
}

std::optional<zem::FileAttributes> WLFileManager::fileAttributesAtPath(const QString& path, bool /*traverseLink*/) const {
    const QByteArray p = path.toLocal8Bit();
    struct statx st {};
    if (p.isEmpty() || ::statx(AT_FDCWD, p.constData(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
        return std::nullopt;
    zem::FileAttributes a;
    if (S_ISDIR(st.stx_mode)) a.type = zem::FileType::directory;
    else if (S_ISLNK(st.stx_mode)) a.type = zem::FileType::symbolicLink;
    else if (S_ISREG(st.stx_mode)) a.type = zem::FileType::regular;
    a.size = st.stx_size;
    a.modificationDate = zem::UnixSeconds(std::chrono::seconds(st.stx_mtime.tv_sec));
    // Not every file system records a creation time; the mask tells whether the kernel filled it
    // in.
    if (st.stx_mask & STATX_BTIME) a.creationDate = zem::UnixSeconds(std::chrono::seconds(st.stx_btime.tv_sec));
    std::vector<char> buffer(16384);
    passwd pw {};
    passwd* found = nullptr;
    // getpwuid_r also returns 0 when the user id has no account, with found left null; the owner
    // name is then not set.
    if (::getpwuid_r(st.stx_uid, &pw, buffer.data(), buffer.size(), &found) == 0 && found) a.ownerAccountName = found->pw_name;
    return a;
}

}  // namespace macsorvel
