/*
 * Turns an ordered list of item identifiers into a live toolbar and lets the user edit that list
 * in a dialog. A new list is filtered against the delegate's allowed set and stored in
 * identifiers_; rebuild then empties the bar and refills it from there, making the spacers and the
 * customize button itself and asking the delegate for the rest. The dialog works on its own rows
 * and hands a list back when Done is pressed, so the toolbar keeps its set until then. Set the
 * delegate before restoring a configuration: without one the allowed set is empty and the saved
 * identifiers are all filtered out.
 */
#include "app/browser/browser_toolbar.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QStyle>
#include <QVBoxLayout>
#include <QWidgetAction>

#include "app/settings/user_defaults_controller.hpp"

namespace macsorvel {

namespace {

// Keys inside the saved dictionary: after renaming one, configurations already saved read as if
// that entry were absent.
constexpr const char* kItemIdentifiersKey = "item identifiers";
constexpr const char* kIsShownKey = "is shown";
// More than any allowed set holds: a saved list longer than this was not written by us.
constexpr int kMaxSavedItems = 64;
// Width in pixels of the plain space; the flexible one has no fixed width and expands instead.
constexpr int kSpaceWidth = 16;

// The items the toolbar makes itself: the spacers and the customize button.
bool isStandardItem(const QString& id) { return WLToolbar::isRepeatable(id) || id == toolbar_items::kCustomize; }

// The dialog's picture of a separator or a space: a line, or a span between two bars.
QIcon drawnIcon(const QString& id) {
    QPixmap pixmap(24, 24);
    // A new QPixmap has undefined contents, so it is cleared before anything is drawn.
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setPen(QPen(QColor(110, 110, 110), 1));
    if (id == toolbar_items::kSeparator) {
        p.drawLine(12, 3, 12, 21);
    } else {
        p.drawLine(4, 8, 4, 16);
        p.drawLine(20, 8, 20, 16);
        // Both spaces get the two end bars; a solid line with arrowheads means flexible, a dotted
        // line without them means fixed.
        p.setPen(QPen(QColor(110, 110, 110), 1, id == toolbar_items::kFlexibleSpace ? Qt::SolidLine : Qt::DotLine));
        p.drawLine(6, 12, 18, 12);
        if (id == toolbar_items::kFlexibleSpace) {
            p.drawLine(6, 12, 9, 9);
            p.drawLine(6, 12, 9, 15);
            p.drawLine(18, 12, 15, 9);
            p.drawLine(18, 12, 15, 15);
        }
    }
    return QIcon(pixmap);
}

}  // namespace

// ---- The toolbar ----

WLToolbar::WLToolbar(const QString& identifier, QWidget* parent) : QToolBar(identifier, parent), identifier_(identifier) {
    customize_ = new QAction("Customize Toolbar...", this);
    customize_->setObjectName("runToolbarCustomizationPalette:");
    // Disabled to match allowsUserCustomization_, which starts false; setAllowsUserCustomization
    // and setShown update it from then on.
    customize_->setEnabled(false);
    connect(customize_, &QAction::triggered, this, &WLToolbar::runCustomizationPalette);
    contextMenu_ = new QMenu(this);
    contextMenu_->addAction(customize_);
    // With this policy Qt emits customContextMenuRequested instead of handling the menu itself.
    // The position arrives in the toolbar's coordinates, hence mapToGlobal before the popup.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        if (allowsUserCustomization_) contextMenu_->popup(mapToGlobal(at));
    });
}

WLToolbar::~WLToolbar() {
    // The delegate's items outlive the toolbar's list of them; only ours go with it.
    clear();
    // These actions are also children of the toolbar, but deleting a child takes it out of its
    // parent's list, so QObject's own cleanup does not meet it again.
    for (QAction* a : standardItems_) delete a;
}

// Writes identifiers_ directly rather than through setItemIdentifiers, so nothing is saved and no
// signal is sent. The rebuild is unconditional because the same identifiers may stand for other
// actions under a new delegate. A null delegate leaves an empty bar.
void WLToolbar::setDelegate(WLToolbarDelegate* delegate) {
    delegate_ = delegate;
    identifiers_ = validItemIdentifiers(defaultItemIdentifiers());
    rebuild();
}

void WLToolbar::setAllowsUserCustomization(bool allows) {
    allowsUserCustomization_ = allows;
    // The action needs both conditions, so setShown computes the same expression when the other
    // one changes.
    customize_->setEnabled(allows && shown_);
}

