#pragma once
// The UPipe messages the daemon builds and reads itself: the envelope they travel in, the
// block-status, keyboard/mouse-settings, drive-list and trash messages, and the clipboard's
// 824-byte file records. Pure functions, so every byte can be checked without a link.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zem {

class SimpleXML;

// The value of NP_Up_Notice_NamePipe_Name in every message this side builds (27 characters).
inline constexpr std::string_view kUPipeNamePipe = "\\\\.\\pipe\\QOR_ClipboardAgent";
// A log line shows at most this many characters of a message, then "...".
inline constexpr size_t kUPipeLogCut = 512;

// The packet text of a message: "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam>"
// + message + "</ExtraXmlParam>", the message inserted unchanged.
std::string wrapUPipeEnvelope(std::string_view message);
// The first 512 characters followed by "..." when the text has 513 or more.
std::string cutForLog(std::string_view text);

// ---- Messages built by the daemon ----
std::string checkBridgeBlockStatusMessage();
std::string replayBridgeBlockStatusMessage(bool blocked);
std::string kmSettingsMessage(int option, int direction);
// nullopt for a position outside 0-4 (no direction maps to it).
std::optional<std::string> resendSwitchToRemoteMessage(int position);
std::string getDriveUpdateInfoMessage();
std::string finishMoveFileToTrashMessage();

// ---- The clipboard's file records ----
inline constexpr size_t kClipboardFileRecordSize = 824;
using ClipboardFileRecordBytes = std::array<uint8_t, kClipboardFileRecordSize>;

// One remote item's record. A Mac peer's "/" become "\". The ASCII field stays zero for a path
// with characters outside ASCII. nullopt (the item is skipped) for a path that does not fit
// its fields (260 ASCII bytes or UTF-16 units, terminator included) or is no valid UTF-8.
std::optional<ClipboardFileRecordBytes> clipboardFileRecord(std::string_view path, bool directory, bool macPeer);

struct ClipboardItem {
    std::string path;
    bool directory = false;
};
// The "NodeInfoList" document of the items' hex-encoded records; nullopt when no item is left.
std::optional<std::string> buildRemoteFileListXML(const std::vector<ClipboardItem>& items, bool macPeer);
// "Cmd_Transfer_Clipboard" with the list and "CB_Format_Type" = "CB_Format_File"; nullopt without a list.
std::optional<std::string> clipboardTransferMessage(const std::vector<ClipboardItem>& items, bool macPeer);

// ---- Messages read by the daemon ----
// The items a "NP_Cmd_Move_File_To_Trash" names: each "TF" of the record set "T8" decoded
// from hexadecimal, its last "\"-separated component with "\" turned into "/", checked by the
// peer-path gate. Refused records are logged and left out.
std::vector<std::string> trashPathsOfMessage(const SimpleXML& message);
// The misc-info file text a Linux peer's "NP_Cmd_Post_Drive_Update_Info" stands for.
std::string driveListFileText(const SimpleXML& message);

}  // namespace zem
