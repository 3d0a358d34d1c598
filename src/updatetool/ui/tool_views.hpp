#pragma once
// The update tool's window: CommonView (scenes 1 and 3), BurningView (scene 2) with its
// progress capsule and moving block, and QorCustomButton (an image button). The images come
// from the tool's Resources folder ("<name>.png"); a missing one is drawn here instead, so
// the tool always has its artwork. Everything runs on the GUI thread.

#include <QImage>
#include <QLabel>
#include <QPainterPath>
#include <QTimer>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <mutex>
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
    // The action runs when a click ends inside the button; a target already set keeps its action.
    void setTarget(const void* target, std::function<void()> select);
    void setNormalImage(QImage image) { replace(normalImg_, std::move(image)); }
    void setOverImage(QImage image) { replace(overImg_, std::move(image)); }
    void setDownImage(QImage image) { replace(downImg_, std::move(image)); }
    const QImage& currentImage() const { return *currentImg_; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;

private:
    void show(const QImage* image);
    void replace(QImage& slot, QImage image);
    QImage normalImg_, overImg_, downImg_;
    const QImage* currentImg_ = &normalImg_;
    const void* target_ = nullptr;
    std::function<void()> outlet_;
};

class CommonView : public QWidget {
public:
    // Scene 1 has an exit button at the top right; scene 3 has none.
    // `target` receives `exitAction` (the window's controller).
    CommonView(const std::filesystem::path& resources, int scene, const void* target, std::function<void()> exitAction);
    int getCurrentScene() const { return sceneType_; }
    QorCustomButton* exitButton() const { return exitButton_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    int sceneType_;
    QImage contentImage_;
    // "Exit Disable" is loaded with the others but never shown.
    QImage imageExitNormal_, imageExitOver_, imageExitDown_, imageExitDisable_;
    QRect exitRect_;  // the button's place: the background's top right corner
    QorCustomButton* exitButton_ = nullptr;
};

class BurningView : public QWidget {
public:
    explicit BurningView(const std::filesystem::path& resources);
    void changeProgressLength(double percent, const std::optional<std::string>& text);
    void resetProgerss();
    void startUncertainProgress(const std::string& text);
    void animateImage();
    bool blockRunning() const { return uncertainProgressTimer_.isActive(); }
    double blockX() const { return uncerProgressImgRect_.x(); }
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

    // The working image (drawn on), its pristine copy, and the bar images ("Progress Bar
    // Full" is loaded but never drawn: the fill is painted white).
    QImage contentImage_, image03_, emptyProgressBarImg_, fullProgressBarImg_;
    std::mutex contentImgLock_;  // the working image between drawing and the progress updates
    int barW_ = 0, barH_ = 0;
    QPainterPath progressPath_;
    QTimer uncertainProgressTimer_;
    QRectF uncerProgressImgRect_;  // the moving block
    double fTmp_ = 10;             // the block's step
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
    void showApplicationNotStarted(const std::string& text) override;
    void terminate() override;

    QWidget* currentView() const { return view_; }
    // The text saying that no application could be started; null until then.
    QLabel* notStartedLabel() const { return notStarted_; }
    BurningView* burningView() const { return dynamic_cast<BurningView*>(view_); }

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    std::filesystem::path resources_;
    macsorvel::StringsTable strings_;
    QorWindowController* controller_ = nullptr;
    QWidget* view_ = nullptr;
    QLabel* notStarted_ = nullptr;
    bool quitAsked_ = false;
};

}  // namespace qortool
