/*
 * Turns a key and typed arguments into display text in the user's language. A table is picked from
 * the locale and parsed into a map, and a lookup that finds nothing gives back the key. Before a
 * translation is used as a format, its placeholders are checked against the key's or against the
 * number of arguments, and the key takes its place if they do not fit. One placeholder reader
 * serves both that check and the formatter, so the two agree on what a placeholder is.
 */
#include "desktop/localization.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace macsorvel {

namespace {

// Largest strings file accepted, in bytes.
constexpr size_t kStringsCap = 1024 * 1024;

// Reals are written with six significant digits, so 1234567.0 becomes "1.23457e+06".
std::string argText(const FormatArg& arg) {
    if (auto s = std::get_if<std::string>(&arg)) return *s;
    if (auto i = std::get_if<int64_t>(&arg)) return std::to_string(*i);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%g", std::get<double>(arg));
    return buf;
}

// Reals lose their fraction, 2.9 giving 2; text, infinities and NaN give nothing, which leaves the
// placeholder literal.
std::optional<int64_t> argInt(const FormatArg& arg) {
    if (auto i = std::get_if<int64_t>(&arg)) return *i;
    if (auto d = std::get_if<double>(&arg)) return std::isfinite(*d) ? std::optional<int64_t>(static_cast<int64_t>(*d)) : std::nullopt;
    return std::nullopt;
}

std::optional<double> argReal(const FormatArg& arg) {
    if (auto d = std::get_if<double>(&arg)) return *d;
    if (auto i = std::get_if<int64_t>(&arg)) return static_cast<double>(*i);
    return std::nullopt;
}

// One placeholder starting at format[i] == '%': its kind and length, or 0 length.
struct Placeholder {
    size_t length = 0;
    std::string kind;   // "%", "@", "n$@", "d", ".*f"
    int position = 0;   // for n$@
};

// Length 0 means that the "%" starts nothing known. "%12$@" gives length 5 and position 12, while
// "%0$@" is not a placeholder because positions start at 1.
Placeholder readPlaceholder(std::string_view f, size_t i) {
    Placeholder s;
    if (i + 1 >= f.size()) return s;
    const char c = f[i + 1];
    if (c == '%') return {2, "%", 0};
    if (c == '@') return {2, "@", 0};
    if (c == 'd') return {2, "d", 0};
    if (f.substr(i + 1, 3) == ".*f") return {4, ".*f", 0};
    if (c >= '1' && c <= '9') {
        size_t j = i + 1;
        // Reading stops once the number reaches 1000, which keeps it from overflowing. In
        // "%10000$@" the fifth digit then stands where "$" is expected, so the text stays literal.
        int n = 0;
        while (j < f.size() && f[j] >= '0' && f[j] <= '9' && n < 1000) n = n * 10 + (f[j++] - '0');
        if (j + 1 < f.size() && f[j] == '$' && f[j + 1] == '@') return {j + 2 - i, "n$@", n};
    }
    return s;
}

}  // namespace

std::string formatText(std::string_view format, const std::vector<FormatArg>& args) {
    std::string out;
    // Index of the next sequential argument. Numbered placeholders neither use nor move it.
    size_t next = 0;
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out.push_back(format[i++]);
            continue;
        }
        const Placeholder s = readPlaceholder(format, i);
        // For an unknown placeholder only the "%" is taken; the characters after it are then
        // copied as ordinary text.
        const std::string_view literal = format.substr(i, s.length ? s.length : 1);
        if (s.kind == "%") {
            out.push_back('%');
        } else if (s.kind == "@" && next < args.size()) {
            out += argText(args[next++]);
        } else if (s.kind == "n$@" && s.position >= 1 && static_cast<size_t>(s.position) <= args.size()) {
            out += argText(args[s.position - 1]);
        } else if (s.kind == "d" && next < args.size() && argInt(args[next])) {
            out += std::to_string(*argInt(args[next++]));
        } else if (s.kind == ".*f" && next + 1 < args.size() && argInt(args[next]) && argReal(args[next + 1])) {
            // The limit also keeps the result inside the buffer: the largest double has 309 digits
            // before the point, and sign, point and 20 decimals bring it to 331 characters.
            const int precision = static_cast<int>(std::clamp<int64_t>(*argInt(args[next]), 0, 20));
            char buf[512];
            std::snprintf(buf, sizeof buf, "%.*f", precision, *argReal(args[next + 1]));
            out += buf;
            next += 2;
        } else {
            out += literal;
        }
        i += literal.size();
    }
    return out;
}

std::vector<std::string> placeholdersOf(std::string_view format) {
    std::vector<std::string> out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        const Placeholder s = readPlaceholder(format, i);
        if (!s.length) continue;
        if (s.kind != "%") out.push_back(s.kind == "n$@" ? std::to_string(s.position) + "$@" : s.kind);
        // Steps over the whole placeholder, less the one the loop adds, so the "d" in "%%d" is not
        // taken for part of another.
        i += s.length - 1;
    }
    return out;
}

