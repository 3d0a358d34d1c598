// The UPipe messages the daemon builds and reads, byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "daemon/bridge/upipe_messages.hpp"
#include "daemon/service/key_mouse_bridge.hpp"
#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"

namespace zem {
namespace {

// Runs the daemon's message builders and readers on fixed input and compares what comes out with
// pinned values, so a renamed or reordered tag shows up as a failure. Builders are checked against
// literal XML or by reading fields back; several answer an optional that is empty when the input
// is refused. Readers get XML assembled here, loaded into SimpleXML and handed over parsed. File
// records are compared as hexadecimal slices at fixed offsets. The tests share only this constant
// and the small helpers, so their order does not matter.
const std::string kPipe = "<NP_Up_Notice_NamePipe_Name>\\\\.\\pipe\\QOR_ClipboardAgent</NP_Up_Notice_NamePipe_Name>";

// Element order is part of what is pinned: the block-status query puts the pipe name first and
// NP_Cmd last, while the settings message starts with NP_Cmd. The first two rows are wrapped in
// the HookAppService envelope; the other rows are a bare QORMSG.
TEST(UPipeMessages, BuiltMessagesAreByteExact) {
    EXPECT_EQ(kUPipeNamePipe.size(), 27u);
    struct Case {
        const char* what;
        std::string built, expected;
    } cases[] = {
        {"block-status query", wrapUPipeEnvelope(checkBridgeBlockStatusMessage()),
         "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam><QORMSG>" + kPipe +
             "<Param_Sync_Running_Info><QORMSG></QORMSG></Param_Sync_Running_Info>"
             "<NP_Cmd>Cmd_Check_Bridge_Block_Status</NP_Cmd></QORMSG></ExtraXmlParam>"},
        {"settings 3, direction 2", wrapUPipeEnvelope(kmSettingsMessage(3, 2)),
         "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam><QORMSG>"
         "<NP_Cmd>Cmd_Post_Remote_KM_Setting_Info</NP_Cmd>" + kPipe +
             "<Param_KM_Setting_Info><QORMSG><Param_Move_Out_Direction>2</Param_Move_Out_Direction>"
             "<Param_Move_Out_KM_Switch_Option>3</Param_Move_Out_KM_Switch_Option>"
             "<Param_Move_Out_Use_Hotkey_Switch_Only>0</Param_Move_Out_Use_Hotkey_Switch_Only></QORMSG>"
             "</Param_KM_Setting_Info></QORMSG></ExtraXmlParam>"},
        {"block-status answer", replayBridgeBlockStatusMessage(true),
         "<QORMSG><NP_Cmd>Cmd_Replay_Bridge_Block_Status</NP_Cmd>" + kPipe +
             "<Param_Sync_Running_Info><QORMSG><Param_Remote_Bridge_Blocked>1</Param_Remote_Bridge_Blocked></QORMSG>"
             "</Param_Sync_Running_Info></QORMSG>"},
        {"drive request", getDriveUpdateInfoMessage(), "<QORMSG><NP_Cmd>NP_Cmd_Get_Drive_Update_Info</NP_Cmd></QORMSG>"},
        {"trash finished", finishMoveFileToTrashMessage(),
         "<QORMSG><NP_Cmd>NP_Cmd_Finish_Move_File_To_Trash</NP_Cmd></QORMSG>"},
        {"switch replay, hotkey", resendSwitchToRemoteMessage(4).value_or(""),
         "<QORMSG><NP_Cmd>Cmd_Notify_KM_Switch_To_Remote</NP_Cmd>" + kPipe +
             "<Param_Move_Out_Info><QORMSG><Param_Move_Out_Direction>0</Param_Move_Out_Direction>"
             "<Param_Move_Out_X>400</Param_Move_Out_X><Param_Move_Out_Y>300</Param_Move_Out_Y>"
             "<Param_Move_Out_KM_Switch_Option>1</Param_Move_Out_KM_Switch_Option>"
             "<Param_Other_PC_Position_Option>0</Param_Other_PC_Position_Option>"
             "<Param_Remote_Screen_Width>800</Param_Remote_Screen_Width>"
             "<Param_Remote_Screen_Height>600</Param_Remote_Screen_Height></QORMSG></Param_Move_Out_Info></QORMSG>"},
    };
    // A refused switch replay reaches this loop as an empty string through value_or, so it fails
    // as a mismatch instead of dereferencing an empty optional.
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.what;
}

TEST(UPipeMessages, SwitchReplayMapsThePositionAndRefusesOthers) {
    // The position is renumbered, not passed through: 0 becomes 2, 1 stays 1, 2 becomes 3 and 3
    // becomes 4. These four carry switch option 3, whereas position 4, the hotkey row above,
    // carries option 1 and position option 0.
    for (auto [position, mapped, option] : {std::tuple{0, "2", "3"}, {1, "1", "3"}, {2, "3", "3"}, {3, "4", "3"}}) {
        SimpleXML xml;
        xml.LoadXML(*resendSwitchToRemoteMessage(position));
        EXPECT_EQ(xml.QueryString("Param_Other_PC_Position_Option"), mapped) << position;
        EXPECT_EQ(xml.QueryString("Param_Move_Out_KM_Switch_Option"), option) << position;
    }
    // The accepted range is 0 to 4, so these are the nearest values outside it on either side.
    EXPECT_FALSE(resendSwitchToRemoteMessage(-1));
    EXPECT_FALSE(resendSwitchToRemoteMessage(5));
}

// The dots come on top of the 512 kept characters, so a line of 513 comes out as 515, longer than
// it went in.
TEST(UPipeMessages, LogLinesAreCutAfter512Characters) {
    EXPECT_EQ(cutForLog(std::string(512, 'a')), std::string(512, 'a'));
    EXPECT_EQ(cutForLog(std::string(513, 'a')), std::string(512, 'a') + "...");
    EXPECT_EQ(cutForLog(std::string(600, 'b')), std::string(512, 'b') + "...");
}

// Two lower-case digits per byte. Nothing checks the range, so from + n must stay within the
// record.
std::string hexOf(const ClipboardFileRecordBytes& r, size_t from, size_t n) {
    return StringUtil::ConvertCharArrayToHexString(r.data() + from, n);
}

// The offsets fix the layout: bytes 0 to 259 hold the ASCII path, 260 to 779 the UTF-16 path (260
// units of two bytes), and the flags follow from 780.
TEST(ClipboardRecords, MacPathBecomesBackslashedInBothFields) {
    const auto r = clipboardFileRecord("/Users/a/b.txt", false, true);
    ASSERT_TRUE(r);
    // Pinned: "\Users\a\b.txt" in ASCII, then in UTF-16 little-endian, flags zero.
    EXPECT_EQ(hexOf(*r, 0, 15), "5c55736572735c615c622e74787400");
    EXPECT_EQ(hexOf(*r, 260, 30), "5c00550073006500720073005c0061005c0062002e007400780074000000");
    EXPECT_EQ(hexOf(*r, 780, 44), std::string(88, '0'));
    // The path has 14 characters and its terminator is byte 14, so the padding starts at 15 and
    // must be zero up to the next field.
    for (size_t i = 15; i < 260; ++i) ASSERT_EQ((*r)[i], 0) << i;

    const auto folder = clipboardFileRecord("/Users/a", true, true);
    ASSERT_TRUE(folder);
    // A folder differs from the file above in two bytes of the flags: byte 812 is 1 and byte 820
    // is 0x10.
    EXPECT_EQ(hexOf(*folder, 812, 12), "010000000000000010000000");
    // A Windows peer's path is written as it is.
    EXPECT_EQ(hexOf(*clipboardFileRecord("C:\\x", false, false), 0, 5), "433a5c7800");
}

TEST(ClipboardRecords, NonAsciiLeavesTheAsciiFieldZeroAndLongPathsAreSkipped) {
    const auto r = clipboardFileRecord("/Users/\xC3\xA9t\xC3\xA9", false, true);
    ASSERT_TRUE(r);
    // One character outside ASCII blanks the whole field, including the plain "\Users\" in front
    // of it; the name then travels in the UTF-16 field alone.
    for (size_t i = 0; i < 260; ++i) ASSERT_EQ((*r)[i], 0) << i;
    // "\Users\" is 7 characters, 14 bytes in UTF-16, so the slice starts right after it.
    EXPECT_EQ(hexOf(*r, 260 + 14, 8), "e9007400e9000000");  // "été" and the terminator
    // 259 characters and the terminator fill a field; one more would be cut into another name.
    EXPECT_TRUE(clipboardFileRecord("/" + std::string(258, 'a'), false, true));
    EXPECT_FALSE(clipboardFileRecord("/" + std::string(259, 'a'), false, true));
    // A lone 0xFF byte is not valid UTF-8, so there is no UTF-16 form to write and no record is
    // made.
    EXPECT_FALSE(clipboardFileRecord("/bad\xFF", false, true));
}

// An item that cannot become a record is dropped without failing the message: the 301-character
// path goes, the file before it and the folder after it stay. When no item is left, there is no
// message at all.
TEST(ClipboardRecords, TransferMessageListsEveryItemThatFits) {
    const auto message = clipboardTransferMessage(
        {{"/Users/a/b.txt", false}, {"/" + std::string(300, 'x'), false}, {"/Users/a/c", true}}, true);
    ASSERT_TRUE(message);
    SimpleXML xml;
    xml.LoadXML(*message);
    EXPECT_EQ(xml.QueryString("NP_Cmd"), "Cmd_Transfer_Clipboard");
    EXPECT_EQ(xml.QueryString("CB_Format_Type"), "CB_Format_File");
    std::vector<std::string> nodes;
    // A row without NodeInfo is still counted, as an empty string, so it would show up in the node
    // count instead of vanishing.
    for (SimpleXML set = xml.ExtractMRS("NodeInfoList"); !set.IsEOF(); set.MoveNext())
        nodes.push_back(set.QueryString("NodeInfo").value_or(""));
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].size(), 2 * kClipboardFileRecordSize);
    EXPECT_EQ(nodes[0], StringUtil::ConvertCharArrayToHexString(clipboardFileRecord("/Users/a/b.txt", false, true)->data(),
                                                                kClipboardFileRecordSize));
    EXPECT_FALSE(clipboardTransferMessage({}, true));
    EXPECT_FALSE(clipboardTransferMessage({{"/" + std::string(300, 'x'), false}}, true));
}

