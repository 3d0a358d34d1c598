// QorVEVO: rewrites the cable's image with the one in the tool's resources.
#include <QApplication>
#include <cstdlib>

#include "desktop/process_finder.hpp"
#include "desktop/qt_scheduler_driver.hpp"
#include "launcher/system_host.hpp"
#include "platform/core/log.hpp"
#include "updatetool/qor_library.hpp"
#include "updatetool/ui/tool_views.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    auto self = macsorvel::Bundle::main();
    if (!self) {
        plat::log("QorVEVO: no Info.plist beside the program");
        return 1;
    }
    macsorvel::Scheduler scheduler(plat::Clock::real());
    macsorvel::QtSchedulerDriver driver(scheduler);
    qortool::SystemQorLibrary library;
    qortool::QorToolWindow window(self->dir / "Resources");

    qortool::QorToolHost host;
    // Only this desktop session's copies: another user's or another session's stay.
    host.killByBundleId = [](const std::string& id) {
        return macsorvel::killProcessesByBundleID(id, macsorvel::ProcessQuery::forThisSession());
    };
    launcher::SystemShellHost system;
    host.moveToTrash = [&system](const std::filesystem::path& p) { system.moveToTrash(p); };
    host.removeLoginItem = [&system](const std::string& name) { system.removeLoginItem(name); };
    host.launchApplication = [](const std::filesystem::path& path) {
        auto bundle = macsorvel::Bundle::open(path);
        if (!bundle || launcher::spawnProgram(bundle->executablePath(), {}) <= 0)
            plat::logf("Could not start %s", path.c_str());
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
    window.showCustomWindow();
    if (!controller.awakeFromNib()) return 0;
    return app.exec();
}
