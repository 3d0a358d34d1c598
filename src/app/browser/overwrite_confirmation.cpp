/*
 * Sorts file IDs into a replace and a keep list by moving an index over the items of one question.
 * confirm() loads the items, then applies the carried-over choice or runs the panel, whose buttons
 * come back through choose() and stop(). The last action outlives each question, so a Stop keeps
 * refusing until resetBatch().
 */
#include "app/browser/overwrite_confirmation.hpp"

#include "model/win_path.hpp"

namespace macsorvel {

std::optional<QStringList> OverwriteConfirmation::confirm(Direction direction, std::vector<ConfirmItem> items) {
    if (lastConfirmAction_ == Action::Stop) return std::nullopt;
    confirmFiles_ = std::move(items);
    filesToBeReplaced_.clear();
    filesNotToBeReplaced_.clear();
    overwriteItemIndex_ = 0;
    if (!confirmFiles_.empty()) {
        // After resetBatch() the action is None while apply-to-all may still be set; the panel
        // then opens with it switched off.
        if (overwriteApplyToAll_ && lastConfirmAction_ != Action::None) {
            doLastConfirmAction();
        } else {
            overwriteApplyToAll_ = false;
            panelOpen_ = true;
            if (runPanel) runPanel(*this);
            // A panel that ended without an answer for every item counts as Stop.
            if (panelOpen_) stop();
        }
    }
    confirmFiles_.clear();
    if (lastConfirmAction_ == Action::Stop) return std::nullopt;
    return direction == Direction::Upload ? filesNotToBeReplaced_ : filesToBeReplaced_;
}

const ConfirmItem* OverwriteConfirmation::currentItem() const {
    return overwriteItemIndex_ < confirmFiles_.size() ? &confirmFiles_[overwriteItemIndex_] : nullptr;
}

QString OverwriteConfirmation::currentName(bool windowsStyle) const {
    const ConfirmItem* item = currentItem();
    if (!item) return {};
    return QString::fromStdString(zem::lastPathComponent(item->filePath.toStdString(), windowsStyle).value_or(""));
}

void OverwriteConfirmation::doLastConfirmAction() {
    const Action action = lastConfirmAction_;
    if (action != Action::Replace && action != Action::DoNotReplace) return;
    for (size_t i = overwriteItemIndex_; i < confirmFiles_.size(); ++i) {
        if (action == Action::Replace) filesToBeReplaced_ << confirmFiles_[i].fileID;
        if (action == Action::DoNotReplace) filesNotToBeReplaced_ << confirmFiles_[i].fileID;
    }
    overwriteItemIndex_ = confirmFiles_.size();
}

void OverwriteConfirmation::choose(Action action) {
    if (!panelOpen_ || !currentItem()) return;
    lastConfirmAction_ = action;
    if (overwriteApplyToAll_) {
        doLastConfirmAction();
    } else {
        (action == Action::Replace ? filesToBeReplaced_ : filesNotToBeReplaced_) << confirmFiles_[overwriteItemIndex_].fileID;
        ++overwriteItemIndex_;
    }
    // Closing here tells confirm() that every item was answered; a panel still open afterwards is
    // taken as a stop.
    if (overwriteItemIndex_ >= confirmFiles_.size()) panelOpen_ = false;
}

void OverwriteConfirmation::stop() {
    lastConfirmAction_ = Action::Stop;
    filesToBeReplaced_.clear();
    filesNotToBeReplaced_.clear();
    // Items already answered with Replace are also moved to the keep list.
    for (const auto& item : confirmFiles_) filesNotToBeReplaced_ << item.fileID;
    panelOpen_ = false;
}

}  // namespace macsorvel
