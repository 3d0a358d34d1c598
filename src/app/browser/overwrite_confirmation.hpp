#pragma once
// The answers to the daemon's "these target files already exist" questions during a copy.
// One item is put to the user at a time (replace, don't replace, stop, with apply-to-all);
// the choice and apply-to-all carry over to later questions of the same batch.

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace macsorvel {

struct ConfirmItem {
    QString fileID;
    QString filePath;
};

class OverwriteConfirmation {
public:
    enum class Action { None = 0, Replace = 1, DoNotReplace = 2, Stop = 3 };
    enum class Direction { Upload, Download };

    // Shows the question for the current item and returns when a button ended it; the
    // panel calls replaceCurrent, doNotReplaceCurrent or stop (a closed panel is a stop).
    std::function<void(OverwriteConfirmation&)> runPanel;

    // A batch starts or ends: the carried-over choice is forgotten.
    void resetBatch() { lastConfirmAction_ = Action::None; }

    // The answer for one question: nullopt when the user stopped (now or earlier in the
    // batch). Uploads answer the file IDs NOT to replace, downloads the IDs of the items TO
    // replace (each daemon side expects its own form).
    std::optional<QStringList> confirm(Direction direction, std::vector<ConfirmItem> items);

    // The panel's state and buttons.
    bool applyToAll() const { return overwriteApplyToAll_; }
    void setApplyToAll(bool on) { overwriteApplyToAll_ = on; }
    const ConfirmItem* currentItem() const;
    QString currentName(bool windowsStyle) const;
    void replaceCurrent() { choose(Action::Replace); }
    void doNotReplaceCurrent() { choose(Action::DoNotReplace); }
    void stop();
    bool panelOpen() const { return panelOpen_; }
    Action lastAction() const { return lastConfirmAction_; }
    // The last choice of the batch applied to every item from the current one on, without
    // asking (Replace or Don't replace; nothing for any other).
    void doLastConfirmAction();

private:
    void choose(Action action);

    std::vector<ConfirmItem> confirmFiles_;
    size_t overwriteItemIndex_ = 0;
    bool overwriteApplyToAll_ = false;
    bool panelOpen_ = false;
    Action lastConfirmAction_ = Action::None;
    QStringList filesToBeReplaced_;
    QStringList filesNotToBeReplaced_;
};

}  // namespace macsorvel
