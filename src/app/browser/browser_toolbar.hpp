#pragma once
// A toolbar the user arranges: its owner (the delegate) makes the items and names the default
// and allowed sets; the toolbar adds the separator, the two spaces and the customize button,
// keeps the chosen set under a settings key made from its identifier, and offers the
// "Customize Toolbar..." dialog from its context menu.

#include <QAction>
#include <QDialog>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QToolBar>

#include <optional>
#include <vector>

#include "app/browser/browser_widgets.hpp"

namespace macsorvel {

class UserDefaultsController;

// The items every customizable toolbar offers besides its delegate's own; any of the first
// three may appear more than once.
namespace toolbar_items {
inline constexpr const char* kSeparator = "separator";
inline constexpr const char* kSpace = "space";
inline constexpr const char* kFlexibleSpace = "flexible space";
inline constexpr const char* kCustomize = "customize";
}  // namespace toolbar_items

class WLToolbar;

// What the toolbar asks its owner.
class WLToolbarDelegate {
public:
    virtual ~WLToolbarDelegate() = default;
    // The item for identifier: its text is the label (and the dialog's name for it), its tool
    // tip the tip. The owner keeps the action; the same one may be asked for again. nullptr
    // for an identifier the owner does not make.
    virtual QAction* toolbarItemForIdentifier(WLToolbar* toolbar, const QString& identifier,
                                              bool willBeInsertedIntoToolbar) = 0;
    virtual QStringList toolbarDefaultItemIdentifiers(WLToolbar* toolbar) const = 0;
    virtual QStringList toolbarAllowedItemIdentifiers(WLToolbar* toolbar) const = 0;
};

class WLToolbarCustomizationDialog;

class WLToolbar : public QToolBar {
    Q_OBJECT
public:
    WLToolbar(const QString& identifier, QWidget* parent = nullptr);
    ~WLToolbar() override;

    QString identifier() const { return identifier_; }
    // The delegate must outlive the toolbar's items; setting it shows the default set.
    void setDelegate(WLToolbarDelegate* delegate);
    WLToolbarDelegate* delegate() const { return delegate_; }
    void setAllowsUserCustomization(bool allows);
    bool allowsUserCustomization() const { return allowsUserCustomization_; }
    // Texts of the dialog, the context menu and the standard items.
    void setLocalizer(Localizer localize);
    QString localized(const QString& key) const { return localize_ ? localize_(key) : key; }

    // ---- The set shown ----
    QStringList itemIdentifiers() const { return identifiers_; }
    // Shows these items in this order; identifiers that are not allowed, and second copies of
    // items that appear once, are left out. Saved when the configuration is saved automatically.
    void setItemIdentifiers(const QStringList& identifiers);
    void useDefaultItems() { setItemIdentifiers(defaultItemIdentifiers()); }
    QStringList defaultItemIdentifiers() const;
    QStringList allowedItemIdentifiers() const;
    // What setItemIdentifiers keeps of a wished-for set.
    QStringList validItemIdentifiers(const QStringList& identifiers) const;
    static bool isRepeatable(const QString& identifier);
    // The action shown for the item at index i (nullptr past the end).
    QAction* actionAt(int i) const;

    // ---- Visibility, kept with the set ----
    bool isShown() const { return shown_; }
    void setShown(bool shown);

    // ---- Saving ----
    // The settings key: "Toolbar Configuration <identifier>", a dictionary holding the item
    // identifiers and whether the toolbar shows.
    QString configurationKey() const { return QStringLiteral("Toolbar Configuration ") + identifier_; }
    // Restores the saved set and visibility (the default set when nothing usable is saved);
    // later changes are written at once when autosaving.
    void restoreConfiguration(UserDefaultsController* settings);
    void setAutosavesConfiguration(bool autosaves) { autosaves_ = autosaves; }
    bool autosavesConfiguration() const { return autosaves_; }
    void saveConfiguration();

    // ---- Customization ----
    // "Customize Toolbar...": the context menu's item, also offered for the View menu.
    QAction* customizeAction() const { return customize_; }
    QMenu* contextMenu() const { return contextMenu_; }
    // Opens the dialog (window-modal, not blocking); nothing while customization is off.
    void runCustomizationPalette();
    WLToolbarCustomizationDialog* customizationPalette() const { return palette_; }
    // The name and icon an item shows in the dialog.
    QString paletteLabel(const QString& identifier) const;
    QIcon paletteIcon(const QString& identifier) const;
    QString paletteToolTip(const QString& identifier) const;

signals:
    void itemIdentifiersChanged();

private:
    void rebuild();
    QAction* makeStandardItem(const QString& identifier);
    // The delegate's item for the palette (not to be put in the toolbar); null without one.
    QAction* delegateItem(const QString& identifier) const;

    QString identifier_;
    WLToolbarDelegate* delegate_ = nullptr;
    bool allowsUserCustomization_ = false;
    bool autosaves_ = false;
    bool shown_ = true;
    UserDefaultsController* settings_ = nullptr;
    Localizer localize_;
    QStringList identifiers_;
    std::vector<QAction*> standardItems_;  // separators and spaces made for the set shown
    QAction* customize_;
    QMenu* contextMenu_;
    QPointer<WLToolbarCustomizationDialog> palette_;
};

// The "Customize Toolbar" dialog: the allowed items on the left, the toolbar's on the right
// (reordered by dragging or Move Up/Down), Add/Remove between them, "Use Default Set" to
// start again; Done applies the set, Cancel leaves the toolbar as it was.
class WLToolbarCustomizationDialog : public QDialog {
    Q_OBJECT
public:
    explicit WLToolbarCustomizationDialog(WLToolbar& toolbar, QWidget* parent = nullptr);

    // The set as the dialog shows it now.
    QStringList chosenItemIdentifiers() const;
    void setChosenItemIdentifiers(const QStringList& identifiers);
    QListWidget* availableList() const { return available_; }
    QListWidget* chosenList() const { return chosen_; }
    QPushButton* addButton() const { return add_; }
    QPushButton* removeButton() const { return remove_; }
    QPushButton* upButton() const { return up_; }
    QPushButton* downButton() const { return down_; }
    QPushButton* defaultSetButton() const { return defaults_; }
    QPushButton* doneButton() const { return done_; }
    QPushButton* cancelButton() const { return cancel_; }

    // Adds the selected allowed item after the selected toolbar item (at the end when none).
    void addSelected();
    void removeSelected();
    void moveSelected(int by);

private:
    QListWidgetItem* makeRow(const QString& identifier) const;
    void refresh();

    WLToolbar& toolbar_;
    QListWidget* available_;
    QListWidget* chosen_;
    QPushButton* add_;
    QPushButton* remove_;
    QPushButton* up_;
    QPushButton* down_;
    QPushButton* defaults_;
    QPushButton* done_;
    QPushButton* cancel_;
};

}  // namespace macsorvel