StringsTable StringsTable::parse(std::string_view text) {
    std::map<std::string, std::string> entries;
    // One read position shared by the two helpers below; each leaves it just after what it
    // consumed.
    size_t i = 0;
    // Loops because blanks and comments may alternate. A block comment that is never closed
    // swallows the rest of the text.
    auto skipBlank = [&] {
        for (;;) {
            while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
            if (text.substr(i, 2) == "//") {
                while (i < text.size() && text[i] != '\n') ++i;
            } else if (text.substr(i, 2) == "/*") {
                const size_t end = text.find("*/", i + 2);
                i = end == std::string_view::npos ? text.size() : end + 2;
            } else {
                return;
            }
        }
    };
    // Returns false without an opening or a closing quote; the caller then stops, so a half-read
    // string is never stored.
    auto readQuoted = [&](std::string& out) {
        if (i >= text.size() || text[i] != '"') return false;
        ++i;
        while (i < text.size() && text[i] != '"') {
            char c = text[i++];
            if (c == '\\' && i < text.size()) {
                const char e = text[i++];
                // Any other escaped character stands for itself, which covers the quote and the
                // backslash.
                c = e == 'n' ? '\n' : e == 'r' ? '\r' : e == 't' ? '\t' : e;
            }
            out.push_back(c);
        }
        if (i >= text.size()) return false;
        ++i;
        return true;
    };
    for (;;) {
        skipBlank();
        if (i >= text.size()) break;
        std::string key, value;
        if (!readQuoted(key)) break;
        skipBlank();
        if (i >= text.size() || text[i] != '=') break;
        ++i;
        skipBlank();
        if (!readQuoted(value)) break;
        skipBlank();
        if (i >= text.size() || text[i] != ';') break;
        ++i;
        // Reached only after the closing semicolon, so an incomplete entry leaves nothing behind.
        // A repeated key takes its last value.
        entries[std::move(key)] = std::move(value);
    }
    return StringsTable(std::move(entries));
}

std::vector<std::string> StringsTable::localeCandidates(const char* lcAll, const char* lcMessages, const char* lang) {
    const char* chosen = nullptr;
    // The first variable that is set and not empty decides alone, even if its value yields no
    // candidates.
    for (const char* v : {lcAll, lcMessages, lang})
        if (v && *v) {
            chosen = v;
            break;
        }
    std::vector<std::string> out;
    if (!chosen) return out;
    std::string name(chosen);
    // Drops the encoding and the modifier: "sr_RS@latin" leaves "sr_RS", which gives "sr_RS" and
    // then "sr".
    name = name.substr(0, name.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return out;
    // The name becomes part of a path, so a slash or other unexpected character rejects it.
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-')) return out;
    out.push_back(name);
    const size_t underscore = name.find('_');
    if (underscore != std::string::npos && underscore > 0) out.push_back(name.substr(0, underscore));
    return out;
}

StringsTable StringsTable::forLocale(const std::filesystem::path& resources) {
    auto candidates = localeCandidates(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"));
    // The English table ships with the program: a language without a table of its own (or
    // the "C" locale) reads English rather than the lookup keys.
    candidates.push_back(kDefaultLanguage);
    for (const auto& candidate : candidates) {
        std::ifstream in(resources / (candidate + ".lproj") / "Localizable.strings", std::ios::binary);
        if (!in) continue;
        // One byte more than the limit is requested, so an oversized file shows itself without
        // being read in full. It is passed over for the next candidate.
        std::string text(kStringsCap + 1, '\0');
        in.read(text.data(), static_cast<std::streamsize>(text.size()));
        text.resize(static_cast<size_t>(in.gcount()));
        if (text.size() > kStringsCap) continue;
        // The first table read within the limit wins, even if parsing finds few entries or none in
        // it.
        return parse(text);
    }
    return {};
}

std::string StringsTable::lookup(const std::string& key) const {
    auto it = entries_.find(key);
    return it == entries_.end() ? key : it->second;
}

namespace {
// Whether every placeholder of a format has an argument to read.
bool argumentsSuffice(const std::vector<std::string>& placeholders, size_t argCount) {
    // Arguments taken in turn: "%@ %.*f" needs three, as the precision is one of them. Numbered
    // placeholders are checked singly; atoi stops at the "$", so "2$@" reads as 2.
    size_t sequential = 0;
    for (const auto& p : placeholders) {
        if (p == ".*f") sequential += 2;
        else if (p == "@" || p == "d") sequential += 1;
        else if (static_cast<size_t>(std::atoi(p.c_str())) > argCount) return false;
    }
    return sequential <= argCount;
}
}  // namespace

std::string StringsTable::format(const std::string& key, const std::vector<FormatArg>& args) const {
    std::string fmt = lookup(key);
    if (fmt != key) {
        // The comparison includes order and form: for a key with "%@ of %d", a translation with
        // "%d of %@" or "%1$@ of %d" is dropped in favour of the key.
        const auto keyPlaceholders = placeholdersOf(key);
        const auto own = placeholdersOf(fmt);
        // A key with placeholders fixes them; a plain key (a menu title given the product
        // name) may gain those its arguments can fill.
        if (keyPlaceholders.empty() ? !argumentsSuffice(own, args.size()) : own != keyPlaceholders) fmt = key;
    }
    return formatText(fmt, args);
}

}  // namespace macsorvel
