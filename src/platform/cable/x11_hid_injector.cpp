#include "platform/cable/x11_hid_injector.hpp"

#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <poll.h>

#include <algorithm>
#include <optional>
#include <set>

#include "platform/core/log.hpp"
#include "platform/input/key_codes.hpp"
#include "platform/input/x11_connection.hpp"

namespace plat::cable {

namespace {

// Reports queued beyond this are dropped (a stalled display must not grow the queue forever).
constexpr size_t kMaxQueued = 65536;

// How often an idle injector looks whether its display is still there, so that a display that
// goes away while nothing is typed is noticed (and said) when it happens.
constexpr std::chrono::milliseconds kIdleCheck{250};

constexpr uint8_t kModifierUsages[8] = {0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};

}  // namespace

struct X11HidInjector::Impl {
    X11HidInjectorOptions options;
    Display* display = nullptr;
    int width = 0, height = 0;
    mutable std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::optional<HidRecord>> queue;  // nullopt: the device is gone, let go of all
    bool busy = false;
    bool stop = false;
    std::thread thread;
    // Display thread only (read under the mutex for held()).
    std::set<uint8_t> keys;      // HID usages down
    uint8_t buttons = 0;
    uint8_t consumerHeld = 0;  // the media key down, by consumer usage
    uint64_t injected = 0;
    // The display's server may go away (its computer shut down) while the cable goes on: from
    // then on reports are dropped, and the dead connection is never touched again.
    plat::input::X11ConnectionWatch watch;

    bool lost() const { return watch.lost.load(); }

    // Display thread, idle: reads what the server has sent, which meets a closed connection.
    void checkDisplay() {
        pollfd p{ConnectionNumber(display), POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0) return;
        while (!lost() && XPending(display)) {
            XEvent e;
            XNextEvent(display, &e);
        }
    }

    void key(uint8_t usage, bool down) {
        const auto evdev = plat::input::evdevForHidUsage(usage);
        if (!evdev) return;
        XTestFakeKeyEvent(display, unsigned(*evdev + plat::input::kEvdevToXKeycode), down ? True : False, CurrentTime);
    }

    void keyboard(const uint8_t* r) {
        std::set<uint8_t> now;
        for (int bit = 0; bit < 8; ++bit)
            if (r[0] & (1 << bit)) now.insert(kModifierUsages[bit]);
        for (int i = 2; i < 8; ++i)
            if (r[i]) now.insert(r[i]);
        for (uint8_t u : keys)
            if (!now.contains(u)) key(u, false);
        for (uint8_t u : now)
            if (!keys.contains(u)) key(u, true);
        std::lock_guard lock(mutex);
        keys = std::move(now);
    }

    // A consumer report names the one media key down (0: none), as the desktop keyboard's key
    // that carries it.
    void consumer(uint8_t usage) {
        if (usage == consumerHeld) return;
        auto press = [&](uint8_t u, bool down) {
            if (const auto evdev = plat::input::evdevForConsumerUsage(u))
                XTestFakeKeyEvent(display, unsigned(*evdev + plat::input::kEvdevToXKeycode), down ? True : False, CurrentTime);
        };
        if (consumerHeld) press(consumerHeld, false);
        if (usage) press(usage, true);
        consumerHeld = usage;
    }

    void mouse(const uint8_t* r) {
        const uint8_t b = r[0] & 0x07;
        int wheel = 0;
        if (options.absolute) {
            const int x = (r[2] | r[3] << 8) & 0x7FF;
            const int y = (r[4] | r[5] << 8) & 0x7FF;
            XTestFakeMotionEvent(display, -1, x * width / 2048, y * height / 2048, CurrentTime);
            wheel = int8_t(r[1]);
        } else {
            XTestFakeRelativeMotionEvent(display, int8_t(r[1]), int8_t(r[2]), CurrentTime);
            wheel = int8_t(r[3]);
        }
        static const unsigned xButton[3] = {1, 3, 2};  // left, right, middle
        for (int i = 0; i < 3; ++i) {
            const uint8_t bit = uint8_t(1 << i);
            if ((b & bit) != (buttons & bit)) XTestFakeButtonEvent(display, xButton[i], (b & bit) ? True : False, CurrentTime);
        }
        {
            std::lock_guard lock(mutex);
            buttons = b;
        }
        if (wheel) {
            const unsigned wb = wheel > 0 ? 4 : 5;
            XTestFakeButtonEvent(display, wb, True, CurrentTime);
            XTestFakeButtonEvent(display, wb, False, CurrentTime);
        }
    }

