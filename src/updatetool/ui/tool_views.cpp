/*
 * Shows the tool's single window and swaps one scene view at a time into it: scenes 1 and 3 are
 * still pictures, scene 2 is the burning view with its progress bar. Pictures come from the
 * resources or are drawn here when a file cannot be loaded. Progress calls go through the window
 * to the burning view and are dropped while another scene is up. The burning view composes text
 * and bar in an off-screen image under a lock, and painting just copies that image. The window
 * should have its controller before the first scene change, because the exit button takes it as
 * its target and closing asks it for permission.
 */
#include "updatetool/ui/tool_views.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLinearGradient>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "desktop/localization.hpp"
#include "platform/core/log.hpp"

namespace qortool {

namespace {
constexpr int kBlockWidth = 50;
// kBarY counts up from the bottom edge to the bar's lower edge: in a 300-high scene with a 14-high
// bar, the bar's top is at 300 - 27.5 - 14 = 258.5.
constexpr double kBarX = 58, kBarY = 27.5;

QImage drawnBackground(const QString& title, const QString& line, QColor top, QColor bottom) {
    QImage img(480, 300, QImage::Format_ARGB32_Premultiplied);
    QPainter p(&img);
    QLinearGradient g(0, 0, 0, 300);
    g.setColorAt(0, top);
    g.setColorAt(1, bottom);
    p.fillRect(img.rect(), g);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(18);
    f.setBold(true);
    p.setFont(f);
    p.drawText(QRect(0, 60, 480, 40), Qt::AlignCenter, title);
    f.setPointSize(11);
    f.setBold(false);
    p.setFont(f);
    p.drawText(QRect(30, 110, 420, 60), Qt::AlignCenter | Qt::TextWordWrap, line);
    return img;
}

QImage drawnButton(QColor fill, const QString& label) {
    QImage img(64, 26, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so the area around the rounded shape has to be
    // cleared first. drawnBackground needs no such step, as its gradient covers the whole image.
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(fill);
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(2, 2, 60, 22), 6, 6);
    p.setPen(Qt::white);
    p.drawText(img.rect(), Qt::AlignCenter, label);
    return img;
}
}  // namespace

// Asks for the locale's table on each call; the window keeps its own copy for its lookups.
QString toolText(const std::filesystem::path& resources, const std::string& key) {
    return QString::fromStdString(macsorvel::StringsTable::forLocale(resources).lookup(key));
}

// A PNG that is absent or unreadable loads as a null image and leads to the drawn substitute. The
// conversion gives loaded files the format of the drawn ones, which matters because BurningView
// paints on its background and QPainter cannot paint on, say, an indexed image.
QImage toolImage(const std::filesystem::path& resources, const std::string& name) {
    QImage img(QString::fromStdString((resources / (name + ".png")).string()));
    if (!img.isNull()) return img.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QString title = toolText(resources, "7351 Upgrade Tool");
    if (name == "Scene Start")
        return drawnBackground(title, toolText(resources, "Plug in the cable, with no computer at its other end."),
                               QColor(30, 60, 110), QColor(10, 20, 40));
    if (name == "Scene Burning")
        return drawnBackground(title, toolText(resources, "Writing the cable's image. Do not unplug the cable."),
                               QColor(30, 90, 60), QColor(10, 30, 20));
    // The finished scene follows a failed update too, so it claims no success.
    if (name == "Scene Finished")
        return drawnBackground(title, toolText(resources, "The update has ended. Unplug the cable."),
                               QColor(70, 70, 90), QColor(20, 20, 30));
    if (name == "Progress Bar None" || name == "Progress Bar Full") {
        QImage bar(364, 14, QImage::Format_ARGB32_Premultiplied);
        bar.fill(Qt::transparent);
        QPainter p(&bar);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(name == "Progress Bar Full" ? QColor(Qt::white) : QColor(60, 60, 60));
        p.setPen(QColor(200, 200, 200));
        // The half-pixel inset centres the one-pixel outline on the edge pixels: 0.5 + 363 plus
        // half a pen width reaches exactly 364.
        p.drawRoundedRect(QRectF(0.5, 0.5, 363, 13), 6.5, 6.5);
        return bar;
    }
    const QString exit = toolText(resources, "Exit");
    if (name == "Exit Normal") return drawnButton(QColor(150, 40, 40), exit);
    if (name == "Exit Over") return drawnButton(QColor(190, 60, 60), exit);
    if (name == "Exit Down") return drawnButton(QColor(110, 20, 20), exit);
    if (name == "Exit Disable") return drawnButton(QColor(90, 90, 90), exit);
    // An unknown name gives a null image of size 0 x 0.
    return {};
}

// --- QorCustomButton ---

QorCustomButton::QorCustomButton(QWidget* parent, QImage normal, QImage over, QImage down)
    : QWidget(parent), normalImg_(std::move(normal)), overImg_(std::move(over)), downImg_(std::move(down)) {
    // The widget takes the size of the normal image and paints each state unscaled at the origin,
    // so the three images should be equally large.
    setFixedSize(normalImg_.size());
    // The images have rounded, transparent corners: the background shows through them.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFocusPolicy(Qt::ClickFocus);  // it takes the keyboard focus when clicked
}

// The target serves as an identity and is not called through. Passing the one already held keeps
// the old action and drops the new one.
void QorCustomButton::setTarget(const void* target, std::function<void()> select) {
    if (target == target_) return;
    target_ = target;
    outlet_ = std::move(select);
}

// `slot` must be one of the button's own images: the shown image is tracked by address, so new
// content in that slot needs a repaint, while a change to a hidden one does not.
void QorCustomButton::replace(QImage& slot, QImage image) {
    slot = std::move(image);
    if (currentImg_ == &slot) update();
}

// Keeps the pointer, not a copy. The image must outlive its time on screen and must not be null,
// since paintEvent dereferences it.
void QorCustomButton::show(const QImage* image) {
    currentImg_ = image;
    update();
}

void QorCustomButton::showEvent(QShowEvent*) {
    // A pointer already inside when the button appears gets no enter event: show "over" now.
    if (rect().contains(mapFromGlobal(QCursor::pos()))) show(&overImg_);
}

void QorCustomButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, *currentImg_);
}
void QorCustomButton::enterEvent(QEnterEvent*) { show(&overImg_); }
void QorCustomButton::leaveEvent(QEvent*) { show(&normalImg_); }
void QorCustomButton::mousePressEvent(QMouseEvent*) { show(&downImg_); }
void QorCustomButton::mouseReleaseEvent(QMouseEvent* e) {
    // Qt sends the release to the widget that was pressed, even when the pointer has moved off it.
    // Letting go outside therefore cancels the click.
    if (!rect().contains(e->position().toPoint())) return;
    show(&overImg_);
    // Runs last, after the button's own state is settled, because the action may change the scene
    // or end the tool.
    if (outlet_) outlet_();
}

