// Shows windows on the X display for the workspace system test: "joined" (a browser window
// asked to join every workspace before it first shows), "plain" (not asked) and "late" (asked
// once it is on screen). Prints each window's id, then "ready"; reads commands from standard
// input: "reshow" hides "joined" and "late" and shows them again, then prints "reshown";
// "quit" (or the end of input) ends.
//
//   workspaces_probe

#include <QApplication>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <string>

#include "app/browser/browser_window.hpp"
#include "app/ui/all_workspaces.hpp"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    macsorvel::BrowserWindow joined;
    joined.setWindowTitle("joined");
    macsorvel::setJoinsAllWorkspaces(&joined);
    QWidget plain;
    plain.setWindowTitle("plain");
    QWidget late;
    late.setWindowTitle("late");
    for (QWidget* w : {static_cast<QWidget*>(&joined), &plain, &late}) {
        w->resize(300, 200);
        w->show();
        if (!QTest::qWaitForWindowExposed(w, 10000)) {
            std::fprintf(stderr, "window %s never appeared\n", qPrintable(w->windowTitle()));
            return 2;
        }
    }
    macsorvel::setJoinsAllWorkspaces(&late);
    std::printf("supported %d\n", macsorvel::windowManagerSupportsAllWorkspaces() ? 1 : 0);
    for (QWidget* w : {static_cast<QWidget*>(&joined), &plain, &late})
        std::printf("%s 0x%lx\n", qPrintable(w->windowTitle()), static_cast<unsigned long>(w->winId()));
    std::printf("ready\n");
    std::fflush(stdout);

    QSocketNotifier input(0, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        std::string line;
        if (!std::getline(std::cin, line) || line == "quit") {
            input.setEnabled(false);
            app.quit();
            return;
        }
        if (line == "reshow") {
            bool shown = true;
            for (QWidget* w : {static_cast<QWidget*>(&joined), &late}) {
                w->hide();
                QTest::qWait(300);
                w->show();
                shown = QTest::qWaitForWindowExposed(w, 10000) && shown;
            }
            std::printf(shown ? "reshown\n" : "not reshown\n");
            std::fflush(stdout);
        }
    });
    return app.exec();
}
