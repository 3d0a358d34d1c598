#pragma once
// The Input layer: where the keyboard and mouse switching engine gets its events and how it acts
// on the local pointer. One interface, one file per backend:
//   scripted_input.cpp  tests: events are fed in, every action is recorded;
//   x11_input.cpp       an X display: XInput2 raw events, grabs, XTEST, RandR.
// The engine never sees which one it runs on.
//
// Coordinates are points with a top-left origin and y downwards, shifted so that the primary
// screen's top-left corner is (0,0); other screens may lie at negative positions. Backends shift
// back for warps and posted events.
//
// Threading: every call below is made on the owner's strand (its run loop), and the handlers are
// called there too; a backend that reads events on a thread of its own posts them to that strand.
// No call blocks for long: warps and posted events are sent and flushed, never waited for.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace plat::input {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    bool contains(Point p) const { return p.x >= x && p.x < x + w && p.y >= y && p.y < y + h; }
    bool operator==(const Rect&) const = default;
};

// Event types, numbered as the engine and the daemon's taps number them.
enum class EventType : int {
    LeftMouseDown = 1,
    LeftMouseUp = 2,
    RightMouseDown = 3,
    RightMouseUp = 4,
    MouseMoved = 5,
    LeftMouseDragged = 6,
    RightMouseDragged = 7,
    KeyDown = 10,
    KeyUp = 11,
    FlagsChanged = 12,
    SystemDefined = 14,
    ScrollWheel = 22,
};

// The kind of a key event as the keyboard report builder sees it.
enum class KeyKind : uint8_t { None, Down, Repeat, Up, ModifiersChanged };

// Event flag bits (the device-independent modifier flags of an event).
inline constexpr uint64_t kFlagCapsLock = 0x10000;
inline constexpr uint64_t kFlagShift = 0x20000;
inline constexpr uint64_t kFlagControl = 0x40000;
inline constexpr uint64_t kFlagOption = 0x80000;
inline constexpr uint64_t kFlagCommand = 0x100000;

// Modifier word bits (left/right distinguished), used by hotkeys and the keyboard report.
inline constexpr uint32_t kModCommand = 0x100;
inline constexpr uint32_t kModShift = 0x200;
inline constexpr uint32_t kModCapsLock = 0x400;
inline constexpr uint32_t kModOption = 0x800;
inline constexpr uint32_t kModControl = 0x1000;
inline constexpr uint32_t kModRightShift = 0x2000;
inline constexpr uint32_t kModRightOption = 0x4000;
inline constexpr uint32_t kModRightControl = 0x8000;

struct InputEvent {
    EventType type = EventType::MouseMoved;
    KeyKind keyKind = KeyKind::None;
    uint16_t keyCode = 0;        // virtual key code (0-127) of key events
    uint64_t flags = 0;          // event flags (kFlag*)
    uint32_t modifiers = 0;      // modifier word (kMod*) of key events
    bool autorepeat = false;
    Point location;              // global pointer position
    int button = 0;              // 1 left, 2 right, 3 middle
    int scrollAxis1 = 0;         // vertical scroll amount, positive = up
    int wheelDelta = 0;
    int wheelAxis = 1;
    int subtype = 0;             // system-defined events: 8 = auxiliary keys
    int64_t data1 = 0;           // system-defined events: key number << 16 | state << 8
};

// Kinds of pointer speed.
enum class SpeedKind : int { Mouse = 0, Trackpad = 1, ScrollWheel = 2 };

class InputSource {
public:
    virtual ~InputSource() = default;

    // Screen frames, the primary first at (0,0). Never empty: a backend without screens reports
    // one default frame.
    virtual std::vector<Rect> screenFrames() = 0;

    // Moves the local cursor, generating no event of its own that the engine must act on
    // (a backend may deliver a move to the new position; the engine tolerates it).
    virtual void warp(Point p) = 0;
    // Posts a pointer move to `p` that local programs see as input (the re-centring move).
    virtual void postMouseMove(Point p) = 0;
    // Posts a left-button press or release at the current cursor position.
    virtual void postLeftButton(bool down) = 0;
    virtual Point cursorPosition() = 0;
    // The physical state of the left button, as the session sees it.
    virtual bool leftButtonDown() = 0;
    // Whether the left or the right button is physically down (a drag or a held click that a
    // restart of the link must not cut).
    virtual bool mouseButtonDown() = 0;
    // The current modifier word (kMod*), caps lock included.
    virtual uint32_t currentModifiers() = 0;

    // Grabs keyboard and pointer and blanks the cursor while the peer is driven, so that local
    // programs see nothing; releases both. The backend is the one owner of these grabs.
    // Another program holding a grab makes the desktop refuse ours: capture then stays wanted
    // but not held until retakeCapture succeeds.
    virtual void setCaptured(bool captured) = 0;
    // Whether capture is wanted and both grabs are held.
    virtual bool captureHeld() = 0;
    // Capture wanted but a grab refused: asks again. Answers captureHeld().
    virtual bool retakeCapture() = 0;

    // The hotkey: one registration at a time; `false` when it could not be registered.
    virtual bool registerHotKey(uint32_t keyCode, uint32_t modifiers) = 0;

    // The drag pasteboard: whether a drag in progress offers file names (or promised files);
    // declaring it as this program's with one type and no data, which takes it from whoever
    // offered the drag; and clearing it.
    virtual bool dragOffersFiles() = 0;
    virtual void declareDrag(const std::string& type) = 0;
    virtual void clearDrag() = 0;

    // Pointer speed per kind; nullopt when it cannot be read. -1 means no acceleration.
    virtual std::optional<double> pointerSpeed(SpeedKind kind) = 0;
    virtual bool setPointerSpeed(SpeedKind kind, double value) = 0;

    // The desktop's natural-scrolling setting, when known.
    virtual std::optional<bool> naturalScrolling() = 0;

    // Handlers, each replaced by the next call. The event handler answers as the engine does
    // (0 local, 1 swallowed while driving the peer, 3 also to this computer).
    using EventHandler = std::function<int(const InputEvent&)>;
    virtual void setEventHandler(EventHandler handler) = 0;
    virtual void setHotKeyHandler(std::function<void()> handler) = 0;
    virtual void setScreenChangeHandler(std::function<void()> handler) = 0;
};

// Why real capture cannot start (no display, a missing extension), as a value.
struct CaptureUnavailable {
    std::string reason;
};

}  // namespace plat::input