// --- CommonView ---

CommonView::CommonView(const std::filesystem::path& resources, int scene, const void* target,
                       std::function<void()> exitAction)
    : sceneType_(scene) {
    // Any scene other than 1 gets the finished picture.
    contentImage_ = toolImage(resources, scene == 1 ? "Scene Start" : "Scene Finished");
    imageExitNormal_ = toolImage(resources, "Exit Normal");
    imageExitOver_ = toolImage(resources, "Exit Over");
    imageExitDown_ = toolImage(resources, "Exit Down");
    imageExitDisable_ = toolImage(resources, "Exit Disable");
    setFixedSize(contentImage_.size());
    // Top right corner: a 480-wide scene and a 64-wide button put it at x = 416, y = 0.
    exitRect_ = QRect(QPoint(contentImage_.width() - imageExitNormal_.width(), 0), imageExitNormal_.size());
    // The finished scene has no exit button; the window's close button still works there.
    if (scene != 3) {
        exitButton_ = new QorCustomButton(this, imageExitNormal_, imageExitOver_, imageExitDown_);
        exitButton_->move(exitRect_.topLeft());
        exitButton_->setTarget(target, std::move(exitAction));
    }
}

void CommonView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.drawImage(0, 0, contentImage_);
}

// --- BurningView ---

