// The list document's bookkeeping: default paths, loading and reloading, node paths and
// numbering, saving.
#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <sys/stat.h>

#include "archive/library/file_util.hpp"
#include "archive/library/tree_operation.hpp"
#include "platform/w32/strings.hpp"

namespace packvault {

namespace {

// Picks the folder in a fixed order: the folder set in the options, taken as it is, then
// XDG_DATA_HOME, then ".local/share" under HOME, then the temporary folder. A relative value in
// either variable is passed over, so the result does not depend on the current directory. With
// only HOME=/home/u set it is "/home/u/.local/share/packvault/My Mivra".
std::string dataFolder(const TreeOptions& options) {
    if (!options.dataFolder.empty()) return options.dataFolder;
    std::string base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/') base = xdg;
    else if (const char* home = std::getenv("HOME"); home && home[0] == '/') base = std::string(home) + "/.local/share";
    else base = CFileUtil::TempPath();
    // A base such as "/data/" would otherwise give a doubled slash in the joined path.
    if (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/packvault/My Mivra";
}

// Has a side effect: asking for a default path makes the folder. The chmod narrows the 0755 that
// MakeFolderTree uses, and it also applies to a folder that already existed.
std::string defaultFile(const TreeOptions& options, const char* name) {
    const std::string folder = dataFolder(options);
    // A folder that cannot be made is passed over: the file operations report it.
    (void)CFileUtil::MakeFolderTree(folder);
    ::chmod(folder.c_str(), 0700);
    return folder + "/" + name;
}

size_t countOf(std::string_view s, char c) { return static_cast<size_t>(std::count(s.begin(), s.end(), c)); }

std::string toSlashes(std::string_view listPath) {
    std::string s(listPath);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

}  // namespace

TreeOperation::TreeOperation(TreeContext& context)
    : ctx_(context), list_(context.list_),
      log_(context.logFile_, &context.engine_.registry(), "PVTree", "", *context.options_.clock) {}

// Returns before formatting when tracing is off. A longer line is cut to 1023 characters, and the
// finished text goes through "%s" so that a percent sign in it is not read as a format again.
void TreeOperation::Trace(const char* format, ...) {
    if (!log_.IsEnabled(kLogTrace)) return;
    char line[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    log_.LogMessage(kLogTrace, "%s", line);
}

// The path is worked out on first use and then kept in the context, so later changes to the
// environment have no effect on it.
std::string TreeOperation::GetStoreFilePath() {
    if (ctx_.storePath_.empty()) ctx_.storePath_ = defaultFile(ctx_.options_, "PLMVS.qrz");
    return ctx_.storePath_;
}

std::string TreeOperation::GetListFilePath() {
    if (ctx_.listPath_.empty()) ctx_.listPath_ = defaultFile(ctx_.options_, "PLMVL.qrx");
    return ctx_.listPath_;
}

// Compares the list file with the stamp of the last look and returns true when it differs or
// cannot be read. A new stamp also marks the loaded list as stale, unless `saved` says the change
// is our own.
bool TreeOperation::RememberListFileTime(bool saved) {
    struct stat st {};
    if (::stat(GetListFilePath().c_str(), &st) != 0) return true;
    // Size and inode are compared besides the time, so a file replaced within the same clock tick
    // is still noticed.
    const TreeContext::ListStamp now{st.st_mtim, st.st_size, st.st_ino};
    if (ctx_.listTime_ && *ctx_.listTime_ == now && ctx_.loadedListPath_ == GetListFilePath()) return false;
    ctx_.listTime_ = now;
    if (!saved) ctx_.listLoaded_ = false;
    return true;
}

// Makes the list and archivePassword_ ready for the current paths; an empty text means success.
// Error returns leave listLoaded_ false, so the next call starts over.
std::string TreeOperation::InitMivraListXML(bool forExtract) {
    const std::string listPath = GetListFilePath();
    const std::string storePath = GetStoreFilePath();
    // The stamp is checked last, and only for a list already loaded from this path. A list file
    // that has vanished counts as changed and leads to a reload.
    if (ctx_.listLoaded_ && ctx_.loadedListPath_ == listPath && !RememberListFileTime(false)) return {};

    // Whatever was loaded belongs to another list or an older state of this one; its
    // password must not be used for this archive.
    ctx_.listLoaded_ = false;
    ctx_.archivePassword_.clear();
    // The result is judged only when the archive exists, because a missing or unreadable list does
    // not matter to a new archive.
    const int loaded = list_.OpenEncryptedListFile(listPath, true);
    const bool storeExists = CFileUtil::FileExists(storePath) != 0;

    if (!storeExists) {
        // An extract never makes or deletes anything: no archive, nothing to extract.
        if (forExtract) return CFileUtil::ErrorText(2);
        // A new archive starts a new list, whatever the old list held.
        CFileUtil::DeleteFileForce(listPath);
        list_.Reset();
        const std::string et = list_.GetET();
        ctx_.archivePassword_ = CFileTreeXML::UnscrambleETText(et);
        if (ctx_.archivePassword_.empty()) return TreeContext::GetErrorText(-1);
        list_.SetPT(CFileTreeXML::ScramblePTText(ctx_.m_strPIN));
        (void)ctx_.engine_.setHeaderTexts(storePath, ctx_.m_strPIN, ctx_.archivePassword_);
        if (int r = SaveListFile(); r != 0) return "The list file cannot be saved: " + TreeContext::GetErrorText(r);
    } else {
        // A positive result is an error number with a text of its own; a negative one is reported
        // as damage.
        if (loaded != 0) {
            const std::string reason = loaded > 0 ? TreeContext::GetErrorText(loaded) : std::string("it is damaged");
            return "The list file \"" + listPath + "\" cannot be read: " + reason;
        }
        // Only chooses the message below: an ET that is present but gives no password is reported
        // as damaged.
        const bool hadEt = !list_.GetAttribute("/QORMSG", "ET").empty();
        ctx_.archivePassword_ = CFileTreeXML::UnscrambleETText(list_.GetET());
        if (ctx_.archivePassword_.empty())
            return "The list file \"" + listPath + "\" cannot be read: " +
                   std::string(hadEt ? "its password is damaged" : TreeContext::GetErrorText(-1));
    }
    ctx_.loadedListPath_ = listPath;
    ctx_.listLoaded_ = true;
    // Passing false here could clear the listLoaded_ flag just set, since a fresh stamp marks the
    // list as stale.
    RememberListFileTime(true);
    return {};
}

// The stamp is taken after writing, so that our own save does not force a reload at the next
// InitMivraListXML.
int TreeOperation::SaveListFile() {
    const int r = list_.SaveEncryptedListFile(GetListFilePath(), true);
    RememberListFileTime(true);
    return r;
}

// Differs from CFileUtil::ParentPath when no separator is left: "A\" gives "A" here, and a lone
// "\" gives an empty text.
std::string TreeOperation::GetParentPath(std::string_view path) {
    if (!path.empty() && path.back() == '\\') path.remove_suffix(1);
    const size_t last = path.rfind('\\');
    if (last == std::string_view::npos) return std::string(path);
    return std::string(path.substr(0, last));
}

int TreeOperation::NextNodeIndex(const std::string& node) { return list_.NextChildNumber(node); }

// Walks down by name and returns the node path reached, empty for the top. Only the last name may
// match any child by its ON attribute; those before it must be folders. A name that is not found
// is passed over, so the result can be shallower than the input, and GetNodePath compares depths
// for that reason.
std::string TreeOperation::ResolveNodePath(std::string_view names) {
    std::vector<std::string_view> steps;
    for (size_t start = 0; start <= names.size();) {
        const size_t slash = names.find('/', start);
        const std::string_view step = names.substr(start, slash == std::string_view::npos ? names.npos : slash - start);
        if (!step.empty()) steps.push_back(step);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    std::string cur;
    for (size_t i = 0; i < steps.size(); ++i) {
        const bool last = i + 1 == steps.size();
        const std::string found =
            last ? list_.FindChildByAttribute(cur, "ON", steps[i]) : list_.FindFolderNode(cur, steps[i]);
        if (!found.empty()) cur = found;
    }
    return cur;
}

std::string TreeOperation::FindNodePath(std::string_view root) {
    std::string names(root);
    // `at` stays in place after an erase, so a run of three or more backslashes also shrinks to
    // one.
    for (size_t at = 0; (at = names.find("\\\\", at)) != std::string::npos;) names.erase(at, 1);
    std::string node = ResolveNodePath(toSlashes(names));
    while (!node.empty() && node.back() == '/') node.pop_back();
    return node;
}

// Returns the existing node for a list path, or the path of a new one. For folder "\A\B", a result
// "D1/D2" has as many slashes as "A/B" and is taken as found; a result "D1" means B is missing,
// and the next free number, say 3, gives "D1/D3".
std::string TreeOperation::GetNodePath(const std::string& listPath, NodeKind kind, bool& ok) {
    ok = true;
    auto trimmed = [](std::string s, bool onlyWhenLonger) {
        if (!s.empty() && s.front() == '/' && (!onlyWhenLonger || s.size() > 1)) s.erase(0, 1);
        return s;
    };
    std::string parentNode;
    const char* letter;
    if (kind == NodeKind::Folder) {
        const std::string names = trimmed(toSlashes(listPath), false);
        const std::string found = ResolveNodePath(names);
        if (!found.empty() && countOf(found, '/') == countOf(names, '/')) return found;
        parentNode = found;
        letter = "D";
    } else {
        const size_t n = countOf(listPath, '\\');
        const std::string found = ResolveNodePath(trimmed(toSlashes(listPath), true));
        // The backslash count includes the leading one, hence the + 1: "\A\x.txt" has two and
        // "D1/N1" has one slash.
        if (!found.empty() && countOf(found, '/') + 1 == n) return found;
        parentNode = ResolveNodePath(trimmed(toSlashes(GetParentPath(listPath)), true));
        letter = "N";
    }
    const int k = NextNodeIndex(parentNode);
    if (k <= 0) {
        ok = false;
        return {};
    }
    const std::string tag = letter + std::to_string(k);
    return parentNode.empty() ? tag : parentNode + "/" + tag;
}

std::string TreeOperation::AddListNode(const std::string& listPath, const std::string& entry, const std::string& os,
                                       const std::string& cs, const std::string& lw, NodeKind kind) {
    if (std::string error = InitMivraListXML(false); !error.empty()) return error;
    // Taken after the load, which can replace the list, and before the attributes are set, which
    // fill it.
    const bool wasEmpty = list_.IsEmpty();
    bool ok = true;
    const std::string node = GetNodePath(listPath, kind, ok);
    if (!ok) return "The list file holds too many items in \"" + GetParentPath(listPath) + "\"";
    const std::pair<const char*, std::string> attributes[] = {
        {"ON", CFileUtil::LastComponent(listPath)},
        {"EN", entry},
        {"OS", os},
        {"CS", cs},
        {"LW", lw},
        {"NT", kind == NodeKind::Folder ? "D" : "F"},
    };
    // Empty values are skipped, so on an existing node the earlier attribute stays.
    for (const auto& [name, value] : attributes)
        if (!value.empty()) list_.SetAttribute(node, name, value, true);
    // Only the first item of an empty list is saved here; later ones stay in memory until
    // SaveListFile is called.
    if (wasEmpty) {
        if (int r = SaveListFile(); r != 0) return "The list file cannot be saved: " + TreeContext::GetErrorText(r);
    }
    return {};
}

}  // namespace packvault
