#pragma once
// A message box as the person meets it: `open` runs code that shows a modal box; once the box
// is up its text is read, the box saved as PNG in the test output folder, and its button with
// `button` as text clicked. Answers the text, or nothing when no box came up.

#include <QApplication>
#include <QDir>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace apptest {

inline std::optional<QString> answerModalBox(const std::function<void()>& open, const QString& shotFile,
                                             const QString& button) {
    std::optional<QString> text;
    QTimer look;
    look.setInterval(5);
    QObject::connect(&look, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible() || text) return;
        text = box->text();
        QDir().mkpath(APP_TEST_OUTPUT_DIR);
        box->grab().save(QString(APP_TEST_OUTPUT_DIR) + "/" + shotFile);
        for (QAbstractButton* b : box->buttons())
            if (b->text() == button) return b->click();
        ADD_FAILURE() << "no button " << button.toStdString() << " in the box " << text->toStdString();
        box->done(0);
    });
    look.start();
    open();
    return text;
}

}  // namespace apptest
