// AddTree and ExtractTree: folder walks, one engine call per file, the progress dialog.
#include <atomic>
#include <algorithm>
#include <map>
#include <unordered_map>
#include <cerrno>
#include <cstring>
#include <cstdarg>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archive/engine/add_lookahead.hpp"
#include "archive/engine/result_codes.hpp"
#include "archive/library/file_util.hpp"
#include "archive/library/library_strings.hpp"
#include "archive/library/tree_operation.hpp"
#include "platform/core/log.hpp"
#include "platform/core/win_error.hpp"
#include "platform/w32/strings.hpp"

namespace packvault {

namespace {

constexpr int kMaxTreeDepth = 128;

std::string formatText(const char* fmt, const std::string& value) {
    char buf[1024];
    std::snprintf(buf, sizeof buf, fmt, value.c_str());
    return buf;
}

std::string dropTrailingSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
};

// The names in an open folder but "." and "..", in the order the folder gives them.
std::vector<std::string> FolderNames(DIR* dir) {
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name != "." && name != "..") names.push_back(name);
    }
    return names;
}

int OpenWalkedFolder(const std::string& folder, int depth) {
    // Below the source no link is followed (the caller's own folder may be one).
    return ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (depth > 0 ? O_NOFOLLOW : 0));
}

}  // namespace

bool IsStorableName(std::string_view name) {
    if (name.empty() || !plat::w32::isValidUtf8(name)) return false;
    if (plat::w32::trimBlank(name).size() != name.size()) return false;  // attributes are kept trimmed
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F || c == '\\' || c == '"') return false;
    }
    return true;
}

bool SplitSafeListPath(std::string_view listPath, std::vector<std::string>& parts) {
    parts.clear();
    size_t start = 0;
    while (start <= listPath.size()) {
        const size_t sep = listPath.find('\\', start);
        const std::string_view part = listPath.substr(start, sep == std::string_view::npos ? listPath.npos : sep - start);
        if (!part.empty()) {
            if (part == "." || part == ".." || part.find('/') != std::string_view::npos ||
                part.find('\0') != std::string_view::npos)
                return false;
            parts.emplace_back(part);
        }
        if (sep == std::string_view::npos) break;
        start = sep + 1;
    }
    return !parts.empty();
}

// Folders already walked to, by their path below the target ("" is the target itself), and
// the files waiting for the engine. A batch is run whenever the folders reach maxOpenFolders:
// a quarter of the process's descriptors, at least 128, so a tree of a few hundred folders is
// restored in one batch, all threads busy to its end, while the caller keeps most of its
// descriptors.
struct TreeOperation::PendingExtract {
    static constexpr size_t kFewestOpenFolders = 128;
    static constexpr size_t kMostOpenFolders = 4096;
    static size_t OpenFolderLimit() {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kFewestOpenFolders;
        if (limit.rlim_cur == RLIM_INFINITY) return kMostOpenFolders;
        return std::clamp<size_t>(size_t(limit.rlim_cur / 4), kFewestOpenFolders, kMostOpenFolders);
    }
    const size_t maxOpenFolders = OpenFolderLimit();
    std::map<std::string, std::unique_ptr<Fd>> folders;
    std::vector<ExtractJob> jobs;
};

// ---------------------------------------------------------------- helpers of the operation

TreeOperation::LinkKind TreeOperation::KindOfLink(int folder, const std::string& name) {
    struct stat target {};
    if (::fstatat(folder, name.c_str(), &target, 0) != 0) return LinkKind::Broken;
    if (S_ISDIR(target.st_mode)) return LinkKind::Folder;
    if (S_ISREG(target.st_mode)) return LinkKind::File;
    return LinkKind::Other;
}

std::string TreeOperation::GetExceptionText(const std::string& operation, std::string_view message) {
    return operation + " fail because of this error: " + std::string(message.substr(0, 255));
}