void WLToolbar::setLocalizer(Localizer localize) {
    localize_ = std::move(localize);
    customize_->setText(localized("Customize Toolbar..."));
    // Standard items take their texts when they are made, so they are made again. The menu's
    // action is not among them and had its text set above.
    rebuild();
}

QStringList WLToolbar::defaultItemIdentifiers() const {
    // The delegate's interface takes a non-const toolbar, hence the cast.
    return delegate_ ? delegate_->toolbarDefaultItemIdentifiers(const_cast<WLToolbar*>(this)) : QStringList{};
}

QStringList WLToolbar::allowedItemIdentifiers() const {
    return delegate_ ? delegate_->toolbarAllowedItemIdentifiers(const_cast<WLToolbar*>(this)) : QStringList{};
}

bool WLToolbar::isRepeatable(const QString& identifier) {
    return identifier == toolbar_items::kSeparator || identifier == toolbar_items::kSpace ||
           identifier == toolbar_items::kFlexibleSpace;
}

// Keeps the order and the first copy of an item that may appear once. With "a", "b" and "space"
// allowed, the list a, space, a, x, space, b becomes a, space, space, b: the second a is a
// duplicate, x is not allowed, and both spaces stay.
QStringList WLToolbar::validItemIdentifiers(const QStringList& identifiers) const {
    const QStringList allowed = allowedItemIdentifiers();
    QStringList out;
    for (const QString& id : identifiers) {
        if (!allowed.contains(id)) continue;
        if (!isRepeatable(id) && out.contains(id)) continue;
        out << id;
    }
    return out;
}

void WLToolbar::setItemIdentifiers(const QStringList& identifiers) {
    const QStringList valid = validItemIdentifiers(identifiers);
    // The comparison comes after filtering, so a wish that differs only in refused identifiers
    // causes no rebuild, no write and no signal.
    if (valid == identifiers_) return;
    identifiers_ = valid;
    rebuild();
    if (autosaves_) saveConfiguration();
    // Sent last, so that a listener finds the bar already rebuilt and, with autosaving on, the new
    // set already handed to the settings.
    emit itemIdentifiersChanged();
}

// Counts the actions in the bar, not the identifiers. An identifier for which the delegate
// returned nullptr has no action, and the items after it then sit one index lower than in
// itemIdentifiers.
QAction* WLToolbar::actionAt(int i) const {
    const auto shown = actions();
    return i >= 0 && i < shown.size() ? shown[i] : nullptr;
}

// Makes a new action on each call, because a widget holds a given action once: two spaces in the
// bar need two actions. Identifiers that are neither the separator nor the customize button end in
// the last branch as spaces, so callers check isStandardItem first.
QAction* WLToolbar::makeStandardItem(const QString& identifier) {
    QAction* item = nullptr;
    if (identifier == toolbar_items::kSeparator) {
        item = new QAction(this);
        item->setSeparator(true);
    } else if (identifier == toolbar_items::kCustomize) {
        item = new QAction(paletteIcon(identifier), paletteLabel(identifier), this);
        item->setToolTip(paletteToolTip(identifier));
        connect(item, &QAction::triggered, this, &WLToolbar::runCustomizationPalette);
    } else {
        auto* spaceItem = new QWidgetAction(this);
        auto* space = new QWidget;
        if (identifier == toolbar_items::kFlexibleSpace)
            space->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        else
            space->setFixedWidth(kSpaceWidth);
        // The action takes ownership of the widget, which is why it was created without a parent
        // and goes when the action is deleted.
        spaceItem->setDefaultWidget(space);
        item = spaceItem;
    }
    item->setObjectName(identifier);
    // Recorded so that the next rebuild, or the destructor, can delete it.
    standardItems_.push_back(item);
    return item;
}

void WLToolbar::rebuild() {
    // Every item leaves the bar; the delegate keeps its own, ours (and their widgets) go.
    clear();
    for (QAction* a : standardItems_) delete a;
    standardItems_.clear();
    for (const QString& id : identifiers_) {
        QAction* item = isStandardItem(id) ? makeStandardItem(id)
                        : delegate_        ? delegate_->toolbarItemForIdentifier(this, id, true)
                                           : nullptr;
        // An identifier the delegate makes nothing for is skipped in the bar but stays in
        // identifiers_, and so is still saved.
        if (item) addAction(item);
    }
}

void WLToolbar::setShown(bool shown) {
    shown_ = shown;
    setVisible(shown);
    customize_->setEnabled(allowsUserCustomization_ && shown_);
    // Hiding the toolbar cancels an open dialog. Rejecting it does not run the Done handler, so
    // its edits are dropped.
    if (!shown && palette_) palette_->reject();
    if (autosaves_) saveConfiguration();
}

