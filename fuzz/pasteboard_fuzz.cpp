// Peer items dragged inside the application travel on the pasteboard as "WLRemoteItems"
// XML, which any other program may have put there. Input: the XML.
// Items that decode are written again and decode to the same names and paths.

#include "fuzz_support.hpp"
#include "model/remote_item.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    auto items = zem::remoteItemsFromPasteboardXml(fuzz::text({data, size}));
    if (!items.ok()) return 0;
    FUZZ_CHECK(items->size() <= zem::kMaxPasteboardItems);
    for (const auto& item : *items) (void)item.description();
    auto again = zem::remoteItemsFromPasteboardXml(zem::remoteItemsToPasteboardXml(*items));
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(again->size() == items->size());
    for (size_t i = 0; i < items->size(); ++i) {
        FUZZ_CHECK((*again)[i].filename() == (*items)[i].filename());
        FUZZ_CHECK((*again)[i].fullPath() == (*items)[i].fullPath());
    }
    return 0;
}
