// WendlarkDemon: the daemon. Options: --info-plist PATH (default: the Info.plist installed
// beside the program), --host-name NAME (the name sent at login; default: the machine's).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "daemon/program/daemon_program.hpp"

int main(int argc, char** argv) {
    zem::program::DaemonSettings settings;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--info-plist") && i + 1 < argc) {
            settings.infoPlistPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--host-name") && i + 1 < argc) {
            settings.hostName = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--info-plist PATH] [--host-name NAME]\n", argv[0]);
            return 64;
        }
    }
    if (settings.infoPlistPath.empty()) {
        std::error_code ec;
        const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "WendlarkDemon.Info.plist";
        settings.infoPlistPath = beside.string();
    }
    zem::program::WendlarkDemonProgram program(std::move(settings));
    return program.run();
}
