/*
 * Draws into an in-memory picture and moves pictures to and from image files. Pixels lie row by
 * row in px_, and the drawing methods clip to it, so callers may pass coordinates outside the
 * picture. Text is not turned into pixels: drawText() records each request in texts_, and the
 * saved files are made from the pixels alone. loadBmp() checks sizes and header fields before it
 * decodes a pixel.
 */
#include "platform/w32/surface.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <png.h>

namespace plat::w32 {

// Negative sides become 0, which gives an empty picture instead of a huge allocation.
Surface::Surface(int width, int height, uint32_t fill)
    : width_(std::max(0, width)), height_(std::max(0, height)),
      px_(static_cast<size_t>(width_) * static_cast<size_t>(height_), fill) {}

uint32_t Surface::pixel(int x, int y) const {
    // Outside the picture the answer is 0, which a caller cannot tell from a black pixel.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
    return px_[static_cast<size_t>(y) * width_ + x];
}

void Surface::setPixel(int x, int y, uint32_t color) {
    if (x < 0 || y < 0 || x >= width_ || y >= height_) return;
    // Only the low 24 bits are stored: red in bits 16 to 23, then green, then blue.
    px_[static_cast<size_t>(y) * width_ + x] = color & 0xFFFFFF;
}

void Surface::fill(const Rect& r, uint32_t color) {
    // The right and bottom edges are exclusive, so a rectangle from 2 to 5 covers columns 2, 3 and
    // 4.
    for (int y = std::max(0, r.top); y < std::min(height_, r.bottom); ++y)
        for (int x = std::max(0, r.left); x < std::min(width_, r.right); ++x) setPixel(x, y, color);
}

void Surface::blit(int dx, int dy, int w, int h, const Surface& src, int sx, int sy, Rop rop) {
    for (int y = 0; y < h; ++y) {
        const int ty = dy + y, fy = sy + y;
        // Source and target are clipped separately; a point that misses either one leaves the
        // target pixel as it was.
        if (ty < 0 || ty >= height_ || fy < 0 || fy >= src.height_) continue;
        for (int x = 0; x < w; ++x) {
            const int tx = dx + x, fx = sx + x;
            if (tx < 0 || tx >= width_ || fx < 0 || fx >= src.width_) continue;
            uint32_t& d = px_[static_cast<size_t>(ty) * width_ + tx];
            const uint32_t s = src.px_[static_cast<size_t>(fy) * src.width_ + fx];
            switch (rop) {
            case Rop::SrcCopy: d = s; break;
            // Inverting twice with the same source restores the target, since d ^ s ^ s is d.
            case Rop::SrcInvert: d ^= s; break;
            case Rop::SrcAnd: d &= s; break;
            }
        }
    }
}

void Surface::stretch(int dx, int dy, int dw, int dh, const Surface& src, int sx, int sy, int sw, int sh) {
    if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0) return;
    for (int y = 0; y < dh; ++y)
        for (int x = 0; x < dw; ++x) {
            // Takes the nearest source pixel by rounding down: stretching 2 columns to 4 reads
            // columns 0, 0, 1, 1. The product is formed in long long so that it cannot overflow
            // int.
            const int fx = sx + static_cast<int>(static_cast<long long>(x) * sw / dw);
            const int fy = sy + static_cast<int>(static_cast<long long>(y) * sh / dh);
            // Skipped here because pixel() would return 0 and paint black over the target.
            if (fx < 0 || fy < 0 || fx >= src.width_ || fy >= src.height_) continue;
            setPixel(dx + x, dy + y, src.pixel(fx, fy));
        }
}

Surface Surface::crop(int x, int y, int w, int h) const {
    // Parts of the requested area that lie outside this picture keep the new surface's initial
    // colour.
    Surface out(w, h);
    out.blit(0, 0, w, h, *this, x, y);
    return out;
}

Rect Surface::drawText(const std::string& text, Rect rect, uint32_t color, unsigned flags, int fontHeight) {
    if (flags & kDtCalcRect) {
        // Measuring estimates each byte as half the font height wide and records nothing. With 10
        // bytes, height 16, a rectangle 50 wide and word break, the text is 80 wide, needs (80 +
        // 49) / 50 = 2 lines, and the result is 50 by 32. Without word break it is 80 by 16.
        const int cell = std::max(1, std::abs(fontHeight) / 2);
        const int lineWidth = std::max(1, rect.width());
        const int textWidth = static_cast<int>(text.size()) * cell;
        const int lines = (flags & kDtWordBreak) ? std::max(1, (textWidth + lineWidth - 1) / lineWidth) : 1;
        return Rect{rect.left, rect.top, rect.left + std::min(textWidth, (flags & kDtWordBreak) ? lineWidth : textWidth),
                    rect.top + lines * std::abs(fontHeight)};
    }
    texts_.push_back({text, rect, color, flags, fontHeight});
    return rect;
}

