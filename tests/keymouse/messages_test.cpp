// The switch messages: the text sent, byte-exact; reading them into an engine; one engine's
// message switching a second one in.

#include <gmock/gmock.h>

#include "keymouse/km_input.h"
#include "km_harness.hpp"

namespace km::test {
namespace {

using ::testing::ElementsAre;

// Compares the whole text, so field order, escaping and the absence of white space are all fixed.
// Adding or moving a field in the sender breaks this test even if a parser would read the message
// the same.
TEST(SwitchMessages, SwitchOutMessageByteExact) {
    Harness h;  // peer on the right (internal 0)
    h.switchOutRight();
    ASSERT_EQ(h.delegate.messages.size(), 1u);
    // This settings document travels as the text of one element, so its tags are escaped. The
    // Param_Move_Out_Info document around it is nested as real elements and is not.
    const std::string block =
        "&lt;QORMSG&gt;&lt;Param_Move_Out_Direction&gt;2&lt;/Param_Move_Out_Direction&gt;"
        "&lt;Param_Move_Out_KM_Switch_Option&gt;3&lt;/Param_Move_Out_KM_Switch_Option&gt;"
        "&lt;Param_Move_Out_Use_Hotkey_Switch_Only&gt;0&lt;/Param_Move_Out_Use_Hotkey_Switch_Only&gt;"
        "&lt;Param_Switch_Only_Keydown&gt;0&lt;/Param_Switch_Only_Keydown&gt;"
        "&lt;Param_Temp_KM_Setting&gt;0&lt;/Param_Temp_KM_Setting&gt;"
        "&lt;Param_Temp_Clipboard_Sending_Setting&gt;0&lt;/Param_Temp_Clipboard_Sending_Setting&gt;"
        "&lt;Param_Temp_Clipboard_Receive_Setting&gt;0&lt;/Param_Temp_Clipboard_Receive_Setting&gt;"
        "&lt;/QORMSG&gt;";
    // The position is that of the third edge hit, (1439, 103), as switchOutRight() slides through
    // y 101, 102 and 103. Direction 2 is the internal 0 of a peer on the right after
    // DirectionMapping.
    const std::string expected =
        "<QORMSG><NP_Cmd>Cmd_Notify_KM_Switch_To_Remote</NP_Cmd>"
        "<NP_Up_Notice_NamePipe_Name>\\\\.\\pipe\\QOR_ClipboardAgent</NP_Up_Notice_NamePipe_Name>"
        "<Param_Move_Out_Info><QORMSG><Param_Move_Out_Direction>2</Param_Move_Out_Direction>"
        "<Param_Move_Out_X>1439</Param_Move_Out_X><Param_Move_Out_Y>103</Param_Move_Out_Y>"
        "<Param_Move_Out_KM_Switch_Option>3</Param_Move_Out_KM_Switch_Option>"
        "<Param_Other_PC_Position_Option>2</Param_Other_PC_Position_Option>"
        "<Param_Remote_Screen_Width>1440</Param_Remote_Screen_Width>"
        "<Param_Remote_Screen_Height>900</Param_Remote_Screen_Height>"
        "<Param_Move_Out_Use_Hotkey_Switch_Only>0</Param_Move_Out_Use_Hotkey_Switch_Only>"
        "<Param_KM_Setting_Info>" + block + "</Param_KM_Setting_Info></QORMSG></Param_Move_Out_Info></QORMSG>";
    EXPECT_EQ(h.delegate.messages[0], expected);
}

TEST(SwitchMessages, DirectionsOptionsAndTheOtherMessages) {
    Harness h;
    // Changed before setting code 17 is announced, so that the engine has the new value when the
    // hotkey goes out; the message must then carry 1.
    h.delegate.hotkeyOnly = true;
    h.engine->SettingChanged(17);
    h.input.pressHotKey();  // by hotkey: direction 0, option 1
    zem::SimpleXML x;
    x.LoadXML(h.delegate.messages.at(0));
    EXPECT_EQ(x.QueryString("Param_Move_Out_Direction"), "0");
    EXPECT_EQ(x.QueryString("Param_Move_Out_KM_Switch_Option"), "1");
    EXPECT_EQ(x.QueryString("Param_Move_Out_Use_Hotkey_Switch_Only"), "1");
    h.delegate.clear();
    // The second press brings control back. The list was cleared, so at(0) is this press's
    // message; with no parameters set, its body element is present but empty.
    h.input.pressHotKey();
    EXPECT_EQ(h.delegate.messages.at(0),
              "<QORMSG><NP_Cmd>Cmd_Notify_KM_Switch_To_Local</NP_Cmd><NP_Up_Notice_NamePipe_Name>\\\\.\\pipe\\QOR_"
              "ClipboardAgent</NP_Up_Notice_NamePipe_Name><Param_Clipboard_Info_2></Param_Clipboard_Info_2></QORMSG>");

    h.delegate.clear();
    // Set before the switch-in, because the acknowledgment reports this side's caps lock and
    // scrolling direction: here 1 and Natural.
    h.input.modifiers = plat::input::kModCapsLock;
    h.input.natural = true;
    h.engine->ProcessSwitchToRemoteCmd(3, 2, 2, 0, 0, 1440, 900);
    EXPECT_THAT(h.delegate.messages,
                ElementsAre("<QORMSG><NP_Cmd>Cmd_Get_KM_Switch_Acknowlege</NP_Cmd><NP_Up_Notice_NamePipe_Name>\\\\.\\pipe\\"
                            "QOR_ClipboardAgent</NP_Up_Notice_NamePipe_Name><Param_Remote_Screen_Size><QORMSG><Param_"
                            "CapsLock>1</Param_CapsLock><Param_ScrollDirection>Natural</Param_ScrollDirection></"
                            "QORMSG></Param_Remote_Screen_Size></QORMSG>"));
    // Turns the internal direction, used as index, into the number sent: right is 0 and goes out
    // as 2, left is 1 and goes out as 1. Index 4 gives 0, which is what the hotkey message above
    // carries.
    EXPECT_THAT(DirectionMapping, ::testing::ElementsAre(2, 1, 3, 4, 0));
}

TEST(SwitchMessages, NoDelegateSendsNothingAndAnswersNo) {
    Logs logs;
    UPipeShared shared;
    // Without a delegate the post fails with false and a log line instead of using a null pointer.
    GenericUPipeCmd cmd(shared, "Cmd_Notify_KM_Switch_To_Local");
    EXPECT_FALSE(cmd.PostMessageToRemote());
    EXPECT_TRUE(logs.contains("IUPipeCmd: No shared delegate!!!"));
    IUPipeCmd unnamed(shared);
    EXPECT_FALSE(unnamed.PostToRemote());
    shared.setDelegate(nullptr);  // ignored
    EXPECT_EQ(shared.delegate, nullptr);
}

TEST(SwitchMessages, NumberValuesAreWrittenAsPlainText) {
    struct Row {
        double value;
        const char* text;
    };
    // Whole numbers get no decimal point, and fractions get just enough digits to read back as the
    // same double: 0.1 stays "0.1", while a third needs sixteen digits.
    for (const Row& r : {Row{3, "3"}, Row{-12, "-12"}, Row{0, "0"}, Row{0.25, "0.25"}, Row{0.1, "0.1"},
                         Row{1440.5, "1440.5"}, Row{1.0 / 3, "0.3333333333333333"}}) {
        // A new delegate for each row, so that at(0) is this row's message.
        FakeDelegate delegate(plat::Clock::real());
        UPipeShared shared;
        shared.setDelegate(&delegate);
        GenericUPipeCmd cmd(shared, "Cmd_Notify_KM_Switch_To_Local");
        cmd.setNumberValue(r.value, "Param_N");
        ASSERT_TRUE(cmd.PostMessageToRemote());
        // Two parses, because the parameter lies in a document of its own inside
        // Param_Clipboard_Info_2. A missing parameter shows as "?" in the failure, apart from an
        // empty one.
        zem::SimpleXML sent, body;
        sent.LoadXML(delegate.messages.at(0));
        body.LoadXML(sent.QueryString("Param_Clipboard_Info_2").value_or(""));
        EXPECT_EQ(body.QueryString("Param_N").value_or("?"), r.text) << r.value;
    }
}

TEST(SwitchMessages, IntegerReadsNeverThrow) {
    struct Row {
        const char* text;
        int value;
    };
    // Leading spaces and a sign are accepted and reading stops at the first other character, so "
    // -7x" gives -7. Text without digits gives 0, and a number too large for int is held at
    // INT_MAX or INT_MIN.
    for (const Row& r : {Row{"12", 12}, Row{"  -7x", -7}, Row{"+3", 3}, Row{"", 0}, Row{"abc", 0},
                         Row{"99999999999999999999", INT_MAX}, Row{"-99999999999999999999", INT_MIN}}) {
        EXPECT_EQ(intValue(r.text), r.value) << r.text;
    }
}

// Two engines, each with its own delegate and library: A's messages go to B's handler.
struct TwoEngines {
    Logs logs;
    plat::FakeClock clock;
    plat::input::ScriptedInput inputA, inputB;
    // Both sides share one clock but have their own delegate and input. The handlers are declared
    // last, so they are destroyed before the libraries, delegates and inputs they use.
    FakeDelegate delegateA{clock}, delegateB{clock};
    KMLibrary libA, libB;
    std::unique_ptr<KMHandler> handlerA, handlerB;

