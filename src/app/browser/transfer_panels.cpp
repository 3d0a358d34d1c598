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
    resize(420, 120);
}

void ProgressPanel::open(Mode mode, const QString& title) {
    mode_ = mode;
    setWindowTitle(title);
    preparing_ = true;
    cancelled_ = false;
    session_.reset();
    bar_->setRange(0, 0);
    message_->clear();
    cancel_->setEnabled(mode == Mode::Delete);
    show();
}

void ProgressPanel::setProgress(double fraction) {
    preparing_ = false;
    bar_->setRange(0, 1000);
    bar_->setValue(static_cast<int>(std::clamp(fraction, 0.0, 1.0) * 1000));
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
    cancelAndReload(true);
}

void ProgressPanel::cancelAndReload(bool reload) {
    hide();
    cancelled_ = true;
    if (!session_) return;
    if (sessionIsDownload_) {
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
    connect(applyToAll_, &QCheckBox::toggled, this, [this](bool on) { confirmation_.setApplyToAll(on); });
    connect(replace_, &QPushButton::clicked, this, [this] { after(&OverwriteConfirmation::replaceCurrent); });
    connect(keep_, &QPushButton::clicked, this, [this] { after(&OverwriteConfirmation::doNotReplaceCurrent); });
    connect(stop_, &QPushButton::clicked, this, [this] { after(&OverwriteConfirmation::stop); });
    // The confirmation runs this panel modally; closing it without a button is a stop.
    confirmation_.runPanel = [this](OverwriteConfirmation&) {
        applyToAll_->setChecked(false);
        refresh();
        exec();
    };
    resize(460, 140);
}

void OverwritePanel::setApplyToAll(bool on) {
    applyToAll_->setChecked(on);
    confirmation_.setApplyToAll(on);
}

void OverwritePanel::refresh() { message_->setText(messageFor_(confirmation_.currentName(false))); }

void OverwritePanel::after(void (OverwriteConfirmation::*choice)()) {
    (confirmation_.*choice)();
    if (confirmation_.panelOpen())
        refresh();
    else
        accept();
}

}  // namespace macsorvel
