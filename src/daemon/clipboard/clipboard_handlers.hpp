#pragma once
// The clipboard library's message handlers, written in its place. The message bridge hands each
// received UPipe message to the first handler that claims its command name; these handlers come
// before the keyboard/mouse handler and never claim its switch messages.
//
// This daemon has no desktop pasteboard and no drag source: what would go onto one is kept
// (bounded) for inspection, logged by kind and size only, and dropped. Clipboard content may
// hold passwords, so no message text ever reaches the log.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

class ZEMFileManager;
class SRVBridge;

// Setting change codes sent to every handler.
enum SettingChangeCode : int {
    SWITCH_OFF_TEMP = 0,
    CLIPBOARD_OFF_TEMP = 1,
    SWITCH_ON = 2,
    CLIPBOARD_ON = 3,
    KM_SWITCH_CHANGED = 4,
    CLIPBOARD_CHANGED = 5,
    POSITION_CHANGED = 6,
    HOTKEY_CHANGED = 7,
    RESIDENT_CHANGED = 8,
    DRAG_TO_REMOTE = 9,
    DRAG_TO_LOCAL = 10,
    REMOTE_MOUSEDOWN_AFTER_DRAG = 11,
    REMOTE_LEFTMOUSE_BUTTON_UP = 12,
    MOUSE_UP_ON_REMOTE = 13,
    REMOTE_CONTROL_ON = 14,
    REMOTE_CONTROL_OFF = 15,
    HOTKEY_ONLY_CHANGED = 17,
    REMOTE_APP_ON = 18,
    REMOTE_APP_OFF = 19,
    BLOCK_REMOTE_FS_ON = 20,
    BLOCK_REMOTE_FS_OFF = 21,
    NVX_THREEINONE_ON = 22,
};

// What the bridge asks of every handler (the keyboard/mouse handler implements it too).
class HandlerProtocol {
public:
    virtual ~HandlerProtocol() = default;
    virtual std::string getHandlerName() const = 0;
    virtual std::vector<std::string> getHandlCmd() const = 0;
    // Runs on the receive thread: must not block.
    virtual void Dispatch(const std::string& message, const std::string& command) = 0;
    virtual void SettingDidChange(int code) = 0;
    // Non-owning; both outlive the handler.
    virtual void setDelegate(ZEMFileManager* fileManager, SRVBridge* bridge) = 0;
};

// One remote item of a "Cmd_Transfer_Clipboard" file list (an 824-byte record).
struct ClipboardFileRecord {
    std::string path;  // as the peer wrote it (backslashes), UTF-8
    bool directory = false;
    bool operator==(const ClipboardFileRecord&) const = default;
};

inline constexpr size_t kClipboardRecordSize = 824;
// Records kept from one message; a longer list is cut.
inline constexpr size_t kMaxClipboardRecords = 4096;

// Decodes one record: the UTF-16 path field (little-endian) up to its NUL and the directory flag.
// nullopt for a record of another size, an unterminated path or one that is no valid UTF-16.
std::optional<ClipboardFileRecord> decodeClipboardFileRecord(std::string_view record);

// Keeps the two delegates, which the library's handlers would call back on a desktop.
class LibraryHandler : public HandlerProtocol {
public:
    void setDelegate(ZEMFileManager* fileManager, SRVBridge* bridge) override;

protected:
    std::atomic<ZEMFileManager*> fileManager_{nullptr};
    std::atomic<SRVBridge*> bridge_{nullptr};
};

class ClipboardHandler final : public LibraryHandler {
public:
    std::string getHandlerName() const override;
    std::vector<std::string> getHandlCmd() const override;
    void Dispatch(const std::string& message, const std::string& command) override;
    void SettingDidChange(int code) override;

    bool sharingEnabled() const { return sharing_.load(); }
    bool remoteControl() const { return remoteControl_.load(); }
    // The file list of the last accepted "Cmd_Transfer_Clipboard" of file format.
    std::vector<ClipboardFileRecord> lastRemoteFiles() const;

private:
    std::atomic<bool> sharing_{true};
    std::atomic<bool> remoteControl_{false};
    mutable std::mutex mutex_;
    std::vector<ClipboardFileRecord> lastFiles_;
};

class DragDropHandler final : public LibraryHandler {
public:
    std::string getHandlerName() const override;
    std::vector<std::string> getHandlCmd() const override;
    void Dispatch(const std::string& message, const std::string& command) override;
    void SettingDidChange(int code) override;

    // The dragged items; empty: with no drag source on this desktop nothing is ever dragged.
    std::string GetDraggingFileInfo() const;
    // The last drag direction announced by a setting code (DRAG_TO_REMOTE, DRAG_TO_LOCAL), or -1.
    int pendingDrag() const { return pendingDrag_.load(); }

private:
    std::atomic<int> pendingDrag_{-1};
};

}  // namespace zem
