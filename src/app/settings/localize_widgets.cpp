/*
 * Replaces the English texts of menus and widgets by their entries in the strings table, with the
 * text on show serving as the key. localizeMenu recurses through submenus and localizeView through
 * group boxes, while localizeWindow adds the window's title. Since a translation overwrites its
 * key, the walk belongs before other code changes the texts, and before a combo box is given its
 * selection, which is reset here.
 */
#include "app/settings/localize_widgets.hpp"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/ui/windows.hpp"

namespace macsorvel {

namespace {

QString fmt(const StringsTable& s, const QString& key, const std::string& arg) {
    return QString::fromStdString(s.format(key.toStdString(), {arg}));
}
QString plain(const StringsTable& s, const QString& key) { return QString::fromStdString(s.lookup(key.toStdString())); }

// A deep search would find a group box's contents here and again in localizeView's recursion, and
// the second pass would take translated text as the key.
QList<QWidget*> directChildren(QWidget* w) { return w->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly); }

}  // namespace

void localizeMenu(QMenu* menu, const StringsTable& strings, const LocalizeNames& names) {
    for (QAction* action : menu->actions())
        if (QMenu* sub = action->menu()) sub->setTitle(fmt(strings, sub->title(), names.productName));
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        const QString title = action->text();
        // The test is on the English title, so it matches only while the item is still
        // untranslated.
        if (title == "Block Remote Ferrybox") action->setText(fmt(strings, title, names.bridgeWindowName));
        else action->setText(fmt(strings, title, names.productName));
        if (QMenu* sub = action->menu()) localizeMenu(sub, strings, names);
    }
}

void localizeWindow(QWidget* window, bool andView, const StringsTable& strings, const LocalizeNames& names) {
    window->setWindowTitle(fmt(strings, window->windowTitle(), names.productName));
    if (andView) localizeView(window, strings, names);
}

void localizeView(QWidget* view, const StringsTable& strings, const LocalizeNames& names) {
    for (QWidget* child : directChildren(view)) {
        if (auto* combo = qobject_cast<QComboBox*>(child)) {
            QStringList items;
            for (int i = 0; i < combo->count(); ++i) items << plain(strings, combo->itemText(i));
            // clear drops the selection and any data attached to the entries, not just the texts,
            // which is why the translations are gathered first.
            combo->clear();
            combo->addItems(items);
            combo->setCurrentIndex(0);
        } else if (auto* label = qobject_cast<QLabel*>(child)) {
            label->setText(fmt(strings, label->text(), names.productName));
        } else if (auto* edit = qobject_cast<QLineEdit*>(child)) {
            edit->setText(fmt(strings, edit->text(), names.productName));
        } else if (auto* box = qobject_cast<QGroupBox*>(child)) {
            box->setTitle(plain(strings, box->title()));
            localizeView(box, strings, names);
        } else if (auto* button = qobject_cast<QAbstractButton*>(child)) {
            button->setText(fmt(strings, button->text(), names.productName));
        } else if (auto* matrix = dynamic_cast<RadioMatrix*>(child)) {
            // The walk does not recurse into a matrix, so its rows are translated here.
            for (int row = 0; row < matrix->rows(); ++row)
                matrix->cell(row)->setText(plain(strings, matrix->cell(row)->text()));
        }
    }
}

}  // namespace macsorvel
