// XML property lists: Info.plist files, user defaults and notification user info all go
// through this parser. Input: the document.
// A list that parses is written out again, and that text parses again.

#include "fuzz_support.hpp"
#include "platform/core/plist.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    auto value = plat::plist::parseXml(fuzz::text({data, size}));
    if (!value.ok()) return 0;
    (void)value->asInt();
    (void)value->asString();
    const std::string xml = plat::plist::toXml(*value);
    auto again = plat::plist::parseXml(xml);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(plat::plist::toXml(*again) == xml);
    return 0;
}
