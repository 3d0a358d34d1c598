/*
 * Builds the switch messages as XML text and hands them to the delegate in the shared slot, and
 * reads integers out of message text. Named values gather in a property document, which becomes
 * the body when the message is posted.
 */
#include "keymouse/upipe_cmd.hpp"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "keymouse/km_delegate.hpp"
#include "platform/core/log.hpp"

namespace km {

void IUPipeCmd::SetUPipeBody(const std::string& body, const std::string& key) {
    strUPipeBody_ = body;
    // The flag stays set, so a later one-argument call replaces the body but keeps this tag.
    bodyTag_ = key;
    notClipboardMsg_ = 1;
}

std::string IUPipeCmd::MessageText() const {
    zem::SimpleXML doc;
    doc.Generate("NP_Cmd", strUPipeCmd_);
    doc.Generate("NP_Up_Notice_NamePipe_Name", kNamePipeName);
    doc.Generate(notClipboardMsg_ == 1 ? bodyTag_ : std::string(kDefaultBodyTag), strUPipeBody_);
    return doc.GetXML();
}

bool IUPipeCmd::PostToRemote() {
    if (strUPipeCmd_.empty()) return false;
    if (!shared_.delegate) {
        plat::log("IUPipeCmd: No shared delegate!!!");
        return false;
    }
    shared_.delegate->postUPipeMessageToRemote(MessageText());
    return true;
}

void GenericUPipeCmd::setNumberValue(double value, const std::string& key) {
    char text[64];
    // The bound keeps the cast within long long; 1e18 itself takes the other branch and gives
    // "1e+18".
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < 1e18) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
        // The shortest form that reads back as the same number.
        for (int digits = 1; digits <= 17; ++digits) {
            // For 0.25 one digit gives "0.2", which reads back differently, and two give "0.25".
            // NaN equals nothing, so it runs through all 17 rounds.
            std::snprintf(text, sizeof text, "%.*g", digits, value);
            if (std::strtod(text, nullptr) == value) break;
        }
    }
    property_.Generate(key, text);
}

bool GenericUPipeCmd::PostMessageToRemote() {
    SetUPipeCmd(strCmd_);
    // Without named values, a body set through SetUPipeBody is sent as it is.
    if (!property_.IsEmpty()) strUPipeBody_ = property_.GetXML();
    return PostToRemote();
}

int intValue(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        v = v * 10 + (text[i] - '0');
        // Clamping at each digit keeps long input from overflowing. The limit is one above INT_MAX
        // so that "-2147483648" still yields INT_MIN exactly.
        if (v > static_cast<long long>(INT_MAX) + 1) v = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT_MAX) return INT_MAX;
    if (v < INT_MIN) return INT_MIN;
    return static_cast<int>(v);
}

}  // namespace km
