/*
 * Builds the two dialogs shown during a copy or removal and turns their buttons into calls on the
 * stop callbacks or on the overwrite confirmation. Setters in both panels store a value and emit a
 * signal only on change, and the widgets are updated by those signals. A progress panel goes
 * through open, then setSession once a copy's session is known, then progress values. The
 * overwrite panel keeps no answer of its own: it forwards each choice to the confirmation it
 * shares with its owner and shows whatever item that moves to.
 */
#include "app/browser/transfer_panels.hpp"

#include <QHBoxLayout>
#include <algorithm>
#include <QVBoxLayout>

namespace macsorvel {

ProgressPanel::ProgressPanel(TransferStops stops, QWidget* parent) : QDialog(parent), stops_(std::move(stops)) {
    setObjectName("_ProgressPanel");
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    bar_ = new QProgressBar(this);
    // Busy from the start, matching isPreparingCopy_, which begins true and so would send no
    // change signal to set this.
    bar_->setRange(0, 0);
    bar_->setTextVisible(false);
    cancel_ = new QPushButton("Cancel", this);
    cancel_->setEnabled(false);
    layout->addWidget(message_);
    layout->addWidget(bar_);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel_);
    layout->addLayout(row);
    connect(cancel_, &QPushButton::clicked, this, &ProgressPanel::cancelCurrentSession);
    connect(this, &ProgressPanel::progressPanelMessageStringChanged, message_, &QLabel::setText);
    // Both signals lead to the same slot, so the bar is redrawn from the stored state whichever of
    // the two values changed.
    connect(this, &ProgressPanel::progressPanelProgressChanged, this, &ProgressPanel::showBar);
    connect(this, &ProgressPanel::isPreparingCopyChanged, this, &ProgressPanel::showBar);
    resize(420, 120);
}

void ProgressPanel::open(Mode mode, const QString& title, const QString& message) {
    mode_ = mode;
    setWindowTitle(title);
    cancelled_ = false;
    session_.reset();
    // Must come before setIsPreparingCopy(true): setting a progress clears the preparing state, so
    // the other order would open with an empty bar instead of a busy one.
    setProgressPanelProgress(0);
    setIsPreparingCopy(true);
    setProgressPanelMessageString(message);
    // A removal is stopped without a session, so Cancel works at once; a copy has to wait for
    // setSession.
    cancel_->setEnabled(mode == Mode::Delete);
    show();
}

void ProgressPanel::setProgressPanelMessageString(const QString& text) {
    if (text == progressPanelMessageString_) return;
    progressPanelMessageString_ = text;
    emit progressPanelMessageStringChanged(progressPanelMessageString_);
}

void ProgressPanel::setProgressPanelProgress(float fraction) {
    // Done before the equality test, so a first report of 0 still ends the busy display although
    // the stored fraction is already 0.
    setIsPreparingCopy(false);
    fraction = std::clamp(fraction, 0.0f, 1.0f);
    if (fraction == progressPanelProgress_) return;
    progressPanelProgress_ = fraction;
    emit progressPanelProgressChanged(fraction);
}

void ProgressPanel::setIsPreparingCopy(bool preparing) {
    if (preparing == isPreparingCopy_) return;
    isPreparingCopy_ = preparing;
    emit isPreparingCopyChanged(preparing);
}

void ProgressPanel::showBar() {
    if (isPreparingCopy_) {
        bar_->setRange(0, 0);
        return;
    }
    bar_->setRange(0, 1000);
    // The fraction is scaled to thousandths and truncated: 0.25 gives 250, and 1 fills the bar at
    // 1000.
    bar_->setValue(static_cast<int>(progressPanelProgress_ * 1000));
}

void ProgressPanel::setSession(bool isDownload, uint64_t session) {
    sessionIsDownload_ = isDownload;
    session_ = session;
    cancel_->setEnabled(true);
}

void ProgressPanel::cancelCurrentSession() {
    if (mode_ == Mode::Delete) {
        // The panel closes when the daemon reports the removal's end.
        if (stops_.stopRemoveItems) stops_.stopRemoveItems();
        return;
    }
    cancelCurrentSessionAndReload(true);
}