std::string TreeOperation::CreateFolderTree(const std::string& path) {
    auto make = [](const std::string& folder) {
        if (CFileUtil::FolderExists(folder)) return true;
        return ::mkdir(folder.c_str(), 0777) == 0 || (errno == EEXIST && CFileUtil::FolderExists(folder));
    };
    try {
        for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
            if (path[slash - 1] == '/') continue;  // doubled separators name no folder
            if (!make(path.substr(0, slash))) return "fail to create folder";
        }
        if (path.empty() || !make(path)) return "Fail to create folder!";
    } catch (const std::exception& e) {
        return GetExceptionText(formatText("Create folder \"%s\"", path), e.what());
    }
    return {};
}

std::string TreeOperation::GetAccessMyFerruletPasswd() {
    Trace("Enter GetAccessMyFerruletPasswd");
    GetStoreFilePath();
    GetListFilePath();
    Trace("Enter GetAccessMyFerruletPasswd, before InitMivraListXML");
    std::string error = InitMivraListXML(false);
    Trace("Enter GetAccessMyFerruletPasswd, After InitMivraListXML");
    return error;
}

void TreeOperation::SetArchivePIN() {
    // The PIN goes into the header's PT text; the ET text (the archive password) stays.
    (void)ctx_.engine_.setHeaderTexts(GetStoreFilePath(), ctx_.m_strPIN, "");
}

void TreeOperation::SetCompressMode(bool compress) {
    (void)ctx_.engine_.registry().writeText(kModeKey, kModeValue, compress ? "1" : "0");
}

void TreeOperation::InstallEncryptLibrary() {
    // The cipher is part of this library; there is no library file to put in the temporary
    // folder, so nothing is written there.
}

void TreeOperation::DeleteCompressMode() { (void)ctx_.engine_.registry().deleteValue(kModeKey, kModeValue); }

void TreeOperation::BeginOperation() {
    // A cancel belongs to the operation it was given in; neither the flag nor a marker the
    // engine never consumed may stop the next, silent or not.
    ctx_.shared_->g_bUserCancel = 0;
    CFileUtil::DeleteFileForce(ctx_.shared_->markerPath);
}

std::string TreeOperation::ReportProgress(const std::string& sourceFile) {
    if (ctx_.shared_->g_bUserCancel) return kUserCancelText;
    if (ctx_.progress_.Running())
        ctx_.progress_.Post(kProgressUpdate,
                            formatText(LoadLibraryString(kStrProgressLine).c_str(), CFileUtil::LastComponent(sourceFile, '/')));
    return {};
}

void TreeOperation::SignalFailure(const std::string& error) {
    if (error.empty() || error == kUserCancelText) return;
    ctx_.progress_.Post(kProgressHide);
    ctx_.progress_.Post(kProgressShow);
}

// ---------------------------------------------------------------- add