// Also the call that connects the toolbar to its settings: settings_ is kept for later saves, and
// passing null turns saving off.
void WLToolbar::restoreConfiguration(UserDefaultsController* settings) {
    settings_ = settings;
    if (!settings_) return;
    const auto saved = settings_->defaults().object(configurationKey().toStdString());
    const plat::plist::Value* list = saved ? saved->find(kItemIdentifiersKey) : nullptr;
    const auto* array = list ? list->get<plat::plist::Array>() : nullptr;
    QStringList wanted = defaultItemIdentifiers();
    // An empty saved array counts as a choice and gives an empty bar. The default set stays when
    // there is no array or it has more than 64 entries. Entries that are not strings are skipped,
    // and setItemIdentifiers filters out identifiers no longer allowed.
    if (array && array->size() <= kMaxSavedItems) {
        wanted.clear();
        for (const auto& v : *array)
            if (const auto* s = v.get<std::string>()) wanted << QString::fromStdString(*s);
    }
    const bool autosaves = autosaves_;
    autosaves_ = false;  // putting back what was saved writes nothing
    setItemIdentifiers(wanted);
    // A missing or unreadable value leaves the visibility as it is.
    if (const plat::plist::Value* shown = saved ? saved->find(kIsShownKey) : nullptr)
        if (const auto on = shown->asBool(); on && *on != shown_) setShown(*on);
    autosaves_ = autosaves;
}

void WLToolbar::saveConfiguration() {
    // Without settings from restoreConfiguration there is nowhere to write, so changes made before
    // that call are not saved.
    if (!settings_) return;
    plat::plist::Array ids;
    for (const QString& id : identifiers_) ids.emplace_back(id.toStdString());
    plat::plist::Dict configuration{{kItemIdentifiersKey, std::move(ids)}, {kIsShownKey, shown_}};
    settings_->defaults().set(configurationKey().toStdString(), std::move(configuration));
    (void)settings_->defaults().synchronize();
}

void WLToolbar::runCustomizationPalette() {
    if (!allowsUserCustomization_ || !delegate_ || !shown_) return;
    // One dialog at a time: a second request brings the open one to the front, with its unsaved
    // edits intact.
    if (palette_) {
        palette_->raise();
        palette_->activateWindow();
        return;
    }
    palette_ = new WLToolbarCustomizationDialog(*this, window());
    // The dialog deletes itself when closed, and palette_, a QPointer, then becomes null, which
    // lets the next call make a new one.
    palette_->setAttribute(Qt::WA_DeleteOnClose);
    palette_->setWindowModality(Qt::WindowModal);
    // open returns at once. When the customize button in the bar started this, its triggered
    // signal has therefore finished before Done can rebuild the bar and delete that button.
    palette_->open();
}

QAction* WLToolbar::delegateItem(const QString& identifier) const {
    return delegate_ ? delegate_->toolbarItemForIdentifier(const_cast<WLToolbar*>(this), identifier, false) : nullptr;
}

QString WLToolbar::paletteLabel(const QString& identifier) const {
    if (identifier == toolbar_items::kSeparator) return localized("Separator");
    if (identifier == toolbar_items::kSpace) return localized("Space");
    if (identifier == toolbar_items::kFlexibleSpace) return localized("Flexible Space");
    if (identifier == toolbar_items::kCustomize) return localized("Customize");
    QAction* item = delegateItem(identifier);
    // Falls back to the raw identifier, so that a row the delegate makes no item for still has a
    // name.
    return item ? item->text() : identifier;
}

QString WLToolbar::paletteToolTip(const QString& identifier) const {
    if (identifier == toolbar_items::kCustomize) return localized("Customize Toolbar...");
    if (isStandardItem(identifier)) return paletteLabel(identifier);
    QAction* item = delegateItem(identifier);
    return item ? item->toolTip() : QString();
}

