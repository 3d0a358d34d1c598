#pragma once
// The start-up walk that puts the English titles of menus and windows through the
// strings table (the product name, or for one item the browser window's name, as argument).

#include <QMenu>
#include <QWidget>

#include "desktop/localization.hpp"

namespace macsorvel {

struct LocalizeNames {
    std::string productName;
    std::string bridgeWindowName;
};

void localizeMenu(QMenu* menu, const StringsTable& strings, const LocalizeNames& names);
void localizeWindow(QWidget* window, bool andView, const StringsTable& strings, const LocalizeNames& names);
// Direct children only: combo boxes, labels and line edits, group boxes (and their
// contents), buttons and radio matrices. Any other widget is left alone, contents included.
void localizeView(QWidget* view, const StringsTable& strings, const LocalizeNames& names);

}  // namespace macsorvel
