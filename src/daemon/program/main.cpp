// WendlarkDemon: the daemon. Options: --info-plist PATH (default: the Info.plist installed
// beside the program), --host-name NAME (the name sent at login; default: the machine's).

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "daemon/program/daemon_program.hpp"
#include "platform/core/program_options.hpp"

namespace {
constexpr plat::ProgramUsage kUsage{
    "WendlarkDemon", "[--info-plist PATH] [--host-name NAME] [--verbose]",
    "\nThe daemon: serves the link cable's file manager on the session bus and shares this\n"
    "computer's keyboard and mouse with the other computer. Usually started by the application.\n"
    "\n  --info-plist PATH   the daemon's settings (default: WendlarkDemon.Info.plist beside the program)\n"
    "  --host-name NAME    the name sent to the other computer at login (default: this machine's)\n"
    "  --verbose           log lines on stderr too\n"};
}  // namespace

int main(int argc, char** argv) {
    // Must come before the loop, which knows just two options and would refuse --verbose.
    plat::takeStandardOptions(kUsage, argc, argv);
    zem::program::DaemonSettings settings;
    for (int i = 1; i < argc; ++i) {
        // An option in last place has no value and is refused: with argc 2, "--host-name" at index
        // 1 gives 2 < 2, false. Otherwise ++i consumes the value unchecked, even one starting with
        // dashes, and a repeated option keeps its last value.
        const bool valueFollows = i + 1 < argc;
        if (!std::strcmp(argv[i], "--info-plist") && valueFollows) {
            settings.infoPlistPath = argv[++i];
        } else if (!std::strcmp(argv[i], "--host-name") && valueFollows) {
            settings.hostName = argv[++i];
        } else {
            return plat::refuseArguments(kUsage, std::string("unexpected argument ") + argv[i]);
        }
    }
    // An explicitly empty path is treated like an absent option.
    if (settings.infoPlistPath.empty()) {
        std::error_code ec;
        // The link leads to the running executable, so the default does not depend on the working
        // directory. If it cannot be read, ec suppresses the exception and the empty parent leaves
        // a bare file name, relative to that directory.
        const auto beside = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "WendlarkDemon.Info.plist";
        settings.infoPlistPath = beside.string();
    }
    zem::program::WendlarkDemonProgram program(std::move(settings));
    return program.run();
}
