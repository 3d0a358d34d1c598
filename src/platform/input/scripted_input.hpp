#pragma once
// The scripted Input backend for tests: the test feeds events and sets the state the engine
// reads (screens, cursor, buttons, modifiers, drag, speeds); every action the engine takes on
// the local desktop is recorded in order.

#include <variant>

#include "platform/input/input_source.hpp"
#include "platform/input/key_routing.hpp"

namespace plat::input {

class ScriptedInput final : public InputSource {
public:
    struct Warp { Point to; };
    struct PostedMove { Point to; };
    struct PostedButton { bool down; };
    struct Capture { bool on; };
    struct HotKey { uint32_t keyCode; uint32_t modifiers; };
    struct DragDeclared { std::string type; };
    struct DragCleared {};
    struct SpeedSet { SpeedKind kind; double value; };
    using Action = std::variant<Warp, PostedMove, PostedButton, Capture, HotKey, DragDeclared, DragCleared, SpeedSet>;

    ScriptedInput();

    // --- what the test sets ---
    std::vector<Rect> screens;
    Point cursor;
    bool leftDown = false;
    bool rightDown = false;
    uint32_t modifiers = 0;
    bool dragFiles = false;
    std::optional<bool> natural;
    std::optional<double> speeds[3];
    bool hotKeyFails = false;
    // Another program holds the grabs: capture is refused until this is cleared.
    bool grabsRefused = false;
    // Posted moves and warps also move `cursor` (as a real desktop would).
    bool followCursor = true;

    // --- feeding ---
    // Delivers an event to the handler and returns its answer (-1 without a handler).
    int feed(const InputEvent& event);
    // Fires the registered hotkey, as the desktop does when it is pressed.
    void pressHotKey();
    // A key of this keyboard pressed or released (virtual key code), delivered as a real
    // backend delivers it: a modifier key (command 55/54, shift 56/60, option 58/61, control
    // 59/62) changes `modifiers` and comes as a flags-changed event; any other key comes as a
    // key down (a repeat while it is still down) or a key up; then the hotkey handler runs when
    // the backends' shared route says so. Answers the event handler's answer (-1 without one).
    int typeKey(uint16_t keyCode, bool down);
    void changeScreens(std::vector<Rect> frames);

    // --- what the engine did ---
    std::vector<Action> actions;
    bool captured = false;  // capture wanted
    bool held = false;      // and granted
    int retakes = 0;
    uint32_t hotKeyCode = 0, hotKeyModifiers = 0;
    int hotKeyRegistrations = 0;
    template <class T>
    std::vector<T> actionsOf() const {
        std::vector<T> out;
        for (const Action& a : actions)
            if (const T* t = std::get_if<T>(&a)) out.push_back(*t);
        return out;
    }

    // --- InputSource ---
    std::vector<Rect> screenFrames() override;
    void warp(Point p) override;
    void postMouseMove(Point p) override;
    void postLeftButton(bool down) override;
    Point cursorPosition() override { return cursor; }
    bool leftButtonDown() override { return leftDown; }
    bool mouseButtonDown() override { return leftDown || rightDown; }
    uint32_t currentModifiers() override { return modifiers; }
    void setCaptured(bool on) override;
    bool captureHeld() override { return captured && held; }
    bool retakeCapture() override;
    bool registerHotKey(uint32_t keyCode, uint32_t modifiers) override;
    bool dragOffersFiles() override { return dragFiles; }
    void declareDrag(const std::string& type) override;
    void clearDrag() override;
    std::optional<double> pointerSpeed(SpeedKind kind) override;
    bool setPointerSpeed(SpeedKind kind, double value) override;
    std::optional<bool> naturalScrolling() override { return natural; }
    void setEventHandler(EventHandler handler) override { eventHandler_ = std::move(handler); }
    void setHotKeyHandler(std::function<void()> handler) override { hotKeyHandler_ = std::move(handler); }
    void setScreenChangeHandler(std::function<void()> handler) override { screenHandler_ = std::move(handler); }

    bool hasEventHandler() const { return bool(eventHandler_); }
    bool hasScreenHandler() const { return bool(screenHandler_); }

private:
    HeldKeys heldKeys_;
    HotKeyRoute hotKey_;
    EventHandler eventHandler_;
    std::function<void()> hotKeyHandler_;
    std::function<void()> screenHandler_;
};

}  // namespace plat::input
