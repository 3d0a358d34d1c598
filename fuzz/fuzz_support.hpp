#pragma once
// Shared by the fuzz targets: a check that stops the run with a message (libFuzzer and the
// replay program both report an abort as a failure), a quiet log, and small input helpers.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdlib.h>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "platform/core/log.hpp"

#define FUZZ_CHECK(cond)                                                                   \
    do {                                                                                   \
        if (!(cond)) {                                                                     \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                  \
        }                                                                                  \
    } while (0)

namespace fuzz {

// Decoders log every refusal; a fuzzer makes millions of them.
inline void silenceLog() {
    static const bool done = [] {
        plat::setLogSink([](std::string_view) {});
        return true;
    }();
    (void)done;
}

// Whether text is well-formed UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
inline bool isUtf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        if (i + n >= s.size()) return false;
        for (size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        if ((n == 1 && cp < 0x80) || (n == 2 && cp < 0x800) || (n == 3 && cp < 0x10000)) return false;
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

// A private folder for targets that need files (on /dev/shm when there is one), removed
// when the process exits.
inline const std::filesystem::path& scratchFolder() {
    static const std::filesystem::path dir = [] {
        const char* base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/linkdesk-fuzz-XXXXXX";
        const char* made = ::mkdtemp(pattern.data());
        if (!made) std::abort();
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(scratchFolder(), ec);
        });
        return std::filesystem::path(made);
    }();
    return dir;
}

// Takes bytes off the front of the input; past the end it gives zeros and empty spans.
class Input {
public:
    Input(const uint8_t* data, size_t size) : rest_(data, size) {}
    uint8_t u8() {
        if (rest_.empty()) return 0;
        const uint8_t v = rest_[0];
        rest_ = rest_.subspan(1);
        return v;
    }
    uint16_t u16() { return uint16_t(u8() | (u8() << 8)); }
    uint32_t u32() { return uint32_t(u16()) | (uint32_t(u16()) << 16); }
    std::span<const uint8_t> bytes(size_t n) {
        n = n < rest_.size() ? n : rest_.size();
        auto out = rest_.first(n);
        rest_ = rest_.subspan(n);
        return out;
    }
    std::span<const uint8_t> rest() const { return rest_; }
    bool empty() const { return rest_.empty(); }

private:
    std::span<const uint8_t> rest_;
};

inline std::string_view text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace fuzz
