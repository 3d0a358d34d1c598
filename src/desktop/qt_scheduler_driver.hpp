#pragma once
// Fires the Scheduler's timers and posted tasks from Qt's event loop, so the application's
// timers keep running inside modal dialogs and menus (Qt's nested loops run them too).

#include <QObject>
#include <QTimer>

#include "desktop/scheduler.hpp"

namespace macsorvel {

class QtSchedulerDriver : public QObject {
public:
    explicit QtSchedulerDriver(Scheduler& scheduler, QObject* parent = nullptr);
    ~QtSchedulerDriver() override;

private:
    void runAndRearm();

    Scheduler& scheduler_;
    QTimer timer_;
};

}  // namespace macsorvel
