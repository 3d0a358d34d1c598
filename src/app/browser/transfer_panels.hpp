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

// The panel's state is held in properties under the names the controller binds them by; the
// message line and the bar follow their change signals.
class ProgressPanel : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString progressPanelMessageString READ progressPanelMessageString WRITE setProgressPanelMessageString
                   NOTIFY progressPanelMessageStringChanged)
    Q_PROPERTY(float progressPanelProgress READ progressPanelProgress WRITE setProgressPanelProgress NOTIFY
                   progressPanelProgressChanged)
    Q_PROPERTY(bool isPreparingCopy READ isPreparingCopy WRITE setIsPreparingCopy NOTIFY isPreparingCopyChanged)
    Q_PROPERTY(bool progressShouldAnimate READ progressShouldAnimate CONSTANT)
public:
    enum class Mode { Copy, Delete };
    explicit ProgressPanel(TransferStops stops, QWidget* parent = nullptr);

    // Title, progress 0, preparing, `message`; shown (the caller runs it modally).
    void open(Mode mode, const QString& title, const QString& message = {});
    Mode mode() const { return mode_; }

    QString progressPanelMessageString() const { return progressPanelMessageString_; }
    // Takes a copy of a different text.
    void setProgressPanelMessageString(const QString& text);
    // A fraction from 0 to 1.
    float progressPanelProgress() const { return progressPanelProgress_; }
    // Clears the preparing state first (a value has come), then stores a different value.
    void setProgressPanelProgress(float fraction);
    // The bar shows no value (busy) while the copy is being prepared.
    bool isPreparingCopy() const { return isPreparingCopy_; }
    void setIsPreparingCopy(bool preparing);
    bool progressShouldAnimate() const { return true; }
    // The bar moves without a value (busy) until a value comes.
    void startAnimation() { bar_->setRange(0, 0); }
    bool isAnimating() const { return bar_->minimum() == 0 && bar_->maximum() == 0; }

    // The transfer's session is known: Cancel may act on it.
    void setSession(bool isDownload, uint64_t session);
    QPushButton* cancelButton() const { return cancel_; }
    bool actionDidCancel() const { return cancelled_; }

public slots:
    // Cancel: a removal asks the daemon to stop (the panel closes when it reports the end);
    // a copy is cancelled and the listing reloaded.
    void cancelCurrentSession();
    // Puts the panel away and stops the known session: a download, or an upload (then the
    // listing is reloaded when `reload`).
    void cancelCurrentSessionAndReload(bool reload);

signals:
    void progressPanelMessageStringChanged(const QString& text);
    void progressPanelProgressChanged(float fraction);
    void isPreparingCopyChanged(bool preparing);
    // A copy was cancelled: the errors that follow are not shown.
    void sessionCancelled();

private:
    void showBar();

    TransferStops stops_;
    Mode mode_ = Mode::Copy;
    QLabel* message_;
    QProgressBar* bar_;
    QPushButton* cancel_;
    QString progressPanelMessageString_;
    float progressPanelProgress_ = 0;
    bool isPreparingCopy_ = true;
    bool cancelled_ = false;
    std::optional<uint64_t> session_;
    bool sessionIsDownload_ = false;
};

// The overwrite question as a modal dialog driving an OverwriteConfirmation.
// Its message and check box are properties under the names the controller binds them by.
class OverwritePanel : public QDialog {
    Q_OBJECT
    Q_PROPERTY(QString overwritePanelMessageString READ overwritePanelMessageString NOTIFY
                   overwritePanelMessageStringChanged)
    Q_PROPERTY(bool shouldShowOverwriteApplyToAll READ shouldShowOverwriteApplyToAll NOTIFY
                   shouldShowOverwriteApplyToAllChanged)
    Q_PROPERTY(bool overwriteApplyToAll READ overwriteApplyToAll WRITE setOverwriteApplyToAll NOTIFY
                   overwriteApplyToAllChanged)
public:
    OverwritePanel(OverwriteConfirmation& confirmation, std::function<QString(const QString&)> messageFor,
                   QWidget* parent = nullptr);
    QPushButton* replaceButton() const { return replace_; }
    QPushButton* doNotReplaceButton() const { return keep_; }
    QPushButton* stopButton() const { return stop_; }
    QCheckBox* applyToAllBox() const { return applyToAll_; }

    // The question about the item being asked about.
    QString overwritePanelMessageString() const;
    bool shouldShowOverwriteApplyToAll() const { return true; }
    bool overwriteApplyToAll() const { return confirmation_.applyToAll(); }
    // Changes (and announces) only a new value.
    void setOverwriteApplyToAll(bool on);

public slots:
    void overwritePanelReplaceCurrentItem() { after(&OverwriteConfirmation::replaceCurrent); }
    void overwritePanelDoNotReplaceCurrent() { after(&OverwriteConfirmation::doNotReplaceCurrent); }
    void overwritePanelStop() { after(&OverwriteConfirmation::stop); }

signals:
    void overwritePanelMessageStringChanged(const QString& text);
    void shouldShowOverwriteApplyToAllChanged(bool show);
    void overwriteApplyToAllChanged(bool on);

private:
    // Change notices: the panel shows the item now asked about.
    void announceItem();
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
