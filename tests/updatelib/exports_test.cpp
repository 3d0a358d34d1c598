// The shared library's flat functions: the exported set, the uninitialised answers, and a
// probe through an emulated cable served on a socket.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>

#include "nand_fixture.hpp"
#include "platform/cable/cable_server.hpp"
#include "platform/core/temp_dir.hpp"
#include "updatelib/qor_update.h"

namespace {

std::set<std::string> exportedNames(const std::string& library) {
    std::set<std::string> out;
    const std::string command = "nm -D --defined-only '" + library + "'";
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return out;
    char line[512];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
        const auto space = s.rfind(' ');
        if (space != std::string::npos) out.insert(s.substr(space + 1));
    }
    ::pclose(p);
    return out;
}

TEST(UpdateExports, EachLibraryShowsOnlyItsFlatFunctions) {
    const auto update = exportedNames(UPDATELIB_SO);
    const std::set<std::string> expected{"Qor_Initialize", "Qor_Uninitialize", "Qor_ReadDevicesInfo", "Qor_Open",
                                         "Qor_Close", "Qor_RemoteDevOn", "Qor_UpdateIso", "Qor_UpdateFW", "pSDKVerNum",
                                         "_ZN4plat18NotificationCenter13defaultCenterEv"};
    EXPECT_EQ(update, expected);
    const auto link = exportedNames(LINKLIB_SO);
    std::set<std::string> shared;
    for (const auto& n : link) {
        if (update.count(n)) shared.insert(n);
    }
    // Same names, other signatures: why no program links both.
    EXPECT_EQ(shared, (std::set<std::string>{"Qor_Open", "Qor_Close", "Qor_ReadDevicesInfo",
                                             "_ZN4plat18NotificationCenter13defaultCenterEv"}));
}

TEST(UpdateExports, UninitialisedAnswers) {
    plat::plist::Dict info;
    EXPECT_EQ(Qor_ReadDevicesInfo(&info), -6);
    EXPECT_EQ(Qor_Open(1), -6);
    EXPECT_EQ(Qor_Close(1), -6);
    EXPECT_EQ(Qor_RemoteDevOn(1), 1);
    EXPECT_EQ(Qor_UpdateIso(1, nullptr, 0), -11);
    EXPECT_EQ(Qor_UpdateIso(1, "/nowhere.iso", 0), -6);
    EXPECT_EQ(Qor_UpdateFW(1), -6);
    EXPECT_STREQ(pSDKVerNum, "1.0.0.0");
}

TEST(UpdateExports, DefaultManagerProbesACableServedOnASocket) {
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    const auto path = *dir / ("update-exports-" + std::to_string(::getpid()) + ".sock");
    auto cable = std::make_shared<plat::cable::EmulatedCable>();
    cable->attachFlash(std::make_shared<plat::cable::EmulatedFlash>(updtest::nandSetup("090101", false, 1).config));
    plat::cable::CableServer server(cable);
    ASSERT_TRUE(server.listen(path).ok());
    ::setenv("LINKDESK_CABLE_SOCKET", path.c_str(), 1);
    ::setenv("LINKDESK_CABLE_END", "0", 1);

    ASSERT_EQ(Qor_Initialize(), 0);
    EXPECT_EQ(Qor_Initialize(), 0);
    plat::plist::Dict info;
    EXPECT_EQ(Qor_ReadDevicesInfo(&info), 1);
    EXPECT_EQ(info["Flash Type"].asString(), "1");
    EXPECT_EQ(info["DevID"].asString(), "1");
    EXPECT_EQ(Qor_Open(1), 0);
    EXPECT_EQ(Qor_Close(1), 0);
    EXPECT_EQ(Qor_UpdateIso(1, "/nowhere.iso", 0), -5);
    Qor_Uninitialize();
    EXPECT_EQ(Qor_Open(1), -6);
    server.stop();
    ::unsetenv("LINKDESK_CABLE_SOCKET");
}

}  // namespace
