#pragma once
// Headless windows for the archive library's dialogs: the state a Win32 window carries
// (control ID, text, style bits, place, visibility, enabled state, z-order flag) and the
// capture of one user-interface thread. Dialog templates are laid out in dialog units and
// converted with the base units of an 8-point sans-serif font. Nothing is shown on a
// screen; a dialog paints into a Surface when asked to.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/w32/surface.hpp"

namespace plat::w32 {

inline constexpr uint32_t kWsCaption = 0x00C00000;
inline constexpr uint32_t kWsSysMenu = 0x00080000;
inline constexpr uint32_t kWsMinimizeBox = 0x00020000;
inline constexpr uint32_t kWsMaximizeBox = 0x00010000;
inline constexpr uint32_t kWsDisabled = 0x08000000;
inline constexpr uint32_t kWsVisible = 0x10000000;
inline constexpr uint32_t kBsOwnerDraw = 0x0000000B;
inline constexpr uint32_t kBsMultiline = 0x00002000;
inline constexpr uint32_t kSsCenter = 0x1;
inline constexpr uint32_t kSsRight = 0x2;
inline constexpr uint32_t kSsNotify = 0x100;

// Dialog units to pixels (base units 6 x 13 of the dialogs' 8-point font).
inline constexpr int dluToPixelsX(int dlu) { return dlu * 6 / 4; }
inline constexpr int dluToPixelsY(int dlu) { return dlu * 13 / 8; }

// Non-client sizes of a captioned dialog frame.
inline constexpr int kCaptionHeight = 24;
inline constexpr int kBorderWidth = 3;

class Window;

// The mouse capture of one user-interface thread (SetCapture / GetCapture).
struct UiThreadState {
    Window* capture = nullptr;
    Window* active = nullptr;
};

class Window {
public:
    virtual ~Window() = default;

    int id = 0;
    std::string text;
    uint32_t style = kWsVisible;
    Rect rect;  // in the parent's client coordinates; top-level windows in screen coordinates
    bool topmost = false;
    Window* parent = nullptr;
    UiThreadState* ui = nullptr;
    bool invalid = true;  // needs a paint

    bool visible() const { return (style & kWsVisible) != 0; }
    bool enabled() const { return (style & kWsDisabled) == 0; }
    void setVisible(bool on) { style = on ? (style | kWsVisible) : (style & ~kWsVisible); }
    void setEnabledFlag(bool on) { style = on ? (style & ~kWsDisabled) : (style | kWsDisabled); }
    Rect clientRect() const { return Rect{0, 0, rect.width(), rect.height()}; }

    Window* getCapture() const { return ui ? ui->capture : nullptr; }
    void setCapture() {
        if (ui) ui->capture = this;
    }
    void releaseCapture() {
        if (ui && ui->capture == this) ui->capture = nullptr;
    }
    void invalidate() { invalid = true; }
};

}  // namespace plat::w32
