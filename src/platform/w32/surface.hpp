#pragma once
// The GDI the skinned controls use, painted into memory: a 32-bit surface (0x00RRGGBB per
// pixel, rows top to bottom), the three raster operations of their blits, stretching, a
// bounded BMP loader for the skin file, recorded text calls and PNG output for tests.
// Nothing reaches a screen.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/result.hpp"

namespace plat::w32 {

enum class Rop { SrcCopy, SrcInvert, SrcAnd };

inline constexpr uint32_t rgb(uint8_t r, uint8_t g, uint8_t b) {
    return (static_cast<uint32_t>(r) << 16) | (static_cast<uint32_t>(g) << 8) | b;
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
    int width() const { return right - left; }
    int height() const { return bottom - top; }
    bool contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

// DrawText flags the controls pass.
inline constexpr unsigned kDtCenter = 0x1, kDtRight = 0x2, kDtVCenter = 0x4, kDtWordBreak = 0x10,
                          kDtSingleLine = 0x20, kDtCalcRect = 0x400;

struct TextCall {
    std::string text;
    Rect rect;
    uint32_t color = 0;
    unsigned flags = 0;
    int fontHeight = 0;
};

class Surface {
public:
    Surface() = default;
    Surface(int width, int height, uint32_t fill = 0);

    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return width_ <= 0 || height_ <= 0; }
    uint32_t pixel(int x, int y) const;  // 0 outside
    void setPixel(int x, int y, uint32_t color);
    void fill(const Rect& r, uint32_t color);

    // BitBlt: clipped to both surfaces.
    void blit(int dx, int dy, int w, int h, const Surface& src, int sx, int sy, Rop rop = Rop::SrcCopy);
    // StretchBlt (nearest neighbour), SRCCOPY.
    void stretch(int dx, int dy, int dw, int dh, const Surface& src, int sx, int sy, int sw, int sh);
    // A copy of a piece; parts outside this surface read as 0.
    Surface crop(int x, int y, int w, int h) const;

    // DrawText: recorded, not rasterised. With kDtCalcRect the rectangle a text would take
    // is returned (a fixed cell per character) and nothing is recorded.
    Rect drawText(const std::string& text, Rect rect, uint32_t color, unsigned flags, int fontHeight = 12);
    const std::vector<TextCall>& textCalls() const { return texts_; }
    void clearTextCalls() { texts_.clear(); }

    Result<void> savePng(const std::filesystem::path& path) const;

private:
    int width_ = 0, height_ = 0;
    std::vector<uint32_t> px_;
    std::vector<TextCall> texts_;
};

// Largest skin the loader accepts; anything bigger is refused, never allocated.
inline constexpr int kMaxBitmapSide = 4096;

// LoadImage(IMAGE_BITMAP, LR_LOADFROMFILE): uncompressed 24- or 32-bit BMP (bottom-up or
// top-down). Every size field is checked against the file before a pixel is read.
Result<Surface> loadBmp(const std::filesystem::path& path);
// The inverse, for tests that need a skin file.
Result<void> saveBmp(const Surface& surface, const std::filesystem::path& path);

}  // namespace plat::w32