QIcon WLToolbar::paletteIcon(const QString& identifier) const {
    if (identifier == toolbar_items::kCustomize)
        return QIcon::fromTheme("preferences-other", style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // The customize button was handled above, so just the separator and the two spaces reach
    // drawnIcon.
    if (isStandardItem(identifier)) return drawnIcon(identifier);
    QAction* item = delegateItem(identifier);
    return item ? item->icon() : QIcon();
}

// ---- The dialog ----

WLToolbarCustomizationDialog::WLToolbarCustomizationDialog(WLToolbar& toolbar, QWidget* parent)
    : QDialog(parent), toolbar_(toolbar) {
    setObjectName("_ToolbarCustomizationPalette");
    setWindowTitle(toolbar.localized("Customize Toolbar"));
    auto* layout = new QVBoxLayout(this);

    auto* lists = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(toolbar.localized("Available items:"), this));
    available_ = new QListWidget(this);
    available_->setObjectName("available_items");
    left->addWidget(available_);
    lists->addLayout(left, 1);

    auto* middle = new QVBoxLayout;
    middle->addStretch(1);
    add_ = new QPushButton(toolbar.localized("Add"), this);
    remove_ = new QPushButton(toolbar.localized("Remove"), this);
    up_ = new QPushButton(toolbar.localized("Move Up"), this);
    down_ = new QPushButton(toolbar.localized("Move Down"), this);
    for (QPushButton* b : {add_, remove_, up_, down_}) {
        // Push buttons in a QDialog are auto-default unless told otherwise, and Enter would press
        // the focused one. Turning this off leaves Enter to Done.
        b->setAutoDefault(false);
        middle->addWidget(b);
    }
    middle->addStretch(1);
    lists->addLayout(middle);

    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(toolbar.localized("Toolbar items:"), this));
    chosen_ = new QListWidget(this);
    chosen_->setObjectName("toolbar_items");
    // The toolbar's order is changed by dragging its rows, as well as by the buttons.
    chosen_->setDragDropMode(QAbstractItemView::InternalMove);
    chosen_->setDefaultDropAction(Qt::MoveAction);
    right->addWidget(chosen_);
    lists->addLayout(right, 1);
    layout->addLayout(lists, 1);

    auto* buttons = new QHBoxLayout;
    defaults_ = new QPushButton(toolbar.localized("Use Default Set"), this);
    defaults_->setAutoDefault(false);
    cancel_ = new QPushButton(toolbar.localized("Cancel"), this);
    cancel_->setAutoDefault(false);
    done_ = new QPushButton(toolbar.localized("Done"), this);
    done_->setDefault(true);
    buttons->addWidget(defaults_);
    buttons->addStretch(1);
    buttons->addWidget(cancel_);
    buttons->addWidget(done_);
    layout->addLayout(buttons);

    for (const QString& id : toolbar.allowedItemIdentifiers()) available_->addItem(makeRow(id));
    // Ends in refresh, which reads both lists and sets the buttons between them, so it has to come
    // after those widgets exist.
    setChosenItemIdentifiers(toolbar.itemIdentifiers());

    connect(add_, &QPushButton::clicked, this, &WLToolbarCustomizationDialog::addSelected);
    connect(remove_, &QPushButton::clicked, this, &WLToolbarCustomizationDialog::removeSelected);
    connect(up_, &QPushButton::clicked, this, [this] { moveSelected(-1); });
    connect(down_, &QPushButton::clicked, this, [this] { moveSelected(1); });
    connect(available_, &QListWidget::itemDoubleClicked, this, &WLToolbarCustomizationDialog::addSelected);
    connect(chosen_, &QListWidget::itemDoubleClicked, this, &WLToolbarCustomizationDialog::removeSelected);
    // Changes the dialog's rows alone; the toolbar takes the default set when Done is pressed.
    connect(defaults_, &QPushButton::clicked, this,
            [this] { setChosenItemIdentifiers(toolbar_.defaultItemIdentifiers()); });
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    connect(done_, &QPushButton::clicked, this, [this] {
        toolbar_.setItemIdentifiers(chosenItemIdentifiers());
        accept();
    });
    connect(available_, &QListWidget::itemSelectionChanged, this, &WLToolbarCustomizationDialog::refresh);
    connect(chosen_, &QListWidget::itemSelectionChanged, this, &WLToolbarCustomizationDialog::refresh);
    // A drag reorders rows without passing through the methods below, so the model's signals bring
    // the buttons up to date. All three are watched because a drop can arrive as a move or as an
    // insertion followed by a removal.
    connect(chosen_->model(), &QAbstractItemModel::rowsMoved, this, &WLToolbarCustomizationDialog::refresh);
    connect(chosen_->model(), &QAbstractItemModel::rowsInserted, this, &WLToolbarCustomizationDialog::refresh);
    connect(chosen_->model(), &QAbstractItemModel::rowsRemoved, this, &WLToolbarCustomizationDialog::refresh);
    refresh();
    resize(520, 340);
}