// The values go in without XML escaping, which suits hexadecimal text. Each one gets its own Line
// row, the shape in which trashPathsOfMessage looks for paths.
std::string trashMessage(const std::vector<std::string>& hexValues) {
    std::string t8 = "<T8>";
    for (const auto& h : hexValues) t8 += "<Line><TF>" + h + "</TF></Line>";
    t8 += "</T8>";
    return "<QORMSG><NP_Cmd>NP_Cmd_Move_File_To_Trash</NP_Cmd>" + t8 + "</QORMSG>";
}
// The length comes from the string, so an embedded zero byte is encoded too; the second trash case
// depends on that.
std::string hex(const std::string& s) { return StringUtil::ConvertCharArrayToHexString(s.data(), s.size()); }

// An accepted path arrives as hexadecimal of a backslashed path and comes out with forward
// slashes. Text after a zero byte is cut off: the 19 bytes are 14 of path, the zero and "junk". An
// empty expected list means the request was refused.
TEST(TrashRequests, OnlyGatedAbsolutePathsAreTrashed) {
    struct Case {
        std::string tf;
        std::vector<std::string> expected;
    } cases[] = {
        {hex("\\Users\\a\\x.txt"), {"/Users/a/x.txt"}},
        {hex(std::string("\\Users\\a\\x.txt\0junk", 19)), {"/Users/a/x.txt"}},
        {hex("/Users/a/x.txt"), {}},          // its last component is a relative name
        {hex("\\Users\\..\\etc\\passwd"), {}},  // ".." is refused
        {hex("\\Users\\a\\x.txt").substr(1), {}},  // odd length
        {"zz", {}},                             // not hexadecimal
        {hex("x.txt"), {}},                     // relative
    };
    for (const auto& c : cases) {
        SimpleXML xml;
        // The request is read through the envelope, so the reader has to find the rows below the
        // outer elements.
        xml.LoadXML(wrapUPipeEnvelope(trashMessage({c.tf})));
        EXPECT_EQ(trashPathsOfMessage(xml), c.expected) << c.tf;
    }
}

