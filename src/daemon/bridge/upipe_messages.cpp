/*
 * Builds and reads the texts the daemon exchanges with its peer. Outgoing commands are assembled
 * from two helpers, one that adds the command and pipe names and one for bare or nested documents.
 * File lists become fixed-size binary records, sent as hex inside XML. In the other direction,
 * trash requests are decoded to gated paths and drive lists are brought to the element names the
 * misc-info text uses. The functions keep no state between calls.
 */
#include "daemon/bridge/upipe_messages.hpp"

#include <cstring>

#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"
#include "platform/core/log.hpp"
#include "platform/files/peer_path.hpp"

namespace zem {

namespace {

// The link's switch direction for each engine direction (right, left, top, bottom, hotkey).
constexpr int kDirectionMapping[5] = {2, 1, 3, 4, 0};
constexpr size_t kAsciiFieldSize = 260;
constexpr size_t kUtf16FieldOffset = 260;
// Counted in units, not bytes: 260 units take 520 bytes, so the field covers offsets 260 to 779 of
// the record.
constexpr size_t kUtf16FieldUnits = 260;
constexpr size_t kDirectoryFlagOffset = 812;
constexpr size_t kAttributesOffset = 820;
constexpr uint32_t kDirectoryAttribute = 0x10;

// A message with the command name, the pipe name, then the body values in order.
std::string message(std::string_view command, std::initializer_list<std::pair<std::string_view, std::string>> body) {
    SimpleXML xml;
    xml.Generate("NP_Cmd", command);
    xml.Generate("NP_Up_Notice_NamePipe_Name", kUPipeNamePipe);
    for (const auto& [key, value] : body) xml.Generate(key, value);
    return xml.GetXML();
}

// Like message but without the pipe name. It serves for values nested in another message and for
// commands that are sent without a pipe name.
std::string document(std::initializer_list<std::pair<std::string_view, std::string>> values) {
    SimpleXML xml;
    for (const auto& [key, value] : values) xml.Generate(key, value);
    return xml.GetXML();
}

// UTF-8 to UTF-16 code units; nullopt for invalid UTF-8.
std::optional<std::u16string> utf16Of(std::string_view s) {
    std::u16string out;
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        uint32_t cp;
        size_t n;
        // The lead byte gives the sequence length and its share of the bits; a continuation byte
        // in this place is refused.
        if (c < 0x80) { cp = c; n = 1; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; n = 2; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; n = 3; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; n = 4; }
        else return std::nullopt;
        // A sequence cut off by the end of the text is refused before its missing bytes are read.
        if (i + n > s.size()) return std::nullopt;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return std::nullopt;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // Indexed by sequence length, the smallest value that needs that many bytes. This refuses
        // overlong forms: C0 AF would decode to 0x2F, a slash, but two bytes must give at least
        // 0x80. Lone surrogates and values above 0x10FFFF are refused too.
        static constexpr uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return std::nullopt;
        if (cp >= 0x10000) {
            // Splits the value into a surrogate pair. For U+1F600 the remainder is 0xF600, which
            // gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
            cp -= 0x10000;
            out += char16_t(0xD800 + (cp >> 10));
            out += char16_t(0xDC00 + (cp & 0x3FF));
        } else {
            out += char16_t(cp);
        }
        i += n;
    }
    return out;
}

// Written byte by byte, so the record does not depend on the byte order of this machine: 0x10 is
// stored as 10 00 00 00.
void putLittleEndian32(ClipboardFileRecordBytes& r, size_t at, uint32_t v) {
    for (size_t i = 0; i < 4; ++i) r[at + i] = uint8_t(v >> (8 * i));
}

// The search resumes behind the inserted text, so a replacement that contains the searched text is
// not replaced again. The searched text must not be empty, since that matches at each position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

// The message goes in unescaped and becomes nested elements of the packet, so it has to be
// well-formed by itself.
std::string wrapUPipeEnvelope(std::string_view message) {
    std::string out = "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam>";
    out += message;
    out += "</ExtraXmlParam>";
    return out;
}

// Text of exactly the limit stays whole; longer text gets three dots on top of the limit. The cut
// counts bytes and may fall inside a UTF-8 character.
std::string cutForLog(std::string_view text) {
    if (text.size() <= kUPipeLogCut) return std::string(text);
    return std::string(text.substr(0, kUPipeLogCut)) + "...";
}

std::string checkBridgeBlockStatusMessage() {
    // This one message puts the command name last.
    SimpleXML xml;
    xml.Generate("NP_Up_Notice_NamePipe_Name", kUPipeNamePipe);
    xml.Generate("Param_Sync_Running_Info", "<QORMSG></QORMSG>");
    xml.Generate("NP_Cmd", "Cmd_Check_Bridge_Block_Status");
    return xml.GetXML();
}

std::string replayBridgeBlockStatusMessage(bool blocked) {
    SimpleXML info;
    info.LoadXML("<QORMSG></QORMSG>");
    // Written as 1 or 0 because the receiving side, in handleDaemonMessage, turns this value into
    // a number.
    info.Generate("Param_Remote_Bridge_Blocked", blocked ? "1" : "0");
    return message("Cmd_Replay_Bridge_Block_Status", {{"Param_Sync_Running_Info", info.GetXML()}});
}

std::string kmSettingsMessage(int option, int direction) {
    return message("Cmd_Post_Remote_KM_Setting_Info",
                   {{"Param_KM_Setting_Info", document({{"Param_Move_Out_Direction", std::to_string(direction)},
                                                        {"Param_Move_Out_KM_Switch_Option", std::to_string(option)},
                                                        {"Param_Move_Out_Use_Hotkey_Switch_Only", "0"}})}});
}

std::optional<std::string> resendSwitchToRemoteMessage(int position) {
    // Also keeps the index into the mapping table in range. Position 0 gives side 2 with switch
    // option 3; position 4, the hotkey, gives side 0 with option 1. The remaining values are
    // fixed.
    if (position < 0 || position > 4) return std::nullopt;
    return message("Cmd_Notify_KM_Switch_To_Remote",
                   {{"Param_Move_Out_Info",
                     document({{"Param_Move_Out_Direction", "0"},
                               {"Param_Move_Out_X", "400"},
                               {"Param_Move_Out_Y", "300"},
                               {"Param_Move_Out_KM_Switch_Option", position == 4 ? "1" : "3"},
                               {"Param_Other_PC_Position_Option", std::to_string(kDirectionMapping[position])},
                               {"Param_Remote_Screen_Width", "800"},
                               {"Param_Remote_Screen_Height", "600"}})}});
}

std::string getDriveUpdateInfoMessage() { return document({{"NP_Cmd", "NP_Cmd_Get_Drive_Update_Info"}}); }
std::string finishMoveFileToTrashMessage() { return document({{"NP_Cmd", "NP_Cmd_Finish_Move_File_To_Trash"}}); }

std::optional<ClipboardFileRecordBytes> clipboardFileRecord(std::string_view path, bool directory, bool macPeer) {
    // Works on a copy, because a Mac peer's slashes are turned into backslashes before the path is
    // measured and stored.
    std::string p(path);
    if (macPeer) std::replace(p.begin(), p.end(), '/', '\\');
    const auto wide = utf16Of(p);
    // A path cut to fit would name another file: the item is left out instead.
    if (!wide || wide->size() >= kUtf16FieldUnits) {
        plat::logf("clipboard record: a path of %zu bytes does not fit, item skipped", p.size());
        return std::nullopt;
    }
    const bool ascii = std::all_of(p.begin(), p.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    // Guards the copy into the byte field. ASCII text has as many bytes as UTF-16 units, so this
    // can differ from the test above only if the two field sizes are changed apart.
    if (ascii && p.size() >= kAsciiFieldSize) return std::nullopt;
    // Starts as zeros, which end both texts: at most 259 units are written, so the last unit of
    // the field stays 0. For a path outside ASCII the byte field stays empty and only the UTF-16
    // one is filled.
    ClipboardFileRecordBytes r{};
    if (ascii) std::memcpy(r.data(), p.data(), p.size());
    // Low byte first: the letter A, 0x0041, is stored as 41 00.
    for (size_t i = 0; i < wide->size(); ++i) {
        r[kUtf16FieldOffset + 2 * i] = uint8_t((*wide)[i] & 0xFF);
        r[kUtf16FieldOffset + 2 * i + 1] = uint8_t((*wide)[i] >> 8);
    }
    putLittleEndian32(r, kDirectoryFlagOffset, directory ? 1 : 0);
    putLittleEndian32(r, kAttributesOffset, directory ? kDirectoryAttribute : 0);
    return r;
}

std::optional<std::string> buildRemoteFileListXML(const std::vector<ClipboardItem>& items, bool macPeer) {
    SimpleXML records;
    size_t count = 0;
    for (const ClipboardItem& item : items) {
        const auto record = clipboardFileRecord(item.path, item.directory, macPeer);
        // A path that does not fit costs only its own record; the others are still sent.
        if (!record) continue;
        records.AddNew();
        records.Generate("NodeInfo", StringUtil::ConvertCharArrayToHexString(record->data(), record->size()));
        records.Update();
        ++count;
    }
    // Empty rather than a list without records, so clipboardTransferMessage builds no message
    // either.
    if (count == 0) return std::nullopt;
    SimpleXML list;
    list.MergeMRS("NodeInfoList", records);
    return list.GetXML();
}

std::optional<std::string> clipboardTransferMessage(const std::vector<ClipboardItem>& items, bool macPeer) {
    const auto list = buildRemoteFileListXML(items, macPeer);
    if (!list) return std::nullopt;
    SimpleXML info;
    // The finished list is loaded again so that the format type can be added beside it in one
    // document.
    info.LoadXML(*list);
    info.Generate("CB_Format_Type", "CB_Format_File");
    return message("Cmd_Transfer_Clipboard", {{"Param_Clipboard_Info_2", info.GetXML()}});
}

std::vector<std::string> trashPathsOfMessage(const SimpleXML& message) {
    std::vector<std::string> out;
    for (SimpleXML set = message.ExtractMRS("T8"); !set.IsEOF(); set.MoveNext()) {
        const auto hex = set.QueryString("TF");
        const auto decoded = hex ? StringUtil::ConvertHexStringToString(*hex) : std::nullopt;
        if (!decoded) {
            plat::log("move to trash: a record without a readable path, skipped");
            continue;
        }
        // Drops everything up to the last slash, and only then turns backslashes into slashes:
        // "x/dir\file.txt" becomes "dir/file.txt". In the reverse order only "file.txt" would be
        // left.
        std::string path = decoded->substr(decoded->rfind('/') == std::string::npos ? 0 : decoded->rfind('/') + 1);
        std::replace(path.begin(), path.end(), '\\', '/');
        // Gated after the conversion, so the check sees the path in its final form. The gate's
        // result is what gets returned, not the text that went in.
        auto gated = plat::files::gatePeerPath(path);
        if (!gated) {
            plat::logf("move to trash: path refused (%s)", gated.error().message.c_str());
            continue;
        }
        out.push_back(std::move(*gated));
    }
    return out;
}

std::string driveListFileText(const SimpleXML& message) {
    const auto request = message.QueryString("NP_Remote_Request_Info");
    // Without the request element the result is empty, even if the message holds a drive list.
    if (!request) return {};
    std::string text = *request;
    auto list = message.QueryString("NP_Misc_Drive_ListMRS");
    // A drive list that is present and not empty replaces the request text altogether; otherwise
    // the request text is returned unchanged.
    if (list && !list->empty()) {
        // Renames elements to the spelling used in the text built below. The replacement runs over
        // the raw XML, so it changes opening and closing tags alike.
        replaceAll(*list, "NP_Misc_Drive_Letter", "NP_Misc_Driver_Letter");
        replaceAll(*list, "NP_Misc_Drive_Total_Space_Number", "NP_Misc_Drive_TotalSpace_Number");
        replaceAll(*list, "NP_Misc_Drive_Free_Space_Number", "NP_Misc_Drive_FreeSpace_Number");
        text = "<QORMSG><NP_Misc_Remote_ComputerName>Android</NP_Misc_Remote_ComputerName>"
               "<NP_Misc_Remote_ComputerOSVersion>32</NP_Misc_Remote_ComputerOSVersion><NP_Misc_Drive_ListMRS>" +
               *list + "</NP_Misc_Drive_ListMRS></QORMSG>";
        plat::logf("strTemp: %s", cutForLog(text).c_str());
    }
    return text;
}

}  // namespace zem