void ProgressPanel::cancelCurrentSessionAndReload(bool reload) {
    hide();
    // Set before the signal, so a slot that asks actionDidCancel already gets true.
    cancelled_ = true;
    emit sessionCancelled();
    // Without a session there is nothing to stop; the panel is still hidden and marked as
    // cancelled.
    if (!session_) return;
    if (sessionIsDownload_) {
        // The download stop takes no session number; session_ only shows here that one is running,
        // while an upload is stopped by its number.
        if (stops_.stopDownload) stops_.stopDownload();
    } else {
        if (stops_.stopUpload) stops_.stopUpload(*session_);
        if (reload && stops_.reloadListing) stops_.reloadListing();
    }
}

OverwritePanel::OverwritePanel(OverwriteConfirmation& confirmation, std::function<QString(const QString&)> messageFor,
                               QWidget* parent)
    : QDialog(parent), confirmation_(confirmation), messageFor_(std::move(messageFor)) {
    setObjectName("_OverwritePanel");
    setWindowTitle("Copy");
    auto* layout = new QVBoxLayout(this);
    message_ = new QLabel(this);
    message_->setWordWrap(true);
    applyToAll_ = new QCheckBox("Apply to all", this);
    replace_ = new QPushButton("Replace", this);
    keep_ = new QPushButton("Don't Replace", this);
    stop_ = new QPushButton("Stop", this);
    layout->addWidget(message_);
    layout->addWidget(applyToAll_);
    auto* row = new QHBoxLayout;
    row->addWidget(stop_);
    row->addStretch(1);
    row->addWidget(keep_);
    row->addWidget(replace_);
    layout->addLayout(row);
    connect(applyToAll_, &QCheckBox::toggled, this, &OverwritePanel::setOverwriteApplyToAll);
    // This and the connection above form a loop that ends by itself: the setter ignores an
    // unchanged value, and setChecked emits toggled only on a change.
    connect(this, &OverwritePanel::overwriteApplyToAllChanged, applyToAll_, &QCheckBox::setChecked);
    connect(this, &OverwritePanel::shouldShowOverwriteApplyToAllChanged, applyToAll_, &QCheckBox::setVisible);
    connect(this, &OverwritePanel::overwritePanelMessageStringChanged, message_, &QLabel::setText);
    connect(replace_, &QPushButton::clicked, this, &OverwritePanel::overwritePanelReplaceCurrentItem);
    connect(keep_, &QPushButton::clicked, this, &OverwritePanel::overwritePanelDoNotReplaceCurrent);
    connect(stop_, &QPushButton::clicked, this, &OverwritePanel::overwritePanelStop);
    // The confirmation runs this panel modally (having turned apply-to-all off); closing it
    // without a button is a stop.
    confirmation_.runPanel = [this](OverwriteConfirmation&) {
        // Emitted directly because the flag was changed in the confirmation, not through the
        // setter; otherwise the box could keep the tick of an earlier batch.
        emit overwriteApplyToAllChanged(confirmation_.applyToAll());
        announceItem();
        // Blocks until after() accepts or the dialog is closed, so one run can cover several
        // questions.
        exec();
    };
    resize(460, 140);
}

QString OverwritePanel::overwritePanelMessageString() const { return messageFor_(confirmation_.currentName(false)); }

void OverwritePanel::setOverwriteApplyToAll(bool on) {
    if (on == confirmation_.applyToAll()) return;
    confirmation_.setApplyToAll(on);
    emit overwriteApplyToAllChanged(on);
}

void OverwritePanel::announceItem() {
    emit shouldShowOverwriteApplyToAllChanged(shouldShowOverwriteApplyToAll());
    emit overwritePanelMessageStringChanged(overwritePanelMessageString());
}

// Shared by the three buttons: the choice is applied first, and panelOpen then tells whether
// another item needs an answer. With two items in question, the first answer may only change the
// message, and the last one ends exec.
void OverwritePanel::after(void (OverwriteConfirmation::*choice)()) {
    (confirmation_.*choice)();
    if (confirmation_.panelOpen())
        announceItem();
    else
        accept();
}

}  // namespace macsorvel