    void apply(const HidRecord& h) {
        if (lost()) return;
        const uint8_t* r = h.report.data();
        switch (h.type) {
            case 2:
                keyboard(r);
                break;
            case 1:
                if (!options.reportIds) mouse(r);
                else if (r[0] == 1) mouse(r + 1);
                else if (r[0] == 2) consumer(r[1]);
                else if (r[0] == 0 && r[1] == 0 && r[2] == 1) {
                    // The daemon's "move a little" report for a temporary hotkey switch: no ID.
                    XTestFakeRelativeMotionEvent(display, 0, 1, CurrentTime);
                }
                break;
            default:
                break;  // type 3 is for the sending side itself
        }
        XFlush(display);
    }

    void releaseAll() {
        if (lost()) return;
        for (uint8_t u : keys) key(u, false);
        consumer(0);
        static const unsigned xButton[3] = {1, 3, 2};
        for (int i = 0; i < 3; ++i)
            if (buttons & (1 << i)) XTestFakeButtonEvent(display, xButton[i], False, CurrentTime);
        std::lock_guard lock(mutex);
        keys.clear();
        buttons = 0;
        XFlush(display);
    }
};

X11HidInjector::X11HidInjector(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Result<std::unique_ptr<X11HidInjector>> X11HidInjector::open(X11HidInjectorOptions options) {
    XInitThreads();
    auto impl = std::make_unique<Impl>();
    impl->options = std::move(options);
    impl->display = XOpenDisplay(impl->options.display.empty() ? nullptr : impl->options.display.c_str());
    if (!impl->display) return Error{0, "no X display for the HID injector"};
    impl->watch.onLost = [] { plat::log("HID replay stopped: its X display is gone; the cable goes on without it"); };
    plat::input::watchConnection(impl->display, &impl->watch);
    int ev = 0, err = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(impl->display, &ev, &err, &major, &minor)) {
        XCloseDisplay(impl->display);
        return Error{0, "the X display has no XTEST extension"};
    }
    const int s = DefaultScreen(impl->display);
    impl->width = DisplayWidth(impl->display, s);
    impl->height = DisplayHeight(impl->display, s);
    std::unique_ptr<X11HidInjector> injector(new X11HidInjector(std::move(impl)));
    injector->impl_->thread = std::thread([p = injector.get()] { p->run(); });
    return injector;
}

X11HidInjector::~X11HidInjector() {
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stop = true;
        impl_->cv.notify_all();
    }
    impl_->thread.join();
    impl_->releaseAll();
    if (impl_->lost()) plat::input::abandonConnection(impl_->display);
    else XCloseDisplay(impl_->display);
}

void X11HidInjector::deliver(const HidRecord& record) {
    std::lock_guard lock(impl_->mutex);
    if (impl_->queue.size() >= kMaxQueued) return;
    impl_->queue.push_back(record);
    impl_->cv.notify_all();
}

void X11HidInjector::run() {
    Impl& d = *impl_;
    std::unique_lock lock(d.mutex);
    for (;;) {
        if (!d.cv.wait_for(lock, kIdleCheck, [&] { return d.stop || !d.queue.empty(); })) {
            if (!d.lost()) {
                lock.unlock();
                d.checkDisplay();
                lock.lock();
            }
            continue;
        }
        if (d.queue.empty() && d.stop) return;
        std::optional<HidRecord> h = d.queue.front();
        d.queue.pop_front();
        d.busy = true;
        lock.unlock();
        if (h) d.apply(*h);
        else d.releaseAll();
        lock.lock();
        d.busy = false;
        ++d.injected;
        d.cv.notify_all();
    }
}

void X11HidInjector::detached() {
    std::lock_guard lock(impl_->mutex);
    impl_->queue.push_back(std::nullopt);  // after what came before, whatever the queue holds
    impl_->cv.notify_all();
}

bool X11HidInjector::drain(std::chrono::milliseconds bound) {
    std::unique_lock lock(impl_->mutex);
    return impl_->cv.wait_for(lock, bound, [&] { return impl_->queue.empty() && !impl_->busy; });
}

size_t X11HidInjector::held() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->keys.size() + size_t(__builtin_popcount(impl_->buttons));
}

bool X11HidInjector::displayLost() const { return impl_->lost(); }

uint64_t X11HidInjector::injected() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->injected;
}

}  // namespace plat::cable
