/*
 * Turns the peer's clipboard message into a list of remote files and follows the setting codes
 * that gate it. Dispatch unpacks two nested XML documents, decodes each hex record, stores the
 * list under the mutex and then calls the offer callback, which can fetch it with lastRemoteFiles.
 * The sharing flag is atomic, so it is read without that lock. For drags only the last announced
 * direction is kept.
 */
#include "daemon/clipboard/clipboard_handlers.hpp"

#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"
#include "platform/core/log.hpp"

namespace zem {

namespace {

constexpr std::string_view kTransferClipboard = "Cmd_Transfer_Clipboard";
// A byte offset, while kUtf16PathUnits counts two-byte units: the path field covers bytes 260 to
// 779.
constexpr size_t kUtf16PathOffset = 260;
constexpr size_t kUtf16PathUnits = 260;
constexpr size_t kDirectoryFlagOffset = 812;

// Assembled byte by byte, so host byte order and alignment do not matter. The caller must ensure
// that four bytes exist from `at`.
uint32_t littleEndian32(std::string_view bytes, size_t at) {
    uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i) v |= uint32_t(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
    return v;
}

// Expects a code point that is no surrogate and at most 0x10FFFF. U+00E9, for example, takes the
// second branch and becomes C3 A9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::optional<ClipboardFileRecord> decodeClipboardFileRecord(std::string_view record) {
    // The reads below are unchecked and rely on this exact size; the last one ends at byte 815.
    if (record.size() != kClipboardRecordSize) return std::nullopt;
    auto unit = [&](size_t i) {
        const size_t at = kUtf16PathOffset + 2 * i;
        // Without the unsigned casts, a byte above 0x7F could be sign-extended and overwrite the
        // high half of the unit.
        return uint16_t(static_cast<unsigned char>(record[at]) | (static_cast<unsigned char>(record[at + 1]) << 8));
    };
    ClipboardFileRecord out;
    size_t i = 0;
    for (; i < kUtf16PathUnits; ++i) {
        const uint16_t u = unit(i);
        if (u == 0) break;
        // A low surrogate with no high one before it.
        if (u >= 0xDC00 && u <= 0xDFFF) return std::nullopt;
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate in the last unit has no partner inside the field.
            if (i + 1 >= kUtf16PathUnits) return std::nullopt;
            const uint16_t low = unit(++i);
            if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            appendUtf8(out.path, 0x10000 + ((uint32_t(u) - 0xD800) << 10) + (uint32_t(low) - 0xDC00));
        } else {
            appendUtf8(out.path, u);
        }
    }
    // The index reaches 260 only when no NUL was found, so the longest accepted path has 259
    // units.
    if (i >= kUtf16PathUnits || out.path.empty()) return std::nullopt;
    out.directory = littleEndian32(record, kDirectoryFlagOffset) != 0;
    return out;
}

void LibraryHandler::setDelegate(ZEMFileManager* fileManager, SRVBridge* bridge) {
    fileManager_ = fileManager;
    bridge_ = bridge;
}

std::string ClipboardHandler::getHandlerName() const { return "ClipboardHandler"; }

std::vector<std::string> ClipboardHandler::getHandlCmd() const { return {std::string(kTransferClipboard)}; }

