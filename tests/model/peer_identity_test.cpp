/*
 * Checks how the model holds what is known of the peer: one OS byte, from which family and byte
 * order are derived, and a login name. The byte has two ways in: setRemoteOSVersion overwrites it,
 * while adoptRemoteOSVersion stores it just when none is held and reports whether it did. Zero
 * means that no byte is held, and clearing returns to that state.
 */
#include "model/peer_identity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace zem {
namespace {

struct FamilyCase {
    uint8_t os;
    bool windows, mac, linux_;
};

TEST(PeerIdentity, FamilyAndByteOrderFollowTheOSByte) {
    const FamilyCase cases[] = {
        {0x00, true, false, false}, {0x01, true, false, false}, {0x0F, true, false, false},
        {0x10, false, true, false}, {0x15, false, true, false}, {0x1F, false, true, false},
        {0x20, false, false, true}, {0x21, false, false, true}, {0x2F, false, false, true},
        {0x30, false, false, false}, {0xFF, false, false, false},
    };
    // One object serves all the cases, so each answer must follow the latest byte and keep nothing
    // of the one before.
    ZEMGlobalVariableManager identity;
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.os));
        identity.setRemoteOSVersion(c.os);
        EXPECT_EQ(identity.remoteIsWindows(), c.windows);
        EXPECT_EQ(identity.remoteIsMacintosh(), c.mac);
        EXPECT_EQ(identity.remoteIsLinux(), c.linux_);
        // Big-endian goes with the Mac family alone; a byte outside the three families, such as
        // 0x30, is read as little-endian.
        EXPECT_EQ(identity.remoteIsBigEndian(), c.mac);
        EXPECT_EQ(identity.remoteByteOrder(), c.mac ? ByteOrder::big : ByteOrder::little);
    }
}

TEST(PeerIdentity, FirstLoginWinsUntilCleared) {
    ZEMGlobalVariableManager identity;
    EXPECT_EQ(identity.remoteOSVersion(), 0);
    EXPECT_TRUE(identity.adoptRemoteOSVersion(0x15));
    EXPECT_FALSE(identity.adoptRemoteOSVersion(0x07));
    EXPECT_EQ(identity.remoteOSVersion(), 0x15);
    identity.clearRemoteOSVersion();
    EXPECT_TRUE(identity.adoptRemoteOSVersion(0x21));
    EXPECT_EQ(identity.remoteOSVersion(), 0x21);

    // Two instances in one process are independent (two daemon cores in one test).
    ZEMGlobalVariableManager other;
    EXPECT_EQ(other.remoteOSVersion(), 0);
}

TEST(PeerIdentity, ConcurrentLoginsStoreExactlyOneByte) {
    ZEMGlobalVariableManager identity;
    std::atomic<int> stored{0};
    std::vector<std::thread> threads;
    // A successful adopt adds 1 and a refused one 0. None of the four bytes is zero, so a nonzero
    // result afterwards proves that one was stored.
    for (uint8_t os : {0x05, 0x12, 0x21, 0x07}) threads.emplace_back([&, os] { stored += identity.adoptRemoteOSVersion(os); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(stored.load(), 1);
    EXPECT_NE(identity.remoteOSVersion(), 0);
}

TEST(PeerIdentity, LoginNameIsAbsentUntilSetAndKeptAfterLogout) {
    ZEMGlobalVariableManager identity;
    EXPECT_FALSE(identity.remoteLoginName().has_value());
    identity.setRemoteLoginName("jo");
    // Logging out empties the OS byte but leaves the name in place.
    identity.clearRemoteOSVersion();
    EXPECT_EQ(identity.remoteLoginName(), "jo");
}

// Values from 0x10 to 0x1F pass through, as 0x17 does; an absent setting or one on either side of
// that range becomes 0x10.
TEST(PeerIdentity, LocalOSByteStaysInTheMacFamily) {
    EXPECT_EQ(localOSVersionFromSetting(std::nullopt), 0x10);
    EXPECT_EQ(localOSVersionFromSetting(0x17), 0x17);
    EXPECT_EQ(localOSVersionFromSetting(0x20), 0x10);
    EXPECT_EQ(localOSVersionFromSetting(0x0F), 0x10);
    EXPECT_EQ(localOSVersionFromSetting(-1), 0x10);
}

}  // namespace
}  // namespace zem
