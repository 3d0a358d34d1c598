#include "platform/input/x11_input.hpp"

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xrandr.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/core/log.hpp"
#include "platform/input/key_codes.hpp"
#include "platform/input/key_routing.hpp"
#include "platform/input/x11_connection.hpp"

namespace plat::input {

namespace {

uint32_t modifierBit(ModifierKey k) {
    switch (k) {
        case ModifierKey::LeftControl: return kModControl;
        case ModifierKey::LeftShift: return kModShift;
        case ModifierKey::LeftOption: return kModOption;
        case ModifierKey::LeftCommand:
        case ModifierKey::RightCommand: return kModCommand;
        case ModifierKey::RightControl: return kModRightControl;
        case ModifierKey::RightShift: return kModRightShift;
        case ModifierKey::RightOption: return kModRightOption;
        default: return 0;
    }
}

// X modifier mask of the hotkey's modifier word.
unsigned xMaskForModifiers(uint32_t m) {
    unsigned mask = 0;
    if (m & kModShift) mask |= ShiftMask;
    if (m & kModControl) mask |= ControlMask;
    if (m & kModOption) mask |= Mod1Mask;
    if (m & kModCommand) mask |= Mod4Mask;
    return mask;
}

bool capsLocked(Display* d) {
    XkbStateRec state{};
    if (XkbGetState(d, XkbUseCoreKbd, &state) != Success) return false;
    return state.locked_mods & LockMask;
}

struct Accel {
    int num = 1, den = 1, threshold = 0;
};

// A refused request (a key another program grabbed first, a vanished window) is logged, never
// the end of the process.
int logXError(Display* d, XErrorEvent* e) {
    char text[128] = {};
    XGetErrorText(d, e->error_code, text, sizeof text);
    plat::logf("Input: X request %d refused: %s", int(e->request_code), text);
    return 0;
}

}  // namespace

const char* grabStatusText(int status) {
    switch (status) {
        case GrabSuccess: return "granted";
        case AlreadyGrabbed: return "AlreadyGrabbed";
        case GrabFrozen: return "GrabFrozen";
        case GrabInvalidTime: return "GrabInvalidTime";
        case GrabNotViewable: return "GrabNotViewable";
        default: return "refused";
    }
}

struct X11Input::Impl {
    explicit Impl(RunLoop& s) : strand(s) {}

    RunLoop& strand;
    Display* events = nullptr;   // the event thread's connection
    Display* actions = nullptr;  // the strand's connection
    Window root = 0;
    int xiOpcode = 0;
    int randrEvent = 0;
    bool randr = false;
    // The drag selection's owner changes, from XFIXES: the time the owner claimed it with.
    int fixesEvent = 0;
    bool fixes = false;
    std::atomic<unsigned long> dragClaimTime{0};  // 0: no owner, or its claim not seen
    int wake[2] = {-1, -1};
    std::thread thread;
    std::atomic<bool> stop{false};
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);
    Cursor blank = 0;
    // Capture: wanted by the owner, and which of its two grabs the server granted. A grab
    // another program holds is refused; retakeCapture asks again.
    bool wantCaptured = false;
    bool keyboardGrabbed = false;
    bool pointerGrabbed = false;
    bool refusalLogged = false;
    // Both connections: a lost server ends the event thread and tells the owner once.
    X11ConnectionWatch watch;
    std::function<void()> lostHandler;

    void nudge() {
        const char byte = 0;
        (void)!::write(wake[1], &byte, 1);
    }

    // Event thread only.
    uint32_t held = 0;  // modifier word, caps lock excluded
    HeldKeys pressed;   // by X keycode
    // The last key press that came as a raw event: its keycode (0: none) and server time.
    int rawPressKey = 0;
    unsigned long rawPressTime = 0;
    bool buttons[8] = {};
    double lastX = -1e9, lastY = -1e9;

    // Strand only.
    std::atomic<uint32_t> heldMirror{0};
    int hotKeyX = 0;          // X keycode of the hotkey, 0 when none
    uint32_t hotKeyMods = 0;
    HotKeyRoute hotKey;
    double shiftX = 0, shiftY = 0;  // the primary's position in root coordinates
    std::optional<Accel> nativeAccel;
    std::optional<double> accelRead;
    // The window that owns the drag selection while this program has declared it (made on the
    // first declaration, never mapped).
    Window dragOwner = 0;
    std::string dragType;  // the one type declared, no data

