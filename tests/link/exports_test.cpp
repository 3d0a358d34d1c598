// The shared library's flat functions on its default endpoint, configured through the
// environment to use an emulated cable served on a socket; the far end is a second
// endpoint in this process. Only the sixteen functions are visible.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>

#include "link/link_context.hpp"
#include "link/link_fixture.hpp"
#include "link/qor_transfer.h"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/temp_dir.hpp"
#include "support/scoped_env.hpp"

namespace qor::test {
namespace {

// Looks up symbols in the already loaded library, then runs one whole session through the flat
// functions against a second LinkContext in the same process. Both ends reach one emulated cable
// through a socket server: the flat side takes the path and end 0 from the environment, the far
// side is handed end 1 directly. The environment is therefore set before the first flat call. Each
// end posts to its own centre, which keeps the two notification logs apart.
TEST(LinkExports, OnlyTheFlatFunctionsAreVisible) {
    // RTLD_NOLOAD yields a handle only if the library is already in the process, so the lookups
    // cannot load a fresh copy.
    void* self = dlopen("libQorTransfer.so", RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(self, nullptr);
    EXPECT_NE(dlsym(self, "Qor_Open"), nullptr);
    EXPECT_NE(dlsym(self, "Qor_GetVoiceOverState"), nullptr);
    EXPECT_EQ(dlsym(self, "_ZN3qor14QorTransporter10InitializeEv"), nullptr);
    dlclose(self);
}

TEST(LinkExports, DefaultEndpointMovesPacketsThroughTheCableSocket) {
    LogCapture quiet;
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    const auto path = *dir / ("exports-" + std::to_string(::getpid()) + ".sock");
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    plat::cable::CableServer server(cable);
    ASSERT_TRUE(server.listen(path).ok());
    ScopedEnv socketEnv("LINKDESK_CABLE_SOCKET", path.string());
    ScopedEnv endEnv("LINKDESK_CABLE_END", "0");

    // Before any transporter exists.
    EXPECT_EQ(Qor_SendData(nullptr), 0);
    uint8_t byte = 0x5A;
    EXPECT_EQ(Qor_GetSideType(&byte), 0);
    EXPECT_EQ(byte, 0x5A);

    NotificationLog near(plat::NotificationCenter::defaultCenter());
    plat::plist::Array devices;
    QorDeviceArrayRef list = &devices;
    // Reading the device list builds the transporter but does not open it, which moves the result
    // of a null send from 0 to -4.
    EXPECT_EQ(Qor_ReadDevicesInfo(&list), 1);
    EXPECT_EQ(Qor_SendData(nullptr), -4);
    EXPECT_EQ(Qor_Open(), 1);
    EXPECT_EQ(Qor_GetSideType(&byte), 1);
    EXPECT_EQ(byte, 0);

    plat::NotificationCenter farCenter;
    NotificationLog far(farCenter);
    LinkContextOptions o;
    o.discovery = [p = path.string()] { return std::make_shared<plat::cable::CableSocketDiscovery>(p, 1); };
    o.center = &farCenter;
    o.infoPlist = infoPlist();
    LinkContext farEnd(std::move(o));
    ASSERT_EQ(farEnd.open(), 1);
    ASSERT_TRUE(near.waitFor(Qor_NotifyRemoteAppActive));
    ASSERT_TRUE(far.waitFor(Qor_NotifyRemoteAppActive));

    auto out = makePayload(1, 11, 5000);
    EXPECT_EQ(Qor_SendData(out.data()), 1);
    ASSERT_TRUE(far.waitFor(Qor_NotifyDataIn));
    std::vector<uint8_t> got(kPayloadSize);
    EXPECT_EQ(farEnd.readData(got.data()), 0);
    EXPECT_EQ(got, out);

    auto back = makePayload(2, 12, 300);
    EXPECT_EQ(farEnd.sendData(back.data()), 1);
    ASSERT_TRUE(near.waitFor(Qor_NotifyDataIn));
    EXPECT_EQ(Qor_ReadData(got.data()), 0);
    EXPECT_EQ(got, back);
    // The one packet was taken by the read above, so a second read reports -1.
    EXPECT_EQ(Qor_ReadData(got.data()), -1);

    Qor_Close();
    // The far end has to notice this close by itself, so it stays open until the wait is over.
    EXPECT_TRUE(far.waitFor(Qor_NotifyRemoteAppOffline));
    EXPECT_EQ(Qor_SendData(nullptr), 0);
    farEnd.close();
    server.stop();
}

}  // namespace
}  // namespace qor::test
