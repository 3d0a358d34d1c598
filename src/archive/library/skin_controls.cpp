/*
 * Paints a dialog's frame, buttons, progress bar and static text into memory surfaces from pieces
 * of one skin bitmap, and turns mouse input into drags and clicks. Each skinned constructor crops
 * its own piece; with no skin the piece stays empty and the frame, buttons and bar paint nothing,
 * while static text is still drawn. The frame is composed ahead of time by SetSize, and PaintFrame
 * copies it, so the controls have to be painted after it.
 */
#include "archive/library/skin_controls.hpp"

#include <algorithm>
#include <cstdlib>
#include <unistd.h>

#include "platform/w32/registry.hpp"

namespace packvault {

using plat::w32::Rop;

std::string ModuleFolder() {
    char buf[4096];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string{} : path.substr(0, slash + 1);
}

std::optional<Surface> LoadSkin(const std::string& folder) {
    std::string dir = folder.empty() ? ModuleFolder() : folder;
    // If the module folder could not be read, dir stays empty and gets no slash, which would point
    // at the root; the file is then looked for in the current directory.
    if (!dir.empty() && dir.back() != '/') dir.push_back('/');
    auto bmp = plat::w32::loadBmp(dir + kSkinFileName);
    // The limits are the far edges of the pieces cut below: 196 + 55 = 251 columns for the bar,
    // 159 + 122 = 281 rows for the frame.
    if (!bmp || bmp->width() < kSkinMinWidth || bmp->height() < kSkinMinHeight) return std::nullopt;
    return std::move(*bmp);
}

// ---------------------------------------------------------------- CSkinDialog

CSkinDialog::CSkinDialog(std::optional<Surface> skin, const plat::w32::Registry* registry) {
    style = plat::w32::kWsCaption | plat::w32::kWsSysMenu | plat::w32::kWsVisible;
    ui = &uiState_;
    if (skin) {
        skin_ = std::move(*skin);
        framePiece_ = skin_.crop(0, 159, 122, 122);
    }
    if (registry) {
        // Reads one colour part and keeps its low byte, so "300" gives 44. A missing or empty
        // value gives none, and unless all three are there the caption is drawn in colour 0.
        auto part = [&](const char* name) -> std::optional<int> {
            auto text = registry->readText(kCaptionColorKey, name);
            if (!text || text->empty()) return std::nullopt;
            return std::atoi(text->c_str()) & 0xFF;
        };
        const auto r = part("TitleColor_R"), g = part("TitleColor_G"), b = part("TitleColor_B");
        if (r && g && b)
            captionColor_ = plat::w32::rgb(static_cast<uint8_t>(*r), static_cast<uint8_t>(*g), static_cast<uint8_t>(*b));
    }
}

void CSkinDialog::PreSubclassWindow() {
    style &= ~(plat::w32::kWsSysMenu | plat::w32::kWsMinimizeBox | plat::w32::kWsMaximizeBox);
}

Rect CSkinDialog::ClientScreenRect() const {
    if (!(style & plat::w32::kWsCaption)) return rect;
    using plat::w32::kBorderWidth;
    return Rect{rect.left + kBorderWidth, rect.top + plat::w32::kCaptionHeight, rect.right - kBorderWidth,
                rect.bottom - kBorderWidth};
}

void CSkinDialog::MoveTo(int x, int y) {
    const int w = rect.width(), h = rect.height();
    rect = Rect{x, y, x + w, y + h};
}

void CSkinDialog::SetSize(int width, int height) {
    rect.right = rect.left + width;
    rect.bottom = rect.top + height;
    BuildFrame();
}

void CSkinDialog::BuildFrame() {
    const int w = rect.width(), h = rect.height();
    if (!HasSkin()) {
        frame_ = Surface();  // nothing to draw from: nothing drawn
        return;
    }
    frame_ = Surface(w, h);
    const Surface& p = framePiece_;
    // The piece is a 3 by 3 grid of 40-pixel tiles at offsets 0, 41 and 82. Middle tiles may run
    // past their area, so the edges follow and the corners come last: at width 300 the last middle
    // column covers 240 to 279, and the right edge, drawn at 260, overwrites the excess.
    if (style & plat::w32::kWsCaption) {
        for (int y = 40; y < h - 40; y += 40)
            for (int x = 40; x < w - 40; x += 40) frame_.blit(x, y, 40, 40, p, 41, 41);
        for (int x = 40; x < w - 40; x += 40) {
            frame_.blit(x, 0, 40, 40, p, 41, 0);
            frame_.blit(x, h - 40, 40, 40, p, 41, 82);
        }
        for (int y = 40; y < h - 40; y += 40) {
            frame_.blit(0, y, 40, 40, p, 0, 41);
            frame_.blit(w - 40, y, 40, 40, p, 82, 41);
        }
        frame_.blit(0, 0, 40, 40, p, 0, 0);
        frame_.blit(w - 40, 0, 40, 40, p, 82, 0);
        frame_.blit(0, h - 40, 40, 40, p, 0, 82);
        frame_.blit(w - 40, h - 40, 40, 40, p, 82, 82);
    } else {
        for (int y = 0; y < h; y += 40)
            for (int x = 0; x < w; x += 40) frame_.blit(x, y, 40, 40, p, 41, 41);
    }
    // The caption becomes part of the frame bitmap, so a new text or colour needs another SetSize
    // to show.
    frame_.drawText(text, Rect{10, 0, w, 30}, captionColor_.value_or(0),
                    plat::w32::kDtVCenter | plat::w32::kDtSingleLine, CaptionFontHeight());
}

void CSkinDialog::PaintFrame(Surface& window) const {
    if (!HasSkin()) return;
    window.blit(0, 0, frame_.width(), frame_.height(), frame_, 0, 0);
    for (const auto& call : frame_.textCalls()) window.drawText(call.text, call.rect, call.color, call.flags, call.fontHeight);
}

int CSkinDialog::OnNcHitTest(int screenX, int screenY) const {
    if (!rect.contains(screenX, screenY)) return 0;
    const Rect client = ClientScreenRect();
    int hit = kHtBorder;
    if (client.contains(screenX, screenY)) hit = kHtClient;
    else if ((style & plat::w32::kWsCaption) && screenY < client.top) hit = kHtCaption;
    if (hit == kHtSysMenu || hit == kHtClose) hit = kHtCaption;
    // The first seven client rows, 0 to 6, also count as caption, so the dialog can be dragged by
    // them even without a caption style.
    if (screenY - client.top <= 6) hit = kHtCaption;
    return hit;
}

void CSkinDialog::OnNcLButtonDown(int hit, int screenX, int screenY) {
    if (hit != kHtCaption) return;
    setCapture();
    dragging_ = true;
    dragStartX_ = screenX;
    dragStartY_ = screenY;
    dragStartRect_ = rect;
}

void CSkinDialog::OnMouseMove(int screenX, int screenY) {
    if (!dragging_) return;
    // Measured from where the drag began, not from the last move, so errors do not add up: a
    // window at 100 grabbed at 150 stands at 120 when the pointer reaches 170.
    MoveTo(dragStartRect_.left + screenX - dragStartX_, dragStartRect_.top + screenY - dragStartY_);
}

void CSkinDialog::OnLButtonUp(int screenX, int screenY) {
    if (!dragging_) return;
    releaseCapture();
    OnMouseMove(screenX, screenY);
    dragging_ = false;
}

// ---------------------------------------------------------------- CSkinButton

namespace {
struct FaceColumns {
    int left0, left1, stretch, right0, right1;
};
// One row per face, indexed by state, the mask last. Both ends of a range are included, so 0 to 13
// is 14 columns.
constexpr FaceColumns kFaces[5] = {
    {0, 13, 16, 18, 32}, {35, 49, 51, 53, 67}, {70, 84, 86, 88, 102}, {105, 119, 121, 123, 137}, {140, 154, 156, 158, 172},
};
}  // namespace

CSkinButton::CSkinButton(const std::optional<Surface>& skin) {
    if (skin) piece_ = skin->crop(0, 0, 194, 41);
}

Surface CSkinButton::BuildFace(int state) const {
    const int w = rect.width(), h = rect.height();
    Surface face(w, h);
    if (piece_.empty() || state < 0 || state > 4) return face;
    const FaceColumns& c = kFaces[state];
    const int leftW = c.left1 - c.left0 + 1, rightW = c.right1 - c.right0 + 1;
    // The corners keep their size and the middle stretches. State 0 at 100 by 24 has 14 columns on
    // the left, 71 in the middle and 15 from x = 85; the rows split into 11, 4 and 9. At 20 rows
    // or fewer the stretch band is skipped.
    const int midW = w - leftW - rightW, midH = h - 20;
    const int rightX = leftW + std::max(0, midW);
    // Top band (rows 0-10), stretch row 11, bottom band (rows 12-20) drawn 9 pixels above the bottom.
    const struct {
        int srcY, srcH, dstY, dstH;
    } bands[] = {{0, 11, 0, 11}, {11, 1, 11, midH}, {12, 9, h - 9, 9}};
    for (const auto& b : bands) {
        if (b.dstH <= 0) continue;
        face.stretch(0, b.dstY, leftW, b.dstH, piece_, c.left0, b.srcY, leftW, b.srcH);
        face.stretch(leftW, b.dstY, midW, b.dstH, piece_, c.stretch, b.srcY, 1, b.srcH);
        face.stretch(rightX, b.dstY, rightW, b.dstH, piece_, c.right0, b.srcY, rightW, b.srcH);
    }
    return face;
}

void CSkinButton::OnMouseMove(int x, int y) {
    if (!enabled()) return;
    if (!tracking_ && !getCapture()) tracking_ = true;
    const bool inside = clientRect().contains(x, y);
    // Hover takes the capture so that the button also gets the move that leaves it and can drop
    // the highlight. With the capture held, moves inside change nothing, which keeps a pressed
    // face pressed.
    if (inside && !getCapture()) {
        state_ = 1;
        setCapture();
        invalidate();
    } else if (getCapture() == this && !inside) {
        state_ = 0;
        releaseCapture();
        invalidate();
    }
}

void CSkinButton::OnLButtonDown(int x, int y) {
    if (!enabled()) return;
    tracking_ = false;
    if (clientRect().contains(x, y)) {
        state_ = 2;
        pressed_ = true;
        setCapture();
        invalidate();
    }
}

void CSkinButton::OnLButtonUp(int x, int y) {
    if (!enabled()) return;
    const bool click = pressed_ && clientRect().contains(x, y);
    pressed_ = false;
    state_ = 0;
    releaseCapture();
    invalidate();
    // The handler runs last because it may disable the button, as CProgressDlg::OnCancel does;
    // resetting state_ afterwards would undo the disabled state 3.
    if (click && onClick) onClick(id);
}

void CSkinButton::OnEnable(bool enable) {
    setEnabledFlag(enable);
    state_ = enable ? 0 : 3;
    pressed_ = false;
    invalidate();
}

void CSkinButton::DrawItem(Surface& target, int x, int y, int fontHeight) {
    invalid = false;
    if (piece_.empty() || !visible()) return;
    const int w = rect.width(), h = rect.height();
    const int state = enabled() ? state_ : 3;
    // Masked drawing over the background already in target. For one channel, background 5A and
    // face 3C invert to 66; a mask of FF keeps 66 and the second inversion restores 5A, while a
    // mask of 00 clears it and leaves 3C, the face.
    Surface composed = target.crop(x, y, w, h);
    const Surface face = BuildFace(state);
    const Surface mask = BuildFace(4);
    composed.blit(0, 0, w, h, face, 0, 0, Rop::SrcInvert);
    composed.blit(0, 0, w, h, mask, 0, 0, Rop::SrcAnd);
    composed.blit(0, 0, w, h, face, 0, 0, Rop::SrcInvert);
    target.blit(x, y, w, h, composed, 0, 0);

    using namespace plat::w32;
    Rect box{x, y, x + w, y + h};
    if (state == 2) box = Rect{box.left + 1, box.top + 1, box.right + 1, box.bottom + 1};
    if (style & kBsMultiline) {
        // DrawText centres vertically for a single line only, so wrapped text is measured first
        // and the top lowered by half the spare height: 24 rows of text in 40 move it by 8.
        const Rect need = target.drawText(text, box, 0, kDtCalcRect | kDtWordBreak | kDtCenter, fontHeight);
        const int free = box.height() - need.height();
        if (free > 0) box.top += free / 2;
        target.drawText(text, box, 0, kDtCenter | kDtVCenter | kDtWordBreak, fontHeight);
    } else {
        target.drawText(text, box, 0, kDtCenter | kDtVCenter | kDtSingleLine, fontHeight);
    }
}

// ---------------------------------------------------------------- CSkinProgressCtrl

CSkinProgressCtrl::CSkinProgressCtrl(const std::optional<Surface>& skin) {
    if (skin) piece_ = skin->crop(196, 0, 55, 21);
}

int CSkinProgressCtrl::BarEnd() const {
    if (high_ <= low_) return 10;
    const long long span = static_cast<long long>(high_) - low_;
    // SetPos stores a value unchecked, so it is limited to the range here. At width 220, range 0
    // to 10 and position 5, the bar ends at 10 + 200 * 5 / 10 = 110.
    const long long p = std::clamp<long long>(pos_, low_, high_) - low_;
    return 10 + static_cast<int>((rect.width() - 20) * p / span);
}

void CSkinProgressCtrl::Paint(Surface& target, int x, int y) {
    invalid = false;
    if (rect.height() != 21) {
        rect.bottom = rect.top + 21;
        invalidate();
        return;
    }
    if (piece_.empty() || !visible()) return;
    const int w = rect.width();
    Surface mem(w, 21, plat::w32::rgb(255, 255, 255));
    for (int tx = 10; tx < w - 10; tx += 20) mem.blit(tx, 0, 20, 21, piece_, 11, 0);
    mem.blit(0, 0, 10, 21, piece_, 0, 0);
    mem.blit(w - 10, 0, 10, 21, piece_, 32, 0);
    const int end = BarEnd();
    int bx = 10;
    // Blocks of 12 pixels, then a cut one for the rest: for an end of 110, eight blocks reach 106
    // and the last is 4 wide. An end of 10 draws nothing.
    for (; end - bx > 12; bx += 12) mem.blit(bx, 5, 12, 11, piece_, 43, 0);
    if (end > bx) mem.blit(bx, 5, end - bx, 11, piece_, 43, 0);
    target.blit(x, y, w, 21, mem, 0, 0);
}

// ---------------------------------------------------------------- CLinkStatic

void CLinkStatic::SetWindowText(std::string value) {
    text = std::move(value);
    invalidate();
    // Paint draws the letters without clearing what is under them, so the old text would show
    // through if the parent were not repainted.
    if (parent) parent->invalidate();
}

void CLinkStatic::OnEnable(bool enable) {
    setEnabledFlag(enable);
    invalidate();
    if (parent) parent->invalidate();
}

void CLinkStatic::Paint(Surface& target, int x, int y, int fontHeight) const {
    if (!visible()) return;
    using namespace plat::w32;
    unsigned flags = kDtWordBreak;
    if ((style & 3) == kSsCenter) flags = kDtCenter | kDtVCenter | kDtWordBreak;
    else if ((style & 3) == kSsRight) flags = kDtRight | kDtWordBreak;
    target.drawText(text, Rect{x, y, x + rect.width(), y + rect.height()}, enabled() ? kNormalColor : kDisabledColor,
                    flags, fontHeight);
}

}  // namespace packvault