    explicit TwoEngines(int functionType) {
        clock.advance(std::chrono::hours(1000));
        libA.setEnvironment(KMEnvironment{&inputA, &clock, nullptr, {}, [] { return std::string("en"); }});
        // The Japanese language here is what makes B ask for the keyboard setup that the switching
        // test counts.
        libB.setEnvironment(KMEnvironment{&inputB, &clock, nullptr, {}, [] { return std::string("ja_JP"); }});
        handlerA = std::make_unique<KMHandler>(libA);
        handlerB = std::make_unique<KMHandler>(libB);
        delegateA.functionType = delegateB.functionType = functionType;
        // The environments have no run loop, so a message is handled inside the call that sends
        // it. One moveA() can therefore carry a switch-out, B's switch-in and B's acknowledgment
        // to A before it returns. The hooks are set before the engines start, so no message is
        // missed.
        delegateA.onMessage = [this](const std::string& m) { route(*handlerB, m); };
        delegateB.onMessage = [this](const std::string& m) { route(*handlerA, m); };
        handlerA->setKMDelegate(&delegateA);
        handlerB->setKMDelegate(&delegateB);
        handlerA->SettingDidChange(6);  // A: peer on the right
        // B's engine already exists here; the setting code after this line makes it take the new
        // position.
        delegateB.pcPosition = 1;
        handlerB->SettingDidChange(6);  // B: peer on the left
        handlerA->SettingDidChange(18);
        handlerB->SettingDidChange(18);
    }

