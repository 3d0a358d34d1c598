// The switching engine: events, edge detection and the switches themselves. Reports are in
// ckm_event_reports.cpp, the switch messages in ckm_event_messages.cpp.
#include "keymouse/ckm_event.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "keymouse/km_delegate.hpp"
#include "platform/core/log.hpp"
#include "platform/input/key_routing.hpp"

namespace km {

using namespace std::chrono_literals;
using plat::input::EventType;
using plat::input::Point;
using plat::input::Rect;
namespace in = plat::input;

namespace {

// The first variable that is set and not empty wins, in gettext's order. The value is returned
// raw, so LANGUAGE may yield a list such as "de:en".
std::string languageFromEnvironment() {
    for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(name);
        if (v && *v) return v;
    }
    return {};
}

}  // namespace

// `input` and `upipe` are dereferenced here and kept as references, so both must be set and
// outlive this object. A missing clock falls back to the real one.
CKMEvent::CKMEvent(CKMEventOptions options)
    : opt_(std::move(options)),
      input_(*opt_.input),
      clock_(opt_.clock ? *opt_.clock : plat::Clock::real()),
      upipe_(*opt_.upipe),
      m_mouseInterface(input_) {
    if (!opt_.preferredLanguage) opt_.preferredLanguage = languageFromEnvironment;
    GetScreenFrame();
    input_.setHotKeyHandler([this] {
        plat::log("===Hotkey====");
        OnHotKey();
    });
    // A hotkey in force from the start; SettingChanged(7) replaces it once the delegate supplies
    // both a key and modifiers.
    RegisterHotKey(1, in::kFlagOption);
    m_pressedKeyArray.reserve(kMaxHeldKeys);

    auto mouse = m_mouseInterface.mouseDefaultSpeed();
    auto trackpad = m_mouseInterface.trackpadDefaultSpeed();
    // A value of 0 or below was left by a switch that never returned: repair it. An unknown
    // value is not repaired (it is not known to be damaged).
    if ((mouse && *mouse <= 0) || (trackpad && *trackpad <= 0)) {
        plat::log("reset mouse/trackpad scaliing");
        // Both speeds are set in one call, so a healthy one is passed back unchanged: a mouse at
        // -1 and a trackpad at 2.5 become 1.0 and 2.5.
        m_mouseInterface.setMouseSpeed(mouse && *mouse <= 0 ? 1.0 : mouse.value_or(1.0),
                                       trackpad && *trackpad <= 0 ? 1.0 : trackpad.value_or(1.0));
        mouse = m_mouseInterface.mouseDefaultSpeed();
        trackpad = m_mouseInterface.trackpadDefaultSpeed();
    }
    plat::logf("Mouse scaling=%f trackpad scaling=%f", mouse.value_or(0), trackpad.value_or(0));
}

// The handler captures this object, so it goes first. Capture is then released, or local input
// would stay grabbed after the engine is gone; onSwitchChanged is not called for this.
CKMEvent::~CKMEvent() {
    input_.setHotKeyHandler(nullptr);
    if (switched_) input_.setCaptured(false);
    m_mouseInterface.restoreDefaultSpeed();
}

