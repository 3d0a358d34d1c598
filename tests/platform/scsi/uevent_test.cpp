/*
 * Checks the parser for kernel uevents and the filter that picks the ones that matter for a cable.
 * Messages are put together by msg(), go through parse() into parseUevent(), and come back as a
 * LinuxUevent or as nullopt. The first test compares fields and relevance of well-formed messages,
 * the second feeds malformed ones that must be refused whole. No netlink socket is involved, so
 * the tests need no device and no rights.
 */
#include <gtest/gtest.h>

#include "platform/scsi/linux/linux_uevent.hpp"

using namespace plat::linuxscsi;

namespace {

// Ends each part with a NUL, the last one included, as the kernel does: msg({"a", "b"}) gives the
// four bytes a, NUL, b, NUL.
std::string msg(std::initializer_list<std::string> parts) {
    std::string m;
    for (const auto& p : parts) {
        m += p;
        m.push_back('\0');
    }
    return m;
}

// The span carries the length explicitly, because the NULs inside the message would cut a C string
// short.
std::optional<LinuxUevent> parse(const std::string& m) { return parseUevent(std::span<const char>(m.data(), m.size())); }

const std::string kSg = "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host6/target6:0:0/6:0:0:0/scsi_generic/sg2";

}  // namespace

TEST(Uevent, KernelMessagesParse) {
    struct Case {
        std::string message;
        std::string action, subsystem;
        bool relevant;
    } cases[] = {
        {msg({"add@" + kSg, "ACTION=add", "DEVPATH=" + kSg, "SUBSYSTEM=scsi_generic", "MAJOR=21", "MINOR=2",
              "DEVNAME=sg2", "SEQNUM=4711"}),
         "add", "scsi_generic", true},
        {msg({"remove@" + kSg, "ACTION=remove", "DEVPATH=" + kSg, "SUBSYSTEM=scsi_generic"}), "remove", "scsi_generic", true},
        {msg({"bind@/devices/pci0000:00/0000:00:14.0/usb1/1-1", "ACTION=bind", "SUBSYSTEM=usb", "DRIVER=usb"}), "bind",
         "usb", true},
        {msg({"change@/devices/virtual/net/lo", "ACTION=change", "SUBSYSTEM=net"}), "change", "net", false},
        {msg({"offline@" + kSg, "SUBSYSTEM=scsi_generic"}), "offline", "scsi_generic", false},
        {msg({"add@" + kSg}), "add", "", false},  // no variables at all
    };
    for (const auto& c : cases) {
        auto ev = parse(c.message);
        ASSERT_TRUE(ev) << c.message;
        EXPECT_EQ(ev->action, c.action);
        EXPECT_EQ(ev->subsystem, c.subsystem);
        // Relevance takes action and subsystem together: scsi_generic passes with add and remove
        // but not with offline, and an add without a SUBSYSTEM field is not relevant either.
        EXPECT_EQ(isCableRelevantUevent(*ev), c.relevant) << c.action << " " << c.subsystem;
    }
    auto ev = parse(cases[0].message);
    EXPECT_EQ(ev->devpath, kSg);
    EXPECT_EQ(ev->devname, "sg2");
}

TEST(Uevent, GarbageIsRefused) {
    std::string full = msg({"add@" + kSg, "ACTION=add", "SUBSYSTEM=scsi_generic"});
    // The NUL is added through the count constructor, since appending the literal "\0" would add
    // nothing. The loop then appends 200 well-formed fields, X0=1 to X199=1, so their number is
    // the reason for the refusal.
    std::string many = "add@" + kSg + std::string(1, '\0');
    for (int i = 0; i < 200; ++i) many += msg({"X" + std::to_string(i) + "=1"});
    struct Case {
        const char* what;
        std::string message;
    } cases[] = {
        {"empty", ""},
        {"plain text", "hello"},
        {"missing final NUL", full.substr(0, full.size() - 1)},
        {"no @ in header", msg({"add" + kSg, "ACTION=add"})},
        {"udev's frame", msg({"libudev", "ACTION=add"})},
        {"over-long", msg({"add@" + kSg, "X=" + std::string(kMaxUeventSize, 'x')})},
        {"relative path", msg({"add@devices/x", "ACTION=add"})},
        {"dot-dot path", msg({"add@/devices/../etc", "ACTION=add"})},
        {"empty component", msg({"add@/devices//x", "ACTION=add"})},
        {"space in path", msg({"add@/devices/a b", "ACTION=add"})},
        {"odd action", msg({"ADD@" + kSg})},
        {"action too long", msg({std::string(40, 'a') + "@" + kSg})},
        {"ACTION disagrees", msg({"add@" + kSg, "ACTION=remove"})},
        {"DEVPATH disagrees", msg({"add@" + kSg, "DEVPATH=/devices/other"})},
        {"field without =", msg({"add@" + kSg, "SUBSYSTEM"})},
        {"field starting with =", msg({"add@" + kSg, "=x"})},
        {"control byte in value", msg({"add@" + kSg, "SUBSYSTEM=scsi\x01generic"})},
        {"too many fields", many},
    };
    for (const auto& c : cases) EXPECT_EQ(parse(c.message), std::nullopt) << c.what;
}
