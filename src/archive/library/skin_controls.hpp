#pragma once
// The skinned look of the progress dialog, painted from one skin bitmap ("cmdui.bmp"
// beside the host executable) into memory surfaces:
//   CSkinDialog        frame and caption, dragging by the caption and the top client rows
//   CSkinButton        owner-drawn push button with normal, hover, pressed, disabled faces
//   CSkinProgressCtrl  progress bar
//   CLinkStatic        static text drawn over the skinned background
// Without a usable skin the controls still lay out, hit-test and react; they draw nothing.
//
// Coordinates: a dialog's rect is in screen pixels and includes its frame; controls'
// rects are in the dialog's client coordinates. Mouse input to the dialog's drag handlers
// is in screen coordinates, to a button in its own client coordinates.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/w32/surface.hpp"
#include "platform/w32/window.hpp"

namespace plat::w32 {
class Registry;
}

namespace packvault {

using plat::w32::Rect;
using plat::w32::Surface;

inline constexpr int kSkinMinWidth = 251;
inline constexpr int kSkinMinHeight = 281;
inline constexpr const char* kSkinFileName = "cmdui.bmp";
inline constexpr const char* kCaptionColorKey = "Software\\Qor\\CtrlOEM";

// Hit-test answers.
inline constexpr int kHtClient = 1;
inline constexpr int kHtCaption = 2;
inline constexpr int kHtSysMenu = 3;
inline constexpr int kHtBorder = 18;
inline constexpr int kHtClose = 20;

// The folder of the running executable (with a trailing "/"), from /proc/self/exe.
std::string ModuleFolder();
// The skin from `folder` + "cmdui.bmp" (folder empty: ModuleFolder()); none when the file is
// missing, unreadable or smaller than the layout needs.
std::optional<Surface> LoadSkin(const std::string& folder = {});

class CSkinDialog : public plat::w32::Window {
public:
    CSkinDialog(std::optional<Surface> skin, const plat::w32::Registry* registry);

    bool HasSkin() const { return !framePiece_.empty(); }
    std::optional<uint32_t> CaptionColor() const { return captionColor_; }
    int CaptionFontHeight() const { return -12; }

    virtual int OnInitDialog() { return 1; }
    // Before the window is made: the base behaviour, the style as the template gives it.
    bool PreCreateWindow(uint32_t& createStyle) const {
        (void)createStyle;
        return true;
    }
    // Takes the system menu and the minimise and maximise boxes off the style.
    void PreSubclassWindow();
    // While another window is modal over this one: only the dialog itself is disabled and
    // enabled again, its controls keep their own state.
    void BeginModalState() { setEnabledFlag(false); }
    void EndModalState() { setEnabledFlag(true); }

    // Screen rectangle of the client area.
    Rect ClientScreenRect() const;
    void MoveTo(int x, int y);
    void SetSize(int width, int height);  // WM_SIZE: rebuilds the frame bitmap
    const Surface& FrameBitmap() const { return frame_; }

    // WM_PAINT and the non-client paint: the frame bitmap onto a window-sized surface.
    void PaintFrame(Surface& window) const;

    int OnNcHitTest(int screenX, int screenY) const;
    void OnNcLButtonDown(int hit, int screenX, int screenY);
    void OnMouseMove(int screenX, int screenY);
    void OnLButtonUp(int screenX, int screenY);
    bool Dragging() const { return dragging_; }

    plat::w32::UiThreadState& Ui() { return uiState_; }

protected:
    void BuildFrame();

    Surface skin_;
    Surface framePiece_;  // 122 x 122
    Surface frame_;
    std::optional<uint32_t> captionColor_;
    bool dragging_ = false;
    int dragStartX_ = 0, dragStartY_ = 0;
    Rect dragStartRect_;
    plat::w32::UiThreadState uiState_;
};

class CSkinButton : public plat::w32::Window {
public:
    explicit CSkinButton(const std::optional<Surface>& skin);

    int State() const { return state_; }
    void PreSubclassWindow() { style |= plat::w32::kBsOwnerDraw; }

    // Client coordinates. A button-up inside the button after a press clicks it.
    void OnMouseMove(int x, int y);
    void OnLButtonDown(int x, int y);
    void OnLButtonUp(int x, int y);
    void OnMouseLeave() { tracking_ = false; }
    void OnEnable(bool enable);
    std::function<void(int id)> onClick;

    // Paints at (x, y) of `target`, which already shows the parent's background there.
    void DrawItem(Surface& target, int x, int y, int fontHeight = -12);
    // The face or the mask of a state, client-sized (state 4: the mask).
    Surface BuildFace(int state) const;

private:
    Surface piece_;  // 194 x 41
    int state_ = 0;
    bool tracking_ = false;
    bool pressed_ = false;
};

class CSkinProgressCtrl : public plat::w32::Window {
public:
    explicit CSkinProgressCtrl(const std::optional<Surface>& skin);

    void SetRange(int low, int high) {
        low_ = low;
        high_ = high;
    }
    void SetStep(int step) { step_ = step; }
    int GetPos() const { return pos_; }
    void SetPos(int pos) { pos_ = pos; }
    int Low() const { return low_; }
    int High() const { return high_; }

    // x where the bar ends, relative to the control; 10 (no bar) when the range is empty.
    int BarEnd() const;
    // WM_PAINT. A control that is not 21 pixels high is resized and paints nothing.
    void Paint(Surface& target, int x, int y);

private:
    Surface piece_;  // 55 x 21
    int low_ = 0, high_ = 100, pos_ = 0, step_ = 10;
};

class CLinkStatic : public plat::w32::Window {
public:
    static constexpr uint32_t kNormalColor = 0;
    static constexpr uint32_t kDisabledColor = plat::w32::rgb(128, 128, 128);

    void PreSubclassWindow() { style |= plat::w32::kSsNotify; }
    // WM_SETTEXT and WM_ENABLE: the parent is repainted under the control.
    void SetWindowText(std::string value);
    void OnEnable(bool enable);
    void Paint(Surface& target, int x, int y, int fontHeight = -12) const;
};

}  // namespace packvault
