/*
 * Keeps one single-shot timer aimed at the scheduler's next deadline: each wake-up pumps, then
 * re-arms. New work arrives through the wake hook as a queued call.
 */
#include "desktop/qt_scheduler_driver.hpp"

#include <QMetaObject>

#include <algorithm>

namespace macsorvel {

QtSchedulerDriver::QtSchedulerDriver(Scheduler& scheduler, QObject* parent) : QObject(parent), scheduler_(scheduler) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, [this] { runAndRearm(); });
    // Called from any thread: hop onto this object's thread before touching the timer.
    scheduler_.setWakeHook([this] { QMetaObject::invokeMethod(this, [this] { runAndRearm(); }, Qt::QueuedConnection); });
    QMetaObject::invokeMethod(this, [this] { runAndRearm(); }, Qt::QueuedConnection);
}

QtSchedulerDriver::~QtSchedulerDriver() { scheduler_.setWakeHook({}); }

void QtSchedulerDriver::runAndRearm() {
    scheduler_.pump();
    const auto next = scheduler_.nextDeadline();
    if (!next) {
        timer_.stop();
        return;
    }
    // Rounded up: a wait of 0.4 ms cut to 0 would wake before the deadline and spin.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - scheduler_.clock().now());
    // An overdue deadline gives 0; beyond a day it wakes early and re-arms.
    timer_.start(static_cast<int>(std::clamp<int64_t>(wait.count(), 0, 24 * 3600 * 1000)));
}

}  // namespace macsorvel
