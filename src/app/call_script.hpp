#pragma once
// TCallScript: calls a handler of a compiled script with parameters. This system has no
// script host, so a script never loads and every call ends in the error alert; the
// parameter checks still run first, so a parameter of no supported kind fails at once.

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace macsorvel {

// A script's result: a list descriptor of strings, items 1 ... n.
struct ScriptResult {
    std::vector<std::string> items;

    // The string value of every item, in order.
    std::vector<std::string> listOfStringsToArray() const { return items; }
    // The same, sorted without regard to case (equal ignoring case: kept in list order).
    std::vector<std::string> listOfStringsToSortedArray() const;
};

class TCallScript {
public:
    using Parameter = std::variant<int64_t, std::string, ScriptResult, std::chrono::system_clock::time_point>;
    using Alert = std::function<void(const std::string& title, const std::string& message)>;

    // The script file is not loaded: there is nothing here that could run it.
    TCallScript(const std::string& scriptPath, Alert alert);

    bool hasScript() const { return false; }

    // Numbers, strings and descriptor lists are accepted; any other kind is logged with its
    // position (from 1) and the call answers nil without touching the script.
    std::optional<ScriptResult> callHandler(const std::string& name, const std::vector<Parameter>& parameters);
    std::optional<ScriptResult> callScript(const std::string& name, const std::vector<std::string>& parameterTexts);

private:
    Alert alert_;
};

}  // namespace macsorvel
