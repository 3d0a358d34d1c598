// The archive library's own XML text form (parameter texts of the tree operations, the
// list file's content). Input: the text.
// A document that loads whole is written out, and that text loads whole to the same text.

#include <string>
#include <vector>

#include "archive/library/xml_document.hpp"
#include "fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const auto text = fuzz::text({data, size});
    packvault::CXMLMessage message;
    const int loaded = message.Load(text);

    // Walk what was read by the paths the tree operations use.
    const std::string root = "/" + message.Root().GetName();
    std::vector<std::string> tags;
    message.ListChildTags(root, tags);
    for (size_t i = 0; i < tags.size() && i < 32; ++i) {
        const std::string path = root + "/" + tags[i];
        (void)message.GetText(path);
        (void)message.GetAttribute(path, "Name");
        std::vector<std::string> inner;
        message.ListChildTags(path, inner);
        (void)packvault::UnescapeXmlText(message.GetText(path));
    }
    (void)message.FindChildByAttribute(root, "Name", "a");
    (void)message.GetText("D1/N1");
    (void)message.Resolve("/QORMSG/Param[1]", false);

    const std::string serialized = message.Serialize();
    if (loaded != 1 || !message.LoadedWhole() || message.Root().GetName().empty()) return 0;
    packvault::CXMLMessage again;
    FUZZ_CHECK(again.Load(serialized) == 1);
    FUZZ_CHECK(again.Serialize() == serialized);
    return 0;
}
