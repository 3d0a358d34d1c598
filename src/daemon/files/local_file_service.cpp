// Listings, upload confirmations, zero-length files and the drive list. The Trash, new
// folders and renames are in local_file_service_changes.cpp, the upload receive queues in
// local_file_service_upload.cpp, the serving thread in local_file_service_serve.cpp.

#include "daemon/files/local_file_service.hpp"
#include "daemon/files/stored_names.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fstream>
#include <map>

#include "platform/core/log.hpp"
#include "platform/files/folder_ops.hpp"
#include "platform/files/mounts.hpp"
#include "platform/files/peer_error.hpp"
#include "platform/files/peer_path.hpp"
#include "protocol/command.hpp"

namespace zem {

namespace fs = std::filesystem;
using plat::files::ItemKind;

namespace {

// A time before 1970 becomes 0, because a negative value cast to unsigned would wrap to a huge
// one. Fractions of a second are dropped.
uint64_t secondsOf(const timespec& t) { return t.tv_sec < 0 ? 0 : static_cast<uint64_t>(t.tv_sec); }

// The root already ends in a slash: "/" and "home" give "/home", not "//home".
std::string childPath(const std::string& folder, const std::string& name) {
    return folder == "/" ? "/" + name : folder + "/" + name;
}

}  // namespace

namespace {
// A size as a person reads it: bytes below 1000, else one decimal of kB, MB, GB or TB.
std::string sizeText(uint64_t bytes) {
    if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    static const char* const units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
    // The loop below moves to the next unit at 999.95, not 1000, because "%.1f" would round such a
    // value up to "1000.0". So 999,950 bytes read "1.0 MB", while 999,900 bytes read "999.9 kB".
    // The test on the unit count keeps the index inside the table.
    double value = static_cast<double>(bytes) / 1000.0;
    size_t unit = 0;
    while (value >= 999.95 && unit + 1 < std::size(units)) value /= 1000.0, ++unit;
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return text;
}
std::string exactBytes(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }
}  // namespace

std::string notEnoughSpaceText(uint64_t needed, std::optional<uint64_t> available, const std::string& folder) {
    std::string need = sizeText(needed), free = available ? sizeText(*available) : std::string();
    // Two different amounts can round to the same text: 1,300,040,000 needed and 1,300,010,000
    // available both read "1.3 GB", so the exact bytes are added to each. Below 1000 the text is
    // exact already.
    if (available && need == free && needed >= 1000) {
        need += " (" + exactBytes(needed) + ")";
        free += " (" + exactBytes(*available) + ")";
    }
    std::string text = std::string(kNotEnoughSpace) + ": " + need + " needed";
    text += available ? ", " + free + " free in " + folder : " in " + folder;
    return text;
}

const char* unwritableDestinationText(const std::string& destination) {
    // lstat looks at the item itself, so a link at the destination is not a regular file and gets
    // the general text, as does a destination that does not exist.
    struct stat st {};
    if (::lstat(destination.c_str(), &st) == 0 && S_ISREG(st.st_mode) && !plat::files::isWritable(destination))
        return kReadOnlyFile;
    return kFileSystemReadOnly;
}

std::string listingCutText(const ListingCut& cut) {
    const uint64_t leftOut = cut.leftOut();
    std::string text = std::to_string(leftOut) + (leftOut == 1 ? " entry was" : " entries were") + " left out";
    if (cut.pastLimit) text += ", a listing carries at most " + std::to_string(kMaxListedEntries);
    if (cut.unsendable.empty()) return text;
    // No colon of ours: the browser splits its message at the last two.
    text += cut.unsendable.size() == 1 ? "; the name that cannot be sent is " : "; the names that cannot be sent are ";
    size_t shown = 0, bytes = 0;
    for (const auto& name : cut.unsendable) {
        // The first name is shown however long it is; a later one is shown only if the total stays
        // within the limit. With names of 1500, 500 and 100 bytes the first two are shown (2000),
        // the third would make 2100, past 2048, and the text ends with "and 1 more". Separators
        // are not counted.
        if (shown > 0 && bytes + name.size() > kCutTextNameBytes) break;
        text += (shown ? ", " : "") + name;
        bytes += name.size();
        ++shown;
    }
    if (shown < cut.unsendable.size()) text += " and " + std::to_string(cut.unsendable.size() - shown) + " more";
    return text;
}

const std::vector<std::string>& invisibleRootNames() {
    static const std::vector<std::string> names = {
        "cores", "sbin", "resources", "private", "automount", "etc", "dev", "tmp", "var",
        "bin", "usr", "mach_kernel", "mach", "mach.sym", "Desktop DF", "Desktop DB", "Network", "Volumes"};
    return names;
}

namespace {

// Owner and group names come from the user databases; a listing asks once per pair.
class SystemOwners {
public:
    bool isSystem(uid_t uid, gid_t gid) {
        // try_emplace inserts a placeholder and reports whether the pair is new, so the two name
        // lookups run only the first time a pair is seen.
        auto [it, added] = known_.try_emplace({uid, gid}, false);
        if (added) it->second = plat::files::userName(uid) == "root" && plat::files::groupName(gid) == "group";
        return it->second;
    }

private:
    std::map<std::pair<uid_t, gid_t>, bool> known_;
};

std::optional<DirectoryRecordFields> recordFields(const plat::files::ItemInfo& item, const std::string& path,
                                                  bool windowsPeer, SystemOwners& owners) {
    // A name that is not valid UTF-8 has no link string that would name it again.
    if (!plat::files::gatePeerName(item.name)) return std::nullopt;
    // The link test uses the item's own kind, while the folder test below uses the kind of its
    // target.
    const bool link = item.kind == ItemKind::SymbolicLink;
    const bool hidden = item.name.front() == '.';
    const bool writable = plat::files::isWritable(path);
    const bool system = owners.isSystem(item.uid, item.gid);
    // Linux knows no file packages, so a link to a folder is shown as a link only.
    const bool folder = item.targetKind == ItemKind::Folder && !link;

    DirectoryRecordFields fields;
    if (!writable) fields.attributes |= fileattr::kReadOnly;
    if (hidden) fields.attributes |= fileattr::kHidden;
    if (system) fields.attributes |= fileattr::kSystem;
    // Being a folder does not rule this flag out: a plain writable folder carries both kNormal and
    // kDirectory.
    if (writable && !hidden && !system && !link) fields.attributes |= fileattr::kNormal;
    if (link) {
        plat::logf("%s is symbolic link", path.c_str());
        fields.attributes |= fileattr::kSymbolicLink;
    }
    if (folder) {
        fields.attributes |= fileattr::kDirectory;
        // This check reads the sub-folder from disk, a cost paid for each folder in a listing, so
        // it is made only for a Windows peer.
        if (windowsPeer && DoesTheDirHaveSubdir(path)) fields.attributes |= fileattr::kHasSubdirectories;
    }
    // Without a birth time the modification time is the best creation date there is.
    fields.creationTime = secondsOf(item.birthTime.value_or(item.modificationTime));
    fields.lastAccessTime = secondsOf(item.accessTime);
    fields.modificationTime = secondsOf(item.modificationTime);
    fields.size = item.size;
    fields.name = item.name;
    return fields;
}

}  // namespace

// Describes a single item with an owner cache of its own. A listing calls recordFields directly
// instead, to share one cache among its entries.
std::optional<DirectoryRecordFields> directoryRecordFieldsFor(const plat::files::ItemInfo& item,
                                                              const std::string& path, bool windowsPeer) {
    SystemOwners owners;
    return recordFields(item, path, windowsPeer, owners);
}

// trash_ is built from options_, not from the parameter, which has been moved from by then. This
// relies on options_ being declared before trash_ in the class, since members are initialised in
// declaration order.
LocalFileService::LocalFileService(LocalFileAnswerSink& sink, const ZEMGlobalVariableManager& peer,
                                   const ZEMWLErrorHandler& errorTexts, LocalFileServiceOptions options)
    : sink_(sink), peer_(peer), errorTexts_(errorTexts), options_(std::move(options)), trash_(options_.trash) {}

// The serving thread is stopped first, while the sink, the queue and the mutexes it uses still
// exist; then the unfinished uploads are rolled back.
LocalFileService::~LocalFileService() {
    stopServing();
    linkLost();
}

void LocalFileService::answerFailure(uint8_t request, uint8_t result, uint32_t session, uint32_t code) {
    PeerResultAnswer answer{request, result, session, code};
    // The text is looked up by the low byte of the code, while the answer carries the whole code:
    // 760 would be sent as 760 and looked up as 248. A code without a text still gives a present,
    // empty errorText, so the answer keeps its tag.
    answer.errorText = errorTexts_.stringForErrorCode(code & 0xFF).value_or("");
    (void)sink_.sendResult(answer);
}

// ---- Listing ----

void LocalFileService::replyRemoteDirectoryInfo(const std::string& rawPath) {
    // One answer serves both failures below, so the peer cannot tell a refused path from a folder
    // that could not be read. No DirectoryInfo follows it.
    const PeerResultAnswer failed{cmd::kGetDirectoryInfo, 1, 0, plat::winerr::kPathNotFound, kRemoteOperationErrorDomain};
    auto gated = gateAndFindPeerPath(rawPath);
    if (!gated) {
        plat::logf("handleGetDirectoryInfo refused: %s", gated.error().message.c_str());
        (void)sink_.sendResult(failed);
        return;
    }
    const std::string& path = *gated;
    plat::logf("handleGetDirectoryInfo %s", path.c_str());
    auto entries = plat::files::listFolder(path);
    if (!entries) {
        plat::logf("replyRemoteDirectoryInfo get directory %s contents error %s", path.c_str(),
                   entries.error().message.c_str());
        (void)sink_.sendResult(failed);
        return;
    }
    // If the free space cannot be read the listing still goes out, with 0 as its free space.
    const auto space = plat::files::volumeSpace(path);
    const bool windowsPeer = osIsWindows(peer_.remoteOSVersion());
    const auto& invisibles = invisibleRootNames();
    SystemOwners owners;
    std::vector<uint8_t> records;
    size_t count = 0;
    // Counts what the records will lack. With the full limit of 65,535, a folder of 65,540
    // sendable entries and 2 unsendable names gives pastLimit 5 and leftOut() 7.
    ListingCut cut;
    // The option can lower the limit but not raise it past what the 16-bit record count can carry.
    const size_t limit = std::min(options_.maxListedEntries, kMaxListedEntries);
    for (const auto& item : *entries) {
        // Names with a leading dot are skipped without being counted as left out, so they do not
        // make a listing incomplete. The test for an empty name must come first, because front()
        // needs at least one character.
        if (item.name.empty() || item.name.front() == '.') continue;
        // These names are hidden directly under "/" only; a "tmp" or "bin" in another folder is
        // listed.
        if (path == "/" && std::find(invisibles.begin(), invisibles.end(), item.name) != invisibles.end()) continue;
        const std::string itemPath = childPath(path, item.name);
        auto fields = recordFields(item, itemPath, windowsPeer, owners);
        // There is no record either when the name is refused or when the encoder cannot carry it;
        // both cases are handled alike below.
        auto record = fields ? encodeDirectoryRecord(*fields) : std::nullopt;
        if (!record) {
            // The peer cannot name it, but learns that it is there and what it is called.
            plat::logf("listing leaves out an entry whose name cannot be sent: %s", readableName(itemPath).c_str());
            // This comes before the limit test, so an unsendable name is reported even when the
            // listing is already full, and an entry is counted in one of the two groups, not both.
            cut.unsendable.push_back(readableName(item.name));
            continue;
        }
        // Past the count's limit the entries are only counted, so the peer learns how many
        // its copy of the folder lacks.
        if (count == limit) {
            ++cut.pastLimit;
            continue;
        }
        records.insert(records.end(), record->begin(), record->end());
        ++count;
    }
    if (cut.leftOut() == 0) {
        (void)sink_.sendResult(PeerResultAnswer{cmd::kGetDirectoryInfo, 0});
    } else {
        // The mark goes first: a listing ends with its records, so the peer has it by then.
        plat::logf("replyRemoteDirectoryInfo %s: %zu entries are sent, %llu left out", path.c_str(), count,
                   static_cast<unsigned long long>(cut.leftOut()));
        // Result 1 with kMoreData sets this mark apart from a real failure, which carries
        // kPathNotFound. The number left out travels in the size field as well as in the text.
        PeerResultAnswer mark{cmd::kGetDirectoryInfo, 1, 0, plat::winerr::kMoreData, listingCutText(cut)};
        mark.fileSize = cut.leftOut();
        (void)sink_.sendResult(mark);
    }
    (void)sink_.sendDirectoryInfo(std::move(records), space ? space->available : 0);
}

bool statInfoForPath(const std::string& path, const std::string& name, std::span<uint8_t, kRemoteRecordSize> outItemData,
                     bool windowsPeer) {
    auto item = plat::files::inspectItem(path);
    if (!item) return false;
    // The record carries the caller's name, which may differ from the last part of the path. The
    // hidden flag and the name check follow this name; the writable test follows the path.
    item->name = name;
    auto fields = directoryRecordFieldsFor(*item, path, windowsPeer);
    auto record = fields ? encodeDirectoryRecord(*fields) : std::nullopt;
    // The size is compared before the copy, so the fixed buffer is either filled completely or
    // left as it was.
    if (!record || record->size() != outItemData.size()) return false;
    std::copy(record->begin(), record->end(), outItemData.begin());
    return true;
}

std::string validFileSystemPathByPath(const std::string& path) {
    if (path.empty() || path.front() != '/') return "/";
    return plat::files::nearestExistingAncestor(path).string();
}

// ---- Upload confirmation and zero-length files ----

void LocalFileService::confirmExistUploadFiles(uint32_t session, uint64_t totalSize,
                                          const std::vector<MultipleFileData>& files) {
    UploadConfirmationAnswer answer;
    answer.sessionID = session;
    for (const auto& entry : files) {
        auto gated = gateAndFindPeerPath(entry.filePath);
        if (!gated) {
            // The announcement of the session refuses it; nothing here looks at the disk.
            plat::logf("upload confirm refused: %s", gated.error().message.c_str());
            continue;
        }
        const fs::path destination = *gated;
        // A destination folder may not exist yet, so its nearest existing ancestor is judged
        // instead: for "/data/new/a.txt" with no "new" there, that is "/data".
        const fs::path folder = validFileSystemPathByPath(destination.parent_path().string());
        if (!plat::files::isWritable(folder)) answer.destRootReadOnly = 1;
        if (auto space = plat::files::volumeSpace(folder)) {
            plat::logf("free space : %llu, all file size: %llu", static_cast<unsigned long long>(space->available),
                       static_cast<unsigned long long>(totalSize));
            // The whole session's size is compared, and free space must exceed it: 1000 bytes free
            // for 1000 bytes of files counts as not fitting.
            answer.freeSpace = space->available > totalSize ? 1 : 0;
            // One negative finding settles the answer, so the remaining files are not examined.
            // existingFileIDs then holds just what was found before this entry.
            if (answer.freeSpace == 0 || answer.destRootReadOnly) break;
        } else {
            plat::logf("statfs error : %s ", space.error().message.c_str());
        }
        if (auto item = plat::files::inspectItem(destination)) {
            // A folder at the destination, or a link to one, is not reported as an existing file.
            const bool folderThere = item->kind == ItemKind::Folder ||
                                     (item->kind == ItemKind::SymbolicLink && item->targetKind == ItemKind::Folder);
            if (!folderThere) answer.existingFileIDs.push_back(entry.fileID);
        }
    }
    plat::logf("Server confirm upload: session %u, %zu existing", session, answer.existingFileIDs.size());
    (void)sink_.sendUploadConfirmation(answer);
}

void LocalFileService::createZeroLengthFiles(uint32_t session, const std::vector<MultipleFileData>& files) {
    // Made together: one flush for all of them, each named only once it exists whole.
    plat::files::CommitBatch batch;
    // ids and paths grow together, and only after the batch has taken a file, so index i in both
    // matches result i of the commit.
    std::vector<uint32_t> ids;
    std::vector<std::string> paths;
    std::optional<std::pair<uint32_t, plat::Error>> failed;
    std::string failedPath;
    for (const auto& entry : files) {
        auto gated = gateAndFindPeerPath(entry.filePath);
        plat::Result<void> made;
        if (!gated) {
            made = gated.error();
        } else {
            plat::files::SafeWriteOptions write;
            // The peer asked before overwriting; a writable file there is replaced as a whole,
            // and a link there is replaced, not followed.
            write.replaceExisting = true;
            write.replaceSymbolicLink = true;
            write.syncOnCommit = options_.syncOnCommit;
            write.sweep = &sweep_;
            auto writer = plat::files::SafeFileWriter::create(*gated, write);
            made = writer ? batch.add(std::move(*writer)) : plat::Result<void>(writer.error());
        }
        if (!made) {
            failed.emplace(entry.fileID, made.error());
            if (gated) failedPath = *gated;
            // Later entries are not tried after a failure, but the files already in the batch are
            // still committed below.
            break;
        }
        ids.push_back(entry.fileID);
        paths.push_back(*gated);
    }
    const auto results = batch.commit();
    // A failure found while preparing the files takes precedence; otherwise the first failed
    // commit is the one reported. The peer gets at most one error for the request.
    for (size_t i = 0; i < results.size() && !failed; ++i)
        if (!results[i]) {
            failed.emplace(ids[i], results[i].error());
            failedPath = paths[i];
        }
    if (failed) {
        plat::logf("Create zero-length file error: %d - message: %s", failed->second.code, failed->second.message.c_str());
        // failedPath is empty when the path itself was refused. There is then no destination to
        // look at, and the general text is used.
        const char* text = failedPath.empty() ? kFileSystemReadOnly : unwritableDestinationText(failedPath);
        (void)sink_.sendUploadMultiFileError(session, failed->first, plat::winerr::kPathNotFound, text);
    }
}

// ---- Drive list ----

uint8_t localVolumeType(const std::string& fsType, bool removable) {
    static const char* const optical[] = {"iso9660", "udf", "cddafs", "cd9660"};
    static const char* const network[] = {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "webdav", "davfs",
                                          "fuse.sshfs", "9p", "ceph", "glusterfs"};
    // The file system type is tested before the removable flag, so a disc with "udf" in a
    // removable drive gives 20, not 17.
    for (const char* t : optical)
        if (fsType == t) return 20;
    for (const char* t : network)
        if (fsType == t) return 19;
    return removable ? 17 : 18;
}

namespace {

// Whether the block device behind a mount says it is removable (a partition asks its disk).
bool blockDeviceRemovable(const std::string& source) {
    // Sources outside /dev/, such as a network share or tmpfs, have no block device to ask.
    if (source.rfind("/dev/", 0) != 0) return false;
    const std::string name = fs::path(source).filename().string();
    // A whole disk such as sdb has its own "removable" file. A partition such as sdb1 has none,
    // but its sysfs entry is a link into the disk's directory, so ".." from there leads to the
    // disk's file.
    for (const char* at : {"/removable", "/../removable"}) {
        std::ifstream in("/sys/class/block/" + name + at);
        char c = 0;
        if (in.get(c)) return c == '1';
    }
    return false;
}

}  // namespace

std::vector<LocalVolume> localVolumesFromMounts() {
    std::vector<LocalVolume> volumes;
    auto mounts = plat::files::readMounts();
    // An unreadable mount table gives an empty list, not an error.
    if (!mounts) return volumes;
    for (const auto& mount : *mounts) {
        if (!plat::files::isUserVolume(mount)) continue;
        // A mount point can appear more than once when file systems are mounted over each other;
        // the first entry is kept.
        if (std::any_of(volumes.begin(), volumes.end(), [&](const LocalVolume& v) { return v.path == mount.mountPoint; }))
            continue;
        LocalVolume volume;
        volume.path = mount.mountPoint;
        // The root has no last path component, so it is shown as "/"; "/media/stick" is shown as
        // "stick".
        volume.displayName = mount.mountPoint == "/" ? "/" : fs::path(mount.mountPoint).filename().string();
        volume.type = localVolumeType(mount.fsType, blockDeviceRemovable(mount.source));
        if (volume.path == "/")
            volumes.insert(volumes.begin(), std::move(volume));
        else
            volumes.push_back(std::move(volume));
    }
    return volumes;
}

void LocalFileService::forwardLocalDrivesInfoToRemote() {
    plat::log("forwardLocalDrivesInfoToRemote");
    (void)sink_.sendDriveInfo(options_.volumes ? options_.volumes() : localVolumesFromMounts());
}

bool DoesTheDirHaveSubdir(const std::string& path) {
    auto found = plat::files::hasVisibleSubfolder(path);
    // A folder that cannot be read is logged and treated as having no sub-folders, so one such
    // folder does not stop a listing.
    if (found) return *found;
    plat::logf("DoesTheDirHaveSubdir get directory %s contents failed!!! %s", path.c_str(), found.error().message.c_str());
    return false;
}

int removeDirectory(const std::string& path, int& errCode) {
    const std::string last = fs::path(path).filename().string();
    struct stat st {};
    // Tested on the text before the disk is touched: a path ending in ".." names the parent, and
    // removing it would take the whole tree around the folder.
    if (last == "." || last == "..") {
        errCode = plat::winerr::kNotAFolder;
        return 1;
    }
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test below and its
    // target stays.
    if (::lstat(path.c_str(), &st) != 0) {
        const int err = errno;
        // ENOTDIR means that a component before the last is not a folder, so nothing can exist at
        // this path; it is answered like a missing item.
        const bool missing = err == ENOENT || err == ENOTDIR;
        errCode = missing ? plat::winerr::kPathNotFound : plat::files::peerErrorFromErrno(err);
        return missing ? 3 : 1;
    }
    if (!S_ISDIR(st.st_mode)) {
        errCode = plat::winerr::kNotAFolder;
        return 1;
    }
    std::error_code ec;
    // The error_code form reports failure without throwing. Links inside the tree are removed
    // themselves, not followed. After an error, part of the contents may already be gone.
    fs::remove_all(path, ec);
    errCode = ec ? plat::files::peerErrorFromErrno(ec.value()) : 0;
    return ec ? 1 : 0;
}

int deleteFile(const std::string& path, int& errCode) {
    struct stat st {};
    // Whatever the reason lstat fails, the answer is "not found", the same as for a folder. A link
    // passes this test, and unlink then removes the link and leaves its target.
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        errCode = plat::winerr::kFileNotFound;
        return 3;
    }
    if (::unlink(path.c_str()) != 0) {
        errCode = plat::files::peerErrorFromErrno(errno);
        return 1;
    }
    errCode = 0;
    return 0;
}

}  // namespace zem
