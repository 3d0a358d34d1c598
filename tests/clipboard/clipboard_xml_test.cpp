// The clipboard library's XML helper and hexadecimal conversions as UPipe messages use them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clipboard/simple_xml.hpp"
#include "clipboard/string_util.hpp"

namespace zem {
namespace {

const std::string kPipeName = "\\\\.\\pipe\\QOR_ClipboardAgent";

// Gives two elements side by side with no common root, the form in which messages arrive. The
// message goes in unescaped, so its elements nest inside ExtraXmlParam and can be found by a
// search of the whole text.
std::string envelope(const std::string& message) {
    return "<ExtraXmlCommand>HookAppService</ExtraXmlCommand><ExtraXmlParam>" + message + "</ExtraXmlParam>";
}

std::string repeat(const std::string& part, size_t times) {
    std::string out;
    // One of the tests asks for a million repeats, so the space is taken once in advance.
    out.reserve(part.size() * times);
    for (size_t i = 0; i < times; ++i) out += part;
    return out;
}

TEST(ClipboardXml, EnvelopeOfTwoRootsYieldsTheMessageValues) {
    const std::string message = "<QORMSG><NP_Cmd>Cmd_Notify_Remote_To_Switch_Back</NP_Cmd><NP_Up_Notice_NamePipe_Name>" +
                                kPipeName + "</NP_Up_Notice_NamePipe_Name></QORMSG>";
    SimpleXML xml;
    ASSERT_TRUE(xml.LoadXML(envelope(message)));
    EXPECT_EQ(xml.QueryString("ExtraXmlCommand"), "HookAppService");
    // QueryString finds an element by name at any depth: NP_Cmd lies below ExtraXmlParam and
    // QORMSG, and no path is given.
    EXPECT_EQ(xml.QueryString("NP_Cmd"), "Cmd_Notify_Remote_To_Switch_Back");
    EXPECT_EQ(xml.QueryString("NP_Up_Notice_NamePipe_Name"), kPipeName);
    // For an element with children the value is its inner markup, here the whole message. A name
    // that does not occur gives nullopt, which differs from an empty value.
    EXPECT_EQ(xml.QueryString("ExtraXmlParam"), message);
    EXPECT_EQ(xml.QueryString("Param_Move_Out_Info"), std::nullopt);
    EXPECT_FALSE(xml.IsEmpty());
    EXPECT_EQ(xml.GetXML(), envelope(message));
}

TEST(ClipboardXml, InnerMarkupComesBackExactlyAsReceived) {
    const std::vector<std::string> inners = {
        "<QORMSG><a>1</a></QORMSG>",
        "<QORMSG>\n  <a x='1'  y=\"2\">v</a>\r\n  <b/>\n</QORMSG>",
        "<Line><TF>5c00</TF></Line><Line><TF>2f00</TF></Line>",
        "<a>say &dq;hi&dq; &amp; &lt;b&gt;</a><!-- note --><c><![CDATA[<raw>]]></c>",
        "text before<a></a>text after",
        "<a><a><a>same name nested</a></a></a>",
    };
    for (const std::string& inner : inners) {
        SCOPED_TRACE(inner);
        SimpleXML xml;
        ASSERT_TRUE(xml.LoadXML(envelope("<QORMSG><NP_Cmd>X</NP_Cmd><Body>" + inner + "</Body></QORMSG>")));
        // The inner text must not be normalised: single quotes, carriage returns, comments, CDATA
        // and entities come back as they were sent. The last sample also needs the outer of three
        // equal tags matched to the outer end tag.
        EXPECT_EQ(xml.QueryString("Body"), inner);
        SimpleXML again;
        // What QueryString returns can be loaded again, even when it has several roots or text
        // outside its elements.
        EXPECT_TRUE(again.LoadXML(*xml.QueryString("Body")));
    }
}

TEST(ClipboardXml, EscapesIncludingTheDoubleQuoteEntity) {
    // stored is the text between the tags, read the value after decoding.
    struct Case {
        std::string stored;
        std::string read;
    };
    const std::vector<Case> cases = {
        {"a&dq;b&dq;", "a\"b\""},
        {"&lt;QORMSG&gt;&amp;&quot;&apos;", "<QORMSG>&\"'"},
        {"&amp;dq;&amp;lt;", "&dq;&lt;"},  // decoded once, never twice
        {"&unknown; &#60; & alone", "&unknown; &#60; & alone"},
        {"\"raw quotes\"", "\"raw quotes\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        SimpleXML xml;
        ASSERT_TRUE(xml.LoadXML("<QORMSG><k>" + c.stored + "</k></QORMSG>"));
        EXPECT_EQ(xml.QueryString("k"), c.read);
        // Only the value has to survive, not its spelling: raw quotes are accepted on reading, but
        // escaping the same value writes them as &dq;.
        EXPECT_EQ(UnescapeXmlText(EscapeXmlText(c.read)), c.read);
    }
    // The ampersands that escaping adds must not be escaped again: "<" gives "&lt;" and not
    // "&amp;lt;".
    EXPECT_EQ(EscapeXmlText("a&b<c>\"d\""), "a&amp;b&lt;c&gt;&dq;d&dq;");

    // A double quote never leaves this side raw in element text: the peer's reader would take it
    // as the start of a quoted stretch.
    SimpleXML built;
    ASSERT_TRUE(built.Generate("k", "say \"hi\""));
    EXPECT_EQ(built.GetXML(), "<QORMSG><k>say &dq;hi&dq;</k></QORMSG>");
    SimpleXML reread;
    ASSERT_TRUE(reread.LoadXML(built.GetXML()));
    EXPECT_EQ(reread.QueryString("k"), "say \"hi\"");
}

TEST(ClipboardXml, BuiltMessagesSerialiseByteForByte) {
    // A new object is already a document with a bare root, the same as one loaded from
    // "<QORMSG></QORMSG>", and both count as empty.
    SimpleXML fresh;
    EXPECT_TRUE(fresh.IsEmpty());
    EXPECT_EQ(fresh.GetXML(), "<QORMSG></QORMSG>");

    SimpleXML loaded;
    ASSERT_TRUE(loaded.LoadXML("<QORMSG></QORMSG>"));
    EXPECT_TRUE(loaded.IsEmpty());
    EXPECT_EQ(loaded.GetXML(), "<QORMSG></QORMSG>");

    // Keys in call order; a value that is a document nests as elements.
    SimpleXML query;
    ASSERT_TRUE(query.Generate("NP_Up_Notice_NamePipe_Name", kPipeName));
    ASSERT_TRUE(query.Generate("Param_Sync_Running_Info", "<QORMSG></QORMSG>"));
    ASSERT_TRUE(query.Generate("NP_Cmd", "Cmd_Check_Bridge_Block_Status"));
    EXPECT_EQ(query.GetXML(),
              "<QORMSG><NP_Up_Notice_NamePipe_Name>\\\\.\\pipe\\QOR_ClipboardAgent</NP_Up_Notice_NamePipe_Name>"
              "<Param_Sync_Running_Info><QORMSG></QORMSG></Param_Sync_Running_Info>"
              "<NP_Cmd>Cmd_Check_Bridge_Block_Status</NP_Cmd></QORMSG>");

    SimpleXML status;
    ASSERT_TRUE(status.LoadXML("<QORMSG></QORMSG>"));
    // Generate on a loaded document adds the element below the existing root, which also ends the
    // empty state.
    ASSERT_TRUE(status.Generate("Param_Remote_Bridge_Blocked", "1"));
    EXPECT_FALSE(status.IsEmpty());
    SimpleXML reply;
    reply.Generate("NP_Cmd", "Cmd_Replay_Bridge_Block_Status");
    // Three documents end up inside each other: status in reply, reply in the envelope. Because
    // they nest as elements, one query on the outermost text reaches the innermost value.
    reply.Generate("Param_Sync_Running_Info", status.GetXML());
    SimpleXML received;
    ASSERT_TRUE(received.LoadXML(envelope(reply.GetXML())));
    EXPECT_EQ(received.QueryString("Param_Remote_Bridge_Blocked"), "1");

    // A value that is no well-formed markup is escaped as text and reads back as given.
    SimpleXML text;
    ASSERT_TRUE(text.Generate("k", "a < b && c"));
    EXPECT_EQ(text.GetXML(), "<QORMSG><k>a &lt; b &amp;&amp; c</k></QORMSG>");
    EXPECT_EQ(text.QueryString("k"), "a < b && c");

    // None of these can be an element name: empty, with a blank, with angle brackets, starting
    // with a digit, with a slash. The refusal must leave the document as it was.
    for (const char* bad : {"", "a b", "<x>", "1abc", "a/b"}) {
        SCOPED_TRACE(bad);
        SimpleXML xml;
        EXPECT_FALSE(xml.Generate(bad, "v"));
        EXPECT_EQ(xml.GetXML(), "<QORMSG></QORMSG>");
    }
}

// The keyboard/mouse library's switch message: its settings block is escaped by hand, so a
// search of the message finds the outer values and the block reloads as a document of its own.
TEST(ClipboardXml, SwitchMessageWithEscapedSettingsBlock) {
    std::string block =
        "<QORMSG><Param_Move_Out_Direction>2</Param_Move_Out_Direction><Param_Move_Out_KM_Switch_Option>3"
        "</Param_Move_Out_KM_Switch_Option><Param_Move_Out_Use_Hotkey_Switch_Only>0"
        "</Param_Move_Out_Use_Hotkey_Switch_Only></QORMSG>";
    SimpleXML info;
    info.Generate("Param_Move_Out_Direction", "0");
    info.Generate("Param_Move_Out_X", "400");
    // Unescaped, the block would nest as elements and bring a second Param_Move_Out_Direction into
    // the message. The escaped form holds no tags, and Generate keeps it at one level of escaping,
    // as the expected text below shows.
    info.Generate("Param_KM_Setting_Info", EscapeXmlText(block));
    SimpleXML message;
    message.Generate("NP_Cmd", "Cmd_Notify_KM_Switch_To_Remote");
    message.Generate("NP_Up_Notice_NamePipe_Name", kPipeName);
    message.Generate("Param_Move_Out_Info", info.GetXML());
    EXPECT_EQ(message.GetXML(),
              "<QORMSG><NP_Cmd>Cmd_Notify_KM_Switch_To_Remote</NP_Cmd><NP_Up_Notice_NamePipe_Name>"
              "\\\\.\\pipe\\QOR_ClipboardAgent</NP_Up_Notice_NamePipe_Name><Param_Move_Out_Info><QORMSG>"
              "<Param_Move_Out_Direction>0</Param_Move_Out_Direction><Param_Move_Out_X>400</Param_Move_Out_X>"
              "<Param_KM_Setting_Info>" +
                  EscapeXmlText(block) + "</Param_KM_Setting_Info></QORMSG></Param_Move_Out_Info></QORMSG>");

    SimpleXML received;
    ASSERT_TRUE(received.LoadXML(envelope(message.GetXML())));
    EXPECT_EQ(received.QueryString("Param_Move_Out_Direction"), "0");
    // The option occurs only inside the escaped block, so a search of the message must not find
    // it.
    EXPECT_EQ(received.QueryString("Param_Move_Out_KM_Switch_Option"), std::nullopt);
    const auto settings = received.QueryString("Param_KM_Setting_Info");
    // The query undoes the one level of escaping and returns the block itself. The assertion also
    // guards the dereference below.
    ASSERT_EQ(settings, block);
    SimpleXML reloaded;
    ASSERT_TRUE(reloaded.LoadXML(*settings));
    // The same name now gives 2 from the block, where the message gave 0.
    EXPECT_EQ(reloaded.QueryString("Param_Move_Out_Direction"), "2");
    EXPECT_EQ(reloaded.QueryString("Param_Move_Out_KM_Switch_Option"), "3");
}

TEST(ClipboardXml, RecordSetsBuiltMergedAndRead) {
    SimpleXML records;
    // Update closes the record that AddNew opened, so the order is AddNew, Generate, Update.
    // Without an open record it returns false.
    EXPECT_FALSE(records.Update());  // nothing started
    for (const char* hex : {"00ff", "5c0061", "7a"}) {
        records.AddNew();
        records.Generate("NodeInfo", hex);
        EXPECT_TRUE(records.Update());
    }
    SimpleXML list;
    // Merging places the set below the given name, one Line element per record, in the order they
    // were added.
    ASSERT_TRUE(list.MergeMRS("NodeInfoList", records));
    const std::string text = list.GetXML();
    EXPECT_EQ(text,
              "<QORMSG><NodeInfoList><Line><NodeInfo>00ff</NodeInfo></Line><Line><NodeInfo>5c0061</NodeInfo></Line>"
              "<Line><NodeInfo>7a</NodeInfo></Line></NodeInfoList></QORMSG>");

    SimpleXML loaded;
    ASSERT_TRUE(loaded.LoadXML(text));
    loaded.Generate("CB_Format_Type", "CB_Format_File");
    EXPECT_EQ(loaded.QueryString("CB_Format_Type"), "CB_Format_File");
    std::vector<std::string> read;
    // A fresh record set stands on its first record, and IsEOF is tested before each read, so an
    // empty set runs no round. A record without NodeInfo would appear as "?" in the comparison.
    for (SimpleXML rs = loaded.ExtractMRS("NodeInfoList"); !rs.IsEOF(); rs.MoveNext())
        read.push_back(rs.QueryString("NodeInfo").value_or("?"));
    EXPECT_EQ(read, (std::vector<std::string>{"00ff", "5c0061", "7a"}));

    // A peer's trash set: values are looked up in the current record only.
    SimpleXML trash;
    ASSERT_TRUE(trash.LoadXML(envelope("<QORMSG><NP_Cmd>NP_Cmd_Move_File_To_Trash</NP_Cmd><T8><Line><TF>61</TF>"
                                       "<X>only-first</X></Line><Line><TF>62</TF></Line></T8></QORMSG>")));
    SimpleXML rs = trash.ExtractMRS("T8");
    ASSERT_FALSE(rs.IsEOF());
    EXPECT_EQ(rs.QueryString("TF"), "61");
    EXPECT_EQ(rs.QueryString("X"), "only-first");
    rs.MoveNext();
    EXPECT_EQ(rs.QueryString("TF"), "62");
    // X exists in the first record. Finding it here would mean the lookup had left the current
    // record.
    EXPECT_EQ(rs.QueryString("X"), std::nullopt);
    rs.MoveNext();
    EXPECT_TRUE(rs.IsEOF());
    // Past the last record a query gives nullopt instead of the last value.
    EXPECT_EQ(rs.QueryString("TF"), std::nullopt);

    EXPECT_TRUE(trash.ExtractMRS("Missing").IsEOF());
    EXPECT_TRUE(trash.IsEOF());  // a plain document is no record set
}

TEST(ClipboardXml, RecordSetIsCutAtItsCap) {
    std::string text = "<QORMSG><T8>";
    // Two records more than the cap. The text itself still loads; the cut happens when the set is
    // extracted, and the surplus records are left out without an error.
    for (size_t i = 0; i < kMaxRecordSetRecords + 2; ++i) text += "<Line/>";
    text += "</T8></QORMSG>";
    SimpleXML xml;
    ASSERT_TRUE(xml.LoadXML(text));
    size_t count = 0;
    for (SimpleXML rs = xml.ExtractMRS("T8"); !rs.IsEOF(); rs.MoveNext()) ++count;
    EXPECT_EQ(count, kMaxRecordSetRecords);
}

TEST(ClipboardXml, HostileTextGivesAnErrorValueNeverACrash) {
    struct Case {
        const char* what;
        std::string text;
        // LoadXML returns false for each row, yet elements completed before the break can still be
        // queried. nullopt means NP_Cmd was not readable.
        std::optional<std::string> npCmd;  // what survives of the message
    };
    const std::vector<Case> cases = {
        {"empty", "", std::nullopt},
        {"cut short after a value", "<QORMSG><NP_Cmd>A</NP_Cmd><Param_Clipboard_Info_2>sec", "A"},
        {"cut inside a tag", "<QORMSG><NP_Cm", std::nullopt},
        {"mismatched end tag", "<QORMSG><NP_Cmd>A</NP_Cmd></Other>", "A"},
        {"end tag alone", "</QORMSG>", std::nullopt},
        {"bytes that are no text", std::string("\0\xff<\x01>\0", 6), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimpleXML xml;
        EXPECT_FALSE(xml.LoadXML(c.text));
        EXPECT_EQ(xml.QueryString("NP_Cmd"), c.npCmd);
        (void)xml.GetXML();
        (void)xml.QueryString("QORMSG");
        EXPECT_TRUE(xml.ExtractMRS("T8").IsEOF());
    }

    auto nested = [](size_t depth) { return repeat("<a>", depth) + "v" + repeat("</a>", depth); };
    SimpleXML xml;
    // Going too deep is treated more strictly than a cut text: even the complete NP_Cmd in front
    // is gone afterwards.
    EXPECT_FALSE(xml.LoadXML("<QORMSG><NP_Cmd>A</NP_Cmd>" + repeat("<a>", 1'000'000)));
    EXPECT_EQ(xml.QueryString("NP_Cmd"), std::nullopt);
    // The limit itself is allowed and one level more is refused. The object held the accepted
    // document just before, so the missing "a" below shows that a refused load drops the old
    // content too.
    EXPECT_TRUE(xml.LoadXML(nested(kMaxUPipeMessageDepth)));
    EXPECT_FALSE(xml.LoadXML(nested(kMaxUPipeMessageDepth + 1)));
    EXPECT_EQ(xml.QueryString("a"), std::nullopt);

    std::string huge;
    huge.reserve(kMaxUPipeMessageBytes + 64);
    huge += "<QORMSG><NP_Cmd>A</NP_Cmd><k>";
    // The value alone has the full permitted size, so the 42 bytes of tags around it push the text
    // over the limit. The extra 64 reserved bytes leave room for them.
    huge.append(kMaxUPipeMessageBytes, 'x');
    huge += "</k></QORMSG>";
    EXPECT_FALSE(xml.LoadXML(huge));
    EXPECT_EQ(xml.QueryString("NP_Cmd"), std::nullopt);
    EXPECT_TRUE(xml.IsEmpty());

    // Entities a document declares are never expanded.
    ASSERT_TRUE(xml.LoadXML("<!DOCTYPE x [<!ENTITY e \"boom\">]><x>&e;&e;</x>"));
    // The reference stays as plain text, so a short text cannot grow through its own declarations.
    EXPECT_EQ(xml.QueryString("x"), "&e;&e;");
}

TEST(ClipboardXml, HexConversions) {
    std::string all;
    // All 256 byte values in order check that small bytes keep their leading zero, as in "01",
    // that the digits are lower case, and that a NUL survives the conversion to bytes.
    for (int i = 0; i < 256; ++i) all += char(i);
    const std::string hex = StringUtil::ConvertCharArrayToHexString(all.data(), all.size());
    EXPECT_EQ(hex.substr(0, 8), "00010203");
    EXPECT_EQ(hex.substr(hex.size() - 6), "fdfeff");
    EXPECT_EQ(StringUtil::ConvertHexStringToBytes(hex), all);
    EXPECT_EQ(StringUtil::ConvertCharArrayToHexString("", 0), "");

    // nullopt stands for a refused string. Empty input is not refused: it gives an empty text.
    struct Case {
        const char* hex;
        std::optional<std::string> text;
    };
    // Conversion to a string is stricter than conversion to bytes. It takes digits of either case,
    // but needs an even number of them and valid UTF-8, and it ends at a NUL: "610062" is a, NUL,
    // b and gives "a".
    const std::vector<Case> cases = {
        {"", ""},
        {"48656C6c6F", "Hello"},
        {"5c55736572735c612e747874", "\\Users\\a.txt"},
        {"c3a4", "\xc3\xa4"},
        {"610062", "a"},  // up to the first NUL
        {"abc", std::nullopt},
        {"zz", std::nullopt},
        {"4g", std::nullopt},
        {" 41", std::nullopt},
        {"ff", std::nullopt},    // no UTF-8
        {"c3", std::nullopt},    // cut UTF-8
        {"c0af", std::nullopt},  // overlong "/"
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        EXPECT_EQ(StringUtil::ConvertHexStringToString(c.hex), c.text);
    }
}

}  // namespace
}  // namespace zem
