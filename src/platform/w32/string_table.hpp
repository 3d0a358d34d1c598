#pragma once
// LoadString without resources: string tables keyed by language (Windows LANGIDs), the
// user's language taken from the locale environment, English as the fallback.

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace plat::w32 {

inline constexpr int kLangEnglish = 1033;

// The LANGID of LC_ALL, LC_MESSAGES or LANG ("de_DE.UTF-8" -> 1031); English when unknown.
int userLangId();
int langIdFromLocale(const std::string& locale);

class StringTable {
public:
    void add(int langId, int id, std::string text) { texts_[{langId, id}] = std::move(text); }
    // The text in `langId`, else in English, else empty.
    std::string load(int id, int langId) const;

private:
    std::map<std::pair<int, int>, std::string> texts_;
};

}  // namespace plat::w32
