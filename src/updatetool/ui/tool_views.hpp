#pragma once
// The update tool's window: CommonView (scenes 1 and 3), BurningView (scene 2) with its
// progress capsule and moving block, and QorCustomButton (an image button). The images come
// from the tool's Resources folder ("<name>.png"); a missing one is drawn here instead, so
// the tool always has its artwork. Everything runs on the GUI thread.

#include <QImage>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "desktop/localization.hpp"
#include "updatetool/window_controller.hpp"

namespace qortool {

// Scene backgrounds are "Scene Start", "Scene Burning" and "Scene Finished".
QImage toolImage(const std::filesystem::path& resources, const std::string& name);

class QorCustomButton : public QWidget {
public:
    QorCustomButton(QWidget* parent, QImage normal, QImage over, QImage down);
    void setTarget(std::function<void()> action) { action_ = std::move(action); }
    const QImage& currentImage() const { return *current_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void show(const QImage* image);
    QImage normal_, over_, down_;
    const QImage* current_ = &normal_;
    std::function<void()> action_;
};

class CommonView : public QWidget {
public:
    // Scene 1 has an exit button at the top right; scene 3 has none.
    CommonView(const std::filesystem::path& resources, int scene, std::function<void()> exitAction);
    int getCurrentScene() const { return scene_; }
    QorCustomButton* exitButton() const { return exitButton_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int scene_;
    QImage content_;
    QorCustomButton* exitButton_ = nullptr;
};

class BurningView : public QWidget {
public:
    explicit BurningView(const std::filesystem::path& resources);
    void changeProgressLength(double percent, const std::optional<std::string>& text);
    void resetProgerss();
    void startUncertainProgress(const std::string& text);
    void animateImage();
    bool blockRunning() const { return uncertainTimer_.isActive(); }
    double blockX() const { return blockX_; }
    int barWidth() const { return barW_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    // Rectangles in image coordinates (top-left origin) of the bottom-left based layout.
    QRectF stageStringRect() const;
    QRectF progressRect() const;
    void restore(const QRectF& r);
    void fillInCapsule(const QRectF& r);
    void drawText(const std::string& text);

    QImage content_, pristine_, emptyBar_;
    int barW_ = 0, barH_ = 0;
    QPainterPath progressPath_;
    QTimer uncertainTimer_;
    double blockX_ = 0, step_ = 10;
};

// The window: shows the scenes and the alerts for the controller.
class QorToolWindow : public QWidget, public QorToolUi {
public:
    explicit QorToolWindow(std::filesystem::path resources);

    void setController(QorWindowController* c) { controller_ = c; }
    // Shows the window centred on its screen and brings it to the front.
    void showCustomWindow() override;
    // A text of the tool's strings table.
    QString toolString(const std::string& key) const;
    // Tests answer alerts and the notice here instead of a modal box.
    std::function<void(AlertStyle, const std::string&)> alertHook;
    std::function<bool(const std::string&)> noticeHook;
    std::function<void()> onTerminate;

    bool releaseNotice(const std::string& text) override;
    void alert(AlertStyle style, const std::string& text) override;
    void changeScene(int scene) override;
    void resetProgress() override;
    void changeProgress(double percent, const std::optional<std::string>& text) override;
    void startUncertainProgress(const std::string& text) override;
    void terminate() override;

    QWidget* currentView() const { return view_; }
    BurningView* burningView() const { return dynamic_cast<BurningView*>(view_); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::filesystem::path resources_;
    macsorvel::StringsTable strings_;
    QorWindowController* controller_ = nullptr;
    QWidget* view_ = nullptr;
};

}  // namespace qortool