BurningView::BurningView(const std::filesystem::path& resources) {
    // image03_ is the untouched background that restore() copies from; contentImage_ is the
    // working copy that gets text and bar drawn on it.
    image03_ = toolImage(resources, "Scene Burning");
    contentImage_ = image03_.copy();
    emptyProgressBarImg_ = toolImage(resources, "Progress Bar None");
    fullProgressBarImg_ = toolImage(resources, "Progress Bar Full");
    barW_ = emptyProgressBarImg_.width();
    barH_ = emptyProgressBarImg_.height();
    // A radius of half the height makes the ends full half circles. The path starts at (0, 0), so
    // it is usable only after the painter has been moved to the bar's place.
    progressPath_.addRoundedRect(QRectF(0, 0, barW_, barH_), barH_ / 2.0, barH_ / 2.0);
    setFixedSize(contentImage_.size());
    // The empty bar is part of the burning background.
    {
        // This painter ends with its block, before image03_ is copied again below. With the empty
        // bar in the background, restore() brings it back together with the scene.
        QPainter p(&image03_);
        p.drawImage(QPointF(kBarX, image03_.height() - kBarY - barH_), emptyProgressBarImg_);
    }
    contentImage_ = image03_.copy();
    // With steps of 10 pixels, ten ticks a second move the block 100 pixels a second.
    uncertainProgressTimer_.setInterval(100);
    // The timer is a member, so the connection ends with the view and the captured `this` cannot
    // outlive it.
    QObject::connect(&uncertainProgressTimer_, &QTimer::timeout, [this] { animateImage(); });
}

// With a 300-high scene and a 14-high bar the text takes y 242 to 258 and the bar's area starts
// right below it, at 300 - 28 - 14 = 258.
QRectF BurningView::stageStringRect() const { return {88, double(contentImage_.height() - (barH_ + 28) - 16), double(barW_), 16}; }
QRectF BurningView::progressRect() const { return {58, double(contentImage_.height() - 28 - barH_), double(barW_), double(barH_)}; }

void BurningView::restore(const QRectF& r) {
    QPainter p(&contentImage_);
    // Source mode replaces pixels instead of blending, so old text or fill cannot show through
    // where the background is translucent. Like fillInCapsule and drawText, this takes no lock;
    // callers that run after construction hold contentImgLock_.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(r, image03_, r);
}

void BurningView::fillInCapsule(const QRectF& r) {
    QPainter p(&contentImage_);
    p.setRenderHint(QPainter::Antialiasing);
    // `r` is in the bar's own coordinates. The move has to come before the clip, as the clip path
    // is read under the transform in force when it is set.
    p.translate(kBarX, contentImage_.height() - kBarY - barH_);
    p.setClipPath(progressPath_);
    p.fillRect(r, Qt::white);
}

void BurningView::drawText(const std::string& text) {
    QPainter p(&contentImage_);
    p.setPen(Qt::white);
    QFont f = p.font();
    f.setPointSize(12);
    p.setFont(f);
    p.drawText(stageStringRect(), Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(text));
}

// Only adds paint: 25 percent of a 364-wide bar fills 91 pixels, and values above 100 are cut off
// by the capsule. A smaller value does not shrink the fill and new text lands on the old, so call
// resetProgerss between stages; it also stops a running animation, whose next tick would wipe the
// fill.
void BurningView::changeProgressLength(double percent, const std::optional<std::string>& text) {
    std::lock_guard lock(contentImgLock_);
    if (text) drawText(*text);
    fillInCapsule(QRectF(0, 0, percent * barW_ / 100.0, barH_));
    update();
}

