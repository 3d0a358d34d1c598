// QorVEVO: rewrites the cable's image with the one in the tool's resources.
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "desktop/display_check.hpp"
#include "desktop/qt_scheduler_driver.hpp"
#include "launcher/system_host.hpp"
#include "platform/core/log.hpp"
#include "platform/core/program_options.hpp"
#include "updatetool/qor_library.hpp"
#include "updatetool/ui/tool_views.hpp"

namespace {
constexpr plat::ProgramUsage kUsage{
    "QorVEVO", "[--verbose] [Qt options]",
    "\nRewrites the cable's image with the one in the tool's Resources: plug in a cable with no\n"
    "computer at its other end, wait for the image to be written and verified, then unplug it.\n"};
}  // namespace

int main(int argc, char** argv) {
    plat::takeStandardOptions(kUsage, argc, argv);
    if (const auto problem = macsorvel::displayProblem(argc, argv)) {
        std::fprintf(stderr, "QorVEVO: %s\n", problem->c_str());
        return 1;
    }
    QApplication app(argc, argv);  // takes the toolkit's own options out of argv
    if (argc > 1) return plat::refuseArguments(kUsage, std::string("unexpected argument ") + argv[1]);
    auto self = macsorvel::Bundle::main();
    if (!self) {
        plat::logAt(plat::LogPriority::Error, "QorVEVO: no Info.plist beside the program");
        return 1;
    }
    macsorvel::Scheduler scheduler(plat::Clock::real());
    macsorvel::QtSchedulerDriver driver(scheduler);
    qortool::SystemQorLibrary library;
    qortool::QorToolWindow window(self->dir / "Resources");

    qortool::QorToolHost host;
    launcher::SystemShellHost system;
    // Only this desktop session's copies: another user's or another session's stay.
    host.killByBundleId = [&system](const std::string& id) { return system.killByBundleId(id); };
    host.moveToTrash = [&system](const std::filesystem::path& p) { system.moveToTrash(p); };
    host.removeLoginItem = [&system](const std::string& name) { system.removeLoginItem(name); };
    host.launchApplication = [](const std::filesystem::path& path) {
        auto bundle = macsorvel::Bundle::open(path);
        if (bundle && launcher::spawnProgram(bundle->executablePath(), {}) > 0) return true;
        plat::logf("Could not start %s", path.c_str());
        return false;
    };
    host.exists = [](const std::filesystem::path& p) {
        std::error_code ec;
        return std::filesystem::exists(p, ec);
    };
    const char* home = std::getenv("HOME");
    host.home = home ? home : "/";

    // The update library's flat functions post to the process's default centre.
    qortool::QorWindowController controller(*self, library, window, host, scheduler,
                                            plat::NotificationCenter::defaultCenter());
    window.setController(&controller);
    // Quitting (from the desktop) is refused while the image is being written.
    app.setQuitOnLastWindowClosed(false);
    // The controller shows the window once the start checks are done.
    if (!controller.awakeFromNib()) return 0;
    return app.exec();
}