void ClipboardHandler::Dispatch(const std::string& message, const std::string& command) {
    // Only the name and the size are logged: the text may be a copied password.
    if (command != kTransferClipboard) {
        plat::logf("ClipboardHandler: %s of %zu bytes is not a clipboard message: dropped", command.c_str(),
                   message.size());
        return;
    }
    if (!sharing_.load()) {
        plat::logf("ClipboardHandler: clipboard sharing is off: %s of %zu bytes dropped", command.c_str(),
                   message.size());
        return;
    }
    SimpleXML parsed;
    parsed.LoadXML(message);
    // The parameter's value is itself an XML document, hence the second parse.
    const auto body = parsed.QueryString("Param_Clipboard_Info_2");
    SimpleXML info;
    if (!body || !info.LoadXML(*body)) {
        plat::logf("ClipboardHandler: %s of %zu bytes carries no clipboard data: dropped", command.c_str(),
                   message.size());
        return;
    }
    // A missing format compares unequal too and is dropped. Messages dropped up to here leave the
    // previous file list in place.
    if (info.QueryString("CB_Format_Type") != "CB_Format_File") {
        plat::logf("ClipboardHandler: clipboard data of %zu bytes dropped: no desktop pasteboard", body->size());
        return;
    }
    std::vector<ClipboardFileRecord> files;
    size_t refused = 0;
    size_t cut = 0;
    for (SimpleXML records = info.ExtractMRS("NodeInfoList"); !records.IsEOF(); records.MoveNext()) {
        const auto hex = records.QueryString("NodeInfo");
        // A missing or undecodable value passes through as nullopt, so one bad record is counted
        // and the others are kept.
        const auto bytes = hex ? StringUtil::ConvertHexStringToBytes(*hex) : std::nullopt;
        const auto record = bytes ? decodeClipboardFileRecord(*bytes) : std::nullopt;
        // The loop goes on past the limit to count what is lost: 5000 good records give 4096 kept
        // and 904 cut.
        if (!record)
            ++refused;
        else if (files.size() == kMaxClipboardRecords)
            ++cut;
        else
            files.push_back(*record);
    }
    plat::logf("ClipboardHandler: %zu remote items offered on the clipboard (%zu refused, %zu over the limit)",
               files.size(), refused, cut);
    std::function<void()> offered;
    {
        // The callback is copied under the lock but called after its release, because
        // lastRemoteFiles takes the same non-recursive mutex. An empty list replaces the old one
        // without a call.
        std::lock_guard lock(mutex_);
        lastFiles_ = std::move(files);
        if (!lastFiles_.empty()) offered = filesOffered_;
    }
    if (offered) offered();
}

// A Dispatch that has already copied the old callback may still call it after this returns.
void ClipboardHandler::setFilesOffered(std::function<void()> filesOffered) {
    std::lock_guard lock(mutex_);
    filesOffered_ = std::move(filesOffered);
}

// Switching sharing off only blocks later messages; the list already stored stays readable.
void ClipboardHandler::SettingDidChange(int code) {
    switch (code) {
        case CLIPBOARD_OFF_TEMP:
            sharing_ = false;
            plat::log("ClipboardHandler: clipboard sharing off temporarily");
            break;
        case CLIPBOARD_ON:
            sharing_ = true;
            plat::log("ClipboardHandler: clipboard sharing on");
            break;
        case CLIPBOARD_CHANGED:
            plat::log("ClipboardHandler: clipboard setting changed");
            break;
        case REMOTE_CONTROL_ON:
            remoteControl_ = true;
            break;
        case REMOTE_CONTROL_OFF:
            remoteControl_ = false;
            break;
        default:
            break;
    }
}


std::vector<ClipboardFileRecord> ClipboardHandler::lastRemoteFiles() const {
    std::lock_guard lock(mutex_);
    return lastFiles_;
}

std::string DragDropHandler::getHandlerName() const { return "DragDropHandler"; }

// No message of the vocabulary is a drag message; those the bridge finds no handler for it logs.
std::vector<std::string> DragDropHandler::getHandlCmd() const { return {}; }

void DragDropHandler::Dispatch(const std::string& message, const std::string& command) {
    plat::logf("DragDropHandler: %s of %zu bytes dropped: no drag source on this desktop", command.c_str(),
               message.size());
}

void DragDropHandler::SettingDidChange(int code) {
    switch (code) {
        case DRAG_TO_REMOTE:
            pendingDrag_ = code;
            plat::log("DragDropHandler: drag to the peer: nothing is dragged on this desktop");
            break;
        case DRAG_TO_LOCAL:
            pendingDrag_ = code;
            plat::log("DragDropHandler: drag from the peer dropped: no drop target on this desktop");
            break;
        // Releasing the button on the peer and losing remote control both end a pending drag.
        case MOUSE_UP_ON_REMOTE:
        case REMOTE_CONTROL_OFF:
            pendingDrag_ = -1;
            break;
        default:
            break;
    }
}

std::string DragDropHandler::GetDraggingFileInfo() const { return {}; }

}  // namespace zem
