// Kernel uevents as they arrive on the netlink socket. Input: one datagram.

#include "fuzz_support.hpp"
#include "platform/scsi/linux/linux_uevent.hpp"

// Feeds the input to the uevent parser as one datagram. A rejected message ends the run; an
// accepted one must fit the size limit and yield a non-empty action and devpath, both shorter than
// the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::silenceLog();
    const std::span<const char> message(reinterpret_cast<const char*>(data), size);
    const auto event = plat::linuxscsi::parseUevent(message);
    if (!event) return 0;
    FUZZ_CHECK(size <= plat::linuxscsi::kMaxUeventSize);
    FUZZ_CHECK(!event->action.empty() && !event->devpath.empty());
    FUZZ_CHECK(event->action.size() < size && event->devpath.size() < size);
    (void)plat::linuxscsi::isCableRelevantUevent(*event);
    return 0;
}