    void post(std::function<void(X11Input&)> task, X11Input* self) {
        strand.post([alive = alive, self, task = std::move(task)] {
            if (alive->load()) task(*self);
        });
    }
};

X11Input::X11Input(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

namespace {

// What capture needs of the server: XInput 2.2 for the raw events and XTEST for posting.
// Null when both are there; else why capture is impossible.
const char* missingCaptureExtension(Display* dpy, int* xiOpcode) {
    int ev = 0, err = 0;
    if (!XQueryExtension(dpy, "XInputExtension", xiOpcode, &ev, &err)) return "no XInput extension";
    int major = 2, minor = 2;
    if (XIQueryVersion(dpy, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
        return "no XInput 2.2";
    int tmaj = 0, tmin = 0;
    if (!XTestQueryExtension(dpy, &ev, &err, &tmaj, &tmin)) return "no XTEST extension";
    return nullptr;
}

}  // namespace

std::optional<CaptureUnavailable> X11Input::probe(const char* display) {
    Display* dpy = XOpenDisplay(display);
    if (!dpy) return CaptureUnavailable{"no X display"};
    X11ConnectionWatch watch;
    watchConnection(dpy, &watch);
    int xiOpcode = 0;
    const char* missing = missingCaptureExtension(dpy, &xiOpcode);
    XCloseDisplay(dpy);
    if (watch.lost.load()) return CaptureUnavailable{"X display lost"};
    if (missing) return CaptureUnavailable{missing};
    return std::nullopt;
}

std::variant<std::unique_ptr<X11Input>, CaptureUnavailable> X11Input::open(const char* display, RunLoop& strand) {
    XInitThreads();
    auto impl = std::make_unique<Impl>(strand);
    Impl& d = *impl;
    d.events = XOpenDisplay(display);
    if (!d.events) return CaptureUnavailable{"no X display"};
    d.actions = XOpenDisplay(display);
    auto fail = [&](const char* why) {
        if (d.events) XCloseDisplay(d.events);
        if (d.actions) XCloseDisplay(d.actions);
        return CaptureUnavailable{why};
    };
    if (!d.actions) return fail("no X display");
    XSetErrorHandler(logXError);
    watchConnection(d.events, &d.watch);
    watchConnection(d.actions, &d.watch);
    if (const char* missing = missingCaptureExtension(d.events, &d.xiOpcode)) return fail(missing);
    int rrErr = 0;
    d.randr = XRRQueryExtension(d.events, &d.randrEvent, &rrErr);
    d.root = DefaultRootWindow(d.events);

    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(mask, XI_RawKeyPress);
    XISetMask(mask, XI_RawKeyRelease);
    XISetMask(mask, XI_RawButtonPress);
    XISetMask(mask, XI_RawButtonRelease);
    XISetMask(mask, XI_RawMotion);
    // Warps (and some test tools) move the pointer without device input: no raw event then.
    XISetMask(mask, XI_Motion);
    XIEventMask em{XIAllMasterDevices, int(sizeof mask), mask};
    XISelectEvents(d.events, d.root, &em, 1);
    if (d.randr) XRRSelectInput(d.events, d.root, RRScreenChangeNotifyMask);
    int fixesErr = 0;
    d.fixes = XFixesQueryExtension(d.events, &d.fixesEvent, &fixesErr);
    if (d.fixes)
        XFixesSelectSelectionInput(d.events, d.root, XInternAtom(d.events, "XdndSelection", False),
                                   XFixesSetSelectionOwnerNotifyMask | XFixesSelectionWindowDestroyNotifyMask |
                                       XFixesSelectionClientCloseNotifyMask);
    // A held key repeats as presses alone, which the engine reports as repeats (held keys).
    XkbSetDetectableAutoRepeat(d.events, True, nullptr);
    XFlush(d.events);

    // A cursor without a visible pixel, shown while the peer is driven.
    char none[8] = {};
    Pixmap bits = XCreateBitmapFromData(d.events, d.root, none, 8, 8);
    XColor black{};
    d.blank = XCreatePixmapCursor(d.events, bits, bits, &black, &black, 0, 0);
    XFreePixmap(d.events, bits);
    XFlush(d.events);

    if (::pipe(d.wake) != 0) return fail("no pipe");
    std::unique_ptr<X11Input> input(new X11Input(std::move(impl)));
    X11Input* owner = input.get();
    owner->impl_->watch.onLost = [owner] {
        Impl& i = *owner->impl_;
        i.nudge();
        // Once, on the strand: nothing more is asked of the dead connections.
        i.post([](X11Input& self) {
            Impl& j = *self.impl_;
            j.keyboardGrabbed = j.pointerGrabbed = false;
            if (j.lostHandler) j.lostHandler();
        }, owner);
    };
    input->screenFrames();  // the primary's offset, before the first event
    X11Input* self = input.get();
    self->impl_->thread = std::thread([self] { self->readEvents(); });
    return input;
}

X11Input::~X11Input() {
    Impl& d = *impl_;
    d.alive->store(false);
    d.stop.store(true);
    const char byte = 1;
    (void)!::write(d.wake[1], &byte, 1);
    if (d.thread.joinable()) d.thread.join();
    d.lostHandler = nullptr;
    if (d.wantCaptured) setCaptured(false);
    if (d.nativeAccel && !d.watch.lost.load()) {
        XChangePointerControl(d.actions, True, True, d.nativeAccel->num, d.nativeAccel->den, d.nativeAccel->threshold);
        XFlush(d.actions);
    }
    // A dead connection may hold Xlib's own locks: it is left alone (the process is ending).
    if (!d.watch.lost.load()) {
        XFreeCursor(d.events, d.blank);
        XCloseDisplay(d.events);
        XCloseDisplay(d.actions);
    } else {
        abandonConnection(d.events);
        abandonConnection(d.actions);
    }
    ::close(d.wake[0]);
    ::close(d.wake[1]);
}

// --- the event thread ----------------------------------------------------------------------

void X11Input::readEvents() {
    Impl& d = *impl_;
    const int fd = ConnectionNumber(d.events);
    auto position = [&](InputEvent& e) {
        Window r = 0, child = 0;
        int rx = 0, ry = 0, wx = 0, wy = 0;
        unsigned mask = 0;
        XQueryPointer(d.events, d.root, &r, &child, &rx, &ry, &wx, &wy, &mask);
        e.location = {double(rx), double(ry)};
    };
    // A key event from an X keycode; false when it is nothing the engine knows.
    auto key = [&](InputEvent& e, bool down, int xk) {
        if (xk < 8 || xk > 255) return false;
        // Volume, brightness and media keys: the engine's system-defined special-key events.
        if (const auto special = specialKeyForKeysym(uint32_t(XkbKeycodeToKeysym(d.events, KeyCode(xk), 0, 0)))) {
            e.type = EventType::SystemDefined;
            e.subtype = 8;
            e.data1 = specialKeyData(*special, down);
            e.flags = flagsOfModifiers(d.held);
            return true;
        }
        const int evdev = xk - kEvdevToXKeycode;
        const ModifierKey mk = modifierForEvdev(evdev);
        const auto vk = virtualKeyForEvdev(evdev);
        if (mk != ModifierKey::NotModifier) {
            if (mk != ModifierKey::CapsLock) {
                if (down) d.held |= modifierBit(mk);
                else d.held &= ~modifierBit(mk);
            } else if (!down) {
                return false;  // caps lock changes state on its press only
            }
            const uint32_t mods = d.held | (capsLocked(d.events) ? kModCapsLock : 0);
            e.type = EventType::FlagsChanged;
            e.keyKind = KeyKind::ModifiersChanged;
            e.modifiers = mods;
            e.flags = flagsOfModifiers(mods);
            e.keyCode = vk.value_or(0);
            return true;
        }
        if (!vk) return false;
        bool repeat = false;
        if (down) repeat = d.pressed.press(xk);
        else d.pressed.release(xk);
        e.type = down ? EventType::KeyDown : EventType::KeyUp;
        e.keyKind = !down ? KeyKind::Up : repeat ? KeyKind::Repeat : KeyKind::Down;
        e.autorepeat = repeat;
        e.keyCode = *vk;
        e.modifiers = d.held | (capsLocked(d.events) ? kModCapsLock : 0);
        e.flags = flagsOfModifiers(e.modifiers);
        return true;
    };
    // A button event from an X button number; false when it is nothing the engine takes (a
    // wheel's release, the back and forward buttons).
    auto button = [&](InputEvent& e, bool down, int b) {
        position(e);
        e.flags = flagsOfModifiers(d.held);
        if (b >= 4 && b <= 7) {
            // A wheel step is a press and a release: the press is the step.
            if (!down) return false;
            e.type = EventType::ScrollWheel;
            if (b == 4 || b == 5) {
                e.scrollAxis1 = b == 4 ? 1 : -1;
                e.wheelDelta = e.scrollAxis1;
                e.wheelAxis = 1;
            } else {
                e.wheelDelta = b == 6 ? 1 : -1;
                e.wheelAxis = 2;
            }
            return true;
        }
        if (b < 1 || b > 3) return false;
        d.buttons[b] = down;
        // X numbers the right button 3 and the middle one 2.
        e.button = b == 1 ? 1 : b == 3 ? 2 : 3;
        e.type = b == 3 ? (down ? EventType::RightMouseDown : EventType::RightMouseUp)
                        : (down ? EventType::LeftMouseDown : EventType::LeftMouseUp);
        return true;
    };
    auto motion = [&](InputEvent& e) {
        position(e);
        e.type = d.buttons[1] ? EventType::LeftMouseDragged
                 : d.buttons[3] ? EventType::RightMouseDragged : EventType::MouseMoved;
        e.flags = flagsOfModifiers(d.held);
    };
    while (!d.stop.load() && !d.watch.lost.load()) {
        while (!d.watch.lost.load() && XPending(d.events)) {
            XEvent xe;
            XNextEvent(d.events, &xe);
            if (xe.type == MotionNotify) {
                // While the pointer is grabbed its core motion comes here.
                InputEvent e;
                motion(e);
                d.post([e](X11Input& self) { self.deliver(e); }, this);
                continue;
            }
            if (xe.type == ButtonPress || xe.type == ButtonRelease) {
                // Only our pointer grab brings core button events (the root window selects
                // none). While it holds, the server gives us, the grabbing client, no raw
                // events of the pointer: each press and release comes once, one way or the
                // other, also when the grab starts or ends between a press and its release.
                InputEvent e;
                if (button(e, xe.type == ButtonPress, int(xe.xbutton.button)))
                    d.post([e](X11Input& self) { self.deliver(e); }, this);
                continue;
            }
            if (xe.type == KeyPress || xe.type == KeyRelease) {
                // Only our own grabs bring core key events (the root window selects none): the
                // capture's keyboard grab, and the hotkey's passive grab from its key's press to
                // its release. While either holds, the server gives us, the grabbing client, no
                // raw events of the keyboard, so every key pressed or released meanwhile (the
                // hotkey's own release, its modifier's) comes only here, whether or not capture
                // is on. The one event that comes both ways is the press that starts the passive
                // grab: raw first, when no grab held yet, then as the grab's first core event,
                // with the same server time.
                const bool down = xe.type == KeyPress;
                const int xk = int(xe.xkey.keycode);
                const bool seenRaw = down && xk == d.rawPressKey && xe.xkey.time == d.rawPressTime;
                d.rawPressKey = 0;
                InputEvent e;
                if (!seenRaw && key(e, down, xk)) {
                    d.heldMirror.store(d.held);
                    d.post([e](X11Input& self) { self.deliver(e); }, this);
                }
                continue;
            }
            if (d.fixes && xe.type == d.fixesEvent + XFixesSelectionNotify) {
                const auto& se = reinterpret_cast<const XFixesSelectionNotifyEvent&>(xe);
                const bool owned = se.subtype == XFixesSetSelectionOwnerNotify && se.owner != None;
                d.dragClaimTime.store(owned ? se.selection_timestamp : 0);
                continue;
            }
            if (d.randr && xe.type == d.randrEvent + RRScreenChangeNotify) {
                XRRUpdateConfiguration(&xe);
                d.post([](X11Input& self) {
                    self.screenFrames();
                    if (self.screenHandler_) self.screenHandler_();
                }, this);
                continue;
            }
            if (xe.type != GenericEvent || xe.xcookie.extension != d.xiOpcode) continue;
            if (!XGetEventData(d.events, &xe.xcookie)) continue;
            const auto* raw = static_cast<const XIRawEvent*>(xe.xcookie.data);
            InputEvent e;
            bool send = true;
            switch (xe.xcookie.evtype) {
                case XI_RawMotion:
                case XI_Motion:
                    // Raw motion also comes at a screen edge, where the position stays; a
                    // move seen twice (raw and core) has one position and counts once.
                    motion(e);
                    break;
                case XI_RawButtonPress:
                case XI_RawButtonRelease:
                    // While our own grab holds the pointer its buttons come as core events.
                    send = button(e, xe.xcookie.evtype == XI_RawButtonPress, int(raw->detail));
                    break;
                case XI_RawKeyPress:
                case XI_RawKeyRelease: {
                    // While our own grab holds the keyboard its keys come as core events instead.
                    const bool down = xe.xcookie.evtype == XI_RawKeyPress;
                    d.rawPressKey = down ? raw->detail : 0;
                    d.rawPressTime = raw->time;
                    send = key(e, down, raw->detail);
                    break;
                }
                default:
                    send = false;
                    break;
            }
            XFreeEventData(d.events, &xe.xcookie);
            if (send) {
                d.heldMirror.store(d.held);
                d.post([e](X11Input& self) { self.deliver(e); }, this);
            }
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {d.wake[0], POLLIN, 0}};
        ::poll(fds, 2, 250);
        if (fds[1].revents) {
            // A nudge (requests made on this connection by the strand may have queued events
            // that the socket no longer announces) or the stop.
            char bytes[64];
            (void)!::read(d.wake[0], bytes, sizeof bytes);
        }
        // A server gone away leaves the socket readable for ever: the loop ends instead.
        if (fds[0].revents & (POLLHUP | POLLERR)) {
            markConnectionLost(d.events, &d.watch);
            break;
        }
    }
}

// --- on the strand -------------------------------------------------------------------------

void X11Input::deliver(const InputEvent& raw) {
    Impl& d = *impl_;
    InputEvent e = raw;
    e.location.x -= d.shiftX;
    e.location.y -= d.shiftY;
    const int answer = eventHandler_ ? eventHandler_(e) : 0;
    if (d.hotKey.runsHandler(e, answer) && hotKeyHandler_) hotKeyHandler_();
}

std::vector<Rect> X11Input::screenFrames() {
    Impl& d = *impl_;
    std::vector<Rect> frames;
    int n = 0;
    XRRMonitorInfo* monitors = d.randr ? XRRGetMonitors(d.actions, DefaultRootWindow(d.actions), True, &n) : nullptr;
    for (int i = 0; i < n; ++i) {
        const Rect r{double(monitors[i].x), double(monitors[i].y), double(monitors[i].width), double(monitors[i].height)};
        if (monitors[i].primary) frames.insert(frames.begin(), r);
        else frames.push_back(r);
    }
    if (monitors) XRRFreeMonitors(monitors);
    if (frames.empty()) {
        const int s = DefaultScreen(d.actions);
        frames.push_back(Rect{0, 0, double(DisplayWidth(d.actions, s)), double(DisplayHeight(d.actions, s))});
    }
    d.shiftX = frames.front().x;
    d.shiftY = frames.front().y;
    for (Rect& r : frames) {
        r.x -= d.shiftX;
        r.y -= d.shiftY;
    }
    return frames;
}

void X11Input::warp(Point p) {
    Impl& d = *impl_;
    XWarpPointer(d.actions, None, DefaultRootWindow(d.actions), 0, 0, 0, 0, int(std::lround(p.x + d.shiftX)),
                 int(std::lround(p.y + d.shiftY)));
    XFlush(d.actions);
}

void X11Input::postMouseMove(Point p) {
    Impl& d = *impl_;
    XTestFakeMotionEvent(d.actions, -1, int(std::lround(p.x + d.shiftX)), int(std::lround(p.y + d.shiftY)), CurrentTime);
    XFlush(d.actions);
}

void X11Input::postLeftButton(bool down) {
    Impl& d = *impl_;
    XTestFakeButtonEvent(d.actions, 1, down ? True : False, CurrentTime);
    XFlush(d.actions);
}

namespace {

struct PointerState {
    int x = 0, y = 0;
    unsigned mask = 0;
};

PointerState queryPointer(Display* d) {
    Window root = 0, child = 0;
    int wx = 0, wy = 0;
    PointerState p;
    XQueryPointer(d, DefaultRootWindow(d), &root, &child, &p.x, &p.y, &wx, &wy, &p.mask);
    return p;
}

}  // namespace

Point X11Input::cursorPosition() {
    const PointerState p = queryPointer(impl_->actions);
    return Point{p.x - impl_->shiftX, p.y - impl_->shiftY};
}

bool X11Input::leftButtonDown() {
    if (impl_->watch.lost.load()) return false;
    return queryPointer(impl_->actions).mask & Button1Mask;
}

bool X11Input::mouseButtonDown() {
    if (impl_->watch.lost.load()) return false;
    // X numbers the right button 3.
    return queryPointer(impl_->actions).mask & (Button1Mask | Button3Mask);
}

uint32_t X11Input::currentModifiers() {
    Impl& d = *impl_;
    return d.heldMirror.load() | (capsLocked(d.actions) ? kModCapsLock : 0);
}

void X11Input::setCaptured(bool captured) {
    Impl& d = *impl_;
    if (captured) {
        if (!d.wantCaptured) d.refusalLogged = false;
        d.wantCaptured = true;
        retakeCapture();
        return;
    }
    d.wantCaptured = false;
    if (d.watch.lost.load()) return;
    if (d.pointerGrabbed) XUngrabPointer(d.events, CurrentTime);
    if (d.keyboardGrabbed) XUngrabKeyboard(d.events, CurrentTime);
    d.keyboardGrabbed = d.pointerGrabbed = false;
    XFlush(d.events);
    d.nudge();
}

bool X11Input::captureHeld() {
    const Impl& d = *impl_;
    return d.wantCaptured && d.keyboardGrabbed && d.pointerGrabbed;
}

bool X11Input::retakeCapture() {
    Impl& d = *impl_;
    if (!d.wantCaptured || d.watch.lost.load()) return false;
    if (d.keyboardGrabbed && d.pointerGrabbed) return true;
    // The grabs belong to the connection the event thread reads, so that the grabbed pointer's
    // motion and the grabbed keys reach it (Xlib serialises the two threads' calls on it).
    int k = GrabSuccess, p = GrabSuccess;
    if (!d.keyboardGrabbed) {
        k = XGrabKeyboard(d.events, d.root, False, GrabModeAsync, GrabModeAsync, CurrentTime);
        d.keyboardGrabbed = k == GrabSuccess;
    }
    if (!d.pointerGrabbed) {
        // Buttons and the wheel too: the grabbing client gets no raw events of the grabbed
        // pointer, so whatever the grab does not ask for never reaches the engine.
        p = XGrabPointer(d.events, d.root, False, PointerMotionMask | ButtonPressMask | ButtonReleaseMask,
                         GrabModeAsync, GrabModeAsync, None, d.blank, CurrentTime);
        d.pointerGrabbed = p == GrabSuccess;
    }
    XFlush(d.events);
    d.nudge();
    const bool held = d.keyboardGrabbed && d.pointerGrabbed;
    if (!held && !d.refusalLogged) {
        // Once per capture: the owner asks again on every tick until both are granted.
        plat::logf("Input: capture refused (keyboard %s, pointer %s)", grabStatusText(k), grabStatusText(p));
        d.refusalLogged = true;
    } else if (held && d.refusalLogged) {
        plat::log("Input: capture taken");
        d.refusalLogged = false;
    }
    return held;
}

void X11Input::setDisplayLostHandler(std::function<void()> handler) { impl_->lostHandler = std::move(handler); }

bool X11Input::displayLost() const { return impl_->watch.lost.load(); }

bool X11Input::registerHotKey(uint32_t keyCode, uint32_t modifiers) {
    Impl& d = *impl_;
    // On the connection that grabs the keyboard for capture: while the hotkey's passive grab
    // is active (its key still down), only the same client may take the keyboard for capture.
    const Window root = d.root;
    // Caps lock and num lock must not stop the hotkey: grab with each combination of them.
    const unsigned locks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
    if (d.hotKeyX)
        for (unsigned l : locks) XUngrabKey(d.events, d.hotKeyX, xMaskForModifiers(d.hotKeyMods) | l, root);
    d.hotKeyX = 0;
    d.hotKey.clear();
    int evdev = -1;
    for (int e = 1; e < 248; ++e)
        if (virtualKeyForEvdev(e) == keyCode) {
            evdev = e;
            break;
        }
    if (evdev < 0) {
        XFlush(d.events);
        return false;
    }
    d.hotKeyX = evdev + kEvdevToXKeycode;
    d.hotKeyMods = modifiers & (kModCommand | kModShift | kModOption | kModControl);
    d.hotKey.set(uint16_t(keyCode), d.hotKeyMods);
    for (unsigned l : locks)
        XGrabKey(d.events, d.hotKeyX, xMaskForModifiers(d.hotKeyMods) | l, root, False, GrabModeAsync, GrabModeAsync);
    XSync(d.events, False);
    d.nudge();
    return true;
}

bool X11Input::dragOffersFiles() {
    Impl& d = *impl_;
    const Atom selection = XInternAtom(d.actions, "XdndSelection", False);
    const Window owner = XGetSelectionOwner(d.actions, selection);
    if (owner == None) return false;
    const Atom typeList = XInternAtom(d.actions, "XdndTypeList", False);
    const Atom uriList = XInternAtom(d.actions, "text/uri-list", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool files = false;
    if (XGetWindowProperty(d.actions, owner, typeList, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
            Success &&
        data) {
        if (format == 32) {
            const auto* atoms = reinterpret_cast<const Atom*>(data);
            files = std::find(atoms, atoms + count, uriList) != atoms + count;
        }
        XFree(data);
    }
    return files;
}

namespace {

// Answers the requests made of the declared drag selection: its one type with no data (and the
// list of targets); any other target is refused. Nobody reads the strand's connection, so the
// requests queued there are answered here, before the selection changes hands.
void answerDragRequests(Display* dpy, Window owner, const std::string& type) {
    XEvent e;
    while (XCheckTypedWindowEvent(dpy, owner, SelectionClear, &e)) {
    }
    const Atom targets = XInternAtom(dpy, "TARGETS", False);
    const Atom declared = XInternAtom(dpy, type.c_str(), False);
    while (XCheckTypedWindowEvent(dpy, owner, SelectionRequest, &e)) {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = dpy;
        reply.requestor = r.requestor;
        reply.selection = r.selection;
        reply.target = r.target;
        reply.time = r.time;
        reply.property = r.property != None ? r.property : r.target;
        if (r.target == targets) {
            const Atom list[] = {targets, declared};
            XChangeProperty(dpy, r.requestor, reply.property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(list), 2);
        } else if (r.target == declared && !type.empty()) {
            XChangeProperty(dpy, r.requestor, reply.property, declared, 8, PropModeReplace, nullptr, 0);
        } else {
            reply.property = None;
        }
        XSendEvent(dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
    }
}

}  // namespace

void X11Input::declareDrag(const std::string& type) {
    Impl& d = *impl_;
    if (d.watch.lost.load()) return;
    if (!d.dragOwner) {
        XSetWindowAttributes none{};
        d.dragOwner = XCreateWindow(d.actions, d.root, -10, -10, 1, 1, 0, CopyFromParent, InputOnly, CopyFromParent, 0,
                                    &none);
    }
    answerDragRequests(d.actions, d.dragOwner, d.dragType);
    d.dragType = type;
    // The drop targets read the offered types from the owner's type list, as from any drag.
    const Atom declared = XInternAtom(d.actions, type.c_str(), False);
    XChangeProperty(d.actions, d.dragOwner, XInternAtom(d.actions, "XdndTypeList", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&declared), 1);
    // Taking the selection tells the program whose drag it was (SelectionClear) that its
    // offer is gone. It is taken at that owner's own claim time, for the reason clearDrag gives.
    const unsigned long claimed = d.dragClaimTime.load();
    XSetSelectionOwner(d.actions, XInternAtom(d.actions, "XdndSelection", False), d.dragOwner,
                       claimed != 0 ? claimed : CurrentTime);
    XFlush(d.actions);
}

void X11Input::clearDrag() {
    Impl& d = *impl_;
    if (d.watch.lost.load()) return;
    const bool declared = !d.dragType.empty();
    if (d.dragOwner) {
        answerDragRequests(d.actions, d.dragOwner, d.dragType);
        XDeleteProperty(d.actions, d.dragOwner, XInternAtom(d.actions, "XdndTypeList", False));
        d.dragType.clear();
    }
    // Cleared at the time its owner claimed it, never at the server's current time: the
    // selection's last-change time then stays where the owner put it. A later time would make
    // the server refuse the owner's next claim whenever that claim's time is older (toolkits
    // claim with the time of the last event they saw), so no later drag of that program could
    // start. A claim made since the one seen here has a newer time, and the server leaves it.
    const unsigned long claimed = d.dragClaimTime.load();
    if (claimed == 0 && !declared) return;
    XSetSelectionOwner(d.actions, XInternAtom(d.actions, "XdndSelection", False), None,
                       claimed != 0 ? claimed : CurrentTime);
    // Cleared when this returns, for a drop target that looks next (see setPointerSpeed).
    XSync(d.actions, False);
}

std::optional<double> X11Input::pointerSpeed(SpeedKind kind) {
    Impl& d = *impl_;
    if (kind != SpeedKind::Mouse) return std::nullopt;
    Accel a;
    XGetPointerControl(d.actions, &a.num, &a.den, &a.threshold);
    if (a.den <= 0) return std::nullopt;
    if (!d.nativeAccel) d.nativeAccel = a;
    d.accelRead = double(a.num) / a.den;
    return d.accelRead;
}

bool X11Input::setPointerSpeed(SpeedKind kind, double value) {
    Impl& d = *impl_;
    if (kind != SpeedKind::Mouse) return false;
    if (value <= 0) {
        // No acceleration at all: every step moves the pointer by the device's own distance.
        XChangePointerControl(d.actions, True, True, 1, 1, 0);
    } else if (d.nativeAccel && d.accelRead && value == *d.accelRead) {
        // The value read back: restore the server's own numbers, threshold included.
        XChangePointerControl(d.actions, True, True, d.nativeAccel->num, d.nativeAccel->den, d.nativeAccel->threshold);
    } else {
        XChangePointerControl(d.actions, True, False, int(std::lround(std::clamp(value, 0.1, 100.0) * 10)), 10, 0);
    }
    // Done when this returns: a program that reads the setting next, over its own connection,
    // may otherwise be answered before the server has read the change from ours.
    XSync(d.actions, False);
    return true;
}

std::optional<bool> naturalScrollingOfDevices(const std::vector<std::optional<bool>>& devices) {
    std::optional<bool> answer;
    for (const auto& device : devices) {
        if (!device) continue;
        if (*device) return true;
        answer = false;
    }
    return answer;
}

std::optional<bool> X11Input::naturalScrolling() {
    Impl& d = *impl_;
    if (d.watch.lost.load()) return std::nullopt;
    // The desktop keeps the setting per device, as libinput's property; the pointer devices
    // that drive the core pointer are the ones whose scrolling the user sees.
    const Atom property = XInternAtom(d.actions, "libinput Natural Scrolling Enabled", True);
    if (property == None) return std::nullopt;  // no device has ever had it
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(d.actions, XIAllDevices, &count);
    int corePointer = -1;
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XIMasterPointer) {
            corePointer = devices[i].deviceid;
            break;
        }
    std::vector<std::optional<bool>> states;
    for (int i = 0; i < count; ++i) {
        const XIDeviceInfo& dev = devices[i];
        if (dev.use != XISlavePointer || dev.attachment != corePointer) continue;
        Atom type = None;
        int format = 0;
        unsigned long items = 0, after = 0;
        unsigned char* data = nullptr;
        std::optional<bool> state;
        if (XIGetProperty(d.actions, dev.deviceid, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &after,
                          &data) == Success &&
            data) {
            if (items >= 1 && format == 8) state = data[0] != 0;
            else if (items >= 1 && format == 32) state = reinterpret_cast<const long*>(data)[0] != 0;
            XFree(data);
        }
        states.push_back(state);
    }
    if (devices) XIFreeDeviceInfo(devices);
    return naturalScrollingOfDevices(states);
}

}  // namespace plat::input
