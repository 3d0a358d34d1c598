/*
 * Builds the application's smaller windows: about, quit, preferences, connection splash and the
 * accessibility prompts. The constructors lay out the widgets and keep pointers to those that are
 * filled in or read later; they load no settings and connect no buttons. The splash view paints
 * its own picture and texts, which are chosen by a connection type. Some windows need a call after
 * their texts are set, such as the one that fits the height of the learn-more window.
 */
#include "app/ui/windows.hpp"

#include <QButtonGroup>
#include <QHideEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QSplitter>
#include <QStandardItemModel>
#include <QStatusBar>
#include <QToolBar>
#include <QVBoxLayout>

#include "app/ui/hotkey_text_field.hpp"

namespace macsorvel {

RadioMatrix::RadioMatrix(const QStringList& rowTitles, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* group = new QButtonGroup(this);
    for (const QString& title : rowTitles) {
        auto* button = new QRadioButton(title, this);
        // The button's id is its row, taken before the push: the first gets 0, the second 1. The
        // group keeps at most one button checked across the rows.
        group->addButton(button, static_cast<int>(buttons_.size()));
        layout->addWidget(button);
        buttons_.push_back(button);
    }
}

// A row out of range is ignored and the present choice stays. Checking one button makes the group
// clear the other.
void RadioMatrix::selectRow(int row) {
    if (row >= 0 && row < rows()) cell(row)->setChecked(true);
}

// Answers -1 while nothing is checked, which is the state after construction until a row is
// selected or clicked.
int RadioMatrix::selectedRow() const {
    for (int i = 0; i < rows(); ++i)
        if (cell(i)->isChecked()) return i;
    return -1;
}

AboutPanel::AboutPanel(const QString& productName, QWidget* parent) : QDialog(parent) {
    setObjectName("_AboutPanel");
    setWindowTitle("About %@");
    // The panel reads on white, whatever the desktop's colours.
    QPalette white = palette();
    white.setColor(QPalette::Window, Qt::white);
    setPalette(white);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    auto* name = new QLabel(productName, this);
    name->setObjectName("productName");
    QFont big = name->font();
    big.setPointSize(big.pointSize() + 6);
    big.setBold(true);
    name->setFont(big);
    name->setAlignment(Qt::AlignCenter);
    version_ = new QLabel(this);
    version_->setObjectName("version_string");
    version_->setAlignment(Qt::AlignCenter);
    copyright_ = new QLabel(this);
    copyright_->setObjectName("copyright_string");
    copyright_->setAlignment(Qt::AlignCenter);
    copyright_->setWordWrap(true);
    layout->addWidget(name);
    layout->addWidget(version_);
    layout->addWidget(copyright_);
    setFixedWidth(320);
}

void AboutPanel::setTexts(const QString& version, const QString& copyright) {
    version_->setText(version);
    copyright_->setText(copyright);
}

ExitConfirmationPanel::ExitConfirmationPanel(QWidget* parent) : QDialog(parent) {
    setObjectName("_exitConfirmationPanel");
    setWindowTitle("Quit %@");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel("Are you sure you want to quit %@?", this);
    text->setObjectName("exitMessage");
    layout->addWidget(text);
    // The box starts unchecked, so uninstalling takes a deliberate click before OK.
    uninstall_ = new QCheckBox("Uninstall %@", this);
    uninstall_->setObjectName("_uninstallButton");
    layout->addWidget(uninstall_);
    auto* buttons = new QHBoxLayout;
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setObjectName("cancelExit");
    confirm_ = new QPushButton("OK", this);
    confirm_->setObjectName("confirmExit");
    // Enter presses OK without the user moving the focus there.
    confirm_->setDefault(true);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addLayout(buttons);
}

// The order gives the combo box its indexes, from 0 for "Right" to 3 for "Bottom", so reordering
// the titles changes what an index means.
QStringList positionTitles() { return {"Right", "Left", "Top", "Bottom"}; }

PreferencesWindow::PreferencesWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("_PreferenceWindow");
    setWindowTitle("%@ Preferences");
    auto* layout = new QVBoxLayout(this);

