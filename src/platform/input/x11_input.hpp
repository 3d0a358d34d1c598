#pragma once
// The Input layer on an X display.
//
//   capture    XInput2 raw key, button and motion events on the root window (they arrive while
//              anybody holds a grab); the pointer position is read after each motion
//   hotkey     a passive key grab; while the keyboard is actively grabbed the grab is hidden, so
//              the hotkey key answered 3 by the engine runs the hotkey handler here
//   capture on keyboard and pointer grabs with a blank cursor (this backend owns them)
//   posting    XTEST motion and button events; warps with XWarpPointer
//   screens    RandR monitors, the primary first, shifted so that it lies at (0,0); RandR's
//              screen-change events are the screen-parameter notification
//   drag       the drag-and-drop selection ("XdndSelection"); files when its owner lists
//              "text/uri-list" in its type list; declared by taking the selection with a
//              window of ours that lists the one declared type and holds no data; taken and
//              cleared at its owner's claim time, which XFIXES reports
//   speeds     the core pointer's acceleration (mouse kind only; the others are unknown)
//   scrolling  natural scrolling from the libinput property of the core pointer's devices
//   special    volume, brightness and media keys (XF86 keysyms) as system-defined events
//   loss       a server that goes away ends the event thread and calls the lost handler once,
//              on the strand; the process goes on (x11_connection.hpp)
//
// Two connections: one read by the event thread, one used on the strand. Events are posted to
// the strand's run loop, where the handlers run.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "platform/core/run_loop.hpp"
#include "platform/input/input_source.hpp"

namespace plat::input {

// The X server's answer to a grab, as a log says it.
const char* grabStatusText(int status);

// The natural-scrolling state of a set of pointer devices, each with the property's value or
// nullopt when it has none: natural when any device scrolls naturally, normal when every one
// that has the property scrolls the traditional way, unknown when none has it.
std::optional<bool> naturalScrollingOfDevices(const std::vector<std::optional<bool>>& devices);

class X11Input final : public InputSource {
public:
    // `display` null: $DISPLAY. Capture impossible (no display, no XInput 2.2, no XTEST) is a value.
    static std::variant<std::unique_ptr<X11Input>, CaptureUnavailable> open(const char* display, RunLoop& strand);
    // Whether capture would be possible on the display, without opening the backend.
    static std::optional<CaptureUnavailable> probe(const char* display);
    ~X11Input() override;

    std::vector<Rect> screenFrames() override;
    void warp(Point p) override;
    void postMouseMove(Point p) override;
    void postLeftButton(bool down) override;
    Point cursorPosition() override;
    bool leftButtonDown() override;
    bool mouseButtonDown() override;
    uint32_t currentModifiers() override;
    void setCaptured(bool captured) override;
    bool captureHeld() override;
    bool retakeCapture() override;
    bool registerHotKey(uint32_t keyCode, uint32_t modifiers) override;
    bool dragOffersFiles() override;
    void declareDrag(const std::string& type) override;
    void clearDrag() override;
    std::optional<double> pointerSpeed(SpeedKind kind) override;
    bool setPointerSpeed(SpeedKind kind, double value) override;
    std::optional<bool> naturalScrolling() override;
    void setEventHandler(EventHandler handler) override { eventHandler_ = std::move(handler); }
    void setHotKeyHandler(std::function<void()> handler) override { hotKeyHandler_ = std::move(handler); }
    void setScreenChangeHandler(std::function<void()> handler) override { screenHandler_ = std::move(handler); }
    // Called once on the strand when the display's server has gone away; from then on every
    // call is a no-op and capture is off.
    void setDisplayLostHandler(std::function<void()> handler);
    bool displayLost() const;

    struct Impl;

private:
    explicit X11Input(std::unique_ptr<Impl> impl);
    // On the strand: hands an event read by the event thread to the handler.
    void deliver(const InputEvent& e);
    void readEvents();

    std::unique_ptr<Impl> impl_;
    EventHandler eventHandler_;
    std::function<void()> hotKeyHandler_;
    std::function<void()> screenHandler_;
};

}  // namespace plat::input