// Three tags are respelled on the way: Drive_Letter to Driver_Letter, Total_Space to TotalSpace
// and Free_Space to FreeSpace. The computer name and version are not in the input; the function
// supplies them.
TEST(DriveList, LinuxPeersListBecomesAMiscInfoText) {
    const std::string list = "<Line><NP_Misc_Drive_Letter>/</NP_Misc_Drive_Letter>"
                             "<NP_Misc_Drive_Total_Space_Number>10</NP_Misc_Drive_Total_Space_Number>"
                             "<NP_Misc_Drive_Free_Space_Number>4</NP_Misc_Drive_Free_Space_Number></Line>";
    SimpleXML full;
    full.LoadXML("<QORMSG><NP_Cmd>NP_Cmd_Post_Drive_Update_Info</NP_Cmd><NP_Remote_Request_Info>raw</NP_Remote_Request_Info>"
                 "<NP_Misc_Drive_ListMRS>" + list + "</NP_Misc_Drive_ListMRS></QORMSG>");
    // The list wins over NP_Remote_Request_Info when it has a row, so "raw" must not appear here.
    EXPECT_EQ(driveListFileText(full),
              "<QORMSG><NP_Misc_Remote_ComputerName>Android</NP_Misc_Remote_ComputerName>"
              "<NP_Misc_Remote_ComputerOSVersion>32</NP_Misc_Remote_ComputerOSVersion><NP_Misc_Drive_ListMRS>"
              "<Line><NP_Misc_Driver_Letter>/</NP_Misc_Driver_Letter>"
              "<NP_Misc_Drive_TotalSpace_Number>10</NP_Misc_Drive_TotalSpace_Number>"
              "<NP_Misc_Drive_FreeSpace_Number>4</NP_Misc_Drive_FreeSpace_Number></Line>"
              "</NP_Misc_Drive_ListMRS></QORMSG>");
    SimpleXML empty;
    empty.LoadXML("<QORMSG><NP_Remote_Request_Info>raw</NP_Remote_Request_Info><NP_Misc_Drive_ListMRS></NP_Misc_Drive_ListMRS></QORMSG>");
    // With no rows in the list, the request text is answered unchanged; with neither present, the
    // answer is empty.
    EXPECT_EQ(driveListFileText(empty), "raw");
    SimpleXML missing;
    missing.LoadXML("<QORMSG><NP_Cmd>NP_Cmd_Post_Drive_Update_Info</NP_Cmd></QORMSG>");
    EXPECT_EQ(driveListFileText(missing), "");
}

// The connection matters only for request 0, which gives state 5 instead of 0 when not connected.
// Request 7 keeps its number as the state but has no setting code.
TEST(DockStates, UpdateStateTable) {
    struct Case {
        int requested;
        bool connected;
        int state;
        std::optional<int> code;
    } cases[] = {{0, true, 0, 15}, {0, false, 5, 15}, {1, true, 1, 14}, {1, false, 1, 14}, {7, true, 7, std::nullopt}};
    for (const auto& c : cases) {
        const service::DockState d = service::dockState(c.requested, c.connected);
        EXPECT_EQ(d.state, c.state) << c.requested << c.connected;
        EXPECT_EQ(d.settingCode, c.code) << c.requested << c.connected;
    }
}

}  // namespace
}  // namespace zem
