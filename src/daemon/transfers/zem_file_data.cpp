/*
 * Builds transfer items from the peer's listing and converts them to command entries, with path
 * helpers that follow the peer's separators, while local destinations always use "/".
 */
#include "daemon/transfers/zem_file_data.hpp"

#include "daemon/core/zem_file_manager.hpp"

namespace zem {

std::string peerLastComponent(const std::string& path, bool windowsPeer) {
    // For a Windows peer "C:\a/b.txt" gives "b.txt"; otherwise a backslash is an ordinary name
    // character. A path ending in a separator gives an empty name.
    const auto at = path.find_last_of(windowsPeer ? "/\\" : "/");
    return at == std::string::npos ? path : path.substr(at + 1);
}

std::string joinPeerPath(const std::string& folder, const std::string& name, bool windowsPeer) {
    const char sep = windowsPeer ? '\\' : '/';
    if (folder.empty()) return name;
    if (folder.back() == sep) return folder + name;
    return folder + sep + name;
}

std::optional<ZEMFileData> ZEMFileData::fileDataFromRemoteFile(ZEMFileManager& numbers, const RemoteItemRef& remote,
                                                               const std::string& localFolder) {
    // Checked before fileSessionID() is called, so a null wrapper takes no file number.
    if (!remote) return std::nullopt;
    const std::string name = peerLastComponent(remote->fullPath(), numbers.remoteIsWindows());
    std::string destination = localFolder;
    // "/tmp" and "/tmp/" both lead to "/tmp/a.txt"; empty() goes first because back() on an empty
    // string is undefined.
    if (destination.empty() || destination.back() != '/') destination += '/';
    destination += name;
    return ZEMFileData(numbers.fileSessionID(), remote->fullPath(), std::move(destination),
                       remote->fileAttributes().size);
}

MultipleFileData initFromZEMFileData(const ZEMFileData& item) {
    return MultipleFileData{item.sessionID(), item.source(), item.destination()};
}

std::optional<MultipleFileData> dataFromZEMFileData(const ZEMFileData* item) {
    if (!item) return std::nullopt;
    return initFromZEMFileData(*item);
}

std::string ZEMFileData::description() const {
    // Keeps an unlisted size distinct from a listed size of 0.
    const std::string size = fileSize_ ? std::to_string(*fileSize_) : std::string("(null)");
    return "[ZEMFileData at session:" + std::to_string(sessionID_) + "]\n source path:" + srcPath_ +
           "\n dest path:" + destPath_ + "\n size:" + size;
}

}  // namespace zem
