#pragma once
// The tree operations' context: what the library keeps from call to call (the settings of
// its application object, the current store and list paths, the archive password and the
// list document) and the work of AddTree and ExtractTree on it.
//
// Every context drives its own archive engine and has its own cancel marker and progress
// dialog, so two contexts in one process never see each other's archive, password or
// cancel. The exported AddTree/ExtractTree act on a default context; calls on one context
// are serialised.
//
// List paths ("\Photos\2004\a.jpg") keep "\" because they are stored inside entry names
// and the list file; file-system paths use "/". Extraction joins only the safe relative
// names of a list path below its target, whatever the list file says.

#include <cstdint>
#include <ctime>
#include <sys/types.h>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "archive/engine/engine.hpp"
#include "archive/library/debug_log.hpp"
#include "archive/library/file_tree_xml.hpp"
#include "archive/library/progress_dialog.hpp"
#include "platform/w32/message_box.hpp"
#include "platform/w32/os_version.hpp"

namespace packvault {

inline constexpr const char* kUserCancelText = "UsrPressCancel";
inline constexpr size_t kMaxPinLength = 20;
inline constexpr size_t kErrorXmlCapacity = 1024;  // bytes AddTree copies into errorXml, terminator included
inline constexpr const char* kDefaultPinSetting = "DefaultPIN";

struct TreeOptions {
    // Temporary folder of the cancel marker, with or without a trailing "/"; empty: the
    // private temporary folder.
    std::string tempFolder;
    // The cancel marker's name inside it; empty: "QOR_SSSppp-<pid>-<n>", one per context,
    // so that neither another process nor another context can cancel this one's work.
    std::string markerName;
    // Folder of the default store and list files; empty: "My Mivra" under $XDG_DATA_HOME
    // (else ~/.local/share), which outlives the session, unlike the temporary folder.
    std::string dataFolder;
    // The PIN used until a call names one; the registry value "DefaultPIN" under
    // "Software\Qor\Ferrulet" overrides it.
    std::string defaultPin = "Rv4TqX9mLb2W";
    std::string skinFolder;  // empty: the executable's folder
    int langId = 0;          // 0: the user's language
    // The version the platform reports (tests); empty: the platform's own answer.
    std::optional<plat::w32::OsVersionInfo> reportedVersion;
    plat::Clock* clock = &plat::Clock::real();
};

// The library's application object: the settings that carry from call to call.
class CPackvaultLibApp {
public:
    // The library's initialisation: the OS code of the reported version (the platform's own
    // answer when none is given).
    bool InitInstance(const std::optional<plat::w32::OsVersionInfo>& reported = std::nullopt);

protected:
    bool m_bSilent = false;    // once a call asked for silence, no progress dialog any more
    bool m_bAppend = false;    // the last add's PackvaultAppendToAdd
    bool m_bCompress = false;  // the last add's PackvaultCompress
    std::string m_strPIN;      // the last PIN named, else the default PIN
    int m_nOSVersion = 0;      // 0 until InitInstance
};

class TreeContext : public CPackvaultLibApp {
public:
    explicit TreeContext(Engine& engine, TreeOptions options = {});
    ~TreeContext();
    TreeContext(const TreeContext&) = delete;
    TreeContext& operator=(const TreeContext&) = delete;

    // 1 when the walk ended without an error text; else 0 and the error XML (at most
    // kErrorXmlCapacity bytes with the terminator, the text cut so the XML stays whole)
    // copied into `errorXml` when it is not null.
    int AddTree(const char* paramXml, char* errorXml);
    // 1 when every file of the subtree was written; 0 for a missing archive, an unreadable
    // list, a cancel or any failed file. A root the list does not hold extracts from the
    // deepest of its folders that the list holds (the whole list when none).
    int ExtractTree(const char* paramXml);

    // The error text of the last AddTree (empty after success).
    const std::string& LastError() const { return lastError_; }

    // Engine result code -> the text the user sees ("UsrPressCancel" for -16); for other
    // codes the system's message, empty when it has none.
    static std::string GetErrorText(int code);
    // GetErrorText, never empty: where the text is the only sign of a failure.
    static std::string FailureText(int code);
    // The OS code of the platform's reported version (1-8, see ProbeOSVersion).
    int OSVersion() const { return m_nOSVersion; }
    // The entry name of a list path: the default-seed scramble of its UTF-16LE bytes.
    static std::string ScrambleEntryName(std::string_view listPath);
    // The error XML for a text, at most `capacity` - 1 bytes.
    static std::string ErrorXml(const std::string& text, size_t capacity = kErrorXmlCapacity);

    Engine& engine() { return engine_; }
    CFileTreeXML& ListDocument() { return list_; }
    const std::string& CurrentStorePath() const { return storePath_; }
    const std::string& CurrentListPath() const { return listPath_; }
    std::string CancelMarkerPath() const { return shared_->markerPath; }
    std::atomic<int>& UserCancel() { return shared_->g_bUserCancel; }
    ProgressThread& Progress() { return progress_; }
    plat::w32::MessageBoxLog& MessageBoxes() { return boxes_; }
    const std::string& Pin() const { return m_strPIN; }
    bool Silent() const { return m_bSilent; }

    // Test hook: runs on the operation's thread before each file is added or extracted.
    std::function<void(const std::string& sourceOrTarget)> beforeEachFile;

private:
    friend class TreeOperation;

    Engine& engine_;
    TreeOptions options_;
    std::mutex callMutex_;

    // list document bookkeeping
    std::string storePath_;
    std::string listPath_;
    std::string archivePassword_;
    CFileTreeXML list_;
    bool listLoaded_ = false;
    std::string loadedListPath_;
    // The list file as last loaded or saved: its time, and (because file times are coarse)
    // its size and inode, so a change within one clock tick is still seen.
    struct ListStamp {
        struct timespec mtime;
        off_t size;
        ino_t inode;
        bool operator==(const ListStamp& o) const {
            return mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && size == o.size &&
                   inode == o.inode;
        }
    };
    std::optional<ListStamp> listTime_;

    std::shared_ptr<ProgressShared> shared_;
    ProgressThread progress_;
    DebugLogFile logFile_;
    plat::w32::MessageBoxLog boxes_;
    std::string lastError_;
};

// The OS code of a reported version: 1 Win32s; 2, 3, 4 the Windows 95 family with minor
// version 0, 1-89, 90 and above; 5 NT 3 or 4; 6 NT 5.0 up to build 2195; 7 NT 5.0 of a later
// build or NT 5.1 and on; 8 NT below 3 or above 5. Another platform leaves `current`.
int ProbeOSVersion(const plat::w32::OsVersionInfo& info, int current);

// The default context of the exported functions.
TreeContext& DefaultTreeContext();

}  // namespace packvault

extern "C" {
int AddTree(const char* paramXml, char* errorXml);
int ExtractTree(const char* paramXml);
}
