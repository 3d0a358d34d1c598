/*
 * Keeps the stored keyboard/mouse and clipboard settings, the preferences window, the two menus
 * and the status icon in step, and tells the daemon of changes. A click lands in a handler that
 * may store a setting or flip a temporary flag, copy the result to the other views and send a
 * change code; handlers that affect the icon end in updateState(3). updateState gathers the flags
 * and the link state, leaves the choice to chooseStatusIcon and keeps what it answers for the next
 * call. The constructor makes the connections; loadSettings then fills the views from the
 * preferences.
 */
#include "app/settings/km_settings.hpp"

#include <QCheckBox>
#include <QMessageBox>
#include <QPainter>

#include <algorithm>

#include "desktop/bundle.hpp"
#include "app/core/hotkey_text.hpp"
#include "app/ui/hotkey_text_field.hpp"
#include "platform/core/log.hpp"

// The images live in a static library: their resources are registered by name.
static void initAppImages() { Q_INIT_RESOURCE(app_images); }

namespace macsorvel {

QIcon statusIconImage(const QString& name) {
    // Registration comes before the read, because the :/images paths do not resolve until it has
    // run; Qt allows it to be repeated.
    initAppImages();
    // The names are the images' own ("icon_01.icns"); the files inside are PNG.
    return QIcon(QPixmap(QStringLiteral(":/images/") + name, "PNG"));
}

QImage shippedSplashImage() {
    initAppImages();
    return QImage(QStringLiteral(":/images/Splash_Pellora.png"));
}

// Works on values alone: the caller keeps lastState and dataReady from the answer and hands them
// in again next time. With both features effective, the link up and control here, state 4 sets
// dataReady and gives icon_05; state 2 then clears it, falls back to lastState 0 and gives
// icon_01.
IconChoice chooseStatusIcon(const IconInputs& in) {
    IconChoice out{QString(), in.lastState, in.dataReady};
    int s = in.state;
    if (s == 2) {  // the clipboard data was taken
        out.dataReady = false;
        s = in.lastState;
    }
    // Placed after the state 2 step so that a lost link wins over whatever state arrived: case 5
    // also drops the waiting data and puts lastState back to 0.
    if (!in.connected) s = 5;
    // Counts the features working right now, 0 to 2, without telling which one is off: switching
    // alone and sharing alone both give icon_06.
    const int effective = (in.switchEffective ? 1 : 0) + (in.clipboardEffective ? 1 : 0);
    auto controlHere = [&] {
        if (effective == 0) return QStringLiteral("icon_04.icns");
        if (effective == 1) return QStringLiteral("icon_06.icns");
        return out.dataReady ? QStringLiteral("icon_05.icns") : QStringLiteral("icon_01.icns");
    };
    // With control on the peer the count plays no part; the waiting data alone decides. Both
    // lambdas hold out by reference, so they see a dataReady changed after this point.
    auto controlOnPeer = [&] { return out.dataReady ? QStringLiteral("icon_07.icns") : QStringLiteral("icon_03.icns"); };
    switch (s) {
    case 0:
        out.lastState = 0;
        out.name = controlHere();
        break;
    case 1:
        out.lastState = 1;
        out.name = controlOnPeer();
        break;
    // State 3 is what the setting handlers send for a redraw: it leaves lastState and dataReady as
    // they were.
    case 3:
        out.name = out.lastState == 1 ? controlOnPeer() : controlHere();
        break;
    case 4:
        // Recorded even when the count is below 2 and the icon cannot show it, so that a later
        // state 3 with both features on brings up icon_05 or icon_07.
        out.dataReady = true;
        if (effective == 0) out.name = QStringLiteral("icon_04.icns");
        else if (effective == 1) out.name = QStringLiteral("icon_06.icns");
        else out.name = out.lastState == 1 ? QStringLiteral("icon_07.icns") : QStringLiteral("icon_05.icns");
        break;
    case 5:
        out.lastState = 0;
        out.dataReady = false;
        out.name = QStringLiteral("icon_02.icns");
        break;
    // An unknown state leaves the name empty, which updateState takes as keeping the present icon.
    default:
        break;
    }
    return out;
}

QImage drawConnInfo(const QImage& splash, const QString& title, const QString& body, const CustomView::Placement& at) {
    QImage out = splash.convertToFormat(QImage::Format_ARGB32);  // a copy: the splash stays clean
    QPainter p(&out);
    p.setRenderHint(QPainter::TextAntialiasing);
    p.setPen(at.colorType != 0 ? Qt::white : Qt::black);
    const int h = out.height();
    // Placement counts y upwards from the bottom edge and QPainter downwards from the top, so y is
    // the lower edge of the 100 pixel box. With h 300 and y 120 the box runs from 80 to 180, which
    // is 300 - 120.
    auto flipped = [h](int x, int y, int w) { return QRect(x, h - y - 100, w, 100); };
    QFont titleFont("Times");
    titleFont.setStyleHint(QFont::Serif);
    // A pixel size ties the text to the image's own pixels, whatever the screen's resolution.
    titleFont.setPixelSize(20);
    titleFont.setWeight(QFont::Bold);
    p.setFont(titleFont);
    p.drawText(flipped(at.x, at.y, at.width), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, title);
    QFont bodyFont = titleFont;
    bodyFont.setPixelSize(12);
    bodyFont.setWeight(QFont::Normal);
    p.setFont(bodyFont);
    // Taking 50 from a y that counts upwards moves the body down: in the example above its box
    // starts at 130, 50 pixels below the top of the title's.
    p.drawText(flipped(at.x, at.y - 50, at.width), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, body);
    return out;
}

CustomView::Placement connInfoPlacement(const Bundle& app) {
    // A missing key reads as 0, so the placement is always filled.
    auto key = [&app](const char* name) { return static_cast<int>(app.integer(name).value_or(0)); };
    return {key("Conn Window Text X"), key("Conn Window Text Y"), key("Conn Window Text Width"), key("Conn Window Text Color")};
}

// 0 swaps with 1 and 2 with 3, so a second call gives the direction back; any other value becomes
// 4.
int mirroredSwitchDirection(int d) {
    switch (d) {
    case 0: return 1;
    case 1: return 0;
    case 2: return 3;
    case 3: return 2;
    default: return 4;
    }
}

// The word "temporarily" goes to the title that departs from the stored setting. Sharing stored on
// but off for now gives "Enable clipboard share", a mere return to the setting. The strings are
// lookup keys, so their uneven capitals must stay as the table has them.
std::string clipboardItemTitle(bool sharingStored, bool offForNow) {
    if (sharingStored) return offForNow ? "Enable clipboard share" : "Disable Clipboard Share temporarily";
    return offForNow ? "Enable Clipboard Share temporarily" : "Disable clipboard share";
}

std::string switchItemTitle(bool offForNow) {
    return offForNow ? "Enable Keyboard and Mouse Control" : "Disable Keyboard and Mouse Control temporarily";
}

KMSettings::KMSettings(KMSettingsHost host) : host_(std::move(host)) {
    // The two callbacks given a default here are called later without a test; the host's other
    // callbacks are tested at each call and may stay empty.
    if (!host_.localized) host_.localized = [](const std::string& key) { return QString::fromStdString(key); };
    if (!host_.askKeyboardSetup) {
        host_.askKeyboardSetup = [](const QString& message) {
            QMessageBox box(QMessageBox::Warning, QString(), message, QMessageBox::Ok);
            box.setIconPixmap(statusIconImage("icon_01.icns").pixmap(64, 64));
            auto* suppress = new QCheckBox(QObject::tr("Do not show this message again"), &box);
            box.setCheckBox(suppress);
            box.exec();
            return suppress->isChecked();
        };
    }
    // The menus and the window are used untested here and in the methods, so both must be set and
    // must outlive this object.
    AppMenus& m = *host_.menus;
    PreferencesWindow& w = *host_.window;
    QObject* ctx = &context_;

    for (QMenu* menu : {m.posMenu, m.posDockMenu}) {
        menu->setTitle(host_.localized(menu->title().toStdString()));
        for (QAction* a : menu->actions()) {
            a->setText(host_.localized(a->text().toStdString()));
            // Qt has already flipped a checkable item when it reports the click: the action
            // works from the state the item had before, as the menu showed it.
            QObject::connect(a, &QAction::triggered, ctx, [this, a, menu](bool checked) {
                // Putting the state back does not run this handler again, since setChecked does
                // not emit triggered.
                a->setChecked(!checked);
                if (menu == host_.menus->posMenu) posMenuItemSelected(a);
                else posDockMenuItemSelected(a);
            });
        }
    }
    for (QAction* a : {m.tmpSwitchCtrlMenuItem, m.tmpSwitchCtrlDockMenuItem})
        QObject::connect(a, &QAction::triggered, ctx, [this] { disableSwitchMenuItem(); });
    for (QAction* a : {m.tmpClipboardCtrlMenuItem, m.tmpClipboardCtrlDockMenuItem})
        QObject::connect(a, &QAction::triggered, ctx, [this] { disableClipboardMenuItem(); });
    for (QAction* a : {m.blockRemoteFSMenuItem, m.blockRemoteFSDockMenuItem}) {
        // A pruned item is nullptr here and gets no connection.
        if (!a) continue;
        QObject::connect(a, &QAction::triggered, ctx, [this, a](bool checked) {
            // Undoes Qt's flip as for the positions: the handler reads isChecked as the state
            // before the click and would otherwise send the opposite code.
            a->setChecked(!checked);
            blockRemoteFSMenuItemSelected(a);
        });
    }
    // Titles and enabling are worked out afresh as either menu opens, so the setting handlers need
    // not refresh them.
    for (QMenu* menu : {m.kmMenu(), m.dockMenu()}) QObject::connect(menu, &QMenu::aboutToShow, ctx, [this] { validateMenuItems(); });

    // clicked and activated report the user's actions, not setChecked or setCurrentIndex, so the
    // methods can update these controls without setting off each other's handlers.
    for (int row = 0; row < w.switchMatrix()->rows(); ++row)
        QObject::connect(w.switchMatrix()->cell(row), &QRadioButton::clicked, ctx, [this] { updateSwitchSetting(); });
    for (int row = 0; row < w.clipboardMatrix()->rows(); ++row)
        QObject::connect(w.clipboardMatrix()->cell(row), &QRadioButton::clicked, ctx, [this] { updateClipboardSetting(); });
    QObject::connect(w.positionCombo(), &QComboBox::activated, ctx, [this] { updatePositionSetting(); });
    QObject::connect(w.residentButton(), &QCheckBox::clicked, ctx, [this] { updateResidentSetting(); });
    QObject::connect(w.showConnInfoButton(), &QCheckBox::clicked, ctx, [this] { updateShowConnInfoSetting(); });
    QObject::connect(w.useHotkeySwitchOnlyButton(), &QCheckBox::clicked, ctx, [this] { updateUseHotkeySwitchOnlySetting(); });
    QObject::connect(w.enableAccessButton(), &QCheckBox::clicked, ctx, [this] { updateEnableAccessSetting(); });
}

// Without a proxy the code is dropped, neither queued nor retried; a preference already stored
// stays stored.
void KMSettings::notify(int code) {
    if (FileManagerProxy* p = host_.proxy ? host_.proxy() : nullptr) p->notifySettingDidChange(code);
}

int KMSettings::loadSettings() {
    PreferencesWindow& w = *host_.window;
    AppMenus& m = *host_.menus;
    int connInfoType = 0;
    const int count = pref().getConnInfoCount();
    // Each load that answers 1 uses up one count. With the position at 0, a count of 2 gives 1 on
    // two loads and 0 from the third on.
    if (count > 0 && pref().getPCPosition() == 0) {
        connInfoType = 1;
        pref().setConnInfoCount(count - 1);
    }
    const bool km = pref().getKMSwitch();
    if (km) {
        m.addKMSwitchMenuItems();
    } else {
        m.removeKMSwitchMenuItems();
    }
    w.positionCombo()->setEnabled(km);
    w.useHotkeySwitchOnlyButton()->setEnabled(km);
    w.hotkeyField()->setEnabled(km);
    const int position = pref().getPCPosition();
    m.selectPosMenuItem(position);
    // A stored position outside the list shows as the nearest entry, while the preference itself
    // is left alone. The combo box needs at least one entry for the clamp's range to hold.
    w.positionCombo()->setCurrentIndex(std::clamp(position, 0, w.positionCombo()->count() - 1));
    w.residentButton()->setChecked(pref().getResident());
    w.hotkeyField()->setText(QString::fromStdString(hotkeyDisplayText(pref().getHotkey())));
    w.switchMatrix()->selectRow(km ? 1 : 0);
    switchTmpState_ = false;
    const bool clip = pref().getClipboard();
    w.clipboardMatrix()->selectRow(clip ? 1 : 0);
    clipboardTmpState_ = !clip;
    if (clip) m.addClipboardTempOffMenuItem();
    else m.removeClipboardTempOffMenuItem();
    w.showConnInfoButton()->setChecked(pref().getShowConnInfo());
    const bool hotkeyOnly = pref().getUseHotkeySwitchOnly();
    w.useHotkeySwitchOnlyButton()->setChecked(hotkeyOnly);
    // Has to follow the lines that enable controls by km, or the position combo box would be
    // enabled again.
    if (hotkeyOnly) {
        w.positionCombo()->setEnabled(false);
        w.switchMatrix()->cell(1)->setEnabled(false);
    }
    w.enableAccessButton()->setChecked(pref().getEnableAccess());
    plat::logf("os version: %X", 0x10F0);
    return connInfoType;
}

void KMSettings::updateSwitchSetting() { updateSwitchState(host_.window->switchMatrix()->selectedRow() != 0); }

void KMSettings::updateSwitchState(bool on) {
    PreferencesWindow& w = *host_.window;
    pref().setKMSwitch(on);
    // Storing the setting ends any temporary state: the flag becomes false with switching on and
    // true with it off.
    switchTmpState_ = !pref().getKMSwitch();
    notify(KM_SWITCH_CHANGED);
    if (on) {
        host_.menus->addKMSwitchMenuItems();
        w.positionCombo()->setEnabled(!w.useHotkeySwitchOnlyButton()->isChecked());
        w.useHotkeySwitchOnlyButton()->setEnabled(true);
        w.hotkeyField()->setEnabled(true);
    } else {
        host_.menus->removeKMSwitchMenuItems();
        w.switchMatrix()->cell(1)->setEnabled(true);
        // Hotkey-only does not outlast switching. Since setChecked emits no clicked, the handler
        // is called by hand to store the change and send its code.
        if (w.useHotkeySwitchOnlyButton()->isChecked()) {
            w.useHotkeySwitchOnlyButton()->setChecked(false);
            updateUseHotkeySwitchOnlySetting();
        }
        // Must come after the call above, which enables the position combo box as hotkey-only goes
        // off.
        w.positionCombo()->setEnabled(false);
        w.useHotkeySwitchOnlyButton()->setEnabled(false);
        w.hotkeyField()->setEnabled(false);
    }
    updateState(3);
}

void KMSettings::updateClipboardSetting() {
    const bool on = host_.window->clipboardMatrix()->selectedRow() == 1;
    pref().setClipboard(on);
    clipboardTmpState_ = !pref().getClipboard();
    if (on) {
        notify(CLIPBOARD_ON);
        host_.menus->addClipboardTempOffMenuItem();
    } else {
        // Turning sharing off for good sends the same code as the temporary item; only the stored
        // preference tells the two apart.
        notify(CLIPBOARD_OFF_TEMP);
        host_.menus->removeClipboardTempOffMenuItem();
    }
    updateState(3);
}

void KMSettings::updatePositionSetting() {
    const int index = host_.window->positionCombo()->currentIndex();
    pref().setPCPosition(index);
    host_.menus->selectPosMenuItem(index);
    notify(POSITION_CHANGED);
}

void KMSettings::updateResidentSetting() {
    pref().setResident(host_.window->residentButton()->isChecked());
    notify(RESIDENT_CHANGED);
}

// Stored only: no change code goes to the daemon for this one.
void KMSettings::updateShowConnInfoSetting() { pref().setShowConnInfo(host_.window->showConnInfoButton()->isChecked()); }

void KMSettings::updateUseHotkeySwitchOnlySetting() {
    PreferencesWindow& w = *host_.window;
    const bool on = w.useHotkeySwitchOnlyButton()->isChecked();
    pref().setUseHotkeySwitchOnly(on);
    w.switchMatrix()->cell(1)->setEnabled(!on);
    w.positionCombo()->setEnabled(!on);
    notify(HOTKEY_ONLY_CHANGED);
}

void KMSettings::updateEnableAccessSetting() {
    // Input capture asks for access itself when the daemon starts; storing is all there is.
    pref().setEnableAccess(host_.window->enableAccessButton()->isChecked());
}

void KMSettings::notifyHotkeyUpdate() {
    host_.window->hotkeyField()->clearFocus();
    notify(HOTKEY_CHANGED);
}

// Walks both submenus by the same index, so the clicked item and its twin end up as the one ticked
// pair. The sender is matched by pointer and must belong to from: an item of the other submenu
// would match nothing and clear every tick.
void KMSettings::positionChosen(QMenu* from, QAction* sender) {
    AppMenus& m = *host_.menus;
    QMenu* other = from == m.posMenu ? m.posDockMenu : m.posMenu;
    for (int i = 0; i < 4; ++i) {
        QAction* item = AppMenus::positionAt(from, i);
        QAction* twin = AppMenus::positionAt(other, i);
        const bool chosen = item == sender;
        if (chosen) {
            pref().setPCPosition(i);
            host_.window->positionCombo()->setCurrentIndex(i);
        }
        if (item) item->setChecked(chosen);
        if (twin) twin->setChecked(chosen);
    }
    notify(POSITION_CHANGED);
}

void KMSettings::posMenuItemSelected(QAction* sender) { positionChosen(host_.menus->posMenu, sender); }
void KMSettings::posDockMenuItemSelected(QAction* sender) { positionChosen(host_.menus->posDockMenu, sender); }

// A temporary item flips its "off for now" flag and tells the daemon which way it went.
void KMSettings::toggleOffForNow(bool& offForNow, int onCode, int offCode) {
    // The code is picked from the flag before it flips. With the flag false the off code goes out,
    // the flag becomes true and updateState(3) no longer counts the feature as effective; the
    // stored preference is untouched.
    notify(offForNow ? onCode : offCode);
    offForNow = !offForNow;
    updateState(3);
}

void KMSettings::disableSwitchMenuItem() { toggleOffForNow(switchTmpState_, SWITCH_ON, SWITCH_OFF_TEMP); }
void KMSettings::disableClipboardMenuItem() { toggleOffForNow(clipboardTmpState_, CLIPBOARD_ON, CLIPBOARD_OFF_TEMP); }

void KMSettings::blockRemoteFSMenuItemSelected(QAction* sender) {
    AppMenus& m = *host_.menus;
    // Read before the loop, which changes the sender's own tick as well. A null sender counts as
    // off.
    const bool wasOn = sender && sender->isChecked();
    for (QAction* a : {m.blockRemoteFSMenuItem, m.blockRemoteFSDockMenuItem})
        if (a) a->setChecked(!wasOn);
    notify(wasOn ? BLOCK_REMOTE_FS_OFF : BLOCK_REMOTE_FS_ON);
}

void KMSettings::validateMenuItems() {
    AppMenus& m = *host_.menus;
    FileManagerProxy* p = host_.proxy ? host_.proxy() : nullptr;
    const bool devOn = p && p->isRemoteDevOn();
    // An Android peer disables the switch item and the position submenus, while the clipboard item
    // depends on devOn alone.
    const bool android = host_.peerIsAndroid && host_.peerIsAndroid();
    const QString switchTitle = host_.localized(switchItemTitle(switchTmpState_));
    const QString clipTitle = host_.localized(clipboardItemTitle(pref().getClipboard(), clipboardTmpState_));
    for (QAction* a : {m.tmpSwitchCtrlMenuItem, m.tmpSwitchCtrlDockMenuItem}) {
        a->setText(switchTitle);
        a->setEnabled(devOn && !android);
    }
    for (QAction* a : {m.tmpClipboardCtrlMenuItem, m.tmpClipboardCtrlDockMenuItem}) {
        a->setText(clipTitle);
        a->setEnabled(devOn);
    }
    const bool positions = !pref().getUseHotkeySwitchOnly() && !android;
    for (QAction* a : {m.posMenuItem, m.posDockMenuItem}) a->setEnabled(positions);
}

void KMSettings::updateState(int state) {
    FileManagerProxy* p = host_.proxy ? host_.proxy() : nullptr;
    IconInputs in;
    in.state = state;
    in.switchEffective = pref().getKMSwitch() && !switchTmpState_;
    in.clipboardEffective = pref().getClipboard() && !clipboardTmpState_;
    in.dataReady = clipboardDataReady_;
    in.lastState = lastState_;
    in.connected = p && p->isConnected();
    const IconChoice choice = chooseStatusIcon(in);
    // Kept before the early returns below, so the memory advances even when no icon is shown.
    lastState_ = choice.lastState;
    clipboardDataReady_ = choice.dataReady;
    if (choice.name.isEmpty()) return;
    // While connected, an image already on show is not sent again; without a connection it goes to
    // showIcon on every call.
    const bool notConnected = state == 5 || !in.connected;
    if (choice.name == shownIcon_ && !notConnected) return;
    shownIcon_ = choice.name;
    if (host_.showIcon) host_.showIcon(choice.name);
}

void KMSettings::receiveSwitchToRemoteXML(int direction) {
    remoteSwitchDirection_ = mirroredSwitchDirection(direction);
    plat::logf("receiveSwitchToRemoteXML direction=%d", remoteSwitchDirection_);
}

void KMSettings::requireKeyboardSetup() {
    if (pref().getDisableKeyboardSetup()) return;
    const QString message =
        host_.localized("If you are using Japanese keyboard in the control side, please setup keyboard type before using!");
    // The tick silences later requests only: the assistant is still started this time, provided
    // its bundle opens.
    if (host_.askKeyboardSetup(message)) pref().setDisableKeyboardSetup(true);
    if (const auto assistant = Bundle::open(host_.keyboardSetupAssistant)) {
        if (host_.start) host_.start(assistant->executablePath());
    }
}

}  // namespace macsorvel
