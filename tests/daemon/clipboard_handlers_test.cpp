// The clipboard library's handlers: what they claim, what they keep of a remote file list, and
// that they log and drop what this daemon cannot act on without ever logging clipboard content.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "daemon/clipboard/clipboard_handlers.hpp"
#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"
#include "daemon_core_fixture.hpp"

namespace zem {
namespace {

using test::LogLines;

// An 824-byte clipboard file record as the daemon builds it: the path in UTF-16 little-endian
// (given here as code units), folder flag and attributes.
std::string record(const std::u16string& path, bool directory, bool terminated = true) {
    // Zero filling matters: bytes 0 to 259 take a one-byte copy of the path and bytes 260 to 779
    // its 260 UTF-16 units, so a path of up to 259 units ends in NUL without further work.
    std::string r(kClipboardRecordSize, '\0');
    for (size_t i = 0; i < path.size() && i < 260; ++i) {
        // A unit outside ASCII leaves a zero in the one-byte copy, so only the wide copy carries
        // the full path. For U+20AC the wide copy gets AC, then 20.
        if (path[i] < 0x80) r[i] = char(path[i]);
        r[260 + 2 * i] = char(path[i] & 0xFF);
        r[260 + 2 * i + 1] = char(path[i] >> 8);
    }
    // Only the low bytes are set, which makes each remaining unit a plain 'x' and leaves no NUL in
    // the wide field. The one-byte copy stays terminated, so a decoder has to look at the wide
    // field to refuse this record.
    if (!terminated)
        for (size_t i = path.size(); i < 260; ++i) r[260 + 2 * i] = 'x';
    r[812] = directory ? 1 : 0;
    r[820] = directory ? 0x10 : 0;
    return r;
}

std::string hex(const std::string& bytes) { return StringUtil::ConvertCharArrayToHexString(bytes.data(), bytes.size()); }

// "Cmd_Transfer_Clipboard" as the daemon hands it to the bridge, from hex NodeInfo values.
std::string clipboardMessage(const std::vector<std::string>& nodeInfos) {
    // AddNew opens a record and Update closes it, so each NodeInfo value becomes a record of its
    // own. Values go in as given, which lets tests pass text that is not hex.
    SimpleXML records;
    for (const std::string& info : nodeInfos) {
        records.AddNew();
        records.Generate("NodeInfo", info);
        records.Update();
    }
    SimpleXML list;
    list.MergeMRS("NodeInfoList", records);
    list.Generate("CB_Format_Type", "CB_Format_File");
    // The finished list goes in as the value of one parameter, so a reader has to parse twice:
    // first the message, then the XML found in that parameter.
    SimpleXML message;
    message.Generate("NP_Cmd", "Cmd_Transfer_Clipboard");
    message.Generate("NP_Up_Notice_NamePipe_Name", "\\\\.\\pipe\\QOR_ClipboardAgent");
    message.Generate("Param_Clipboard_Info_2", list.GetXML());
    return message.GetXML();
}

TEST(ClipboardHandlers, ClaimClipboardMessagesAndNeverTheSwitchMessages) {
    ClipboardHandler clipboard;
    DragDropHandler drag;
    EXPECT_EQ(clipboard.getHandlerName(), "ClipboardHandler");
    EXPECT_EQ(drag.getHandlerName(), "DragDropHandler");
    EXPECT_EQ(clipboard.getHandlCmd(), std::vector<std::string>{"Cmd_Transfer_Clipboard"});
    // The casts give both pointers one type; a braced list of two different pointer types would
    // not compile here.
    for (const HandlerProtocol* handler : {static_cast<const HandlerProtocol*>(&clipboard),
                                           static_cast<const HandlerProtocol*>(&drag)}) {
        for (const std::string name : {"Cmd_Notify_KM_Switch_To_Remote", "Cmd_Notify_KM_Switch_To_Local",
                                       "Cmd_Force_Remote_To_Switch_Local", "Cmd_Get_KM_Switch_Acknowlege",
                                       "Cmd_Notify_Remote_To_Switch_Back"}) {
            const auto claimed = handler->getHandlCmd();
            EXPECT_EQ(std::count(claimed.begin(), claimed.end(), name), 0) << handler->getHandlerName() << " " << name;
        }
    }
}

TEST(ClipboardHandlers, RecordDecoding) {
    struct Case {
        const char* what;
        std::string bytes;
        // Empty means the decoder must refuse the bytes altogether, not return a partial path.
        std::optional<ClipboardFileRecord> decoded;
    };
    // The decoded path is UTF-8: U+20AC becomes E2 82 AC, and the pair for U+1D11E becomes the
    // four bytes F0 9D 84 9E. At 259 units the last of the 260 is still zero, so the path just
    // fits. The literal with the lone high surrogate is split because the b would otherwise be
    // read as another hex digit of the escape.
    const std::vector<Case> cases = {
        {"file", record(u"\\Users\\a\\b.txt", false), ClipboardFileRecord{"\\Users\\a\\b.txt", false}},
        {"folder", record(u"\\Users\\a", true), ClipboardFileRecord{"\\Users\\a", true}},
        {"outside ASCII, a surrogate pair", record(u"\\Users\\\u00e4\\\u20ac\U0001D11E", false),
         ClipboardFileRecord{"\\Users\\\xc3\xa4\\\xe2\x82\xac\xf0\x9d\x84\x9e", false}},
        {"259 units, the longest", record(std::u16string(259, u'a'), false),
         ClipboardFileRecord{std::string(259, 'a'), false}},
        {"no terminating NUL", record(std::u16string(10, u'a'), false, false), std::nullopt},
        {"empty path", record(u"", false), std::nullopt},
        {"lone low surrogate", record(u"\\a\xDC00", false), std::nullopt},
        {"high surrogate without its pair", record(u"\\a\xD800" u"b", false), std::nullopt},
        {"one byte short", record(u"\\a", false).substr(1), std::nullopt},
        {"one byte long", record(u"\\a", false) + '\0', std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(decodeClipboardFileRecord(c.bytes), c.decoded);
    }
}

TEST(ClipboardHandlers, RemoteFileListIsKeptAndDroppedWithoutContentInTheLog) {
    LogLines log;
    ClipboardHandler handler;
    // Good and bad entries alternate, so a refused one must neither end the list nor disturb the
    // order of those kept: two stay, three are refused.
    const std::string message = clipboardMessage({
        hex(record(u"\\Users\\a\\secret-name.txt", false)),
        "abc",                                  // odd hex
        hex(record(u"\\Users\\a\\dir", true)),  //
        hex(record(u"\\x", false).substr(4)),   // short record
        "zz",                                   // no hex
    });
    // Here the message comes inside its outer envelope, while the other tests dispatch it bare;
    // the handler has to find the list either way.
    handler.Dispatch("<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam>" + message + "</ExtraXmlParam>",
                     "Cmd_Transfer_Clipboard");
    EXPECT_EQ(handler.lastRemoteFiles(), (std::vector<ClipboardFileRecord>{{"\\Users\\a\\secret-name.txt", false},
                                                                           {"\\Users\\a\\dir", true}}));
    EXPECT_EQ(log.count("2 remote items offered on the clipboard (3 refused, 0 over the limit)"), 1u);
    EXPECT_EQ(log.count("secret-name"), 0u);
    // A backslash in UTF-16 little-endian is 5c 00, so this looks for the records' raw hex, not
    // just for decoded names.
    EXPECT_EQ(log.count("5c00"), 0u);
}

TEST(ClipboardHandlers, ClipboardTextAndBrokenMessagesAreDroppedAndNeverLogged) {
    ClipboardHandler handler;
    int offers = 0;
    handler.setFilesOffered([&] { ++offers; });
    // This leaves a known list behind, against which the dropped messages below are measured.
    handler.Dispatch(clipboardMessage({hex(record(u"\\kept", false))}), "Cmd_Transfer_Clipboard");
    EXPECT_EQ(offers, 1);
    // In turn: a text format, a parameter that is not XML, XML cut off midway, no XML at all, and
    // nothing.
    const std::vector<std::string> messages = {
        "<QORMSG><NP_Cmd>Cmd_Transfer_Clipboard</NP_Cmd><Param_Clipboard_Info_2><QORMSG><CB_Format_Type>"
        "CB_Format_Text</CB_Format_Type><Data>secret-password</Data></QORMSG></Param_Clipboard_Info_2></QORMSG>",
        "<QORMSG><NP_Cmd>Cmd_Transfer_Clipboard</NP_Cmd><Param_Clipboard_Info_2>secret-password"
        "</Param_Clipboard_Info_2></QORMSG>",
        "<QORMSG><NP_Cmd>Cmd_Transfer_Clipboard</NP_Cmd><Param_Clipboard_Info_2><QORMSG><secret-password>",
        "secret-password",
        "",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message);
        // A new log for each message makes the count of one apply to that message alone.
        LogLines log;
        handler.Dispatch(message, "Cmd_Transfer_Clipboard");
        EXPECT_EQ(log.count("dropped"), 1u);
        EXPECT_EQ(log.count("secret-password"), 0u);
    }
    // A message that cannot be used leaves the earlier list standing, unlike a readable list whose
    // records are all refused.
    EXPECT_EQ(handler.lastRemoteFiles(), (std::vector<ClipboardFileRecord>{{"\\kept", false}}));
    EXPECT_EQ(offers, 1) << "a dropped message offers nothing anew";
    // A list of nothing but refused records empties the list and offers nothing.
    handler.Dispatch(clipboardMessage({"zz"}), "Cmd_Transfer_Clipboard");
    EXPECT_TRUE(handler.lastRemoteFiles().empty());
    EXPECT_EQ(offers, 1);
}

TEST(ClipboardHandlers, ClipboardSettingCodes) {
    LogLines log;
    ClipboardHandler handler;
    EXPECT_TRUE(handler.sharingEnabled());
    handler.SettingDidChange(CLIPBOARD_OFF_TEMP);
    EXPECT_FALSE(handler.sharingEnabled());
    handler.Dispatch(clipboardMessage({hex(record(u"\\while-off", false))}), "Cmd_Transfer_Clipboard");
    EXPECT_TRUE(handler.lastRemoteFiles().empty());
    // The text stops before the rest of the line, so the match does not depend on what follows.
    EXPECT_EQ(log.count("clipboard sharing is off: Cmd_Transfer_Clipboard of"), 1u);

    // Sharing is off at this point, so any of these codes that wrongly turned it on would show.
    // The last values check that codes without a meaning here are tolerated.
    for (int code : std::vector<int>{SWITCH_ON, KM_SWITCH_CHANGED, DRAG_TO_REMOTE, BLOCK_REMOTE_FS_ON, 16, -1, 1000})
        handler.SettingDidChange(code);
    EXPECT_FALSE(handler.sharingEnabled());
    handler.SettingDidChange(CLIPBOARD_ON);
    EXPECT_TRUE(handler.sharingEnabled());
    handler.Dispatch(clipboardMessage({hex(record(u"\\while-on", false))}), "Cmd_Transfer_Clipboard");
    EXPECT_EQ(handler.lastRemoteFiles().size(), 1u);

    handler.SettingDidChange(REMOTE_CONTROL_ON);
    EXPECT_TRUE(handler.remoteControl());
    handler.SettingDidChange(REMOTE_CONTROL_OFF);
    EXPECT_FALSE(handler.remoteControl());
}

TEST(ClipboardHandlers, DragAndDropIsLoggedAndDropped) {
    LogLines log;
    DragDropHandler handler;
    EXPECT_EQ(handler.GetDraggingFileInfo(), "");
    // -1 stands for no drag under way.
    EXPECT_EQ(handler.pendingDrag(), -1);
    handler.SettingDidChange(DRAG_TO_REMOTE);
    EXPECT_EQ(handler.pendingDrag(), DRAG_TO_REMOTE);
    // Even with a drag pending, no file information is given out.
    EXPECT_EQ(handler.GetDraggingFileInfo(), "");
    handler.SettingDidChange(MOUSE_UP_ON_REMOTE);
    EXPECT_EQ(handler.pendingDrag(), -1);
    handler.SettingDidChange(DRAG_TO_LOCAL);
    EXPECT_EQ(handler.pendingDrag(), DRAG_TO_LOCAL);
    // The count covers the whole test so far, so the drag towards the peer and its mouse-up must
    // not have written this line.
    EXPECT_EQ(log.count("drag from the peer dropped"), 1u);
    // Losing remote control ends a pending drag just as the mouse-up did above.
    handler.SettingDidChange(REMOTE_CONTROL_OFF);
    EXPECT_EQ(handler.pendingDrag(), -1);

    handler.Dispatch("<QORMSG><Data>secret-password</Data></QORMSG>", "Cmd_Some_Drag");
    // The log gives the size instead of the content: 8 + 6 + 15 + 7 + 9 = 45 bytes for the tags
    // and the text between them.
    EXPECT_EQ(log.count("DragDropHandler: Cmd_Some_Drag of 45 bytes dropped"), 1u);
    EXPECT_EQ(log.count("secret-password"), 0u);
}

}  // namespace
}  // namespace zem
