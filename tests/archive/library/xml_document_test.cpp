/*
 * Pins down how CXMLMessage reads, edits and writes XML text, and how its element tree passes
 * through a CArchive. The tests build a document with SetText and SetAttribute or parse one with
 * Load, then check the written text or single values. Load gives 1 or 0 with the reason in
 * LastError, but a 0 can still leave a usable, repaired tree. Round-trip checks load the written
 * text into a second document, so nothing the first one remembers can hide a loss.
 */
#include "archive/library/xml_document.hpp"

#include <gtest/gtest.h>

namespace packvault {
namespace {

TEST(XmlDocument, TextEscapingRoundTrips) {
    CXMLMessage doc;
    // The text already holds "&lt;" as plain characters. Its ampersand is written as "&amp;",
    // giving "&amp;lt;", so decoding once restores the four characters instead of a "<".
    doc.SetText("Param", "a<b&\"c\">&lt;");
    EXPECT_EQ(doc.Serialize(), "<QORMSG><Param>a&lt;b&amp;&dq;c&dq;&gt;&amp;lt;</Param></QORMSG>");
    EXPECT_EQ(doc.GetText("Param"), "a<b&\"c\">&lt;");

    CXMLMessage again;
    EXPECT_EQ(again.Load(doc.Serialize()), 1);
    EXPECT_EQ(again.GetText("param"), "a<b&\"c\">&lt;");  // names fold ASCII case
    EXPECT_EQ(again.Serialize(), doc.Serialize());
}

// The attributes are set as ON, EN, CS and written as CS, EN, ON. Tag names fold case, so "n1"
// finds N1, while attribute names do not, so "on" finds nothing.
TEST(XmlDocument, AttributesSortTrimAndMatchCaseSensitively) {
    CXMLMessage doc;
    doc.SetAttribute("N1", "ON", "  name ");
    doc.SetAttribute("N1", "EN", "x");
    doc.SetAttribute("N1", "CS", "3");
    doc.SetAttribute("N1", "OS", "", false);  // empty value without create: nothing
    EXPECT_EQ(doc.Serialize(), "<QORMSG><N1 CS=\"3\" EN=\"x\" ON=\"name\"></N1></QORMSG>");
    EXPECT_EQ(doc.GetAttribute("n1", "ON"), "name");
    EXPECT_EQ(doc.GetAttribute("N1", "on"), "");
    doc.SetAttribute("N1", "EN", "y");
    EXPECT_EQ(doc.GetAttribute("N1", "EN"), "y");

    // An empty attribute name is reported through Result and LastError, since the call's own
    // return value is not looked at here.
    doc.SetAttribute("N1", "", "v");
    EXPECT_EQ(doc.Result(), 0);
    EXPECT_EQ(doc.LastError(), "Attribute should not be empty string");
}

// One row of the load table. A result of 0 does not mean an empty tree, so serialized tells what
// was kept. In error, nullptr means not checked, while "" demands that no error was left.
struct LoadCase {
    const char* name;
    const char* text;
    int result;
    const char* serialized;  // nullptr: not checked
    const char* error;
};

TEST(XmlDocument, LoadCases) {
    // The blank rules are easy to confuse. One white space character alone between two tags is
    // dropped, two spaces on each side of "x" stay, and a single line feed at the start and at the
    // end of a text goes, so "\nx\n" becomes "x". Rows with result 0 that still show elements fix
    // how the reader repairs the tree.
    const LoadCase cases[] = {
        {"declaration skipped", "<?xml version=\"1.0\"?><QORMSG><A>1</A></QORMSG>", 1, "<QORMSG><A>1</A></QORMSG>", ""},
        {"other root kept", "<Doc><A>1</A></Doc>", 1, "<Doc><A>1</A></Doc>", ""},
        {"comment skipped", "<QORMSG><!-- note --><A>1</A></QORMSG>", 1, "<QORMSG><A>1</A></QORMSG>", ""},
        {"single blank between tags dropped", "<QORMSG>\n<A>1</A>\n</QORMSG>", 1, "<QORMSG><A>1</A></QORMSG>", ""},
        {"longer blank runs kept", "<QORMSG><A>  x  </A></QORMSG>", 1, "<QORMSG><A>  x  </A></QORMSG>", ""},
        {"leading line feed of text dropped", "<QORMSG><A>\nx\n</A></QORMSG>", 1, "<QORMSG><A>x</A></QORMSG>", ""},
        {"empty element form", "<QORMSG><A x=\"1\"/><B/></QORMSG>", 1, "<QORMSG><A x=\"1\"></A><B></B></QORMSG>",
         ""},
        {"quoted gt inside a tag", "<QORMSG><A x=\"a>b\"></A></QORMSG>", 1, "<QORMSG><A x=\"a>b\"></A></QORMSG>", ""},
        {"tagless text", "just text", 1, nullptr, ""},
        // An end tag that closes nothing is warned about and passed over: what follows
        // keeps its place.
        {"unmatched end tag", "<QORMSG><A>1</A></B><C></C></QORMSG>", 0, "<QORMSG><A>1</A><C></C></QORMSG>",
         "Warning Element Terminator exists without matching initial Block B"},
        {"unmatched end tag inside an element", "<QORMSG><A>1</B x><C/></A><D/></QORMSG>", 0,
         "<QORMSG><A>1<C></C></A><D></D></QORMSG>",
         "Warning Element Terminator exists without matching initial Block B"},
        {"unmatched end tag before the root", "</X><QORMSG><A/></QORMSG>", 0, "<QORMSG><A></A></QORMSG>",
         "Warning Element Terminator exists without matching initial Block X"},
        {"incomplete tag", "<QORMSG><A>1</A><B x=\"1\"", 0, "<QORMSG><A>1</A><B x=\"1\"></B></QORMSG>",
         "Warning Tag Block is Incomplete"},
        {"missing end tag", "<QORMSG><A>1</A>", 1, "<QORMSG><A>1</A></QORMSG>", ""},
        {"attribute without quotes", "<QORMSG><A x=1></A></QORMSG>", 0, "<QORMSG></QORMSG>",
         "Warning Tag Block is Incomplete"},
        {"path syntax in a name", "<QORMSG><A[2]></A[2]></QORMSG>", 0, "<QORMSG></QORMSG>", "No Valid Tag Name"},
        {"slash in a name", "<QORMSG><a/b></a/b></QORMSG>", 0, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CXMLMessage doc;
        EXPECT_EQ(doc.Load(c.text), c.result);
        // The null test must come first: comparing a std::string with a null char pointer is
        // undefined.
        if (c.serialized) {
            EXPECT_EQ(doc.Serialize(), c.serialized);
        }
        if (c.error) {
            EXPECT_EQ(doc.LastError(), c.error);
        }
    }
}

TEST(XmlDocument, TaglessTextGivesUnnamedEmptyRoot) {
    CXMLMessage doc;
    // Text without tags counts as loaded, so a result of 1 does not show that a message was read.
    // A caller has to look at the root's name as well.
    EXPECT_EQ(doc.Load("no tags here"), 1);
    EXPECT_EQ(doc.Root().GetName(), "");
    EXPECT_TRUE(doc.Root().Children().empty());
}

TEST(XmlDocument, EmptyLoadAndEnsureRoot) {
    CXMLMessage doc;
    // Empty text fails, unlike text without tags, and the document still writes out its default
    // root.
    EXPECT_EQ(doc.Load(""), 0);
    EXPECT_EQ(doc.LastError(), "Loaded XML string is empty");
    EXPECT_EQ(doc.Serialize(), "<QORMSG></QORMSG>");

    ASSERT_EQ(doc.Load("<Doc><A>1</A></Doc>"), 1);
    // EnsureRoot puts the foreign root below a new QORMSG instead of renaming it, so the value's
    // path is now "Doc/A" and no longer "A".
    doc.EnsureRoot();
    EXPECT_EQ(doc.Serialize(), "<QORMSG><Doc><A>1</A></Doc></QORMSG>");
    EXPECT_EQ(doc.GetText("Doc/A"), "1");
}

TEST(XmlDocument, Paths) {
    CXMLMessage doc;
    // A path is either relative to the root or starts with "/" and the root's name; both forms
    // reach the same element. A different root name is an error, and so is an empty path or one
    // ending in a slash.
    doc.SetText("/QORMSG/A/B", "x");
    EXPECT_EQ(doc.GetText("A/B"), "x");
    EXPECT_EQ(doc.GetText("/QORMSG/A/B"), "x");
    EXPECT_EQ(doc.GetText("/Other/A/B"), "");
    EXPECT_EQ(doc.LastError(), "The root tag should be \"/QORMSG\"");
    EXPECT_EQ(doc.GetText(""), "");
    EXPECT_EQ(doc.LastError(), "TagName should not be empty string");
    EXPECT_EQ(doc.GetText("A/"), "");
    EXPECT_EQ(doc.LastError(), "TagName format error");

    // Indexes count from zero. The A made above is A[0], so A[1] is the next free place and the
    // element is created.
    doc.SetText("A[1]", "second");
    EXPECT_EQ(doc.GetText("A[1]"), "second");
    EXPECT_EQ(doc.GetText("A[0]/B"), "x");
    // A create walk never adds more than the next element: "[50]" cannot make 50 elements.
    doc.SetText("A[50]", "far");
    EXPECT_EQ(doc.Result(), 0);
    // With A[0] and A[1] present only A[2] could have been added, so the refused write leaves the
    // count at 2.
    EXPECT_EQ(doc.Root().CountChildren("A"), 2u);

    std::vector<std::string> tags;
    // An empty path means the root itself. The same tag is listed once per element, so two A
    // elements give two entries.
    EXPECT_EQ(doc.ListChildTags("", tags), 2u);
    EXPECT_EQ(tags, (std::vector<std::string>{"A", "A"}));
    EXPECT_EQ(doc.ListChildTags("Missing", tags), 0u);

    doc.SetAttribute("A/B", "ON", "b");
    // The search covers the direct children of the given element and returns a path usable in
    // later calls. From the root the same search finds nothing, because B is a grandchild there.
    EXPECT_EQ(doc.FindChildByAttribute("A", "ON", "b"), "A/B");
    EXPECT_EQ(doc.FindChildByAttribute("", "ON", "b"), "");
    doc.SetText("Empty", "", false);
    EXPECT_EQ(doc.Root().CountChildren("Empty"), 0u);
}

TEST(XmlDocument, LineChildrenBecomeThePathBase) {
    CXMLMessage doc;
    ASSERT_EQ(doc.Load("<QORMSG><Line><FN>a</FN></Line><Line><FN>b</FN></Line></QORMSG>"), 1);
    EXPECT_TRUE(doc.HasLineChildren());
    // With Line children the path starts inside the first Line, so "FN" gives "a" and not "b",
    // though no path names Line.
    EXPECT_EQ(doc.GetText("FN"), "a");
}

TEST(XmlDocument, DeepNestingIsRefusedNotRecursedWithoutEnd) {
    std::string text;
    // None of these 5000 tags is closed, so each one nests a level deeper. A reader that recursed
    // once per level without a limit could run out of stack.
    for (int i = 0; i < 5000; ++i) text += "<a>";
    CXMLMessage doc;
    EXPECT_EQ(doc.Load(text), 0);
}

TEST(XmlDocument, SerializeLoadIsAFixedPoint) {
    CXMLMessage doc;
    // A path of just the root's name addresses the root element, so ET becomes an attribute of
    // QORMSG itself.
    doc.SetAttribute("/QORMSG", "ET", "E");
    doc.SetAttribute("D1", "ON", "Docs");
    doc.SetAttribute("D1/N1", "ON", "a b.txt");
    doc.SetText("D1/N1", "t&x");
    const std::string first = doc.Serialize();
    CXMLMessage again;
    ASSERT_EQ(again.Load(first), 1);
    EXPECT_EQ(again.Serialize(), first);
}

// The reader drops a lone blank, a leading and a trailing line feed; whatever the text,
// save and load give it back unchanged, however often they are repeated.
TEST(XmlDocument, TextSurvivesRepeatedSaveAndLoad) {
    // The samples put line feeds, tabs, spaces and a control character alone, in front and at the
    // end, where the reader's dropping of blanks could eat part of a value.
    for (const std::string text : {"\n", "\nx", "x\n", "\n\nx\n\n", " ", "\x01", "\x01\n", "\t\n", "a b", "\n "}) {
        CXMLMessage doc;
        doc.SetText("D1/N1", text);
        doc.SetAttribute("D1/N1/N2", "ON", "child");  // text ahead of a child element
        doc.SetText("D2", text);
        std::string serialized = doc.Serialize();
        // Each round loads what the round before wrote. A text that lost or gained one character
        // per pass would show up here even if a single pass looked right.
        for (int round = 0; round < 3; ++round) {
            CXMLMessage again;
            ASSERT_EQ(again.Load(serialized), 1) << testing::PrintToString(text);
            EXPECT_EQ(again.GetText("D1/N1"), text) << testing::PrintToString(text) << " round " << round;
            EXPECT_EQ(again.GetText("D2"), text) << testing::PrintToString(text) << " round " << round;
            EXPECT_EQ(again.Serialize(), serialized) << testing::PrintToString(text);
            serialized = again.Serialize();
        }
    }
}

TEST(XmlDocument, MangledTextsNeverBreakTheReader) {
    CXMLMessage doc;
    doc.SetAttribute("/QORMSG", "ET", "E");
    doc.SetAttribute("D1", "ON", "Docs");
    doc.SetAttribute("D1/N1", "ON", "a.txt");
    doc.SetText("D1/N1", "x<y");
    const std::string base = doc.Serialize();
    // The alphabet is mostly markup characters, so that an insertion is likely to hit the syntax
    // rather than just change a value.
    const std::string alphabet = "<>/\"= \n?![]&;aD1";
    // A fixed seed makes each run produce the same 3000 texts, so a failure can be repeated.
    uint32_t seed = 12345;
    // The comma operator first advances the seed and then returns it without its low 8 bits, which
    // repeat after short periods in a generator of this kind. Unsigned overflow wraps and is
    // defined.
    auto next = [&] { return seed = seed * 1103515245u + 12345u, seed >> 8; };
    for (int round = 0; round < 3000; ++round) {
        std::string text = base;
        for (int edits = 1 + next() % 4; edits > 0; --edits) {
            // The position can equal the text's length. That is valid for insert and substr; the
            // erase case checks for it, as there is no character to remove.
            const size_t at = next() % (text.size() + 1);
            switch (next() % 3) {
            case 0: text.insert(at, 1, alphabet[next() % alphabet.size()]); break;
            case 1: if (at < text.size()) text.erase(at, 1); break;
            default: text = text.substr(0, at); break;
            }
        }
        CXMLMessage mangled;
        // A result of 1 is not enough, because text that is cut short or has no tags loads with 1
        // too. Texts that fail this condition are only required to return from Load.
        if (mangled.Load(text) == 1 && mangled.LoadedWhole() && mangled.Root().GetName() == "QORMSG") {
            // Whatever loads whole writes out and loads back to the same text.
            const std::string once = mangled.Serialize();
            CXMLMessage again;
            EXPECT_EQ(again.Load(once), 1) << text;
            EXPECT_EQ(again.Serialize(), once) << text;
        }
    }
}


// An element the text ends inside is closed there without an error; the document tells that
// it was cut short, and the next load starts afresh.
TEST(XmlDocument, MissingEndTagLoadsAndIsMarkedCutShort) {
    CXMLMessage doc;
    EXPECT_EQ(doc.Load("<QORMSG><Line><D1 EN=\"x\"></D1>"), 1);
    EXPECT_EQ(doc.LastError(), "");
    EXPECT_FALSE(doc.LoadedWhole());
    // D1 sits inside a Line that was never closed, and it is still found through the Line path
    // base.
    EXPECT_EQ(doc.GetAttribute("D1", "EN"), "x");
    EXPECT_EQ(doc.Load("<QORMSG><A>1</A></QORMSG>"), 1);
    EXPECT_TRUE(doc.LoadedWhole());
}

}  // namespace
}  // namespace packvault

namespace packvault {

// The element classes name themselves, are made from their names, and write their lists to
// an object archive that reads back into the same tree.
TEST(XmlDocument, RuntimeClassesAndObjectSerialization) {
    for (const char* name : {"CXML", "CAttribute"}) {
        // Classes are looked up by exact name: "cxml" finds nothing, and neither does CObject.
        const CRuntimeClass* cls = CRuntimeClass::FromName(name);
        ASSERT_NE(cls, nullptr) << name;
        auto object = cls->CreateObject();
        ASSERT_NE(object, nullptr);
        EXPECT_STREQ(object->GetRuntimeClass()->m_lpszClassName, name);
        EXPECT_TRUE(object->IsKindOf(cls));
    }
    EXPECT_EQ(CRuntimeClass::FromName("CObject"), nullptr);
    EXPECT_EQ(CRuntimeClass::FromName("cxml"), nullptr);

    CXMLMessage doc;
    ASSERT_EQ(doc.Load("<QORMSG ET=\"e\" PT=\"p\"><D1 ON=\"Docs\" NT=\"D\"><N1 ON=\"a&lt;b\">t&amp;x</N1></D1><Q/></QORMSG>"), 1);
    std::string stream;
    CArchive store(stream);
    store.WriteObject(doc.Root());

    // The view selects the reading form of the archive, while the string passed above opened it
    // for writing. The archive reads from stream, which has to stay alive and unchanged meanwhile.
    CArchive load{std::string_view(stream)};
    auto object = load.ReadObject();
    ASSERT_TRUE(load.Good());
    ASSERT_NE(object, nullptr);
    ASSERT_TRUE(object->IsKindOf(&CXML::classCXML));
    // The cast relies on the IsKindOf assertion just before it.
    EXPECT_EQ(static_cast<CXML&>(*object).Write(), doc.Serialize());
    EXPECT_EQ(load.Remaining(), 0u);

    // Every cut of the stream, and names the text reader refuses, fail the read cleanly.
    for (size_t cut = 0; cut < stream.size(); ++cut) {
        // The cut runs from 0 to one byte less than the full size, so each part is a true prefix
        // and must give both a null object and a bad state.
        CArchive part{std::string_view(stream).substr(0, cut)};
        EXPECT_EQ(part.ReadObject(), nullptr) << cut;
        EXPECT_FALSE(part.Good());
    }
    CXML bad("QORMSG");
    XmlStatus status;
    bad.AddChild("ok", status);
    std::string badStream;
    CArchive badStore(badStream);
    badStore.WriteObject(bad);
    const size_t at = badStream.find("ok");
    ASSERT_NE(at, std::string::npos);
    // Both names are two bytes long, so the layout of the stream stays intact and the read fails
    // because of the slash in the name, not because of a wrong length.
    badStream.replace(at, 2, "a/");
    CArchive badLoad{std::string_view(badStream)};
    EXPECT_EQ(badLoad.ReadObject(), nullptr);
    EXPECT_FALSE(badLoad.Good());
}

}  // namespace packvault