    auto* km = new QGroupBox("Keyboard and Mouse", this);
    km->setObjectName("kmBox");
    auto* kmForm = new QFormLayout(km);
    // Row 0 is off and row 1 is on, so selectedRow() can be read as the switch state once a row is
    // selected. The clipboard matrix below follows the same order.
    switch_ = new RadioMatrix({"Disable keyboard and mouse sharing", "Enable keyboard and mouse sharing"}, km);
    switch_->setObjectName("_switchRatioMatrix");
    position_ = new QComboBox(km);
    position_->setObjectName("_posComboBox");
    position_->addItems(positionTitles());
    // The field stores nothing until setApp has given it the preferences to write to.
    hotkey_ = new HotkeyTextField(km);
    hotkey_->setObjectName("_hotkeyTextField");
    hotkeyOnly_ = new QCheckBox("Switch by hotkey only", km);
    hotkeyOnly_->setObjectName("_useHotkeySwitchOnlyButton");
    kmForm->addRow(switch_);
    auto* posLabel = new QLabel("The other computer is at the", km);
    kmForm->addRow(posLabel, position_);
    auto* hotLabel = new QLabel("Hotkey:", km);
    kmForm->addRow(hotLabel, hotkey_);
    kmForm->addRow(hotkeyOnly_);
    layout->addWidget(km);

    auto* clip = new QGroupBox("Clipboard", this);
    clip->setObjectName("clipboardBox");
    auto* clipLayout = new QVBoxLayout(clip);
    clipboard_ = new RadioMatrix({"Disable clipboard sharing", "Enable clipboard sharing"}, clip);
    clipboard_->setObjectName("_clipboardRatioMatrix");
    clipLayout->addWidget(clipboard_);
    layout->addWidget(clip);

    resident_ = new QCheckBox("Start %@ when you log in", this);
    resident_->setObjectName("_residentAppButton");
    showConnInfo_ = new QCheckBox("Show connection information", this);
    showConnInfo_->setObjectName("_showConnInfoButton");
    enableAccess_ = new QCheckBox("Enable accessibility", this);
    enableAccess_->setObjectName("_enableAccessButton");
    layout->addWidget(resident_);
    layout->addWidget(showConnInfo_);
    layout->addWidget(enableAccess_);
}

// The placement is in coordinates that grow upwards from the bottom edge; they are turned over
// only when painting. A null image leaves the size open and the background becomes a gradient.
CustomView::CustomView(const QImage& image, Placement p, QString productName, QWidget* parent)
    : QWidget(parent), image_(image), productName_(std::move(productName)), colorType_(p.colorType) {
    setObjectName("CustomView");
    welInfoRect_ = QRectF(p.x, p.y, p.width, 100.0);
    // The connection text sits 50 lower than the welcome text. With y = 120 in a view 300 high,
    // the welcome box starts 300 - 120 - 100 = 80 from the top and this one at 300 - 70 - 100 =
    // 130. The boxes overlap, so a welcome text taller than 50 runs into the connection text.
    infoRect_ = QRectF(p.x, p.y - 50, p.width, 100.0);
    if (!image_.isNull()) setFixedSize(image_.size());
}

// Type 1 pairs the full connection text with a welcome sentence that has the product name put in;
// type 0 pairs the short text with the bare product name. Other types give two empty strings.
CustomView::ConnInfoTexts CustomView::connInfoTexts(int type, const StringsTable& strings, const QString& productName) {
    if (type == 1)
        return {QString::fromStdString(strings.lookup("Connection info full")),
                QString::fromStdString(strings.format("Welcome to use", {productName.toStdString()}))};
    if (type == 0) return {QString::fromStdString(strings.lookup("Connection info short")), productName};
    return {};
}

void CustomView::setConnInfoType(int type, const StringsTable& strings) {
    if (type == 0 || type == 1) {
        // The strings are looked up now and kept, so a change of the table shows only after
        // another call.
        const ConnInfoTexts t = connInfoTexts(type, strings, productName_);
        connInfo_ = t.connInfo;
        welcomInfo_ = t.welcomInfo;
    } else {
        connInfo_.clear();
    }
    update();
}

void CustomView::setImage(const QImage& image) {
    image_ = image;
    // A null image keeps the size of the one before it, and the gradient then fills that area.
    if (!image_.isNull()) setFixedSize(image_.size());
    update();
}