// Counts sixtieths of a second: 1.5 s gives 90. Division truncates towards zero, so the negative
// branch adds its remainder term to round down as well: -1 microsecond gives -1, not 0.
int64_t CKMEvent::ticks() const {
    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(clock_.now().time_since_epoch()).count();
    return us >= 0 ? us * 60 / 1'000'000 : -((-us * 60 + 999'999) / 1'000'000);
}

// Strictly longer than `hold`: at exactly 2 s, a 2 s hold is still in force.
bool CKMEvent::holdExpired(time_point since, plat::Clock::duration hold) const {
    return clock_.now() - since > hold;
}

bool CKMEvent::relativeMode() {
    return delegate_ && delegate_->getFunctionType() == 1;
}

// Just the high half of the low byte is compared, so 0x20 through 0x2F all match.
bool CKMEvent::linuxPeer() {
    return delegate_ && (delegate_->remoteOSVersion() & 0xF0) == 0x20;
}

// Switching goes through here so that input capture and switched_ change together. A repeated call
// with the same value does nothing, and the callback runs once both are updated.
void CKMEvent::setSwitched(bool on) {
    if (switched_ == on) return;
    input_.setCaptured(on);
    switched_ = on;
    if (opt_.onSwitchChanged) opt_.onSwitchChanged(on);
}

void CKMEvent::centreLocalCursor() {
    input_.postMouseMove(m_centerMouseEvent.location);
}

// --- screens -------------------------------------------------------------------------------

void CKMEvent::GetScreenFrame() {
    const std::vector<Rect> frames = input_.screenFrames();
    // The first frame is taken as the main screen. With no frames at all, a 1024 by 768 screen is
    // assumed so that later arithmetic has a size to work with.
    screenRect = frames.empty() ? Rect{0, 0, 1024, 768} : frames.front();
    // The bounding box of every frame.
    double x0 = screenRect.x, y0 = screenRect.y, x1 = screenRect.x + screenRect.w, y1 = screenRect.y + screenRect.h;
    // Frames may lie at negative coordinates: a 1920x1080 main screen at 0,0 and a 1280x1024 one
    // at -1280,0 give a box at -1280,0 of 3200x1080.
    for (const Rect& f : frames) {
        x0 = std::min(x0, f.x);
        y0 = std::min(y0, f.y);
        x1 = std::max(x1, f.x + f.w);
        y1 = std::max(y1, f.y + f.h);
    }
    virtual_screenRect = Rect{x0, y0, x1 - x0, y1 - y0};
    // The same box with y upwards from the main screen's bottom edge.
    m_virtualScrrentCocoaRect = Rect{x0, screenRect.y + screenRect.h - y1, x1 - x0, y1 - y0};
    m_mouse.remoteScreenWidth = int(screenRect.w);
    m_mouse.remoteScreenHeight = int(screenRect.h);
    // Floored because OnMouseMove() subtracts the centre as an int and recognises the re-centring
    // move by a zero result: a width of 1367 gives 683, not 683.5.
    m_centerPos = Point{std::floor(screenRect.w / 2), std::floor(screenRect.h / 2)};
    m_centerMouseEvent = Event{};
    m_centerMouseEvent.type = plat::input::EventType::MouseMoved;
    m_centerMouseEvent.location = m_centerPos;
    plat::logf("Main screen frame: %.0f %.0f %.0f %.0f", screenRect.x, screenRect.y, screenRect.w, screenRect.h);
    plat::logf("Virtual screen frame: %.0f %.0f %.0f %.0f", virtual_screenRect.x, virtual_screenRect.y,
               virtual_screenRect.w, virtual_screenRect.h);
    plat::logf("Virtual screen frame (bottom-left origin): %.0f %.0f %.0f %.0f", m_virtualScrrentCocoaRect.x,
               m_virtualScrrentCocoaRect.y, m_virtualScrrentCocoaRect.w, m_virtualScrrentCocoaRect.h);
}

// With several screens of different sizes the bounding box has corners that no screen covers. A
// single frame has no such gaps, so the answer is then yes without a look at the point.
bool CKMEvent::IsPointInScreen(Point p) {
    const std::vector<Rect> frames = input_.screenFrames();
    if (frames.size() <= 1) return true;
    for (const Rect& f : frames)
        if (f.contains(p)) return true;
    plat::log("Move back point is not in a screen");
    return false;
}

// Maps a point on the peer's screen, of size w by h, to the local edge where the pointer should
// reappear. Positions 1 to 4 are the right, left, bottom and top edges; any other gives the main
// screen's centre.
Point CKMEvent::CalculateMouseBackPoint(int position, int x, int y, int w, int h) {
    const Rect& b = virtual_screenRect;
    const Point centre{screenRect.x + screenRect.w / 2, screenRect.y + screenRect.h / 2};
    if (position < 1 || position > 4) return centre;
    // A peer that reported no size gives no scale: come back at the centre.
    if (w <= 0 || h <= 0) return centre;
    Point p;
    switch (position) {
        // For a 3840x1080 box at 0,0 and a peer height of 2160, y = 1000 becomes 500 and x is
        // 3837. Three pixels in is just short of the edge test in
        // BoundaryDetectionInVirtualFrame(), which starts at 3838.
        case 1: p = {b.x + b.w - 3, double(y) * b.h / h + b.y}; break;
        case 2: p = {b.x + 3, double(y) * b.h / h + b.y}; break;
        case 3: p = {double(x) * b.w / w + b.x, b.y + b.h - 3}; break;
        default: p = {double(x) * b.w / w + b.x, b.y + 3}; break;
    }
    // Keep the point within the box, so that rounding it is defined and the search ends.
    p.x = std::clamp(p.x, b.x, b.x + std::max(0.0, b.w - 1));
    // The max keeps the upper bound from falling below the lower one, which std::clamp does not
    // allow, when the box is smaller than a pixel.
    p.y = std::clamp(p.y, b.y, b.y + std::max(0.0, b.h - 1));
    if (IsPointInScreen(p)) return p;
    // The search slides along the edge being entered: up and down for the left and right edges,
    // sideways for the others. The distance from the edge is kept.
    const bool moveY = position == 1 || position == 2;
    const double start = moveY ? p.y : p.x;
    const double lo = moveY ? b.y : b.x;
    const double hi = lo + (moveY ? b.h : b.w);
    // Tries both sides, nearest first: from 500 in a height of 1080 that is 600, 400, 700, 300 and
    // so on to 1000 and 0. It stops once both sides have left the box.
    for (double step = 100; start + step < hi || start - step >= lo; step += 100) {
        for (double candidate : {start + step, start - step}) {
            if (candidate < lo || candidate >= hi) continue;
            Point q = p;
            (moveY ? q.y : q.x) = candidate;
            if (IsPointInScreen(q)) return q;
        }
    }
    return centre;
}

// --- events --------------------------------------------------------------------------------

int CKMEvent::KMEventHandler(const Event& event) {
    // The handlers below read the event through this pointer, which is valid during this call
    // alone; the guard clears it on each return path. Most results are switched_ as 0 or 1, and 3
    // is returned for certain events while the peer is driven.
    m_event = &event;
    struct Clear {
        const Event*& e;
        ~Clear() { e = nullptr; }
    } clear{m_event};
    switch (event.type) {
        case EventType::LeftMouseDown:
        case EventType::RightMouseDown:
            // A button number in the event wins, which is how a middle button arrives under a left
            // or right type; 0 falls back to the type.
            OnMouseDown(event.button ? event.button : event.type == EventType::LeftMouseDown ? 1 : 2);
            return switched_;
        case EventType::LeftMouseUp:
        case EventType::RightMouseUp:
            // Swallows one button-up, then re-arms. SettingChanged(11) sets the flag just before
            // it posts a release that is meant for this computer, not for the peer.
            if (switched_ && m_blockSendMouseDownUpEvent) {
                m_blockSendMouseDownUpEvent = false;
                return 3;
            }
            OnMouseUp(event.button ? event.button : event.type == EventType::LeftMouseUp ? 1 : 2);
            return switched_;
        case EventType::MouseMoved:
        case EventType::LeftMouseDragged:
        case EventType::RightMouseDragged:
            // switched_ is read after the handler has run, so the move that crosses the edge
            // already returns 1 and the one that comes back returns 0.
            OnMouseMove();
            return switched_;
        case EventType::KeyDown:
        case EventType::KeyUp: {
            const bool down = event.type == EventType::KeyDown;
            // Key codes never reach the log: they spell what the user types.
            // The hotkey test takes the modifiers held with this very key.
            if (switched_ && event.keyCode == m_RegisteredHotkeyKeyCode &&
                in::hotKeyModifiersOf(event.flags) == m_RegisteredHotkeyModifiers) {
                if (down) {
                    plat::log("myCGEventCallback Matched hotkey defined with keydown, pass to local.");
                } else {
                    m_QuartzKeyModifiers = 0;
                    plat::log("myCGEventCallback Matched hotkey defined with keyup, pass to local.");
                }
                return 3;
            }
            if (switched_) OnKey();
            return switched_;
        }
        case EventType::FlagsChanged:
            // The four modifiers held now (a partial release no longer leaves stale bits).
            m_QuartzKeyModifiers = in::hotKeyModifiersOf(event.flags);
            if (m_QuartzKeyModifiers & in::kModCommand) plat::log("modifier: command");
            if (m_QuartzKeyModifiers & in::kModShift) plat::log("modifier: shift");
            if (m_QuartzKeyModifiers & in::kModControl) plat::log("modifier: control");
            if (m_QuartzKeyModifiers & in::kModOption) plat::log("modifier: option");
            if (!m_QuartzKeyModifiers) plat::logf("Clear all modifier: %llX", static_cast<unsigned long long>(event.flags));
            plat::logf("m_QuartzKeyModifiers: %X", m_QuartzKeyModifiers);
            if (switched_) {
                OnKey();
                return 3;
            }
            return 0;
        case EventType::SystemDefined:
            if (switched_ && event.subtype == 8) OnSpecialKey();
            return switched_;
        case EventType::ScrollWheel:
            OnMouseWheelMoved();
            return switched_;
    }
    plat::logf("Unknown km event %d", int(event.type));
    return switched_;
}

// The state is recorded while local too: OnMouseMove() uses it to tell a drag from a plain move,
// and MouseLeave() to notice a drag that crosses the edge.
void CKMEvent::OnMouseDown(int button) {
    if (button == 1) m_mouse.isLeftButtonDown = true;
    else if (button == 2) m_mouse.isRightButtonDown = true;
    else if (button == 3) m_mouse.isMiddleButtonDown = true;
    plat::logf("mouse down %d", button);
    if (switched_) SendMouseEvent(0);
}

void CKMEvent::OnMouseUp(int button) {
    if (button == 1) m_mouse.isLeftButtonDown = false;
    else if (button == 2) m_mouse.isRightButtonDown = false;
    else if (button == 3) m_mouse.isMiddleButtonDown = false;
    // A file offer left behind after the release would let a later move with the button held pass
    // the drag test in OnMouseMove(). The clearing waits a second, needs a scheduler callback, and
    // uses this object when it fires.
    if (button == 1 && !switched_ && input_.dragOffersFiles() && opt_.schedule) {
        opt_.schedule(1s, [this] {
            input_.clearDrag();
            plat::log("Clear the dragdropboard contents");
        });
    }
    if (switched_) {
        SendMouseEvent(0);
        if (delegate_) delegate_->NotifySettingDidChange(13);
    }
}

// Takes its position from the event being handled, so outside KMEventHandler() it does nothing.
void CKMEvent::OnMouseMove() {
    if (!m_event) return;
    // Only a file drag may cross the edge with the button held.
    if (m_mouse.isLeftButtonDown && !switched_ && !input_.dragOffersFiles()) return;
    // Converting a double that does not fit an int is undefined, so the value is bounded first.
    const auto clampInt = [](double v) { return int(std::clamp(v, -1e9, 1e9)); };
    OnMouseMove(clampInt(m_event->location.x), clampInt(m_event->location.y));
}

// Handles one pointer position: while local it looks for the edge, while switched it turns the
// distance from the centre into movement on the peer.
void CKMEvent::OnMouseMove(int x, int y) {
    if (lastX == x && lastY == y) return;
    // Stored before the re-centring move is dropped below. That move therefore resets the
    // comparison, and two equal offsets in a row both reach the peer.
    lastX = x;
    lastY = y;
    if (m_bInRemoteControl) m_previousTime.reset();
    else m_previousTime = ticks();

    // x, y are offsets from the centre only when the peer was driven before this move.
    const bool offsets = switched_;
    if (offsets) {
        x -= int(m_centerPos.x);
        y -= int(m_centerPos.y);
        if (x == 0 && y == 0) return;  // the re-centring move itself
        // An offset of 128 still passes. For a larger one the cursor is put back all the same, or
        // the next move would be measured from the wrong place.
        if (std::abs(x) > 128 || std::abs(y) > 128) {
            plat::log("Mouse moving delta greater than 128, ignore it...");
            centreLocalCursor();
            return;
        }
        // Brings the pointer home when the peer is gone; having no delegate counts as gone. A
        // temporary hotkey switch is exempt, since it may be made while the peer reports itself
        // off.
        if (!m_tempHotkeySwitchOn && !(delegate_ && delegate_->isRemoteDevOn())) {
            plat::log("detecting off line, call MouseBack()");
            // Must come before MouseBack(), which warps the pointer to the local position worked
            // out here.
            SwitchFromRemote(switch_direction);
            MouseBack();
            if (relativeMode()) m_bInRemoteControl = false;
        }
    }

    bool ran = false;
    int found = 0;
    // `found` is 1 just when this move switched to the peer. `ran` remembers the attempt, because
    // each edge hit advances the counter in secondcheckswitch().
    if (!m_bBlockDetectSwitching && bEnableSwitch && !bHotKeySwitchOnly) {
        found = DetectSwitch(x, y);
        ran = true;
    }
    if (!found) {
        // Detection that ran already counted this hit: running it again would count it twice.
        if (relativeMode() && m_bInRemoteControl) {
            // While the peer drives this computer, the edge is watched even when switching is
            // blocked, disabled or set to hotkey only, so the local user can still take control
            // back.
            if (!ran) DetectSwitch(x, y);
        } else if (m_bBlockDetectSwitching && holdExpired(m_date, 2s)) {
            // The block is lifted by the first move after its two seconds; no timer does it.
            m_bBlockDetectSwitching = false;
            plat::log("Switching holding is expired, resume normal operation for mouse detecting...");
        }
    }

    // A move that has just switched out carries a position, not an offset: it moves nothing on
    // the peer (taken as an offset it would throw the peer pointer half a screen in).
    if (offsets && switched_ && !m_bIgnoreCenterMouse) {
        double dx = x, dy = y;
        if (dx > 20) dx /= 2;
        if (dy > 20) dy /= 2;
        if (dx > 0 && dx < 1) dx = 1;
        if (dx < 0 && dx > -1) dx = -1;
        if (dy > 0 && dy < 1) dy = 1;
        if (dy < 0 && dy > -1) dy = -1;
        // The sums follow the pointer's expected place on the peer, which
        // BoundaryDetectionInMainFrame() tests on later moves. The deltas hold this move alone.
        m_mouse.remoteX += int(dx);
        m_mouse.remoteY += int(dy);
        m_mouse.remoteXDelta = int(dx);
        m_mouse.remoteYDelta = int(dy);
        SendMouseEvent(0);
        // The next offset is measured from the centre again, so the local cursor cannot run into a
        // screen edge however far the peer pointer travels.
        centreLocalCursor();
    }
}

// Returns 1 when this call switched to the peer and 0 otherwise, also when it came back from
// there. The coordinates are screen positions while local and offsets from the centre while
// switched.
int CKMEvent::DetectSwitch(int x, int y) {
    // Switching calls out to the delegate and the input layer; if that leads back here, the nested
    // call gives up instead of starting a second switch. The guard object clears the flag on each
    // way out.
    if (bProcessDetectSwitch) return 0;
    bProcessDetectSwitch = true;
    struct Reset {
        bool& b;
        ~Reset() { b = false; }
    } reset{bProcessDetectSwitch};

    const bool relative = relativeMode();
    if (relative && m_bInRemoteControl) {
        if (BoundaryDetectionInVirtualFrame(remote_switch_direction, x, y)) {
            // Spaces out repeated requests. Counting from -15, the next 17 hits fail and the 18th
            // sends again, as secondcheckswitch() needs a count of 2.
            m_switchcheckseq = -15;
            SendForceRemoteSwitchToLocalCmd(remote_switch_direction, x, y, int(virtual_screenRect.w),
                                            int(virtual_screenRect.h));
            m_dateForHIDDelay = clock_.now();
            plat::log("Start switching holding for HID delay...");
        }
        return 0;
    }
    if (m_dateForHIDDelay) {
        // For 1.5 s after such a request no edge counts, so the pointer still lying at the edge
        // does not switch at once. The counter then starts afresh at 0.
        if (!holdExpired(*m_dateForHIDDelay, 1500ms)) return 0;
        m_switchcheckseq = 0;
        m_dateForHIDDelay.reset();
        plat::log("Switching holding for HID delay is expired, resume normal operation for mouse detecting...");
    }
    if (relative ? (!m_bRemoteAppOn || m_bBlockDetectSwitching) : m_bBlockDetectSwitching) return 0;
    if (switched_) {
        // In relative mode the peer's edges are not tested here; control returns by other ways,
        // such as SwitchBackKMControlByRemoteRequset().
        if (relative) return 0;
        if (BoundaryDetectionInMainFrame(switch_direction, x, y)) {
            SwitchFromRemote(switch_direction);
            // SwitchFromRemote() leaves the state alone for a direction it does not know, and then
            // the pointer must not be warped.
            if (!switched_) {
                plat::log("detecting switching, call MouseBack()");
                MouseBack();
            }
        }
        return 0;
    }
    if (BoundaryDetectionInVirtualFrame(switch_direction, x, y)) {
        plat::log("BoundaryDetectionInVirtualFrame OK!");
        SwitchToRemote(switch_direction);
        m_mouse.localX = x;
        m_mouse.localY = y;
        // MouseLeave() sends localX and localY to the peer, so they are set before it. The -1
        // stands for the configured switch_direction.
        MouseLeave(-1);
        return 1;
    }
    return 0;
}

// Directions 0 to 3 are the right, left, top and bottom edges of all screens together. With a box
// 1920 wide at 0, direction 0 hits from 1918 on, while direction 1 needs exactly 0.
bool CKMEvent::BoundaryDetectionInVirtualFrame(int d, int x, int y) {
    const int X = int(virtual_screenRect.x), Y = int(virtual_screenRect.y);
    const int W = int(virtual_screenRect.w), H = int(virtual_screenRect.h);
    bool hit = false;
    switch (d) {
        case 0: hit = x >= X + W - 2; break;
        case 1: hit = x == X; break;
        case 2: hit = y == Y; break;
        case 3: hit = y >= Y + H - 2; break;
        default: return false;
    }
    // The counter moves on a hit alone, and a miss does not reset it, so hits need not follow one
    // another. The position is stored for SwitchToRemote(), which derives the peer position from
    // it.
    if (!hit || !secondcheckswitch()) return false;
    m_mouse.localX = x;
    m_mouse.localY = y;
    return true;
}

// The way back is over the opposite edge: having left to the right, the user returns over the
// peer's left side. Entering there puts remoteX at 0, so the outward motion is required too, or
// the pointer would qualify for coming back at once.
bool CKMEvent::BoundaryDetectionInMainFrame(int d, int dx, int dy) {
    const int w = int(screenRect.w), h = int(screenRect.h);
    bool hit = false;
    switch (d) {
        case 0: hit = dx < 0 && m_mouse.remoteX <= 0; break;
        case 1: hit = dx > 0 && m_mouse.remoteX >= w - 1; break;
        case 2: hit = dy > 0 && m_mouse.remoteY >= h - 1; break;
        case 3: hit = dy < 0 && m_mouse.remoteY <= 0; break;
        default: return false;
    }
    if (!hit || !secondcheckswitch()) return false;
    m_mouse.localX = dx;
    m_mouse.localY = dy;
    return true;
}

// Counting from 0, the first two hits fail and the third passes. Further hits keep passing until a
// switch sets the counter back to 0.
bool CKMEvent::secondcheckswitch() {
    plat::logf("secondcheckswitch: %d", m_switchcheckseq);
    const int taken = m_switchcheckseq++;
    if (taken < 2) return false;
    plat::log("Second check ok!");
    return true;
}

// --- switching -----------------------------------------------------------------------------

void CKMEvent::SwitchToRemote(int d) {
    // A negative speed lasts as long as the switch. MouseBack() restores the user's values, and
    // the constructor repairs a speed of 0 or below that an earlier run left behind.
    m_mouseInterface.setMouseSpeed(-1, -1);
    plat::logf("SwitchToRemote : %d", d);
    const int w = int(screenRect.w), h = int(screenRect.h);
    switch (d) {
        // The pointer enters on the side opposite to the one it left, so leaving to the right
        // gives x = 0. The other coordinate is carried over unscaled.
        case 0: m_mouse.remoteX = 0; m_mouse.remoteY = m_mouse.localY; break;
        case 1: m_mouse.remoteX = w - 1; m_mouse.remoteY = m_mouse.localY; break;
        case 2: m_mouse.remoteX = m_mouse.localX; m_mouse.remoteY = h - 1; break;
        case 3: m_mouse.remoteX = m_mouse.localX; m_mouse.remoteY = 0; break;
        case 4:
            plat::log("Move mouse to the center of the screen");
            m_mouse.remoteX = int(m_centerPos.x);
            m_mouse.remoteY = int(m_centerPos.y);
            // SwitchFromRemote(4) leaves a Linux peer's pointer pushed to the bottom left. These
            // three steps bring it 254 right and 381 up; if it was not pushed there, a one-step
            // nudge is sent instead.
            if (linuxPeer()) {
                if (m_bMouseToButtom) {
                    m_bMouseToButtom = false;
                    sendRawRelative(0, -127);
                    sendRawRelative(127, -127);
                    sendRawRelative(127, -127);
                } else {
                    sendRawRelative(0, 1);
                }
            }
            break;
        default: return;
    }
    setSwitched(true);
}

// Second half of going out, after SwitchToRemote() has set the state: tells the peer where the
// pointer left and prepares this side for measuring offsets.
void CKMEvent::MouseLeave(int d) {
    if (delegate_) delegate_->updateState(0);
    if (d == -1) d = switch_direction;
    SendSwitchToRemoteCmd(d, m_mouse.localX, m_mouse.localY, int(virtual_screenRect.w), int(virtual_screenRect.h));
    // This is the end of the hold, half a second ahead, not its start as with the times given to
    // holdExpired().
    if (relativeMode()) m_dateForSendRelativeHIDDelay = clock_.now() + 500ms;
    // The button was held across the edge, so a drag is in progress. The delegate hears of it as
    // code 9, and the button no longer counts as held; MouseBack() does likewise with code 10.
    if (m_mouse.isLeftButtonDown) {
        if (delegate_) delegate_->NotifySettingDidChange(9);
        m_mouse.isLeftButtonDown = false;
    }
    // The first offset is taken from the centre, and coming back needs three new edge hits.
    centreLocalCursor();
    m_switchcheckseq = 0;
}

// First half of coming back: works out the local position from the peer's and releases input. The
// cursor itself is not moved here, so MouseBack() has to follow.
void CKMEvent::SwitchFromRemote(int d) {
    m_mouseInterface.restoreDefaultSpeed();
    plat::log("Switch: SwitchFromRemote");
    const Rect& b = virtual_screenRect;
    switch (d) {
        // With a box 1920 wide at 0 and the peer pointer at height 400, the local point is 1919,
        // 400.
        case 0: m_mouse.localX = int(b.x + b.w) - 1; m_mouse.localY = m_mouse.remoteY; break;
        case 1: m_mouse.localX = int(b.x) + 1; m_mouse.localY = m_mouse.remoteY; break;
        case 2: m_mouse.localX = m_mouse.remoteX; m_mouse.localY = int(b.y) + 1; break;
        case 3: m_mouse.localX = m_mouse.remoteX; m_mouse.localY = int(b.y + b.h) - 1; break;
        case 4:
            plat::log("CKMEvent::SwitchFromRemote switch_hotkey");
            // A hotkey return has no edge to go by: relative mode lands in the centre, otherwise
            // the pointer takes the place it had on the peer.
            if (relativeMode()) {
                m_mouse.localX = int(m_centerPos.x);
                m_mouse.localY = int(m_centerPos.y);
            } else {
                m_mouse.localX = m_mouse.remoteX;
                m_mouse.localY = m_mouse.remoteY;
            }
            if (delegate_) (void)delegate_->onHotkeySwitch(0);
            m_tempHotkeySwitchOn = false;
            if (linuxPeer()) {
                plat::log("Move mouse to the buttom of the screen");
                m_bMouseToButtom = true;
                // Ten steps add up to 1270 left and 1270 down. The flag set above makes the next
                // SwitchToRemote(4) lift the pointer out again.
                for (int i = 0; i < 10; ++i) sendRawRelative(-127, 127);
            }
            break;
        default: return;
    }
    setSwitched(false);
}

void CKMEvent::releaseAllKeys() {
    m_modifier = 0;
    // The all-released report also empties the held list, or the next key-down would press
    // the stale keys on the peer again.
    m_pressedKeyArray.clear();
    SendKeyboardEvent(HidReport{});
    m_preflag = 0;
}

// Second half of coming back. It relies on SwitchFromRemote() having set localX and localY, tells
// the peer, then moves the cursor there.
void CKMEvent::MouseBack() {
    if (m_mouse.isLeftButtonDown) {
        if (delegate_) delegate_->NotifySettingDidChange(10);
        m_mouse.isLeftButtonDown = false;
    }
    GenericUPipeCmd(upipe_, "Cmd_Notify_KM_Switch_To_Local").PostMessageToRemote();
    warpMouse(Point{double(m_mouse.localX), double(m_mouse.localY)});
    m_switchcheckseq = 0;
    // A key held during the switch is released locally, so the peer would not see its key-up and
    // would keep it pressed.
    releaseAllKeys();
    m_mouseInterface.restoreDefaultSpeed();
}

// Replaces the hotkey. The key code and modifiers are also kept for KMEventHandler(), which
// compares them with key events while the peer is driven; they are stored whether or not the
// registration succeeded.
void CKMEvent::RegisterHotKey(uint32_t keyCode, uint64_t flags) {
    const uint32_t modifiers = in::hotKeyModifiersOf(flags);
    const bool ok = input_.registerHotKey(keyCode, modifiers);
    plat::logf("RegisterHotKey %x, %x return %d", keyCode, modifiers, ok ? 0 : -1);
    // The registration replaced the previous one; a failed one leaves none.
    mHotKeyRef = ok ? std::optional<HotKeyID>(HotKeyID{"qor1", 1}) : std::nullopt;
    m_RegisteredHotkeyModifiers = modifiers;
    m_RegisteredHotkeyKeyCode = keyCode;
}

void CKMEvent::OnHotKey() {
    // An application that does not answer counts as "yes" for coming back and "no" for
    // going out, so that it can never keep the user on the peer.
    std::optional<int> answer = delegate_ ? delegate_->onHotkeySwitch(switched_ ? 0 : 1) : std::nullopt;
    // Without an answer this gives 1 while switched, so the user comes back, and 0 while local,
    // which ends at the next test.
    const int a = answer.value_or(switched_ ? 1 : 0);
    if (a == 0) {
        plat::log("OnHotKey return");
        return;
    }
    // Answers 2 and 3 both make the switch temporary, which stops OnMouseMove() from ending it
    // when the peer reports itself off. Just 2 records a start time.
    if ((a == 2 || a == 3) && !switched_) {
        m_tempHotkeySwitchOn = true;
        if (a == 2) m_tempHotkeySwitchOnTime = clock_.now();
        else m_tempHotkeySwitchOnTime.reset();
    }
    plat::logf("OnHotkey %d", a);
    if (!bEnableSwitch) return;
    if (switched_) {
        plat::log("detecting hotkey, call MouseBack()");
        if (delegate_) (void)delegate_->onHotkeySwitch(0);
        HotKeySwitchBack();
        if (delegate_) delegate_->hideUserInputWindow();
        return;
    }
    // The peer is driving this computer, so it is asked to let go first and given 300 ms. The
    // calling thread is blocked for that long.
    if (relativeMode() && m_bInRemoteControl) {
        SendForceRemoteSwitchToLocalCmd(4, 0, 0, int(virtual_screenRect.w), int(virtual_screenRect.h));
        clock_.sleepFor(300ms);
    }
    if (delegate_) delegate_->showUserInputWindow();
    // The order matters: the first call places the pointer on the peer and turns switching on, the
    // second announces it and centres the local cursor, and the last sends the first report.
    SwitchToRemote(4);
    MouseLeave(4);
    SendMouseEvent(0);
}

void CKMEvent::HotKeySwitchBack() {
    plat::log("HotKeySwitchBack, call MouseBack()");
    SwitchBackKMControlByRemoteRequset();
}

// Uses direction 4, as no edge is involved, and serves the hotkey as well. In relative mode the
// peer's control over this computer is marked as ended too.
void CKMEvent::SwitchBackKMControlByRemoteRequset() {
    SwitchFromRemote(4);
    MouseBack();
    if (relativeMode()) m_bInRemoteControl = false;
}

// Builds the modifier byte of a HID keyboard report, left-hand keys in the low four bits and
// right-hand ones above. Control with Shift gives 0x03, Shift with the right Option key 0x42.
void CKMEvent::RememberModifier(uint32_t flags) {
    uint8_t m = 0;
    if (flags & in::kModControl) m |= 0x01;
    if (flags & in::kModShift) m |= 0x02;
    if (flags & in::kModOption) m |= 0x04;
    if (flags & in::kModCommand) m |= 0x08;
    if (flags & in::kModRightControl) m |= 0x10;
    if (flags & in::kModRightShift) m |= 0x20;
    if (flags & in::kModRightOption) m |= 0x40;
    m_modifier = m;
    // The change flag is raised when the state flips, not on repeated calls. Caps Lock counts as
    // off once no flag at all is left; other flags without it leave the state as it was.
    if (flags & in::kModCapsLock) {
        if (!m_bCapsLockOn) {
            plat::log("modifier CapsLock on");
            m_bCapsLockChanged = true;
        }
        m_bCapsLockOn = true;
    }
    if (flags == 0) {
        m_modifier = 0;
        if (m_bCapsLockOn) {
            plat::log("modifier CapsLock off");
            m_bCapsLockChanged = true;
        }
        m_bCapsLockOn = false;
    }
}

// A repeated key-down adds nothing, and a key beyond kMaxHeldKeys is dropped rather than pushing
// out an older one.
void CKMEvent::AddKeyToArray(uint8_t usage) {
    if (m_pressedKeyArray.size() >= kMaxHeldKeys) return;
    if (std::find(m_pressedKeyArray.begin(), m_pressedKeyArray.end(), usage) != m_pressedKeyArray.end()) return;
    m_pressedKeyArray.push_back(usage);
    plat::log("held key added");
}

// A usage that is not in the list, such as a key dropped because the list was full, is ignored.
void CKMEvent::RemoveKeyFromArray(uint8_t usage) {
    const auto n = std::erase(m_pressedKeyArray, usage);
    if (n) plat::log("held key removed");
}

void CKMEvent::EmulateLeftMouseButtonUp() {
    input_.postLeftButton(false);
}

void CKMEvent::EmulateLeftMouseButtonDown() {
    input_.postLeftButton(true);
}

bool CKMEvent::IsNaturalScrollDirection() {
    const std::optional<bool> natural = input_.naturalScrolling();
    plat::logf("IsnaturalScrollDirection %s", natural ? (*natural ? "1" : "0") : "");
    // Unknown: the desktop's default for a mouse, which scrolls the traditional way. Answering
    // "Natural" here would have a peer that drives this computer reverse its wheel, and a
    // desktop without the setting (no pointer device has it) applies no reversal of its own:
    // the person's wheel would then turn this computer's pages the wrong way.
    return natural.value_or(false);
}

// --- settings ------------------------------------------------------------------------------

void CKMEvent::SettingChanged(int code) {
    switch (code) {
        case 0:
            bEnableSwitch = false;
            plat::log("got SWITCH_OFF_TEMP");
            break;
        case 2:
            bEnableSwitch = true;
            plat::log("got SWITCH_ON");
            break;
        case 4:
            // An unanswered query keeps the present value. This also ends the temporary off state
            // of code 0, as the stored setting is read again.
            if (delegate_) bEnableSwitch = delegate_->getKMSwitch().value_or(bEnableSwitch);
            plat::logf("bEnableSwitch : %d", int(bEnableSwitch));
            break;
        case 6:
            if (delegate_) {
                // The stored setting indexes the direction table: anything else keeps the old value.
                const std::optional<int> d = delegate_->getPCPosition();
                if (d && *d >= 0 && *d <= 3) switch_direction = *d;
                else if (d) plat::log("Switch direction refused");
            }
            plat::logf("Switch direction : %d", switch_direction);
            break;
        case 7:
            if (delegate_) {
                const auto key = delegate_->getKeyCode();
                const auto mods = delegate_->getModifier();
                // Both halves are needed; with one missing, the hotkey in force stays.
                if (key && mods) RegisterHotKey(*key, *mods);
            }
            break;
        case 11:
            plat::log("got REMOTE_MOUSEDOWN_AFTER_DRAG");
            clock_.sleepFor(1ms);
            // Set before the release is posted, so that KMEventHandler() swallows that release
            // while switched. The press follows 40 ms later, and the caller is blocked for the
            // whole sequence.
            m_blockSendMouseDownUpEvent = true;
            EmulateLeftMouseButtonUp();
            clock_.sleepFor(40ms);
            EmulateLeftMouseButtonDown();
            break;
        case 12:
            SendLeftMouseButonUpToRemote();
            plat::log("got REMOTE_LEFTMOUSE_BUTTON_UP");
            break;
        case 17:
            if (delegate_) bHotKeySwitchOnly = delegate_->getUseHotkeySwitchOnly().value_or(bHotKeySwitchOnly);
            plat::logf("Hotkey only : %d", int(bHotKeySwitchOnly));
            break;
        case 18:
            plat::log("got REMOTE_APP_ON");
            m_bRemoteAppOn = true;
            break;
        case 19:
            plat::log("got REMOTE_APP_OFF");
            m_bRemoteAppOn = false;
            // In relative mode a peer without its application cannot be left to hold the pointer,
            // so it is brought home, except during a temporary hotkey switch.
            if (relativeMode() && switched_ && !m_tempHotkeySwitchOn) {
                plat::log("detecting app off line, call MouseBack()");
                SwitchFromRemote(switch_direction);
                MouseBack();
                m_bInRemoteControl = false;
            }
            break;
        case 22:
            plat::log("got NVX_THREEINONE_ON");
            m_bNVXThreeInOneOn = true;
            break;
        default:
            break;
    }
}

}  // namespace km
