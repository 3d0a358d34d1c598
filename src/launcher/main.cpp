// MacSorvelShell: installs or uninstalls the application from the cable's volume and starts it.
#include "launcher/shell_delegate.hpp"
#include "launcher/system_host.hpp"
#include "platform/core/log.hpp"
#include "platform/core/program_options.hpp"

namespace {
constexpr plat::ProgramUsage kUsage{
    "MacSorvelShell", "[-Uninstall] [--verbose]",
    "\nInstalls the application from the cable's volume (or updates it) and starts it.\n"
    "  -Uninstall   removes the installed application and its settings instead\n"
    "Any other argument is ignored: the application starts the launcher with arguments of its\n"
    "own (\"1\" for an update from the cable's volume), and the launcher's work is the same.\n"};
}  // namespace

int main(int argc, char** argv) {
    plat::takeStandardOptions(kUsage, argc, argv);
    auto self = macsorvel::Bundle::main();
    if (!self) {
        plat::logFailure("MacSorvelShell: no Info.plist beside the program");
        return 1;
    }
    // Declared before the delegate, which works through it and so must be destroyed first.
    launcher::SystemShellHost host;
    // The program name stays at index 0; the delegate reads its arguments from index 1.
    launcher::MacSorvelShellAppDelegate delegate(*self, std::vector<std::string>(argv, argv + argc), host);
    // The whole job runs inside this call, with no event loop here. It returns nothing, so a
    // failed install or start shows only in the log and the exit status is still 0.
    delegate.applicationDidFinishLaunching();
    return 0;
}
