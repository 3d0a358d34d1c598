#pragma once
// Property-list values and their XML form: Info.plist files, user defaults and
// notification user info all use this one value type.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/core/result.hpp"

namespace plat::plist {

class Value;
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value>;
using Data = std::vector<uint8_t>;
struct Date {
    std::chrono::system_clock::time_point time;  // whole seconds in the XML form
    bool operator==(const Date&) const = default;
};

class Value {
public:
    using Storage = std::variant<std::string, int64_t, double, bool, Data, Date, Array, Dict>;

    Value() : v_(std::string{}) {}
    Value(std::string s) : v_(std::move(s)) {}
    Value(const char* s) : v_(std::string(s)) {}
    Value(std::string_view s) : v_(std::string(s)) {}
    Value(int v) : v_(int64_t{v}) {}
    Value(int64_t v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(Data v) : v_(std::move(v)) {}
    Value(Date v) : v_(v) {}
    Value(Array v) : v_(std::move(v)) {}
    Value(Dict v) : v_(std::move(v)) {}

    template <class T> bool is() const { return std::holds_alternative<T>(v_); }
    template <class T> const T* get() const { return std::get_if<T>(&v_); }
    template <class T> T* get() { return std::get_if<T>(&v_); }

    // Lenient readers for settings: numbers convert between integer, real and boolean.
    std::optional<int64_t> asInt() const;
    std::optional<double> asReal() const;
    std::optional<bool> asBool() const;
    std::optional<std::string> asString() const;

    // Dictionary lookup; nullptr when this is not a dictionary or the key is absent.
    const Value* find(const std::string& key) const;

    const Storage& storage() const { return v_; }
    bool operator==(const Value& other) const { return v_ == other.v_; }

private:
    Storage v_;
};

// Parses an XML property list. Malformed or hostile input gives an error, never a crash.
Result<Value> parseXml(std::string_view xml);
std::string toXml(const Value& root);

Result<Value> readFile(const std::filesystem::path& path);
// Written to a temporary sibling and renamed into place.
Result<void> writeFile(const std::filesystem::path& path, const Value& root);

}  // namespace plat::plist
