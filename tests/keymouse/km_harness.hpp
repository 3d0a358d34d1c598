/*
 * Gives a test one CKMEvent engine wired to fakes, with short calls that feed it events and lists
 * that show what it did. A helper such as move() or key() builds an InputEvent and hands it
 * straight to the engine's handler; whatever the engine sends in answer lands in FakeDelegate's
 * vectors, which the test then reads. The delegate's public fields are the application's answers,
 * so a test sets them before the engine asks. Timers sit in a plain list and run on the calling
 * thread when advance() moves the shared clock past them.
 */
#pragma once
// The engine's test harness: scripted Input, a fake clock far from zero, and a fake delegate
// that records every report, message, setting code and state call with the fake time.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "clipboard/simple_xml.hpp"
#include "keymouse/ckm_event.hpp"
#include "keymouse/km_delegate.hpp"
#include "platform/core/clock.hpp"
#include "platform/core/log.hpp"
#include "platform/input/scripted_input.hpp"
#include "platform/test_dir.hpp"

namespace km::test {

using namespace std::chrono_literals;
using plat::input::EventType;
using plat::input::InputEvent;
using plat::input::KeyKind;
using plat::input::Point;
using plat::input::Rect;

// One list holds all three report channels, so a test can check the order between them;
// FakeDelegate::of() picks out a single channel.
struct Sent {
    enum Kind { Mouse, Keyboard, Multimedia } kind;
    HidReport report;
    plat::Clock::time_point at;
};

class FakeDelegate : public KMDelegate {
public:
    explicit FakeDelegate(plat::Clock& clock) : clock_(clock) {}

    int functionType = 0;
    bool remoteDevOn = true;
    bool vantrel = false;
    uint8_t osByte = 0x10;
    // An empty optional stands for an application that gives no answer. With it reset, going out
    // by hotkey is refused; with 1 it is allowed.
    std::optional<int> hotkeyAnswer = 1;
    std::optional<bool> kmSwitch = true;
    // 0 puts the peer on the right and 1 on the left. A change made after the engine exists is
    // followed by setting code 6, as make() and TwoEngines do.
    std::optional<int> pcPosition = 0;
    std::optional<bool> hotkeyOnly = false;
    std::optional<uint32_t> keyCode = 1;
    std::optional<uint32_t> modifierFlags = 0x80000;
    std::string scroll = "Normal";
    std::string dragInfo;

    std::vector<Sent> reports;
    std::vector<std::string> messages;
    std::vector<int> settings;
    std::vector<int> states;
    std::vector<int> hotkeyAsks;
    std::vector<int> switchInXml;
    std::vector<std::string> windows;
    int keyboardSetups = 0;
    // Messages go here as well, when set (one engine's message into another).
    std::function<void(const std::string&)> onMessage;

    int getFunctionType() override { return functionType; }
    bool isRemoteDevOn() override { return remoteDevOn; }
    bool isConnected() override { return true; }
    bool IsVantrelDevice() override { return vantrel; }
    uint8_t remoteOSVersion() override { return osByte; }
    void postUPipeMessageToRemote(const std::string& text) override {
        // Recorded before it is passed on, because onMessage may run the other engine at once and
        // its answer can lead to more messages here. The list thus stays in sending order.
        messages.push_back(text);
        if (onMessage) onMessage(text);
    }
    void postMouseHIDEventToRemote(const HidReport& r) override { reports.push_back({Sent::Mouse, r, clock_.now()}); }
    void postKeyboardHIDEventToRemote(const HidReport& r) override {
        reports.push_back({Sent::Keyboard, r, clock_.now()});
    }
    void postMultimediaHIDEventToRemote(const HidReport& r) override {
        reports.push_back({Sent::Multimedia, r, clock_.now()});
    }
    void NotifySettingDidChange(int code) override { settings.push_back(code); }
    void updateState(int s) override { states.push_back(s); }
    std::optional<int> onHotkeySwitch(int d) override {
        // The question is recorded whatever the answer, so a refused hotkey press still counts.
        hotkeyAsks.push_back(d);
        return hotkeyAnswer;
    }
    void receiveSwitchToRemoteXML(int d) override { switchInXml.push_back(d); }
    void requireKeyboardSetup() override { ++keyboardSetups; }
    std::optional<bool> getKMSwitch() override { return kmSwitch; }
    std::optional<int> getPCPosition() override { return pcPosition; }
    std::optional<bool> getUseHotkeySwitchOnly() override { return hotkeyOnly; }
    std::optional<uint32_t> getKeyCode() override { return keyCode; }
    std::optional<uint32_t> getModifier() override { return modifierFlags; }
    void showUserInputWindow() override { windows.push_back("show"); }
    void hideUserInputWindow() override { windows.push_back("hide"); }
    std::string remoteScrollDirection() override { return scroll; }
    // Writes the field that remoteScrollDirection() returns, so a test can preset a value and see
    // whether an acknowledgment replaced it.
    void setRemoteScrollDirection(const std::string& d) override { scroll = d; }
    std::string draggingFileInfo() override { return dragInfo; }

