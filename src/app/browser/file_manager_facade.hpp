#pragma once
// WLFileManager: the file manager's and the desktop's answers about local files, behind one
// object for the whole program (defaultManager). It only forwards: to the file system, to Qt's
// file information and to the desktop's icon provider.

#include <QIcon>
#include <QString>
#include <QStringList>

#include <optional>

#include "model/remote_item.hpp"

namespace macsorvel {

class WLFileManager {
public:
    // The one instance, made on first use (safely from any thread).
    static WLFileManager& defaultManager();
    WLFileManager(const WLFileManager&) = delete;
    WLFileManager& operator=(const WLFileManager&) = delete;

    // Whether something is at `path` (a link counts by what it points to); `isDirectory`, when
    // given, tells whether it is a folder.
    bool fileExistsAtPath(const QString& path, bool* isDirectory = nullptr) const;
    // A folder the desktop shows as one item: a bundle ("Name.app").
    bool isFilePackageAtPath(const QString& path) const;
    // The name the user sees: the last path component ("/" for the root).
    QString displayNameAtPath(const QString& path) const;
    // The desktop's icon for the file, by its type.
    QIcon iconForFile(const QString& path) const;
    // The full paths of a folder's entries in the order the folder lists them ("." and ".."
    // left out); nullopt when the folder cannot be read.
    std::optional<QStringList> directoryContentsAtPath(const QString& path) const;
    // The item's own attributes (a link's, not its target's: `traverseLink` is not used);
    // nullopt when there is no such item.
    std::optional<zem::FileAttributes> fileAttributesAtPath(const QString& path, bool traverseLink) const;

private:
    WLFileManager() = default;
};

}  // namespace macsorvel