void BurningView::resetProgerss() {
    std::lock_guard lock(contentImgLock_);
    uncertainProgressTimer_.stop();
    restore(stageStringRect());
    restore(progressRect());
    update();
}

void BurningView::startUncertainProgress(const std::string& text) {
    // While the animation runs, a further call is ignored together with its text; resetProgerss
    // has to stop it first.
    if (uncertainProgressTimer_.isActive()) return;
    std::lock_guard lock(contentImgLock_);
    restore(stageStringRect());
    restore(progressRect());
    drawText(text);
    uncerProgressImgRect_ = QRectF(0, 0, kBlockWidth, barH_);
    fTmp_ = 10;
    // Draws the first position at once instead of leaving the bar empty until the first tick.
    fillInCapsule(uncerProgressImgRect_);
    update();
    uncertainProgressTimer_.start();
}

void BurningView::animateImage() {
    std::lock_guard lock(contentImgLock_);
    restore(progressRect());
    double x = uncerProgressImgRect_.x();
    // Turns the block round at either end. With a 364-wide bar and a 50-wide block, x runs 0, 10,
    // ... 310, is held at 314 instead of 320, then turns to 304 and falls to 4, then 0, and starts
    // right again. In a bar narrower than the block the upper limit becomes 0 and the block stands
    // still.
    if (barW_ <= x + kBlockWidth && fTmp_ > 0) fTmp_ = -10;
    else if (x <= 0 && fTmp_ < 0) fTmp_ = 10;
    // Keeps the block inside the bar whatever the bar's width.
    x = std::clamp(x + fTmp_, 0.0, std::max(0.0, double(barW_ - kBlockWidth)));
    uncerProgressImgRect_.moveLeft(x);
    fillInCapsule(uncerProgressImgRect_);
    update();
}

void BurningView::paintEvent(QPaintEvent* e) {
    // The same lock as the drawing calls, so a paint cannot catch the image between erasing and
    // redrawing.
    std::lock_guard lock(contentImgLock_);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), contentImage_);
    (void)e;
}

// --- QorToolWindow ---

QorToolWindow::QorToolWindow(std::filesystem::path resources)
    : resources_(std::move(resources)), strings_(macsorvel::StringsTable::forLocale(resources_)) {
    setWindowTitle(toolString("7351 Upgrade Tool"));
    // Replaces the whole flag set, which leaves out the minimise and maximise buttons.
    setWindowFlags(Qt::Window | Qt::WindowCloseButtonHint | Qt::WindowTitleHint);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    QImage start = toolImage(resources_, "Scene Start");
    // The size is fixed once, from the start picture; later scenes do not resize the window, so
    // their pictures should match it.
    setFixedSize(start.size());
}