    std::vector<Sent> of(Sent::Kind k) const {
        std::vector<Sent> out;
        for (const Sent& s : reports)
            if (s.kind == k) out.push_back(s);
        return out;
    }
    // Command names of the messages sent, in order.
    std::vector<std::string> commands() const {
        // A message without a command gives an empty string instead of being skipped, so index i
        // here matches messages[i].
        std::vector<std::string> out;
        for (const std::string& m : messages) {
            zem::SimpleXML x;
            x.LoadXML(m);
            out.push_back(x.QueryString("NP_Cmd").value_or(""));
        }
        return out;
    }
    // Forgets what was recorded but keeps the configured answers. switchInXml and keyboardSetups
    // also run on, so they count from the delegate's construction.
    void clear() {
        reports.clear();
        messages.clear();
        settings.clear();
        states.clear();
        hotkeyAsks.clear();
        windows.clear();
    }

private:
    // Held by reference: the clock must outlive the delegate, which is why Harness and TwoEngines
    // declare it first.
    plat::Clock& clock_;
};

// Silences the engine's log for a test and keeps the lines.
class Logs {
public:
    Logs() {
        // The sink captures this object's address, so a Logs must stay where it was built. The
        // destructor puts the earlier sink back, so nested ones must end in reverse order.
        previous_ = plat::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~Logs() { plat::setLogSink(previous_); }
    bool contains(std::string_view part) const {
        for (const auto& l : lines)
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    std::vector<std::string> lines;

private:
    plat::LogSink previous_;
};

// The engine is declared after the clock, input, delegate and upipe it points at, so it is
// destroyed before them. Its callbacks capture the harness's address, so a Harness must not be
// copied or moved.
struct Harness {
    Logs logs;
    TestDir temp;
    plat::FakeClock clock;
    plat::input::ScriptedInput input;
    FakeDelegate delegate{clock};
    UPipeShared upipe;
    std::vector<std::pair<plat::Clock::time_point, std::function<void()>>> timers;
    std::unique_ptr<CKMEvent> engine;
    std::string language = "en_US.UTF-8";

    explicit Harness(int functionType = 0, std::vector<Rect> screens = {Rect{0, 0, 1440, 900}}) {
        clock.advance(std::chrono::hours(24 * 400));  // far from zero
        // Screens, function type and delegate are in place before make(), so the engine sees them
        // from its start.
        input.screens = std::move(screens);
        delegate.functionType = functionType;
        upipe.setDelegate(&delegate);
        make();
    }

    void make() {
        CKMEventOptions o;
        o.input = &input;
        o.clock = &clock;
        o.upipe = &upipe;
        o.schedule = [this](plat::Clock::duration d, std::function<void()> t) {
            // Stores the absolute due time; nothing runs until advance() reaches it.
            timers.emplace_back(clock.now() + d, std::move(t));
        };
        o.preferredLanguage = [this] { return language; };
        o.tempDir = temp.path();
        // Ends the old engine first. Assigning alone would build the new one while the old still
        // used the same input.
        engine.reset();
        engine = std::make_unique<CKMEvent>(std::move(o));
        engine->setDelegate(&delegate);
        engine->SettingChanged(6);  // the peer's side from the delegate
    }

    // Advances the fake clock, firing the timers that come due.
    void advance(plat::Clock::duration d) {
        // The clock jumps the whole distance before any timer runs, so a timer due after 50 ms in
        // an advance of 200 ms sees the time at 200. Due timers fire in the order they were
        // scheduled, not by due time.
        clock.advance(d);
        for (size_t i = 0; i < timers.size();) {
            if (timers[i].first <= clock.now()) {
                // Moved out and erased before the call, since the callback may schedule another
                // timer and reallocate the vector. The index stays put because the next entry has
                // slid into this place; a new timer already due runs in this same pass.
                auto t = std::move(timers[i].second);
                timers.erase(timers.begin() + long(i));
                t();
            } else {
                ++i;
            }
        }
    }

    int move(double x, double y, EventType type = EventType::MouseMoved) {
        InputEvent e;
        e.type = type;
        e.location = {x, y};
        return engine->KMEventHandler(e);
    }
    // A move by (dx, dy) from the centre while the peer is driven.
    int nudge(int dx, int dy) {
        // Rounded down to a whole pixel: on 1440x900 the centre is (720, 450), so nudge(-5, 0)
        // moves to (715, 450).
        const Rect m = engine->mainScreen();
        return move(std::floor(m.w / 2) + dx, std::floor(m.h / 2) + dy);
    }
    int key(EventType type, uint16_t code, KeyKind kind, uint64_t flags = 0, bool autorepeat = false) {
        InputEvent e;
        e.type = type;
        e.keyCode = code;
        e.keyKind = kind;
        e.flags = flags;
        e.autorepeat = autorepeat;
        return engine->KMEventHandler(e);
    }
    int flags(uint64_t flags, uint32_t modifiers) {
        InputEvent e;
        e.type = EventType::FlagsChanged;
        e.keyKind = KeyKind::ModifiersChanged;
        e.flags = flags;
        e.modifiers = modifiers;
        return engine->KMEventHandler(e);
    }
    int button(EventType type) {
        InputEvent e;
        e.type = type;
        // Taken from the scripted cursor, which move() does not write; a test that needs a press
        // at a certain place sets input.cursor.
        e.location = input.cursor;
        return engine->KMEventHandler(e);
    }
    int wheel(int amount) {
        InputEvent e;
        e.type = EventType::ScrollWheel;
        e.scrollAxis1 = amount;
        return engine->KMEventHandler(e);
    }
    // Slides along the right edge: each call is a new position on the edge.
    int edgeHitRight() {
        // 1439 is the last column of the default 1440 wide screen, so this suits that layout. The
        // counter goes up first and is not reset: a fresh harness hits y 101, 102, 103, and a
        // second round starts at 104.
        ++edgeY_;
        return move(1439, 100 + edgeY_);
    }
    // Drives the engine across the right edge (three hits from a fresh counter).
    void switchOutRight() {
        for (int i = 0; i < 3; ++i) edgeHitRight();
    }

private:
    int edgeY_ = 0;
};

// The body of a switch-in message as a peer sends it.
inline std::string switchInBody(int option, int direction, int position, int x, int y, int w, int h,
                                bool hotkeyOnly = false) {
    // The result is a complete inner document, to be placed unescaped inside Param_Move_Out_Info.
    zem::SimpleXML body;
    body.Generate("Param_Move_Out_Direction", std::to_string(direction));
    body.Generate("Param_Move_Out_X", std::to_string(x));
    body.Generate("Param_Move_Out_Y", std::to_string(y));
    body.Generate("Param_Move_Out_KM_Switch_Option", std::to_string(option));
    body.Generate("Param_Other_PC_Position_Option", std::to_string(position));
    body.Generate("Param_Remote_Screen_Width", std::to_string(w));
    body.Generate("Param_Remote_Screen_Height", std::to_string(h));
    body.Generate("Param_Move_Out_Use_Hotkey_Switch_Only", hotkeyOnly ? "1" : "0");
    return body.GetXML();
}

inline HidReport bytes(std::initializer_list<int> b) {
    // Bytes not listed stay zero. The index is unchecked, so the list must fit in a report; values
    // keep their low eight bits, so -5 becomes 0xFB.
    HidReport r{};
    size_t i = 0;
    for (int v : b) r[i++] = uint8_t(v);
    return r;
}

}  // namespace km::test
