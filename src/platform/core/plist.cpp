/*
 * Converts property lists between XML text and a tree of `Value` objects, and reads and writes
 * them as files. Reading goes from `readFile` through `parseXml` to the recursive `parseNode`,
 * which reports malformed content as an `Error` that travels up unchanged. Writing goes from
 * `writeFile` through `toXml` to `writeNode`, and the file is replaced atomically. The accessors
 * at the top convert leniently between stored types and return nothing when no conversion fits.
 */
#include "platform/core/plist.hpp"

#include <pugixml.hpp>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>

#include "platform/core/atomic_file.hpp"

namespace plat::plist {

using seconds_t = std::chrono::seconds;

// Reals are cut toward zero, so 2.9 gives 2 and -2.9 gives -2. The bound lies just below 2^63
// (about 9.22e18), because casting a double outside the int64 range is undefined; NaN and
// infinities are refused too. Strings are not parsed.
std::optional<int64_t> Value::asInt() const {
    if (auto* i = get<int64_t>()) return *i;
    if (auto* d = get<double>()) {
        if (std::isfinite(*d) && std::fabs(*d) < 9.2e18) return static_cast<int64_t>(*d);
        return std::nullopt;
    }
    if (auto* b = get<bool>()) return *b ? 1 : 0;
    return std::nullopt;
}

std::optional<double> Value::asReal() const {
    if (auto* d = get<double>()) return *d;
    // Integers beyond 2^53 in size may be rounded, since a double holds 53 significant bits.
    if (auto* i = get<int64_t>()) return static_cast<double>(*i);
    if (auto* b = get<bool>()) return *b ? 1.0 : 0.0;
    return std::nullopt;
}

// Numbers are true unless zero. Only the exact spellings below count for strings: "yes" or "True"
// gives no value rather than false.
std::optional<bool> Value::asBool() const {
    if (auto* b = get<bool>()) return *b;
    if (auto* i = get<int64_t>()) return *i != 0;
    if (auto* d = get<double>()) return *d != 0.0;
    if (auto* s = get<std::string>()) {
        if (*s == "YES" || *s == "true" || *s == "1") return true;
        if (*s == "NO" || *s == "false" || *s == "0") return false;
    }
    return std::nullopt;
}

std::optional<std::string> Value::asString() const {
    if (auto* s = get<std::string>()) return *s;
    return std::nullopt;
}

// The pointer refers into this value's own dictionary, so it is valid only while that entry
// exists. Null stands both for a missing key and for a value that is no dictionary.
const Value* Value::find(const std::string& key) const {
    auto* dict = get<Dict>();
    if (!dict) return nullptr;
    auto it = dict->find(key);
    return it == dict->end() ? nullptr : &it->second;
}

namespace {

// Bounds the recursion of `parseNode`, so that deeply nested input gives an error instead of
// exhausting the stack. The top value has depth 0, so depth 128 is still accepted.
constexpr int kMaxDepth = 128;
constexpr char kB64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64Encode(const Data& data) {
    std::string out;
    // Every started group of three bytes takes four characters: 4 bytes give (4 + 2) / 3 * 4 = 8.
    out.reserve((data.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        uint32_t n = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += kB64[(n >> 6) & 63];
        out += kB64[n & 63];
    }
    // One or two bytes are left over. They are placed at the top of the 24 bits and padded: 0x4D
    // 0x61 gives the indexes 19, 22 and 4, so "TWE=".
    if (i < data.size()) {
        uint32_t n = data[i] << 16;
        if (i + 1 < data.size()) n |= data[i + 1] << 8;
        out += kB64[n >> 18];
        out += kB64[(n >> 12) & 63];
        out += i + 1 < data.size() ? kB64[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Collects six bits per character and emits a byte whenever eight are there. For "TWE=", T and W
// give 12 bits: 0x4D goes out and 4 stay; E makes 10: 0x61 goes out and the last 2 are dropped.
// Whitespace is skipped, since property lists often wrap their data. The amount of padding is not
// checked.
std::optional<Data> base64Decode(std::string_view text) {
    Data out;
    uint32_t acc = 0;
    int bits = 0;
    bool padding = false;
    for (char c : text) {
        if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
        if (c == '=') {
            padding = true;
            continue;
        }
        // Once a "=" has been seen, only whitespace and further "=" may follow.
        if (padding) return std::nullopt;
        const char* p = std::strchr(kB64, c);
        // `strchr` also finds the terminator of `kB64`, so a null character needs its own test or
        // it would count as index 64.
        if (!p || c == '\0') return std::nullopt;
        acc = (acc << 6) | static_cast<uint32_t>(p - kB64);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // The cast keeps the low eight bits; older bits still in `acc` lie above them and
            // eventually shift out.
            out.push_back(static_cast<uint8_t>(acc >> bits));
        }
    }
    return out;
}

// Written in UTC with whole seconds, so a fraction of a second does not survive a write and read.
std::string formatDate(const Date& d) {
    const std::time_t t = std::chrono::system_clock::to_time_t(d.time);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

std::optional<Date> parseDate(std::string_view s) {
    int y, mo, d, h, mi, se;
    char z = 0;
    std::string copy(s);
    // `sscanf` needs a terminated string, hence the copy. All seven conversions must succeed, the
    // last being the zone letter.
    if (std::sscanf(copy.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &y, &mo, &d, &h, &mi, &se, &z) != 7 || z != 'Z')
        return std::nullopt;
    // Second 60 is allowed for leap seconds; `timegm` carries it over, so 23:59:60 becomes
    // 00:00:00 of the next day.
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || se > 60) return std::nullopt;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = se;
    // The clock counts nanoseconds in 64 bits: years outside roughly 1678-2261 do not fit.
    const std::time_t seconds = timegm(&tm);
    using namespace std::chrono;
    // The limit is taken in seconds and checked before `from_time_t`, whose conversion to the
    // clock's finer unit would otherwise overflow.
    constexpr auto kLimit = duration_cast<seconds_t>(system_clock::duration::max()).count() - 1;
    if (seconds > kLimit || seconds < -kLimit) return std::nullopt;
    return Date{system_clock::from_time_t(seconds)};
}

// Scalars are built from the element's text, while arrays and dictionaries call this again for
// each child element with `depth` one higher. The first error ends the whole parse. An empty
// string element is valid, but an empty integer or real is an error.
Result<Value> parseNode(const pugi::xml_node& node, int depth) {
    if (depth > kMaxDepth) return Error{EINVAL, "property list nested too deeply"};
    const std::string_view name = node.name();
    const std::string_view text = node.child_value();
    if (name == "string") return Value(std::string(text));
    if (name == "true") return Value(true);
    if (name == "false") return Value(false);
    if (name == "integer") {
        int64_t v = 0;
        std::string_view t = text;
        // `from_chars` does not take a leading plus sign, so it is removed first.
        if (!t.empty() && t.front() == '+') t.remove_prefix(1);
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
        // The whole text must be used up: "12x" fails, as does a number outside the int64 range.
        if (ec != std::errc() || p != t.data() + t.size() || t.empty())
            return Error{EINVAL, "bad integer in property list"};
        return Value(v);
    }
    if (name == "real") {
        std::string t(text);
        char* end = nullptr;
        errno = 0;
        const double v = std::strtod(t.c_str(), &end);
        // `strtod` stops at the first character it cannot use, so `end` must have reached the end
        // of the text; "1.5x" is refused.
        if (t.empty() || end != t.c_str() + t.size()) return Error{EINVAL, "bad real in property list"};
        return Value(v);
    }
    if (name == "data") {
        auto d = base64Decode(text);
        if (!d) return Error{EINVAL, "bad data in property list"};
        return Value(std::move(*d));
    }
    if (name == "date") {
        auto d = parseDate(text);
        if (!d) return Error{EINVAL, "bad date in property list"};
        return Value(*d);
    }
    if (name == "array") {
        Array array;
        for (auto child : node.children()) {
            // Comments and stray text between elements are not values.
            if (child.type() != pugi::node_element) continue;
            auto v = parseNode(child, depth + 1);
            if (!v) return v.error();
            array.push_back(std::move(*v));
        }
        return Value(std::move(array));
    }
    if (name == "dict") {
        Dict dict;
        // Holds the key still waiting for its value. Keys and values must alternate: a second key
        // while one is waiting, a value with none, or a key left at the end are all errors.
        std::optional<std::string> key;
        for (auto child : node.children()) {
            if (child.type() != pugi::node_element) continue;
            if (std::string_view(child.name()) == "key") {
                if (key) return Error{EINVAL, "property list key without value"};
                key = child.child_value();
                continue;
            }
            if (!key) return Error{EINVAL, "property list value without key"};
            auto v = parseNode(child, depth + 1);
            if (!v) return v.error();
            // When a key occurs twice, the later value replaces the earlier one.
            dict.insert_or_assign(std::move(*key), std::move(*v));
            // Moving the string out leaves the optional engaged, so without this reset the next
            // key would be taken for a second key in a row.
            key.reset();
        }
        if (key) return Error{EINVAL, "property list key without value"};
        return Value(std::move(dict));
    }
    return Error{EINVAL, "unknown element <" + std::string(name) + "> in property list"};
}

// The counterpart of `parseNode`: the stored type selects the element name, and containers recurse
// into their own new node. Booleans are empty elements whose name is the value.
void writeNode(pugi::xml_node parent, const Value& value) {
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                parent.append_child("string").text().set(v.c_str());
            } else if constexpr (std::is_same_v<T, int64_t>) {
                parent.append_child("integer").text().set(std::to_string(v).c_str());
            } else if constexpr (std::is_same_v<T, double>) {
                char buf[64];
                // Without a precision `to_chars` gives the shortest text that reads back as the
                // same double, independent of the locale. It writes no terminator, so one is added
                // for `set`.
                auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
                *p = '\0';
                parent.append_child("real").text().set(buf);
            } else if constexpr (std::is_same_v<T, bool>) {
                parent.append_child(v ? "true" : "false");
            } else if constexpr (std::is_same_v<T, Data>) {
                parent.append_child("data").text().set(base64Encode(v).c_str());
            } else if constexpr (std::is_same_v<T, Date>) {
                parent.append_child("date").text().set(formatDate(v).c_str());
            } else if constexpr (std::is_same_v<T, Array>) {
                auto node = parent.append_child("array");
                for (const auto& item : v) writeNode(node, item);
            } else if constexpr (std::is_same_v<T, Dict>) {
                auto node = parent.append_child("dict");
                for (const auto& [key, item] : v) {
                    node.append_child("key").text().set(key.c_str());
                    writeNode(node, item);
                }
            }
        },
        value.storage());
}

}  // namespace

Result<Value> parseXml(std::string_view xml) {
    pugi::xml_document doc;
    // No entity expansion beyond the predefined ones; pugixml never fetches anything.
    const auto parsed = doc.load_buffer(xml.data(), xml.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) return Error{EINVAL, std::string("property list does not parse: ") + parsed.description()};
    const auto root = doc.child("plist");
    if (!root) return Error{EINVAL, "no <plist> element"};
    pugi::xml_node first;
    for (auto child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        // An empty node handle tests false, so `first` also tells whether a top-level value has
        // been seen.
        if (first) return Error{EINVAL, "more than one top-level value in property list"};
        first = child;
    }
    if (!first) return Error{EINVAL, "empty property list"};
    return parseNode(first, 0);
}

std::string toXml(const Value& root) {
    pugi::xml_document doc;
    auto decl = doc.append_child(pugi::node_declaration);
    decl.append_attribute("version") = "1.0";
    decl.append_attribute("encoding") = "UTF-8";
    auto plist = doc.append_child("plist");
    plist.append_attribute("version") = "1.0";
    writeNode(plist, root);
    std::ostringstream out;
    doc.save(out, "\t", pugi::format_default, pugi::encoding_utf8);
    return out.str();
}

Result<Value> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // The stream need not set errno when opening fails, so `ENOENT` stands in for zero.
    if (!in) return Error{errno ? errno : ENOENT, "cannot open " + path.string()};
    std::ostringstream buffer;
    buffer << in.rdbuf();
    return parseXml(buffer.str());
}

Result<void> writeFile(const std::filesystem::path& path, const Value& root) {
    // The complete text is built in memory before any file is created.
    return writeFileAtomic(path, toXml(root));
}

}  // namespace plat::plist
