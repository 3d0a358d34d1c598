#pragma once
// The application's windows as Qt widgets. Controls carry the names the controller and the
// localization walk use (objectName); the controller wires their actions.

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>
#include <QTreeWidget>
#include <QWidget>

#include <functional>
#include <vector>

#include "desktop/localization.hpp"

namespace macsorvel {

class HotkeyTextField;

// A column of radio buttons, one per row (the nib's radio matrix).
class RadioMatrix : public QWidget {
public:
    RadioMatrix(const QStringList& rowTitles, QWidget* parent = nullptr);
    int rows() const { return static_cast<int>(buttons_.size()); }
    QRadioButton* cell(int row) const { return buttons_.at(static_cast<size_t>(row)); }
    void selectRow(int row);
    int selectedRow() const;

private:
    std::vector<QRadioButton*> buttons_;
};

// The browser window's frame: toolbar, sidebar groups, list columns and status bar.
// Its behaviour is the browser controller's.
class AboutPanel : public QDialog {
public:
    AboutPanel(const QString& productName, QWidget* parent = nullptr);
    void setTexts(const QString& version, const QString& copyright);
    QLabel* versionLabel() const { return version_; }
    QLabel* copyrightLabel() const { return copyright_; }

private:
    QLabel* version_;
    QLabel* copyright_;
};

class ExitConfirmationPanel : public QDialog {
public:
    explicit ExitConfirmationPanel(QWidget* parent = nullptr);
    QCheckBox* uninstallBox() const { return uninstall_; }
    QPushButton* confirmButton() const { return confirm_; }
    QPushButton* cancelButton() const { return cancel_; }

private:
    QCheckBox* uninstall_;
    QPushButton* confirm_;
    QPushButton* cancel_;
};

// The sides the "Position" setting names, indexed by its stored value. The keyboard/mouse
// engine reads that value as the edge towards the other computer: 0 the right, 1 the left,
// 2 the top, 3 the bottom, so the titles follow that order and not reading order.
QStringList positionTitles();

class PreferencesWindow : public QDialog {
public:
    explicit PreferencesWindow(QWidget* parent = nullptr);
    RadioMatrix* switchMatrix() const { return switch_; }
    RadioMatrix* clipboardMatrix() const { return clipboard_; }
    QComboBox* positionCombo() const { return position_; }
    HotkeyTextField* hotkeyField() const { return hotkey_; }
    QCheckBox* residentButton() const { return resident_; }
    QCheckBox* showConnInfoButton() const { return showConnInfo_; }
    QCheckBox* useHotkeySwitchOnlyButton() const { return hotkeyOnly_; }
    QCheckBox* enableAccessButton() const { return enableAccess_; }

private:
    RadioMatrix* switch_;
    RadioMatrix* clipboard_;
    QComboBox* position_;
    HotkeyTextField* hotkey_;
    QCheckBox* resident_;
    QCheckBox* showConnInfo_;
    QCheckBox* hotkeyOnly_;
    QCheckBox* enableAccess_;
};

// The connection splash's view: the splash image with the welcome and connection texts.
class CustomView : public QWidget {
public:
    struct Placement {
        int x = 0, y = 0, width = 0, colorType = 0;
    };
    CustomView(const QImage& image, Placement placement, QString productName, QWidget* parent = nullptr);

    // 1 full text with the welcome line, 0 short text and the product name, other: no text.
    void setConnInfoType(int type, const StringsTable& strings);
    // The two texts of a connection type (0 short, 1 full): the body and the title.
    struct ConnInfoTexts {
        QString connInfo;
        QString welcomInfo;
    };
    static ConnInfoTexts connInfoTexts(int type, const StringsTable& strings, const QString& productName);
    QString connectionInfo() const { return connInfo_; }
    QString welcomeInfo() const { return welcomInfo_; }
    QRectF welcomeRect() const { return welInfoRect_; }
    QRectF infoRect() const { return infoRect_; }
    // The picture the view shows (the splash with its texts already drawn in).
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QImage image_;  // drawn on, never modified
    QString productName_;
    QString connInfo_;
    QString welcomInfo_;
    QRectF welInfoRect_;
    QRectF infoRect_;
    int colorType_ = 0;
};

// The splash window: borderless; a click hides it.
class CustomWindow : public QWidget {
public:
    explicit CustomWindow(QWidget* parent = nullptr);

protected:
    void mousePressEvent(QMouseEvent*) override;
};

// How to let the daemon capture input; closes itself when access comes.
class ShowLearnMoreWindow : public QDialog {
public:
    static constexpr int kWidth = 520;
    explicit ShowLearnMoreWindow(QWidget* parent = nullptr);
    QLabel* subTitleLabel() const { return subTitle_; }
    QLabel* detailLabel() const { return detail_; }
    QPushButton* notNowButton() const { return notNow_; }
    // Takes the height its texts need at the window's width.
    void fitToText();

private:
    QLabel* subTitle_;
    QLabel* detail_;
    QPushButton* notNow_;
};

// The request for input capture: a title, the explanation, and Learn More, Not Now and
// Turn On. Closing it is always allowed; `didDisappear` runs whenever it is hidden (by the
// program, by Escape or by the close button), never when it is minimised.
class AccessibilityRequestWindow : public QDialog {
public:
    explicit AccessibilityRequestWindow(QWidget* parent = nullptr);
    QLabel* subtilteLabel() const { return subtitle_; }
    QLabel* contentLabel() const { return content_; }
    QPushButton* learnMoreButton() const { return learnMore_; }
    QPushButton* turnOnButton() const { return turnOn_; }
    QPushButton* notNowButton() const { return notNow_; }
    std::function<void()> didDisappear;

protected:
    void hideEvent(QHideEvent* event) override;

private:
    QLabel* subtitle_;
    QLabel* content_;
    QPushButton* learnMore_;
    QPushButton* turnOn_;
    QPushButton* notNow_;
};

// Placement of a window on the screen's left edge, as the accessibility windows want.
void moveToX(QWidget* window, int x);

}  // namespace macsorvel