QListWidgetItem* WLToolbarCustomizationDialog::makeRow(const QString& identifier) const {
    auto* row = new QListWidgetItem(toolbar_.paletteIcon(identifier), toolbar_.paletteLabel(identifier));
    // The identifier travels in UserRole; the row's text is localized and is not used to tell
    // items apart.
    row->setData(Qt::UserRole, identifier);
    row->setToolTip(toolbar_.paletteToolTip(identifier));
    return row;
}

QStringList WLToolbarCustomizationDialog::chosenItemIdentifiers() const {
    QStringList out;
    for (int i = 0; i < chosen_->count(); ++i) out << chosen_->item(i)->data(Qt::UserRole).toString();
    return out;
}

void WLToolbarCustomizationDialog::setChosenItemIdentifiers(const QStringList& identifiers) {
    const QSignalBlocker quiet(chosen_->model());
    chosen_->clear();
    // Uses the toolbar's own filter, so the list shows what setItemIdentifiers would keep.
    for (const QString& id : toolbar_.validItemIdentifiers(identifiers)) chosen_->addItem(makeRow(id));
    refresh();
}

void WLToolbarCustomizationDialog::addSelected() {
    QListWidgetItem* pick = available_->currentItem();
    // A double click and direct calls get here without the Add button, so its enabling condition
    // is checked again.
    if (!pick || !pick->isSelected() || !(pick->flags() & Qt::ItemIsEnabled)) return;
    // With four rows and row 1 selected the new row goes to 2; with nothing selected it goes to 4,
    // the end.
    const int at = chosen_->currentRow() >= 0 && chosen_->currentItem()->isSelected() ? chosen_->currentRow() + 1
                                                                                       : chosen_->count();
    chosen_->insertItem(at, makeRow(pick->data(Qt::UserRole).toString()));
    // Selecting the new row makes a run of Adds land one below the other, in the order they were
    // picked.
    chosen_->setCurrentRow(at);
    refresh();
}

void WLToolbarCustomizationDialog::removeSelected() {
    const int row = chosen_->currentRow();
    if (row < 0 || !chosen_->currentItem()->isSelected()) return;
    // takeItem gives up the list's ownership, so the row has to be deleted here.
    delete chosen_->takeItem(row);
    // Selects the row that moved up into the gap, or the new last one: removing row 2 of three
    // leaves two rows, and min(2, 1) picks row 1. Remove can thus be pressed repeatedly.
    if (chosen_->count() > 0) chosen_->setCurrentRow(std::min(row, chosen_->count() - 1));
    refresh();
}

void WLToolbarCustomizationDialog::moveSelected(int by) {
    const int row = chosen_->currentRow();
    const int to = row + by;
    // Stops at both ends; with no current row, row is -1.
    if (row < 0 || to < 0 || to >= chosen_->count()) return;
    QListWidgetItem* item = chosen_->takeItem(row);
    // The target needs no correction for the removed row. Moving A down in A B C leaves B C, and
    // inserting at 1 gives B A C.
    chosen_->insertItem(to, item);
    chosen_->setCurrentRow(to);
    refresh();
}

// Recomputes the greying and the buttons from the two lists, keeping no state of its own, so
// calling it too often does no harm. Setting flags on the available rows sends none of the signals
// connected to it, so it does not call itself.
void WLToolbarCustomizationDialog::refresh() {
    // An item that shows once is greyed out among the allowed ones while the toolbar has it.
    const QStringList chosen = chosenItemIdentifiers();
    for (int i = 0; i < available_->count(); ++i) {
        QListWidgetItem* row = available_->item(i);
        const QString id = row->data(Qt::UserRole).toString();
        const bool usable = WLToolbar::isRepeatable(id) || !chosen.contains(id);
        row->setFlags(usable ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags);
    }
    const QListWidgetItem* pick = available_->currentItem();
    // The flags are tested again because the row just added can still be current and selected
    // after the loop has greyed it.
    add_->setEnabled(pick && pick->isSelected() && (pick->flags() & Qt::ItemIsEnabled));
    // A row of -1 turns off all three buttons. With three rows, row 0 allows Move Down but not
    // Move Up, and row 2 the reverse.
    const int row = chosen_->currentItem() && chosen_->currentItem()->isSelected() ? chosen_->currentRow() : -1;
    remove_->setEnabled(row >= 0);
    up_->setEnabled(row > 0);
    down_->setEnabled(row >= 0 && row + 1 < chosen_->count());
}

}  // namespace macsorvel
