#pragma once
// The two panels of a copy or removal: progress (title, message, bar, Cancel) and the
// overwrite question. Cancel acts by the panel's mode, never by its (localized) title.

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <cstdint>
#include <functional>
#include <optional>

#include "app/browser/overwrite_confirmation.hpp"

namespace macsorvel {

// What Cancel asks the daemon to stop.
struct TransferStops {
    std::function<void()> stopRemoveItems;
    std::function<void()> stopDownload;
    std::function<void(uint64_t session)> stopUpload;
    std::function<void()> reloadListing;
};

class ProgressPanel : public QDialog {
    Q_OBJECT
public:
    enum class Mode { Copy, Delete };
    explicit ProgressPanel(TransferStops stops, QWidget* parent = nullptr);

    void open(Mode mode, const QString& title);
    Mode mode() const { return mode_; }
    void setMessage(const QString& text) { message_->setText(text); }
    QString message() const { return message_->text(); }
    // A fraction from 0 to 1; the bar stops showing "preparing" once a value arrives.
    void setProgress(double fraction);
    bool isPreparing() const { return preparing_; }
    // The bar moves without a value (busy) until setProgress gives one.
    void startAnimation() { bar_->setRange(0, 0); }
    bool isAnimating() const { return bar_->minimum() == 0 && bar_->maximum() == 0; }
    // The transfer's session is known: Cancel may act on it.
    void setSession(bool isDownload, uint64_t session);
    QPushButton* cancelButton() const { return cancel_; }
    bool actionDidCancel() const { return cancelled_; }
    void cancelCurrentSession();

private:
    void cancelAndReload(bool reload);

    TransferStops stops_;
    Mode mode_ = Mode::Copy;
    QLabel* message_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    bool preparing_ = true;
    bool cancelled_ = false;
    std::optional<uint64_t> session_;
    bool sessionIsDownload_ = false;
};

// The overwrite question as a modal dialog driving an OverwriteConfirmation.
class OverwritePanel : public QDialog {
    Q_OBJECT
public:
    OverwritePanel(OverwriteConfirmation& confirmation, std::function<QString(const QString&)> messageFor,
                   QWidget* parent = nullptr);
    QPushButton* replaceButton() const { return replace_; }
    QPushButton* doNotReplaceButton() const { return keep_; }
    QPushButton* stopButton() const { return stop_; }
    QCheckBox* applyToAllBox() const { return applyToAll_; }
    // The check box and the answers it drives.
    void setApplyToAll(bool on);
    QString message() const { return message_->text(); }

private:
    void refresh();
    void after(void (OverwriteConfirmation::*choice)());

    OverwriteConfirmation& confirmation_;
    std::function<QString(const QString&)> messageFor_;
    QLabel* message_;
    QPushButton* replace_;
    QPushButton* keep_;
    QPushButton* stop_;
    QCheckBox* applyToAll_;
};

}  // namespace macsorvel