bool QorToolWindow::releaseNotice(const std::string& text) {
    if (noticeHook) return noticeHook(text);
    QMessageBox box(QMessageBox::Information, toolString("7351 Upgrade Tool"), toolString("7351 Upgrade Tool"), QMessageBox::NoButton, this);
    box.setInformativeText(QString::fromStdString(text));
    box.addButton(toolString("OK"), QMessageBox::AcceptRole);
    auto* cancel = box.addButton(toolString("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // True for OK. Cancel is the sole reject-role button, so Qt also treats Escape as a click on
    // it.
    return box.clickedButton() != cancel;
}

void QorToolWindow::alert(AlertStyle style, const std::string& text) {
    // Logged before the hook is tried, so the text reaches the log either way.
    plat::logf("Alert: %s", text.c_str());
    if (alertHook) return alertHook(style, text);
    QMessageBox box(style == AlertStyle::Critical ? QMessageBox::Critical : QMessageBox::Information,
                    toolString("7351 Upgrade Tool"), toolString("7351 Upgrade Tool"), QMessageBox::NoButton, this);
    box.setInformativeText(QString::fromStdString(text));
    box.setDefaultButton(box.addButton(toolString("OK"), QMessageBox::AcceptRole));
    box.exec();
}

QString QorToolWindow::toolString(const std::string& key) const { return QString::fromStdString(strings_.lookup(key)); }

void QorToolWindow::showCustomWindow() {
    // Centred on its screen: origin = (screen size - window size) / 2.
    if (QScreen* s = screen()) {
        const QRect area = s->geometry();
        // A 480 x 300 window on a 1920 x 1080 screen goes to (720, 390); area.x() and area.y()
        // shift that for a screen that does not start at the origin.
        move(area.x() + (area.width() - width()) / 2, area.y() + (area.height() - height()) / 2);
    }
    show();
    raise();
    activateWindow();
}

// Asking for the scene already shown keeps its view, so a running progress display is not reset.
// Other numbers than 1, 2 and 3 change nothing.
void QorToolWindow::changeScene(int scene) {
    QWidget* next = nullptr;
    if (scene == 1 || scene == 3) {
        auto* common = dynamic_cast<CommonView*>(view_);
        if (common && common->getCurrentScene() == scene) return;
        next = new CommonView(resources_, scene, controller_, [this] {
            if (controller_) controller_->exitApp();
        });
    } else if (scene == 2) {
        if (dynamic_cast<BurningView*>(view_)) return;
        next = new BurningView(resources_);
    } else {
        return;
    }
    if (view_) {
        layout()->removeWidget(view_);
        // Deletion waits for the event loop, so a scene change made from one of the old view's own
        // handlers, such as the exit button's, does not destroy an object still in use.
        view_->deleteLater();
    }
    view_ = next;
    layout()->addWidget(view_);
    view_->show();
}

void QorToolWindow::resetProgress() {
    if (auto* b = burningView()) b->resetProgerss();
}
void QorToolWindow::changeProgress(double percent, const std::optional<std::string>& text) {
    if (auto* b = burningView()) b->changeProgressLength(percent, text);
}
void QorToolWindow::startUncertainProgress(const std::string& text) {
    if (auto* b = burningView()) b->startUncertainProgress(text);
}

void QorToolWindow::showApplicationNotStarted(const std::string& text) {
    plat::logf("Shown: %s", text.c_str());
    // The label is created once and reused, so a later message replaces the earlier one.
    if (!notStarted_) {
        notStarted_ = new QLabel(this);
        notStarted_->setObjectName("applicationNotStarted");
        notStarted_->setWordWrap(true);
        notStarted_->setAlignment(Qt::AlignCenter);
        notStarted_->setStyleSheet("QLabel { background: rgba(0, 0, 0, 170); color: white; padding: 8px; "
                                   "border-radius: 6px; font-weight: bold; }");
    }
    notStarted_->setText(QString::fromStdString(text));
    // Below the scene's own lines, above the progress bar's place.
    notStarted_->setGeometry(20, std::max(0, height() / 2 + 30), std::max(0, width() - 40), 64);
    notStarted_->show();
    notStarted_->raise();
    // The window itself may not be on screen yet, so it is shown along with the label.
    show();
    raise();
    activateWindow();
}

void QorToolWindow::terminate() {
    // With a hook set, Qt's quit is not called and quitAsked_ stays untouched, so the hook runs on
    // each call.
    if (onTerminate) return onTerminate();
    // Qt's quit closes the windows first: the close of this one comes back here once.
    if (std::exchange(quitAsked_, true)) return;
    QCoreApplication::quit();
}

void QorToolWindow::closeEvent(QCloseEvent* e) {
    // Stopping while the image is written would leave the cable without a whole image. Qt
    // turns the tool's own quit into a close request too; that one is always let through.
    if (controller_ && !controller_->mayClose()) {
        e->ignore();
        return;
    }
    // main() turns off quitting with the last window, so accepting the close would only hide the
    // window; terminate() is what ends the program.
    e->accept();
    // The tool's own end needs no second one; a window left open to say that nothing could be
    // started ends the tool when it is closed.
    if (!controller_ || !controller_->ended() || controller_->applicationNotStarted()) terminate();
}

}  // namespace qortool
