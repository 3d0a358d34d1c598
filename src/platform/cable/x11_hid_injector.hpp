#pragma once
// Replays the HID reports a cable end receives into an X display through XTEST: keyboard
// reports press and release the keys that changed, mouse reports move (absolute positions
// scaled to that display's screen, or relative steps), press buttons and turn the wheel, and
// consumer reports press the matching keys where the display has them.
//
// `deliver` only queues (it runs under the cable's lock); a thread of the injector talks to
// the display. When the cable is pulled out or loses power, and on destruction, every key and
// button it holds is released, as the keys of a USB keyboard pulled out.
//
// The display may go away while the cable serves (the far computer's X server ends): the
// injector logs it once, drops every report from then on and never touches the dead
// connection again; the cable and its link go on.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/cable/hid_sink.hpp"
#include "platform/core/result.hpp"

namespace plat::cable {

struct X11HidInjectorOptions {
    std::string display;          // empty: $DISPLAY
    bool reportIds = true;        // type-1 reports start with a report ID (1 mouse, 2 consumer)
    bool absolute = true;         // mouse reports carry positions (function type 0)
};

class X11HidInjector final : public HidSink {
public:
    static Result<std::unique_ptr<X11HidInjector>> open(X11HidInjectorOptions options);
    ~X11HidInjector() override;

    void deliver(const HidRecord& record) override;
    // Lets go of every key and button held, after the reports queued before.
    void detached() override;
    // Waits (bounded) until every queued report has reached the display.
    bool drain(std::chrono::milliseconds bound);
    // Keys and buttons the injector holds down on the display now.
    size_t held() const;
    uint64_t injected() const;
    // Whether the display's server has gone away (reports are dropped since).
    bool displayLost() const;

    struct Impl;

private:
    explicit X11HidInjector(std::unique_ptr<Impl> impl);
    void run();
    std::unique_ptr<Impl> impl_;
};

}  // namespace plat::cable
