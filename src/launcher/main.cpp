// MacSorvelShell: installs or uninstalls the application from the cable's volume and starts it.
#include "launcher/shell_delegate.hpp"
#include "launcher/system_host.hpp"
#include "platform/core/log.hpp"

int main(int argc, char** argv) {
    auto self = macsorvel::Bundle::main();
    if (!self) {
        plat::log("MacSorvelShell: no Info.plist beside the program");
        return 1;
    }
    launcher::SystemShellHost host;
    launcher::MacSorvelShellAppDelegate delegate(*self, std::vector<std::string>(argv, argv + argc), host);
    delegate.applicationDidFinishLaunching();
    return 0;
}