    // Picks the command name out of the message, as the receiver expects both the full text and
    // the name.
    static void route(KMHandler& to, const std::string& message) {
        zem::SimpleXML x;
        x.LoadXML(message);
        to.Dispatch(message, x.QueryString("NP_Cmd").value_or(""));
    }

    int moveA(double x, double y) {
        InputEvent e;
        e.location = {x, y};
        return handlerA->handleCarbonEvent(e);
    }
};

TEST(SwitchMessages, OneEngineSwitchesASecondIn) {
    TwoEngines t(1);
    // Three positions on A's right edge, y 300, 301 and 302. The third one switches, so 302 is the
    // height B is told.
    for (int i = 0; i < 3; ++i) t.moveA(1439, 300 + i);
    ASSERT_TRUE(t.handlerA->isSwitchToRemote());
    CKMEvent& b = t.libB.mainLoop()->kmEvent();
    EXPECT_TRUE(b.inRemoteControl());
    EXPECT_EQ(b.remoteSwitchDirection(), 1);  // A lies left of B: control returns through that edge
    // B warped its cursor to A's exit point, at its own left edge.
    const auto warps = t.inputB.actionsOf<plat::input::ScriptedInput::Warp>();
    ASSERT_EQ(warps.size(), 1u);
    // The height is that of A's third hit, and x is 3 rather than 0, which puts the cursor just
    // inside the edge. A pointer at 0 would be on the edge that hands control back.
    EXPECT_EQ(warps[0].to, (Point{3, 302}));
    EXPECT_EQ(t.delegateB.keyboardSetups, 1);  // Japanese: once per process
    // B's acknowledgment came back to A.
    EXPECT_THAT(t.delegateB.commands(), ElementsAre("Cmd_Get_KM_Switch_Acknowlege"));

    // B's pointer reaches its left edge: the first hit takes control back from A, whose
    // cursor comes back at its right edge, at the height B's pointer had.
    t.inputA.actions.clear();
    InputEvent e;
    e.location = {0, 500};
    // A single move is enough here, whereas leaving A took three.
    t.handlerB->handleCarbonEvent(e);
    // B's list was not cleared, so its earlier acknowledgment still comes first.
    EXPECT_THAT(t.delegateB.commands(), ElementsAre("Cmd_Get_KM_Switch_Acknowlege", "Cmd_Force_Remote_To_Switch_Local"));
    EXPECT_FALSE(t.handlerA->isSwitchToRemote());
    EXPECT_FALSE(b.inRemoteControl());
    const auto back = t.inputA.actionsOf<plat::input::ScriptedInput::Warp>();
    // A's actions were emptied before B's move, so this single warp is the one made on return. Its
    // x is two short of column 1439, where A left, and its y is the 500 of B's pointer.
    ASSERT_EQ(back.size(), 1u);
    EXPECT_EQ(back[0].to, (Point{1437, 500}));
}

TEST(SwitchMessages, HotkeyOnlyFlagForcesOptionOne) {
    Harness h(1);
    // A second engine on the harness's input and delegate, reached through the library so that the
    // message text itself is read. The checks look at this one, not at h.engine.
    KMLibrary lib(KMEnvironment{&h.input, &h.clock, nullptr, {}, [] { return std::string("en"); }});
    KMHandler handler(lib);
    handler.setKMDelegate(&h.delegate);
    handler.dispatchNow(std::string("<QORMSG><NP_Cmd>Cmd_Notify_KM_Switch_To_Remote</NP_Cmd><Param_Move_Out_Info>") +
                            switchInBody(3, 2, 2, 0, 0, 1440, 900, true) + "</Param_Move_Out_Info></QORMSG>",
                        "Cmd_Notify_KM_Switch_To_Remote");
    // The message asks for option 3 with direction 2, which in the two engine test ends as 1. The
    // hotkey flag overrides that: 4 is the index that DirectionMapping sends as 0, the hotkey's
    // direction.
    EXPECT_EQ(lib.mainLoop()->kmEvent().remoteSwitchDirection(), 4);
    // An acknowledgment without a scroll direction reads "Normal"; garbage reads 0.
    h.delegate.scroll = "x";
    // The scroll field was set to "x" first, since it starts as "Normal" and the check would
    // otherwise pass without the acknowledgment writing anything. The caps lock text has no digits
    // and must not throw.
    handler.dispatchNow("<QORMSG><Param_CapsLock>zz</Param_CapsLock></QORMSG>", "Cmd_Get_KM_Switch_Acknowlege");
    EXPECT_EQ(h.delegate.scroll, "Normal");
}

}  // namespace
}  // namespace km::test
