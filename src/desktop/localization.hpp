#pragma once
// Translated texts: the English text is the key; a strings table chosen from the locale
// gives its translation. Texts that take arguments go through one typed formatter, never
// through printf, so a stray "%" in a translation or a title cannot read arguments that
// are not there.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace macsorvel {

using FormatArg = std::variant<std::string, int64_t, double>;

// Placeholders: "%@" (next argument as text), "%n$@" (argument n, from 1), "%d" (next as an
// integer), "%.*f" (next as the precision, then the next as a real), "%%" ("%"). Anything
// else after "%" stays as it is; a placeholder without its argument stays literal too.
std::string formatText(std::string_view format, const std::vector<FormatArg>& args);

// The placeholders of a format, in order ("@", "1$@", "d", ".*f"); "%%" is not one.
std::vector<std::string> placeholdersOf(std::string_view format);

// A strings table: "key" = "value"; lines, with C-style escapes and comments.
class StringsTable {
public:
    StringsTable() = default;
    explicit StringsTable(std::map<std::string, std::string> entries) : entries_(std::move(entries)) {}

    // Parses the text form; malformed entries end the parse (what came before stays).
    static StringsTable parse(std::string_view text);
    // "<resources>/<language>.lproj/Localizable.strings" for the first language of the
    // locale that has one (LC_ALL, LC_MESSAGES, LANG: "de_DE.UTF-8" tries "de_DE", then "de"),
    // else the default language's table.
    static constexpr const char* kDefaultLanguage = "en";
    static StringsTable forLocale(const std::filesystem::path& resources);
    static std::vector<std::string> localeCandidates(const char* lcAll, const char* lcMessages, const char* lang);

    // The translation, or the key itself.
    std::string lookup(const std::string& key) const;

    // The translation used as a format. When the key has placeholders and the translation's
    // differ from them, or the key has none and the translation asks for more arguments than
    // are given, the key is the format.
    std::string format(const std::string& key, const std::vector<FormatArg>& args) const;

    size_t size() const { return entries_.size(); }
    const std::map<std::string, std::string>& entries() const { return entries_; }

private:
    std::map<std::string, std::string> entries_;
};

}  // namespace macsorvel
