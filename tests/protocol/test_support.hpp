#pragma once
// Helpers shared by the protocol suites.

#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/log.hpp"

namespace zem::test {

// One OS byte of each peer family.
inline constexpr uint8_t kWindows = 0x05;
inline constexpr uint8_t kMac = 0x10;
inline constexpr uint8_t kLinux = 0x20;

// "01 10 00 00" and runs like "13x00" (thirteen zero bytes) into bytes.
inline std::vector<uint8_t> hex(std::string_view text) {
    std::vector<uint8_t> out;
    std::istringstream in{std::string(text)};
    std::string token;
    while (in >> token) {
        size_t repeat = 1;
        if (const auto x = token.find('x'); x != std::string::npos) {
            repeat = std::stoul(token.substr(0, x));
            token = token.substr(x + 1);
        }
        const auto byte = static_cast<uint8_t>(std::stoul(token, nullptr, 16));
        out.insert(out.end(), repeat, byte);
    }
    return out;
}

inline std::vector<uint8_t> operator+(std::vector<uint8_t> a, const std::vector<uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Captures plat::log lines for the lifetime of the object.
class LogCapture {
public:
    LogCapture() {
        previous_ = plat::setLogSink([this](std::string_view l) { lines.emplace_back(l); });
    }
    ~LogCapture() { plat::setLogSink(previous_); }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    size_t count(std::string_view line) const {
        size_t n = 0;
        for (const auto& l : lines) n += l == line ? 1 : 0;
        return n;
    }

    std::vector<std::string> lines;

private:
    plat::LogSink previous_;
};

}  // namespace zem::test
