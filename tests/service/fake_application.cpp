// A stand-in for the application in a process of its own, for the object-service tests.
//
//   fake-application BUS_ADDRESS MODE
//     reenter        exports /MainController; its fileManagerRemoteDevPlugin calls the
//                    daemon's NotifySettingDidChange(2) back before it returns. Then sets
//                    itself as the daemon's delegate and prints "set MS nested N".
//     block-confirm  exports /MainController; the upload confirmation never answers.
//     freeze         exports /MainController; its hotkey question never answers.
// Prints "name UNIQUE_NAME" once its objects are exported; ends when stdin closes.

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include <sdbus-c++/sdbus-c++.h>

#include "service/ZEMFileManagerDO_proxy.h"
#include "service/bus_call.hpp"
#include "service/delegate_adaptors.hpp"
#include "service/service_names.hpp"

namespace {

using namespace zem::service;

class DaemonProxy final : public sdbus::ProxyInterfaces<com::linkdesk::ZEMFileManagerDO_proxy> {
public:
    explicit DaemonProxy(sdbus::IConnection& c) : ProxyInterfaces(c, kBusName, kRootPath) { registerProxy(); }
    ~DaemonProxy() { unregisterProxy(); }
};

void forever() {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}

class Reenter final : public DirHandleCallbacks {
public:
    explicit Reenter(DaemonProxy& daemon) : daemon_(daemon) {}
    void fileManagerRemoteDevPlugin() override {
        // On the dispatch thread: the generated proxy's synchronous call serves it.
        daemon_.NotifySettingDidChange(2);
        nested = 1;
    }
    std::atomic<int> nested{0};

private:
    DaemonProxy& daemon_;
};

class BlockConfirm final : public DirHandleCallbacks {
public:
    std::optional<std::vector<uint32_t>> confirmUploadExistFiles(const std::vector<zem::MultipleFileData>&,
                                                                 uint32_t) override {
        std::printf("confirming\n");
        std::fflush(stdout);
        forever();
        return std::nullopt;
    }
};

class Freeze final : public SorvelHandleCallbacks {
public:
    int onHotkeySwitch(uint8_t) override {
        forever();
        return 0;
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    auto connection = sdbus::createSessionBusConnectionWithAddress(argv[1]);
    const std::string mode = argv[2];
    DaemonProxy daemon(*connection);
    std::unique_ptr<DirHandleDelegateObject> dir;
    std::unique_ptr<SorvelHandleDelegateObject> km;
    std::shared_ptr<Reenter> reenter;
    if (mode == "reenter") {
        reenter = std::make_shared<Reenter>(daemon);
        dir = std::make_unique<DirHandleDelegateObject>(*connection, kMainControllerPath, reenter);
    } else if (mode == "block-confirm") {
        dir = std::make_unique<DirHandleDelegateObject>(*connection, kMainControllerPath, std::make_shared<BlockConfirm>());
    } else if (mode == "freeze") {
        km = std::make_unique<SorvelHandleDelegateObject>(*connection, kMainControllerPath, std::make_shared<Freeze>());
    } else {
        return 64;
    }
    connection->enterEventLoopAsync();
    std::printf("name %s\n", connection->getUniqueName().c_str());
    std::fflush(stdout);
    if (reenter) {
        const auto start = std::chrono::steady_clock::now();
        // Off the dispatch thread: an asynchronous call and a wait (see bus_call.hpp).
        auto plain = sdbus::createProxy(*connection, kBusName, kRootPath);
        plain->finishRegistration();
        callAndWait<>(*plain, kFileManagerInterface, "SetDirHandleDelegate", kDefaultTimeout,
                      sdbus::ObjectPath(kMainControllerPath));
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        std::printf("set %lld nested %d\n", static_cast<long long>(ms.count()), reenter->nested.load());
        std::fflush(stdout);
    }
    char c;
    while (::read(0, &c, 1) > 0) {
    }
    std::_Exit(0);
}
