// A bus client that times listings of a peer folder the way the application asks for them:
// FetchRemoteDirectoryContentsAtPathDelegate on the daemon's object service, then the wait for
// the listing's callback on a target of its own. Run against a daemon that is logged in to its
// peer (bench/programs.sh starts everything).
//
//   bench_programs_listing PEER_FOLDER [COUNT]      (default 200 listings)
//
// Prints the count, the median, the 10th and 90th percentiles and the best round trip in ms.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sdbus-c++/sdbus-c++.h>

#include "service/file_manager_client.hpp"
#include "service/service_names.hpp"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PEER_FOLDER [COUNT]\n", argv[0]);
        return 64;
    }
    const std::string folder = argv[1];
    const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
    try {
        auto connection = sdbus::createSessionBusConnection();
        connection->enterEventLoopAsync();
        zem::service::BusFileManagerClient client(*connection, zem::service::kBusName);
        std::vector<double> ms;
        size_t entries = 0;
        for (int i = 0; i < count + 5; ++i) {
            const auto start = std::chrono::steady_clock::now();
            auto listing = client.listRemoteFolder(folder, std::chrono::seconds(10));
            const auto took = std::chrono::steady_clock::now() - start;
            if (!listing) {
                std::fprintf(stderr, "listing failed: %s\n", listing.error().message.c_str());
                return 1;
            }
            entries = listing->items.size();
            if (i >= 5) ms.push_back(std::chrono::duration<double, std::milli>(took).count());  // 5 warm-ups
        }
        connection->leaveEventLoop();
        std::sort(ms.begin(), ms.end());
        auto at = [&](double q) { return ms[std::min(ms.size() - 1, static_cast<size_t>(q * double(ms.size())))]; };
        std::printf("listings %zu of %zu entries: median %.3f ms, p10 %.3f ms, p90 %.3f ms, best %.3f ms\n", ms.size(),
                    entries, at(0.5), at(0.1), at(0.9), ms.front());
        return 0;
    } catch (const sdbus::Error& e) {
        std::fprintf(stderr, "bus error: %s\n", e.getMessage().c_str());
        return 1;
    }
}