int TreeOperation::AddFolderTree(const std::string& sourceArg, const std::string& storeArg, const std::string& listArg,
                                 std::string& error) {
    error.clear();
    BeginOperation();
    if (ctx_.m_strPIN.size() > kMaxPinLength) {
        error = "The PIN code is longer than 20 characters";
        return 0;
    }
    // The source is checked before anything is deleted or created.
    const std::string source = dropTrailingSlash(sourceArg);
    struct stat st {};
    if (source.empty() || ::stat(source.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        error = formatText("The folder \"%s\" cannot be added: ", sourceArg) + CFileUtil::ErrorText(3);
        return 0;
    }
    const std::string rootName = CFileUtil::LastComponent(source, '/');
    if (!IsStorableName(rootName)) {
        error = formatText("The name \"%s\" cannot be stored in the list file", rootName);
        return 0;
    }

    if (!ctx_.m_bSilent) ctx_.progress_.StartProgressThread();
    SetCompressMode(ctx_.m_bCompress);
    InstallEncryptLibrary();

    // Only the files this call names are replaced; an empty key keeps the current file.
    if (!storeArg.empty()) {
        ctx_.storePath_ = storeArg;
        if (!ctx_.m_bAppend) CFileUtil::DeleteFileForce(storeArg);
    }
    if (!listArg.empty()) {
        ctx_.listPath_ = listArg;
        if (!ctx_.m_bAppend) CFileUtil::DeleteFileForce(listArg);
    }
    std::string initError = GetAccessMyFerruletPasswd();

    if (initError.empty()) {
        SetArchivePIN();
        initError = InitMivraListXML(false);
    }
    if (!initError.empty()) {
        // Nothing was walked, and a list that could not be read is never saved over.
        error = initError;
    } else {
        // On several threads the files' blocks are coded ahead while the walk adds the
        // files before them; the archive comes out the same.
        std::optional<AddLookahead> lookahead;
        if (ctx_.engine_.threads() > 1) {
            lookahead.emplace(ctx_.engine_.threads(), ctx_.m_bCompress, ctx_.archivePassword_);
            ExpectFiles(source, 0, *lookahead);
            lookahead_ = &*lookahead;
        }
        const std::string walkError = WalkFolder(source, "\\" + rootName, 0);
        lookahead_ = nullptr;
        // A list that stopped loading during the walk (changed under us into something
        // unreadable) is left as it is, not overwritten with what was half read.
        const int saved = ctx_.listLoaded_ ? SaveListFile() : 0;
        if (!walkError.empty()) error = walkError;
        else if (saved != 0) error = "The list file cannot be saved: " + TreeContext::GetErrorText(saved);
    }
    DeleteCompressMode();
    if (!ctx_.m_bSilent) ctx_.progress_.StopProgressThread();
    return error.empty() ? 1 : 0;
}

void TreeOperation::ExpectFiles(const std::string& folder, int depth, AddLookahead& lookahead) {
    if (depth > kMaxTreeDepth) return;
    const int fd = OpenWalkedFolder(folder, depth);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) ::close(fd);
        return;
    }
    for (const auto& name : FolderNames(dir)) {
        struct stat entry {};
        if (::fstatat(::dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;
        // The walk stops at the first name it cannot take; so does the list of its files.
        if (!IsStorableName(name)) break;
        if (S_ISLNK(entry.st_mode)) {
            const LinkKind kind = KindOfLink(::dirfd(dir), name);
            if (kind == LinkKind::File) lookahead.expect(folder + "/" + name);
            else if (kind != LinkKind::Folder) break;
        } else if (S_ISDIR(entry.st_mode)) {
            ExpectFiles(folder + "/" + name, depth + 1, lookahead);
        } else if (S_ISREG(entry.st_mode)) {
            lookahead.expect(folder + "/" + name);
        } else {
            break;
        }
    }
    ::closedir(dir);
}

std::string TreeOperation::WalkFolder(const std::string& source, const std::string& listPath, int depth) {
    return ctx_.m_nOSVersion == 3 || ctx_.m_nOSVersion == 4 ? WalkFolderA(source, listPath, depth)
                                                            : WalkFolderW(source, listPath, depth);
}

// With ANSI = UTF-8 the narrow and the wide walk read the same names; they differ in the file
// step they take and its trace lines.
std::string TreeOperation::WalkFolderA(const std::string& source, const std::string& listPath, int depth) {
    return WalkFolderAs(source, listPath, depth, false);
}

std::string TreeOperation::WalkFolderW(const std::string& source, const std::string& listPath, int depth) {
    return WalkFolderAs(source, listPath, depth, true);
}

std::string TreeOperation::WalkFolderAs(const std::string& source, const std::string& listPath, int depth, bool wide) {
    if (depth > kMaxTreeDepth) return formatText("The folder \"%s\" is nested too deeply", source);
    struct stat st {};
    const std::string lw = ::lstat(source.c_str(), &st) == 0 ? std::to_string(static_cast<int>(st.st_mtime)) : "0";
    if (std::string e = AddListNode(listPath, listPath, "", "", lw, NodeKind::Folder); !e.empty()) return e;

    // Each folder is read through the descriptor that was opened.
    const int fd = OpenWalkedFolder(source, depth);
    DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
    if (!dir) {
        const int code = fd >= 0 ? 8 : plat::windowsErrorFromErrno(errno);
        if (fd >= 0) ::close(fd);
        std::string error = GetExceptionText(formatText("Copy file \"%s\"", source), TreeContext::GetErrorText(code));
        SignalFailure(error);
        return error;
    }
    const std::vector<std::string> names = FolderNames(dir);
    std::string error;
    int counted = 0;
    for (const auto& name : names) {
        const std::string full = source + "/" + name;
        struct stat entry {};
        if (::fstatat(::dirfd(dir), name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) continue;  // gone meanwhile
        // A link to a folder is not followed (it could lead round in a circle); a link to a
        // file is a file like any other, added with the content it leads to. A link that
        // leads nowhere fails as the file it names would.
        LinkKind link = LinkKind::None;
        if (S_ISLNK(entry.st_mode)) {
            link = KindOfLink(::dirfd(dir), name);
            if (link == LinkKind::Folder) {
                Trace("Skipped symbolic link to a folder: %s", full.c_str());
                continue;
            }
        }
        // Errors of the walk itself are signalled here; a file step or a deeper walk has
        // signalled its own already.
        if (!IsStorableName(name)) {
            error = formatText("The name \"%s\" cannot be stored in the list file", full);
            SignalFailure(error);
        } else if (S_ISDIR(entry.st_mode)) {
            error = WalkFolderAs(full, listPath + "\\" + name, depth + 1, wide);
        } else if (S_ISREG(entry.st_mode) || link == LinkKind::File || link == LinkKind::Broken) {
            error = CopyFile(full, listPath + "\\" + name, wide);
        } else {
            error = GetExceptionText(formatText("Copy file \"%s\"", full), "it is not a regular file");
            SignalFailure(error);
        }
        if (!error.empty()) break;
        ++counted;
    }
    ::closedir(dir);
    if (!error.empty()) return error;
    if (counted == 0) return CopyFile(source, listPath, wide);  // the empty folder gets an entry of its own
    return {};
}

std::string TreeOperation::CopyFileOpr(const std::string& sourceFile, const std::string& listPath) {
    return CopyFile(sourceFile, listPath, false);
}

std::string TreeOperation::CopyFileOprW(const std::string& sourceFile, const std::string& listPath) {
    return CopyFile(sourceFile, listPath, true);
}

std::string TreeOperation::CopyFile(const std::string& sourceFile, const std::string& listPath, bool wide) {
    if (wide) Trace("Before CopyFile, File: %s", sourceFile.c_str());
    else Trace("Enter CopyFileOpr, strTrgFilePath: %s", listPath.c_str());
    if (std::string e = ReportProgress(sourceFile); !e.empty()) return e;
    if (ctx_.beforeEachFile) ctx_.beforeEachFile(sourceFile);

    // What bounds a path here is the entry name it becomes (four characters per UTF-16
    // unit of the list path), not the length of the source's absolute path.
    std::string error;
    const std::string entry = TreeContext::ScrambleEntryName(listPath);
    if (entry.empty() || entry.size() > kMaxEntryName) {
        error = LoadLibraryString(kStrPathTooLong);
    } else {
        // Anything thrown on the way (memory, the list document) ends this file with a text.
        try {
            const std::string store = GetStoreFilePath();
            bool exists = false;
            Trace("Before QOR_CheckFileExisted");
            int r = ctx_.engine_.checkFileExisted(store, entry, exists);
            if (wide) Trace("After QOR_CheckFileExisted, bExisted: %d", exists ? 1 : 0);
            else Trace("After QOR_CheckFileExisted, nErrorNo: %d, Result: %d", r, exists ? 1 : 0);
            if (r != 0) {
                error = TreeContext::FailureText(r);
            } else {
                if (!wide)
                    Trace("Before QOR_AddFile, szMivraFile: %s, szSrcFile: %s, szEncryName: %s", store.c_str(),
                          sourceFile.c_str(), entry.c_str());
                AddRequest request;
                request.archive = store;
                request.source = sourceFile;
                request.entryName = entry;
                request.password = ctx_.archivePassword_;
                request.cancelMarker = ctx_.shared_->markerPath;
                request.lookahead = lookahead_;
                AddResult added;
                r = ctx_.engine_.addFile(request, &added);
                // The old entry goes only once the new one is in: the first live entry of a name
                // is the old one.
                if (r == 0 && exists) {
                    if (!wide)
                        Trace("Before QOR_DeleteFile, szMivraFile: %s, szEncryName: %s", store.c_str(), entry.c_str());
                    r = ctx_.engine_.deleteFile(store, entry);
                }
                if (r != 0) {
                    error = TreeContext::FailureText(r);
                } else {
                    if (!wide) Trace("After QOR_AddFile (Success)");
                    struct stat st {};
                    const bool folder = ::stat(sourceFile.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
                    error = AddListNode(listPath, entry, std::to_string(added.originalSize),
                                        std::to_string(added.packedSize),
                                        std::to_string(static_cast<int>(added.modificationTime)),
                                        folder ? NodeKind::Folder : NodeKind::File);
                }
            }
        } catch (const std::exception& e) {
            error = GetExceptionText(formatText("Copy file \"%s\"", sourceFile), e.what());
        }
    }
    SignalFailure(error);
    return error;
}

// ---------------------------------------------------------------- extract

int TreeOperation::ExtractFolderTree(const std::string& rootArg, const std::string& target) {
    BeginOperation();
    SetCompressMode(false);
    InstallEncryptLibrary();
    if (!ctx_.m_bSilent) ctx_.progress_.StartProgressThread();

    bool ok = false;
    const std::string initError = InitMivraListXML(true);
    if (!initError.empty()) {
        Trace("ExtractTree(): %s", initError.c_str());
    } else {
        std::string root = rootArg;
        if (root.size() > 1 && root.front() == '\\') root.erase(0, 1);
        std::replace(root.begin(), root.end(), '\\', '/');
        // A root the list does not hold extracts from the deepest of its folders that the
        // list holds (the whole list when none), as does a root naming a file.
        std::string node = FindNodePath(root);
        const size_t lastStep = node.rfind('/');
        if (!node.empty() && node[lastStep == std::string::npos ? 0 : lastStep + 1] != 'D')
            node = lastStep == std::string::npos ? std::string{} : node.substr(0, lastStep);
        if (const std::string made = CreateFolderTree(dropTrailingSlash(target)); !made.empty()) {
            Trace("ExtractTree(): %s: %s", made.c_str(), target.c_str());
        } else {
            PendingExtract pending;
            ok = ExtractNode(node, target, 0, pending);
            ok = RunPendingExtract(pending) && ok;
        }
    }
    if (!ctx_.m_bSilent) ctx_.progress_.StopProgressThread();
    DeleteCompressMode();
    return ok ? 1 : 0;
}

bool TreeOperation::ExtractNode(const std::string& node, const std::string& target, int depth,
                                PendingExtract& pending) {
    if (depth > kMaxTreeDepth) return false;
    std::vector<std::string> tags;
    list_.ListChildTags(node, tags);
    // A child's path names the first child of its tag (case folded) below the element the
    // node's path leads to; one index of those per folder finds each in one step instead of
    // a search of all the siblings for every child.
    CXML* const parent = node.empty() ? list_.PathStart() : list_.Resolve(node, false);
    std::unordered_map<std::string, const CXML*> firstOfTag;
    if (parent) {
        firstOfTag.reserve(parent->Children().size());
        for (const auto& element : parent->Children())
            firstOfTag.emplace(plat::w32::toUpperAscii(element->GetName()), element.get());
    }
    auto attribute = [](const CXML* element, std::string_view name) {
        const std::string* value = element ? element->FindAttribute(name) : nullptr;
        return value ? *value : std::string{};
    };
    bool ok = true;
    for (const auto& tag : tags) {
        if (ctx_.shared_->g_bUserCancel) return false;
        const std::string child = node.empty() ? tag : node + "/" + tag;
        const bool folder = !tag.empty() && tag.front() == 'D';
        const auto found = firstOfTag.find(plat::w32::toUpperAscii(tag));
        const CXML* element = found == firstOfTag.end() ? nullptr : found->second;
        const std::string en = attribute(element, "EN");
        if (folder) {
            if (element && element->Children().empty() && IsEntryNameOf(en, attribute(element, "ON"))) {
                // An empty folder was added as an entry of its own; bring it back too. (Walking
                // only the files would drop it, and with it part of what the user archived.)
                ok = ExtractFileW(en, target, pending) && ok;
            }
            ok = ExtractNode(child, target, depth + 1, pending) && ok;
        } else {
            ok = ExtractFileW(en, target, pending) && ok;
        }
    }
    return ok;
}

std::optional<std::string> ListPathOfEntry(std::string_view entryName) {
    auto bytes = CFileUtil().HexUnscrambleBytes(entryName);
    if (!bytes || bytes->empty() || bytes->size() % 2 != 0) return std::nullopt;
    std::u16string wide;
    for (size_t i = 0; i < bytes->size(); i += 2)
        wide.push_back(static_cast<char16_t>((*bytes)[i] | ((*bytes)[i + 1] << 8)));
    return plat::w32::wideToAnsi(wide);
}

bool IsEntryNameOf(std::string_view entryName, std::string_view name) {
    const auto listPath = ListPathOfEntry(entryName);
    return listPath && !name.empty() && CFileUtil::LastComponent(*listPath) == name;
}

bool TreeOperation::ExtractFileW(const std::string& en, const std::string& target, PendingExtract& pending) {
    // The entry name is the scrambled list path; only names that are safe below the target
    // are joined to it, whatever the list file says.
    const auto listPath = ListPathOfEntry(en);
    std::vector<std::string> parts;
    if (!listPath || !SplitSafeListPath(*listPath, parts)) {
        Trace("ExtractFileW(): refused list path");
        return false;
    }
    if (ctx_.shared_->g_bUserCancel) return false;
    bool ok = true;
    if (pending.folders.size() >= pending.maxOpenFolders) ok = RunPendingExtract(pending);

    // Walk down from the target one folder at a time without following any link, creating
    // what is missing, so nothing below the target can lead out of it. Each folder is
    // walked to once per batch; its files share the descriptor.
    std::string key;
    auto found = pending.folders.find(key);
    if (found == pending.folders.end()) {
        const int top = ::open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (top < 0) return false;
        found = pending.folders.emplace(key, std::make_unique<Fd>(top)).first;
    }
    int folder = found->second->fd;
    for (size_t i = 0; i + 1 < parts.size(); ++i) {
        key += "/" + parts[i];
        found = pending.folders.find(key);
        if (found == pending.folders.end()) {
            if (::mkdirat(folder, parts[i].c_str(), 0755) != 0 && errno != EEXIST) return false;
            const int next = ::openat(folder, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return false;
            found = pending.folders.emplace(key, std::make_unique<Fd>(next)).first;
        }
        folder = found->second->fd;
    }
    const std::string path = dropTrailingSlash(target) + key + "/" + parts.back();

    std::string entry = en;
    if (listPath->front() != '\\') entry = TreeContext::ScrambleEntryName("\\" + *listPath);
    if (ctx_.beforeEachFile) ctx_.beforeEachFile(path);
    Trace("ExtractFileW(): strEN: %s, strNewFile: %s", entry.c_str(), path.c_str());
    // The engine writes through the folder's descriptor: a folder on the path swapped for a
    // link after the walk above changes nothing, and a link at the file's name is replaced.
    pending.jobs.push_back(ExtractJob{entry, folder, parts.back()});
    return ok;
}

bool TreeOperation::RunPendingExtract(PendingExtract& pending) {
    bool ok = true;
    if (!pending.jobs.empty()) {
        // A cancel that came before the batch has already stopped the walk; the files
        // gathered before it are extracted. One that comes during the batch stops it before
        // the next file.
        const bool cancelledBefore = ctx_.shared_->g_bUserCancel != 0;
        const int r = ctx_.engine_.extractFilesAt(GetStoreFilePath(), pending.jobs, ctx_.archivePassword_,
                                                  [&] { return !cancelledBefore && ctx_.shared_->g_bUserCancel != 0; });
        for (const auto& job : pending.jobs) {
            Trace(r == 0 && job.result == 0 ? "ExtractFileW(): Result: success" : "ExtractFileW(): Result: fail");
            ok = ok && r == 0 && job.result == 0;
        }
    }
    pending.jobs.clear();
    pending.folders.clear();
    return ok;
}

// ---------------------------------------------------------------- the context

TreeContext::TreeContext(Engine& engine, TreeOptions options)
    : engine_(engine), options_(std::move(options)), shared_(std::make_shared<ProgressShared>()),
      progress_(shared_, *options_.clock) {
    std::string temp = options_.tempFolder.empty() ? CFileUtil::TempPath() : options_.tempFolder;
    if (!temp.empty() && temp.back() != '/') temp.push_back('/');
    if (options_.markerName.empty()) {
        static std::atomic<unsigned> contexts{0};
        options_.markerName = std::string(kCancelMarkerName) + "-" + std::to_string(::getpid()) + "-" +
                              std::to_string(contexts.fetch_add(1) + 1);
    }
    shared_->markerPath = temp.empty() ? std::string{} : temp + options_.markerName;
    shared_->skinFolder = options_.skinFolder;
    shared_->registry = &engine_.registry();
    shared_->langId = options_.langId;
    InitInstance(options_.reportedVersion);
    m_strPIN = options_.defaultPin;
    if (auto setting = engine_.registry().readText(kModeKey, kDefaultPinSetting); setting && !setting->empty())
        m_strPIN = *setting;
    ListFileServices services;
    services.clock = options_.clock;
    services.messageBoxes = &boxes_;
    services.logFile = &logFile_;
    services.registry = &engine_.registry();
    list_.SetServices(services);
}

TreeContext::~TreeContext() { progress_.StopProgressThread(); }

std::string TreeContext::GetErrorText(int code) {
    static const struct {
        int code;
        int id;
    } table[] = {{-1, 61526}, {-2, 61527}, {-5, 61525}, {-6, 61522}, {-7, 61523},  {-8, 61528},  {-9, 61529},
                 {-10, 61530}, {-11, 61531}, {-12, 61532}, {-13, 61533}, {-14, 61524}, {-15, 61534}};
    if (code == rc::kCancelled) return kUserCancelText;
    for (const auto& e : table)
        if (e.code == code) return LoadLibraryString(e.id);
    return CFileUtil::ErrorText(code);
}

std::string TreeContext::FailureText(int code) {
    std::string text = GetErrorText(code);
    // An empty text would read as success to the walk.
    if (text.empty()) text = "Error " + std::to_string(code);
    return text;
}

bool CPackvaultLibApp::InitInstance(const std::optional<plat::w32::OsVersionInfo>& reported) {
    plat::w32::OsVersionInfo version;
    if (reported) version = *reported;
    else if (!plat::w32::GetVersionEx(version)) return true;
    m_nOSVersion = ProbeOSVersion(version, m_nOSVersion);
    return true;
}

int ProbeOSVersion(const plat::w32::OsVersionInfo& info, int current) {
    switch (info.platformId) {
        case plat::w32::kPlatformWin32s:
            return 1;
        case plat::w32::kPlatformWindows:
            if (info.minorVersion == 0) return 2;
            return info.minorVersion < 90 ? 3 : 4;
        case plat::w32::kPlatformNt:
            if (info.majorVersion == 3 || info.majorVersion == 4) return 5;
            if (info.majorVersion == 5) {
                if (info.minorVersion == 0 && info.buildNumber <= 2195) return 6;
                return 7;
            }
            return 8;
        default:
            return current;
    }
}

std::string TreeContext::ScrambleEntryName(std::string_view listPath) {
    const auto wide = plat::w32::ansiToWide(listPath);
    if (!wide) return {};
    std::string bytes;
    for (char16_t c : *wide) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    return CFileUtil().HexScrambleBytes(bytes.data(), bytes.size());
}

std::string TreeContext::ErrorXml(const std::string& text, size_t capacity) {
    std::string cut = text;
    while (true) {
        CXMLMessage doc;
        doc.SetText("PackvaultErrorDesc", cut, true);
        std::string xml = doc.Serialize();
        if (xml.size() < capacity || cut.empty()) return xml;
        // Drop whole characters from the end until the XML fits.
        size_t drop = std::max<size_t>(1, (xml.size() - capacity + 1) / 5);
        while (drop-- > 0 && !cut.empty()) {
            cut.pop_back();
            while (!cut.empty() && (static_cast<unsigned char>(cut.back()) & 0xC0) == 0x80) cut.pop_back();
            if (!cut.empty() && static_cast<unsigned char>(cut.back()) >= 0xC0) cut.pop_back();
        }
    }
}

int TreeContext::AddTree(const char* paramXml, char* errorXml) {
    std::lock_guard lock(callMutex_);
    CXMLMessage params;
    params.Load(paramXml ? paramXml : "");
    const CPackvaultTree tree(params);
    const std::string source = params.GetText("PackvaultAddSourceFolder");
    m_bCompress = params.GetText("PackvaultCompress") == "Y";
    const std::string pin = params.GetText("PackvaultPINCode");
    // A PIN the archive header cannot hold is refused, and not kept for later calls either.
    const bool pinFits = pin.size() <= kMaxPinLength;
    if (!pin.empty() && pinFits) m_strPIN = pin;
    m_bAppend = params.GetText("PackvaultAppendToAdd") == "Y";
    if (params.GetText("PackvaultSilentProcess") == "Y") m_bSilent = true;
    plat::logf("AddTree(): m_bCompress: %d, strSourceFolder: %s", m_bCompress ? 1 : 0, source.c_str());

    int result = 0;
    if (!pinFits) {
        lastError_ = "The PIN code is longer than 20 characters";
    } else {
        TreeOperation op(*this);
        result = op.AddFolderTree(source, tree.m_strStorePath, tree.m_strListPath, lastError_);
    }
    if (result == 0 && errorXml) {
        const std::string xml = ErrorXml(lastError_);
        std::memcpy(errorXml, xml.c_str(), xml.size() + 1);
    }
    return result;
}

int TreeContext::ExtractTree(const char* paramXml) {
    std::lock_guard lock(callMutex_);
    CXMLMessage params;
    params.Load(paramXml ? paramXml : "");
    const CPackvaultTree tree(params);
    if (std::string pin = params.GetText("PackvaultPINCode"); !pin.empty() && pin.size() <= kMaxPinLength) m_strPIN = pin;
    std::string target = params.GetText("PackvaultExtractTargetFolder");
    std::string root = params.GetText("PackvaultExtractRootFolder");
    if (root.empty()) {
        root = CFileUtil::LastComponent(target, '/');
        target = CFileUtil::ParentPath(target, '/');
    }
    if (params.GetText("PackvaultSilentProcess") == "Y") m_bSilent = true;
    plat::logf("ExtractTree(): strRootFolder: %s, strTargetFolder: %s", root.c_str(), target.c_str());
    if (!tree.m_strStorePath.empty()) storePath_ = tree.m_strStorePath;
    if (!tree.m_strListPath.empty()) listPath_ = tree.m_strListPath;
    if (target.empty() || root.empty()) return 0;
    TreeOperation op(*this);
    return op.ExtractFolderTree(root, target);
}

CPackvaultTree::CPackvaultTree(CXMLMessage& params)
    : m_strStorePath(params.GetText("PackvaultDBFileName")), m_strListPath(params.GetText("PackvaultListFileName")) {}

TreeContext& DefaultTreeContext() {
    static TreeContext context(defaultEngine());
    return context;
}

}  // namespace packvault

extern "C" int AddTree(const char* paramXml, char* errorXml) {
    try {
        return packvault::DefaultTreeContext().AddTree(paramXml, errorXml);
    } catch (...) {
        return 0;
    }
}

extern "C" int ExtractTree(const char* paramXml) {
    try {
        return packvault::DefaultTreeContext().ExtractTree(paramXml);
    } catch (...) {
        return 0;
    }
}
