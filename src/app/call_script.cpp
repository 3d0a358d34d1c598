/*
 * Turns a handler call into text and then into an error alert. callHandler converts each parameter
 * to a string and passes the list to callScript, which builds the message, gives it to the alert
 * callback and returns nullopt. The sorting in ScriptResult stands apart from that path and works
 * on a copy of the items.
 */
#include "app/call_script.hpp"

#include <algorithm>
#include <cctype>

#include "desktop/localization.hpp"
#include "platform/core/log.hpp"

namespace macsorvel {

std::vector<std::string> ScriptResult::listOfStringsToSortedArray() const {
    std::vector<std::string> sorted = items;
    std::stable_sort(sorted.begin(), sorted.end(), [](const std::string& a, const std::string& b) {
        // tolower takes only unsigned char values and EOF, so a negative char must be cast first.
        // With the stable sort, b, A, a becomes A, a, b.
        return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
        });
    });
    return sorted;
}

TCallScript::TCallScript(const std::string&, Alert alert) : alert_(std::move(alert)) {}

std::optional<ScriptResult> TCallScript::callHandler(const std::string& name, const std::vector<Parameter>& parameters) {
    std::vector<std::string> texts;
    for (size_t i = 0; i < parameters.size(); ++i) {
        const Parameter& p = parameters[i];
        if (auto n = std::get_if<int64_t>(&p)) {
            // Only the low 32 bits are printed: 4294967297 appears as 1.
            texts.push_back(std::to_string(static_cast<int32_t>(*n)));
        } else if (auto s = std::get_if<std::string>(&p)) {
            texts.push_back(*s);
        } else if (std::holds_alternative<ScriptResult>(p)) {
            texts.push_back("<descriptor>");
        } else {
            // A time point ends here, and the return comes before callScript, so no alert is
            // shown.
            plat::logf("unrecognized parameter type for parameter %d in callHandler:withParameters:", static_cast<int>(i + 1));
            return std::nullopt;
        }
    }
    return callScript(name, texts);
}

std::optional<ScriptResult> TCallScript::callScript(const std::string& name, const std::vector<std::string>& parameterTexts) {
    // The name is shown in lower case and the parameters joined by commas: Open with 5 and x reads
    // open(5, x).
    std::string lower;
    for (char c : name) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    std::string joined;
    for (size_t i = 0; i < parameterTexts.size(); ++i) joined += (i ? ", " : "") + parameterTexts[i];
    // No script was loaded, so executing the event fails as an unloaded script does.
    const std::string message = formatText("Error %@ occured the %@(%@) call: %@",
                                           {int64_t{-1753}, lower, joined, std::string("No script host is available.")});
    if (alert_) alert_("AttachAScript Error", message);
    return std::nullopt;
}

}  // namespace macsorvel
