#pragma once
// The clipboard library's message handlers. The message bridge hands each
// received UPipe message to the first handler that claims its command name; these handlers come
// before the keyboard/mouse handler and never claim its switch messages.
//
// The peer's copied file list is kept (bounded) and handed to whoever offers it on the desktop
// clipboard; other clipboard data and drags have no desktop counterpart here and are logged by
// kind and size only, and dropped. Clipboard content may hold passwords, so no message text
// ever reaches the log.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "keymouse/handler_protocol.hpp"

namespace zem {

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
    // Called (on the dispatching thread) after a non-empty file list was accepted.
    void setFilesOffered(std::function<void()> filesOffered);

private:
    std::atomic<bool> sharing_{true};
    std::atomic<bool> remoteControl_{false};
    mutable std::mutex mutex_;
    std::vector<ClipboardFileRecord> lastFiles_;
    std::function<void()> filesOffered_;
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
