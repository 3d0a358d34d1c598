#pragma once
// TCallScript: calls a named handler of a script with parameters and returns its result.
//
// Here a script is an executable script file (with its interpreter on its first line). A
// handler is called by running the file with the handler's name, lower-cased, as the first
// argument and the parameters as the following ones, as an argument vector (no shell ever
// reads them); what it prints on stdout, line by line, is the result list. A handler that
// ends with a non-zero status has failed: its status is the error number and the last line
// it wrote on stderr the brief message, shown in the error alert.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace macsorvel {

// A list descriptor of strings, items 1 ... n: parameters going to a handler, or its result.
struct ScriptResult {
    std::vector<std::string> items;

    // The string value of every item, in order.
    std::vector<std::string> listOfStringsToArray() const { return items; }
    // The same, sorted without regard to case (equal ignoring case: kept in list order).
    std::vector<std::string> listOfStringsToSortedArray() const;
};

// A loaded script: the file that runs it.
struct CompiledScript {
    std::filesystem::path path;
};

class TCallScript {
public:
    using Parameter = std::variant<int64_t, std::string, ScriptResult, std::chrono::system_clock::time_point>;
    using Alert = std::function<void(const std::string& title, const std::string& message)>;

    static constexpr std::chrono::milliseconds kDefaultTimeout{30000};
    // Limits on what a handler may print; more is an error, not a longer result.
    static constexpr size_t kMaxResultBytes = 1 << 20;
    static constexpr size_t kMaxErrorBytes = 64 * 1024;

    // initWithURLToCompiledScript: the script is kept when the file (a path or a "file://"
    // URL) is a regular file that can be read; otherwise there is none.
    TCallScript(const std::string& scriptUrl, Alert alert, std::chrono::milliseconds timeout = kDefaultTimeout);

    const std::optional<CompiledScript>& theScript() const { return theScript_; }
    void setTheScript(std::optional<CompiledScript> script) { theScript_ = std::move(script); }
    bool hasScript() const { return theScript_.has_value(); }

    // callHandler:withParameters: numbers (as 32-bit integers), strings and lists (one
    // argument, the items on lines of their own) are accepted; any other kind is logged with
    // its position (from 1) and the call answers nil without running the script.
    std::optional<ScriptResult> callHandler(const std::string& name, const std::vector<Parameter>& parameters);
    // callScript:withArrayOfParameters: the handler with the list's items (none for nil) as
    // its arguments. nil, after the error alert, when the script is missing or the handler
    // fails, cannot be started or does not end within the timeout.
    std::optional<ScriptResult> callScript(const std::string& name, const std::optional<ScriptResult>& parameters);

private:
    std::optional<ScriptResult> fail(int64_t error, const std::string& name, const std::vector<std::string>& args,
                                     const std::string& brief);

    std::optional<CompiledScript> theScript_;
    Alert alert_;
    std::chrono::milliseconds timeout_;
};

}  // namespace macsorvel
