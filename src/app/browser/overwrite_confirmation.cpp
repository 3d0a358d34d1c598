#include "app/browser/overwrite_confirmation.hpp"

#include "model/win_path.hpp"

namespace macsorvel {

std::optional<QStringList> OverwriteConfirmation::confirm(Direction direction, std::vector<ConfirmItem> items) {
    if (lastAction_ == Action::Stop) return std::nullopt;
    items_ = std::move(items);
    toReplace_.clear();
    notToReplace_.clear();
    index_ = 0;
    if (!items_.empty()) {
        if (applyToAll_ && lastAction_ != Action::None) {
            applyFromIndex(lastAction_);
        } else {
            applyToAll_ = false;
            panelOpen_ = true;
            if (runPanel) runPanel(*this);
            // A panel that ended without an answer for every item counts as Stop.
            if (panelOpen_) stop();
        }
    }
    items_.clear();
    if (lastAction_ == Action::Stop) return std::nullopt;
    return direction == Direction::Upload ? notToReplace_ : toReplace_;
}

const ConfirmItem* OverwriteConfirmation::currentItem() const {
    return index_ < items_.size() ? &items_[index_] : nullptr;
}

QString OverwriteConfirmation::currentName(bool windowsStyle) const {
    const ConfirmItem* item = currentItem();
    if (!item) return {};
    return QString::fromStdString(zem::lastPathComponent(item->filePath.toStdString(), windowsStyle).value_or(""));
}

void OverwriteConfirmation::applyFromIndex(Action action) {
    for (size_t i = index_; i < items_.size(); ++i) {
        if (action == Action::Replace) toReplace_ << items_[i].fileID;
        if (action == Action::DoNotReplace) notToReplace_ << items_[i].fileID;
    }
    index_ = items_.size();
}

void OverwriteConfirmation::choose(Action action) {
    if (!panelOpen_ || !currentItem()) return;
    lastAction_ = action;
    if (applyToAll_) {
        applyFromIndex(action);
    } else {
        (action == Action::Replace ? toReplace_ : notToReplace_) << items_[index_].fileID;
        ++index_;
    }
    if (index_ >= items_.size()) panelOpen_ = false;
}

void OverwriteConfirmation::stop() {
    lastAction_ = Action::Stop;
    toReplace_.clear();
    notToReplace_.clear();
    for (const auto& item : items_) notToReplace_ << item.fileID;
    panelOpen_ = false;
}

}  // namespace macsorvel
