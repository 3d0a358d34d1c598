#pragma once
// The desktop session's notices the application follows, each behind an interface with a
// D-Bus backend and a fake for tests:
// - power: logind's PrepareForSleep on the system bus, with a "sleep" delay inhibitor;
// - screen lock: the desktop's org.freedesktop.ScreenSaver ActiveChanged on the session bus.
// When a service is absent, start() answers false and the application runs on without it.

#include <QDBusUnixFileDescriptor>
#include <QObject>

#include <functional>

namespace macsorvel {

class PowerSource {
public:
    virtual ~PowerSource() = default;
    // `prepareForSleep(true)` before sleep, `(false)` after wake.
    virtual bool start(std::function<void(bool)> prepareForSleep) = 0;
    // A delay inhibitor: sleep waits until it is released (or logind's own limit passes).
    virtual bool takeDelayInhibitor() = 0;
    virtual void releaseInhibitor() = 0;
    virtual bool holdsInhibitor() const = 0;
};

class ScreenSaverSource {
public:
    virtual ~ScreenSaverSource() = default;
    virtual bool start(std::function<void(bool locked)> activeChanged) = 0;
};

class LogindPowerSource : public QObject, public PowerSource {
    Q_OBJECT
public:
    bool start(std::function<void(bool)> prepareForSleep) override;
    bool takeDelayInhibitor() override;
    void releaseInhibitor() override;
    bool holdsInhibitor() const override { return inhibitor_.isValid(); }
    // logind's PrepareForShutdown(true): the computer is about to power off.
    bool watchShutdown(std::function<void()> powerOff);

private slots:
    void onPrepareForSleep(bool start);
    void onPrepareForShutdown(bool start);

private:
    std::function<void(bool)> handler_;
    std::function<void()> powerOff_;
    QDBusUnixFileDescriptor inhibitor_;
};

class DesktopScreenSaverSource : public QObject, public ScreenSaverSource {
    Q_OBJECT
public:
    bool start(std::function<void(bool)> activeChanged) override;

private slots:
    void onActiveChanged(bool active);

private:
    std::function<void(bool)> handler_;
};

}  // namespace macsorvel
