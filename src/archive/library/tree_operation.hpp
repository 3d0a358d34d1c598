#pragma once
// CPackvaultTreeOpr: the worker one AddTree or ExtractTree call builds on its stack. It
// walks folders and list nodes and keeps the list document in step with the store
// archive, all on the caller's thread and on the state of one TreeContext.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive/library/tree_context.hpp"

namespace packvault {

class AddLookahead;

enum class NodeKind { Folder, File };

// CPackvaultTree: the files one AddTree or ExtractTree call names (empty: keep the current).
class CPackvaultTree {
public:
    explicit CPackvaultTree(CXMLMessage& params);
    virtual ~CPackvaultTree() = default;
    std::string m_strStorePath;  // PackvaultDBFileName
    std::string m_strListPath;   // PackvaultListFileName
};

class TreeOperation {
public:
    explicit TreeOperation(TreeContext& context);

    // ---- list document bookkeeping
    std::string GetStoreFilePath();
    std::string GetListFilePath();
    // Prepares the list document: loads it, reloads it when the file changed, or starts a
    // new archive and list when the store is missing (never for an extract). Empty text on
    // success, else the error; a list that cannot be read is never replaced.
    std::string InitMivraListXML(bool forExtract);
    // True when the list file's time differs from the recorded one (or cannot be read);
    // with `saved` false the document is then marked for reloading.
    bool RememberListFileTime(bool saved);
    int SaveListFile();
    // Empty text on success.
    std::string AddListNode(const std::string& listPath, const std::string& entry, const std::string& os,
                            const std::string& cs, const std::string& lw, NodeKind kind);
    std::string GetNodePath(const std::string& listPath, NodeKind kind, bool& ok);
    std::string ResolveNodePath(std::string_view names);
    // ResolveNodePath of a root as a user types it: "\" or "/" between the names, doubled
    // backslashes made single. A name the list lacks leaves the walk where it is, so the
    // result is the deepest node found along the root ("" for the list's root).
    std::string FindNodePath(std::string_view root);
    int NextNodeIndex(const std::string& node);
    static std::string GetParentPath(std::string_view path);

    // ---- the operations
    // `store` and `list` name the call's files (empty: keep the current ones); without
    // append they are deleted, but only once the source has been found.
    int AddFolderTree(const std::string& source, const std::string& store, const std::string& list,
                      std::string& error);
    int ExtractFolderTree(const std::string& root, const std::string& target);
    // Creates every missing folder along `path` ("/"-separated), then `path` itself. Empty
    // text on success, else "fail to create folder" (a folder on the way) or "Fail to create
    // folder!" (the path itself).
    std::string CreateFolderTree(const std::string& path);
    // "<operation> fail because of this error: <message>", the message cut to 255 bytes.
    static std::string GetExceptionText(const std::string& operation, std::string_view message);

private:
    // Where a symbolic link in `folder` leads.
    enum class LinkKind { None, File, Folder, Broken, Other };
    static LinkKind KindOfLink(int folder, const std::string& name);
    // Names the regular files below `folder` to the lookahead in the order WalkFolder will
    // add them.
    void ExpectFiles(const std::string& folder, int depth, AddLookahead& lookahead);
    // WalkFolderA for the OS codes 3 and 4, else WalkFolderW.
    std::string WalkFolder(const std::string& source, const std::string& listPath, int depth);
    std::string WalkFolderA(const std::string& source, const std::string& listPath, int depth);
    std::string WalkFolderW(const std::string& source, const std::string& listPath, int depth);
    std::string WalkFolderAs(const std::string& source, const std::string& listPath, int depth, bool wide);
    // One file (or an empty folder's own entry); empty text on success. The two differ only
    // in their trace lines.
    std::string CopyFileOpr(const std::string& sourceFile, const std::string& listPath);
    std::string CopyFileOprW(const std::string& sourceFile, const std::string& listPath);
    std::string CopyFile(const std::string& sourceFile, const std::string& listPath, bool wide);
    // The current paths (default folders made) and the list document with the archive
    // password; empty text on success.
    std::string GetAccessMyFerruletPasswd();
    // The PIN into the store's header (its PT text).
    void SetArchivePIN();
    std::string ReportProgress(const std::string& sourceFile);
    void SignalFailure(const std::string& error);
    // Files to extract are gathered with the folders they go to, then restored together.
    struct PendingExtract;
    bool ExtractNode(const std::string& node, const std::string& target, int depth, PendingExtract& pending);
    bool ExtractFileW(const std::string& listPath, const std::string& target, PendingExtract& pending);
    bool RunPendingExtract(PendingExtract& pending);
    void SetCompressMode(bool compress);
    // Makes sure the cipher library is where the engine loads it from: it is built in, so
    // this writes nothing.
    void InstallEncryptLibrary();
    void DeleteCompressMode();
    void BeginOperation();
    void Trace(const char* format, ...) __attribute__((format(printf, 2, 3)));

    TreeContext& ctx_;
    CFileTreeXML& list_;
    AddLookahead* lookahead_ = nullptr;  // during an add on several threads
    CDebugLog log_;  // tag "PVTree", settings read once per operation
};

using CPackvaultTreeOpr = TreeOperation;

// A list path's components when every one of them is a name a folder can safely hold
// below a target: no "." or "..", no "/", no NUL, not empty (doubled "\" collapse first).
bool SplitSafeListPath(std::string_view listPath, std::vector<std::string>& parts);
// The list path an entry name was made from; nullopt for a name no list path gives.
std::optional<std::string> ListPathOfEntry(std::string_view entryName);
// True when `entryName` is the entry of an item whose own name is `name`.
bool IsEntryNameOf(std::string_view entryName, std::string_view name);
// A file or folder name the list file can carry unchanged.
bool IsStorableName(std::string_view name);

}  // namespace packvault