void CustomView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The background covers the whole view and so has to be drawn before the texts.
    if (!image_.isNull()) {
        painter.drawImage(QPoint(0, 0), image_);
    } else {
        QLinearGradient g(0, 0, 0, height());
        g.setColorAt(0, QColor(40, 90, 160));
        g.setColorAt(1, QColor(15, 35, 80));
        painter.fillRect(rect(), g);
    }
    // A non-zero colour type means white text, for dark pictures; zero means black.
    painter.setPen(colorType_ ? Qt::white : Qt::black);
    // The view's coordinates grow upwards from the bottom edge, as the placement keys assume.
    auto flipped = [this](const QRectF& r) { return QRectF(r.x(), height() - r.y() - r.height(), r.width(), r.height()); };
    QFont f = painter.font();
    f.setPointSize(f.pointSize() + 4);
    f.setBold(true);
    painter.setFont(f);
    painter.drawText(flipped(welInfoRect_), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, welcomInfo_);
    f.setBold(false);
    // Takes back the 4 points added for the welcome text, so the connection text is in the view's
    // normal size.
    f.setPointSize(f.pointSize() - 4);
    painter.setFont(f);
    painter.drawText(flipped(infoRect_), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, connInfo_);
}

// The window has no frame and so no close button; a click on it is what puts it away.
CustomWindow::CustomWindow(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool) {
    setObjectName("_connInfoWnd");
    setAttribute(Qt::WA_TranslucentBackground, false);
    setWindowOpacity(1.0);
}

void CustomWindow::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Hidden and not destroyed, so the same window can be shown again. Clicks on child widgets
    // that do not handle them arrive here too.
    hide();
}

ShowLearnMoreWindow::ShowLearnMoreWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("ShowHowToTurnOnAccessibilityPermissionWnd");
    auto* layout = new QVBoxLayout(this);
    subTitle_ = new QLabel(this);
    subTitle_->setObjectName("subTitleLabel");
    QFont f = subTitle_->font();
    f.setBold(true);
    subTitle_->setFont(f);
    subTitle_->setWordWrap(true);
    detail_ = new QLabel(this);
    detail_->setObjectName("detailLabel");
    detail_->setWordWrap(true);
    // Lets the user mark and copy the instructions.
    detail_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notNow_ = new QPushButton(this);
    notNow_->setObjectName("notNowButton");
    layout->addWidget(subTitle_);
    layout->addSpacing(6);
    layout->addWidget(detail_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(notNow_);
    layout->addLayout(buttons);
    setFixedWidth(kWidth);
}

// Call this after each change of the texts: the height is fixed here, and a longer text would
// otherwise be cut off.
void ShowLearnMoreWindow::fitToText() {
    // Makes the layout take in the new texts before it is measured.
    layout()->activate();
    // Wrapped labels need more height the narrower they are, so the height is asked for at the
    // window's real width; the plain size hint serves only a layout without that dependence.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(kWidth) : sizeHint().height();
    // Never less than the layout's minimum, so the button row keeps its room.
    setFixedHeight(std::max(height, layout()->totalMinimumSize().height()));
}

AccessibilityRequestWindow::AccessibilityRequestWindow(QWidget* parent) : QDialog(parent) {
    setObjectName("AskAccessibilityPermissionWnd");
    auto* layout = new QVBoxLayout(this);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName("subtilteLabel");
    QFont f = subtitle_->font();
    f.setBold(true);
    f.setPointSize(f.pointSize() + 2);
    subtitle_->setFont(f);
    subtitle_->setWordWrap(true);
    content_ = new QLabel(this);
    content_->setObjectName("contentLabel");
    content_->setWordWrap(true);
    learnMore_ = new QPushButton(this);
    learnMore_->setObjectName("learnMoreButton");
    notNow_ = new QPushButton(this);
    notNow_->setObjectName("notNowButton");
    turnOn_ = new QPushButton(this);
    turnOn_->setObjectName("turnOnButton");
    // Enter chooses turning the permission on.
    turnOn_->setDefault(true);
    layout->addWidget(subtitle_);
    layout->addSpacing(6);
    layout->addWidget(content_);
    layout->addSpacing(6);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(learnMore_);
    // The stretch keeps the learn-more button at the left edge and the two answers at the right.
    buttons->addStretch(1);
    buttons->addWidget(notNow_);
    buttons->addWidget(turnOn_);
    layout->addLayout(buttons);
    setFixedWidth(480);
}

void AccessibilityRequestWindow::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised, and is not
    // reported. Hiding or closing the dialog is. The callback runs inside this handler, with the
    // window still in existence.
    if (!event->spontaneous() && didDisappear) didDisappear();
}

// Changes only the horizontal place. Both y() and move() count the window frame, so repeated calls
// do not make the window drift down.
void moveToX(QWidget* window, int x) { window->move(x, window->y()); }

}  // namespace macsorvel
