// The script caller as the application makes it: a failed call shows the application's modal
// failure alert (its title, the message, one "ok" button) and answers nil once it is closed.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <fstream>

#include "controller_fixture.hpp"

using namespace apptest;

namespace {

struct SeenAlert {
    bool modal = false;
    std::string title, text;
    std::vector<std::string> buttons;
};

// Runs `call` while a timer answers the first modal box: records it, saves it as PNG, clicks
// its default button.
SeenAlert answerAlertDuring(const std::function<void()>& call, const QString& png) {
    SeenAlert seen;
    QTimer answer;
    answer.setInterval(5);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        answer.stop();
        seen.modal = box->isModal();
        seen.title = box->windowTitle().toStdString();
        seen.text = box->text().toStdString();
        for (QAbstractButton* b : box->buttons()) seen.buttons.push_back(b->text().toStdString());
        QDir().mkpath(APP_TEST_OUTPUT_DIR);
        EXPECT_TRUE(box->grab().save(png));
        box->defaultButton()->click();
    });
    answer.start();
    call();
    return seen;
}

}  // namespace

TEST(ScriptCaller, AFailedCallShowsTheApplicationsModalAlert) {
    ControllerFixture f;
    const auto script = f.dir / "handlers.sh";
    std::ofstream(script) << "#!/bin/sh\necho \"refused: $2\" >&2\nexit 3\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    struct Case {
        const char* name;
        std::string url;
        std::string message;
    } cases[] = {
        {"failing", "file://" + script.string(), "Error 3 occured the refuse(no, 2) call: refused: no"},
        {"missing", (f.dir / "missing.scpt").string(),
         "Error " + std::to_string(ENOENT) + " occured the refuse(no, 2) call: No script is loaded."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto caller = f.controller->makeScriptCaller(c.url);
        std::optional<ScriptResult> result = ScriptResult{{"untouched"}};
        const SeenAlert seen = answerAlertDuring(
            [&] { result = caller->callHandler("Refuse", {std::string("no"), int64_t{2}}); },
            QString(APP_TEST_OUTPUT_DIR) + "/macsorvel-script-alert-" + c.name + ".png");
        EXPECT_FALSE(result);
        EXPECT_TRUE(seen.modal);
        EXPECT_EQ(seen.title, "AttachAScript Error");
        EXPECT_EQ(seen.text, c.message);
        EXPECT_EQ(seen.buttons, std::vector<std::string>{"ok"});
    }
}
