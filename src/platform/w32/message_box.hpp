#pragma once
// MessageBoxA without a screen: every box is recorded (text, title, icon flags) and
// answered with IDOK, so the library runs silently and tests can read what it would have
// shown. The owning context keeps one log; it is safe to use from any thread.

#include <mutex>
#include <string>
#include <vector>

namespace plat::w32 {

inline constexpr unsigned kMbIconError = 0x10;
inline constexpr unsigned kMbIconWarning = 0x30;
inline constexpr int kIdOk = 1;

struct MessageBoxRecord {
    std::string text;
    std::string title;
    unsigned type = 0;
};

class MessageBoxLog {
public:
    int show(std::string text, std::string title, unsigned type);
    std::vector<MessageBoxRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<MessageBoxRecord> records_;
};

}  // namespace plat::w32
