/*
 * Picks a language number from the locale environment and looks up texts by language and id,
 * falling back to English at both steps.
 */
#include "platform/w32/string_table.hpp"

#include <cstdlib>

namespace plat::w32 {

int langIdFromLocale(const std::string& locale) {
    auto starts = [&](const char* prefix) { return locale.rfind(prefix, 0) == 0; };
    // These must come before the plain "zh" test, which would match them too.
    if (starts("zh_TW") || starts("zh_HK") || starts("zh_MO")) return 1028;
    if (starts("zh")) return 2052;
    if (starts("de")) return 1031;
    if (starts("fr")) return 1036;
    if (starts("it")) return 1040;
    if (starts("ja")) return 1041;
    if (starts("ko")) return 1042;
    if (starts("pt")) return 1046;
    if (starts("es")) return 3082;
    return kLangEnglish;
}

int userLangId() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        // The first variable that is not empty decides, even if its locale is unknown: LC_ALL=C
        // gives English although LANG names German.
        if (value && *value) return langIdFromLocale(value);
    }
    return kLangEnglish;
}

std::string StringTable::load(int id, int langId) const {
    if (auto it = texts_.find({langId, id}); it != texts_.end()) return it->second;
    if (auto it = texts_.find({kLangEnglish, id}); it != texts_.end()) return it->second;
    return {};
}

}  // namespace plat::w32