Result<void> Surface::savePng(const std::filesystem::path& path) const {
    FILE* fp = std::fopen(path.c_str(), "wb");
    if (!fp) return Error{errno, "cannot create " + path.string()};
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        std::fclose(fp);
        return Error{EIO, "cannot write " + path.string()};
    }
    png_init_io(png, fp);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width_), static_cast<png_uint_32>(height_), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    std::vector<png_byte> row(static_cast<size_t>(width_) * 3);
    for (int y = 0; y < height_; ++y) {
        for (int x = 0; x < width_; ++x) {
            const uint32_t p = pixel(x, y);
            row[3 * x] = static_cast<png_byte>(p >> 16);
            row[3 * x + 1] = static_cast<png_byte>(p >> 8);
            row[3 * x + 2] = static_cast<png_byte>(p);
        }
        png_write_row(png, row.data());
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Buffered data may reach the disk only now, so a full disk can first show up here.
    if (std::fclose(fp) != 0) return Error{errno, "cannot close " + path.string()};
    return {};
}

namespace {
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    // The top byte is widened first, because shifting it by 24 as an int could run into the sign
    // bit. Callers must make sure that four bytes exist at `at`.
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}
uint16_t le16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }
}  // namespace

Result<Surface> loadBmp(const std::filesystem::path& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    if (ec) return Error{ec.value(), "cannot read " + path.string()};
    // The largest file accepted has 54 header bytes and four bytes for each pixel of the largest
    // picture; checking this first bounds the memory read below.
    constexpr uint64_t kMaxFile = 54 + 4ull * kMaxBitmapSide * kMaxBitmapSide;
    if (size < 54 || size > kMaxFile) return Error{EINVAL, "not a usable bitmap"};
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The size comparison comes first, so the two letters are read only from a complete buffer,
    // and a file that changed or failed while being read is refused.
    if (b.size() != size || b[0] != 'B' || b[1] != 'M') return Error{EINVAL, "not a bitmap"};
    const uint32_t offset = le32(b, 10);
    const uint32_t headerSize = le32(b, 14);
    if (headerSize < 40 || 14ull + headerSize > b.size()) return Error{EINVAL, "bad bitmap header"};
    const int32_t width = static_cast<int32_t>(le32(b, 18));
    const int32_t rawHeight = static_cast<int32_t>(le32(b, 22));
    const uint16_t bpp = le16(b, 28);
    const uint32_t compression = le32(b, 30);
    if (width <= 0 || width > kMaxBitmapSide || rawHeight == 0 || rawHeight < -kMaxBitmapSide ||
        rawHeight > kMaxBitmapSide)
        return Error{EINVAL, "bitmap size out of range"};
    if ((bpp != 24 && bpp != 32) || (compression != 0 && !(compression == 3 && bpp == 32)))
        return Error{EINVAL, "unsupported bitmap format"};
    // A negative height marks rows stored from the top down. The range check above has already
    // ruled out a value that could not be negated.
    const bool topDown = rawHeight < 0;
    const int height = topDown ? -rawHeight : rawHeight;
    const size_t bytesPerPixel = bpp / 8;
    // Rows are padded to a multiple of four bytes: 3 pixels of 24 bits take 9 bytes and are stored
    // in 12.
    const size_t stride = (static_cast<size_t>(width) * bytesPerPixel + 3) & ~size_t{3};
    // The offset is compared with the size before the subtraction, which would otherwise wrap
    // around.
    if (offset < 14 + headerSize || offset > b.size() || stride * static_cast<size_t>(height) > b.size() - offset)
        return Error{EINVAL, "bitmap data cut short"};
    Surface s(width, height);
    for (int y = 0; y < height; ++y) {
        const size_t row = offset + stride * static_cast<size_t>(topDown ? y : height - 1 - y);
        for (int x = 0; x < width; ++x) {
            const size_t p = row + static_cast<size_t>(x) * bytesPerPixel;
            // Bytes are stored blue, green, red; the fourth byte of a 32-bit pixel is ignored.
            s.setPixel(x, y, rgb(b[p + 2], b[p + 1], b[p]));
        }
    }
    return s;
}

Result<void> saveBmp(const Surface& surface, const std::filesystem::path& path) {
    const int w = surface.width(), h = surface.height();
    const size_t stride = (static_cast<size_t>(w) * 3 + 3) & ~size_t{3};
    // Zero filling covers the row padding and the header fields not set below, among them the
    // compression field, where 0 means uncompressed.
    std::vector<uint8_t> b(54 + stride * h, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, static_cast<uint32_t>(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, static_cast<uint32_t>(w));
    // A positive height declares rows stored from the bottom up, which the pixel loop follows. An
    // empty picture gets a side of 0 here, and loadBmp() refuses such a file.
    put32(22, static_cast<uint32_t>(h));
    b[26] = 1;
    b[28] = 24;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint32_t p = surface.pixel(x, y);
            // The top row goes last: with h = 2, row 0 starts at 54 + stride and row 1 at 54.
            const size_t at = 54 + stride * static_cast<size_t>(h - 1 - y) + static_cast<size_t>(x) * 3;
            // Lowest byte first, so the colour 0x112233 is written as 33 22 11.
            b[at] = static_cast<uint8_t>(p);
            b[at + 1] = static_cast<uint8_t>(p >> 8);
            b[at + 2] = static_cast<uint8_t>(p >> 16);
        }
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    if (!out) return Error{EIO, "cannot write " + path.string()};
    return {};
}

}  // namespace plat::w32
