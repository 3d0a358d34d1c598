#pragma once
// Once the application quits, no alert may hold it: the modal windows open at that moment
// are closed, and one that a late callback opens afterwards (the daemon answering while it
// is being ended) closes as soon as it shows. A SIGTERM or the end of the session then ends
// the application whatever alert is up.

#include <QObject>

namespace macsorvel {

class ModalQuitGuard : public QObject {
public:
    explicit ModalQuitGuard(QObject* parent = nullptr) : QObject(parent) {}
    // From now on; calling it again changes nothing.
    void engage();
    bool engaged() const { return engaged_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool engaged_ = false;
};

}  // namespace macsorvel
