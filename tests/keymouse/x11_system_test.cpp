// End to end on real X servers: two Xvfb displays are two computers, the cable server joins
// them, the engine captures display A with the X11 Input layer, and the server replays the
// reports into display B. xdotool drives A as a person would; a small window on B records the
// keys that arrive. Skipped (with the reason) where Xvfb or xdotool cannot run.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "keymouse/km_input.h"
#include "link/link_context.hpp"
#include "platform/cable/cable_client.hpp"
#include "platform/cable/x11_hid_injector.hpp"
#include "platform/core/temp_dir.hpp"
#include "platform/input/x11_input.hpp"
#include "km_harness.hpp"

// Last: Xlib's macros (None, Status, ...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XInput2.h>

extern char** environ;

namespace km::test {
namespace {

using namespace std::chrono_literals;

// A child process, ended (SIGTERM, then SIGKILL after a bounded wait) when the guard goes.
struct Child {
    pid_t pid = -1;
    Child() = default;
    Child(const Child&) = delete;
    ~Child() { stop(); }
    void stop() {
        if (pid <= 0) return;
        ::kill(pid, SIGTERM);
        for (int i = 0; i < 200; ++i) {
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
};

// Runs a program with arguments and extra environment; `out` receives its standard output.
bool spawn(Child& child, const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
           int* stdoutRead = nullptr, int keepFd = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& e : env) envStrings.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    int pipeFds[2] = {-1, -1};
    if (stdoutRead) {
        if (::pipe(pipeFds) != 0) return false;
        posix_spawn_file_actions_adddup2(&fa, pipeFds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&fa, pipeFds[0]);
    }
    const int devnull = ::open("/dev/null", O_WRONLY);
    posix_spawn_file_actions_adddup2(&fa, devnull, STDERR_FILENO);
    (void)keepFd;
    const int rc = posix_spawnp(&child.pid, argv[0].c_str(), &fa, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    ::close(devnull);
    if (stdoutRead) {
        ::close(pipeFds[1]);
        *stdoutRead = pipeFds[0];
    }
    if (rc != 0) child.pid = -1;
    return rc == 0;
}

// Reads one line from `fd`, waiting at most `bound`.
std::string readLine(int fd, std::chrono::milliseconds bound) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0) continue;
        char c = 0;
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    return line;
}

// An Xvfb with a display number of its choosing; empty name when it could not start.
struct Xvfb {
    Child child;
    std::string name;
    explicit Xvfb(const char* geometry) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // -displayfd writes the chosen number to that descriptor, which the child inherits. No
        // GLX: its software renderer takes seconds of CPU to start on a busy machine.
        ::fcntl(fds[1], F_SETFD, 0);
        if (!spawn(child, {"Xvfb", "-displayfd", std::to_string(fds[1]), "-noreset", "-nolisten", "tcp", "-extension", "GLX",
                           "-screen", "0",
                           geometry})) {
            ::close(fds[0]);
            ::close(fds[1]);
            return;
        }
        ::close(fds[1]);
        const std::string number = readLine(fds[0], 20s);
        ::close(fds[0]);
        if (!number.empty()) name = ":" + number;
    }
};

bool runTool(const std::string& display, const std::vector<std::string>& argv) {
    Child c;
    if (!spawn(c, argv, {"DISPLAY=" + display})) return false;
    int status = 0;
    const pid_t pid = c.pid;
    c.pid = -1;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return done();
}

// A focused window on display B that records the text typed into it.
// Reads a display's events on the calling thread until `stop`, waking at least every 20 ms:
// `each` for every event, then `after`, both under `mutex` (the readers' accessors take it too).
void pumpEvents(Display* d, const std::atomic<bool>& stop, std::mutex& mutex,
                const std::function<void(XEvent&)>& each, const std::function<void()>& after = {}) {
    const int fd = ConnectionNumber(d);
    while (!stop) {
        {
            std::lock_guard lock(mutex);
            while (XPending(d)) {
                XEvent e;
                XNextEvent(d, &e);
                each(e);
            }
            if (after) after();
        }
        pollfd p{fd, POLLIN, 0};
        ::poll(&p, 1, 20);
    }
}

class KeyRecorder {
public:
    explicit KeyRecorder(const std::string& display) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        const int s = DefaultScreen(d_);
        w_ = XCreateSimpleWindow(d_, RootWindow(d_, s), 0, 0, DisplayWidth(d_, s), DisplayHeight(d_, s), 0, 0, 0);
        XSelectInput(d_, w_, KeyPressMask | KeyReleaseMask | ExposureMask);
        XMapRaised(d_, w_);
        XSync(d_, False);
        waitUntil([&] {
            XWindowAttributes a;
            XGetWindowAttributes(d_, w_, &a);
            return a.map_state == IsViewable;
        });
        XSetInputFocus(d_, w_, RevertToParent, CurrentTime);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~KeyRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_; }
    std::string text() {
        std::lock_guard lock(mutex_);
        return text_;
    }
    // Whether any key of display B is down.
    bool anyKeyDown() {
        std::lock_guard lock(mutex_);
        return anyDown_;
    }

private:
    void run() {
        pumpEvents(
            d_, stop_, mutex_,
            [&](XEvent& e) {
                if (e.type != KeyPress) return;
                char buf[8] = {};
                KeySym sym = 0;
                const int n = XLookupString(&e.xkey, buf, sizeof buf, &sym, nullptr);
                text_.append(buf, size_t(std::max(n, 0)));
            },
            [&] {
                char keys[32] = {};
                XQueryKeymap(d_, keys);
                anyDown_ = std::any_of(std::begin(keys), std::end(keys), [](char c) { return c != 0; });
            });
    }
    Display* d_ = nullptr;
    Window w_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string text_;
    bool anyDown_ = false;
};

// The daemon's side, reduced to what the engine needs: reports go through the link, mouse
// reports framed as the chip's function type asks (bit 0: a multimedia keyboard, report IDs).
class LinkDelegate final : public FakeDelegate {
public:
    LinkDelegate(plat::Clock& clock, qor::LinkContext& link) : FakeDelegate(clock), link_(link) {
        uint8_t function = 0;
        multimedia_ = link_.getFunctionType(&function) == 1 && (function & 0x01);
    }
    void postMouseHIDEventToRemote(const HidReport& r) override {
        FakeDelegate::postMouseHIDEventToRemote(r);
        const auto framed = frameMouseReport(r, multimedia_);
        link_.sendHIDPacket(kHidTypeMouseOrConsumer, framed.data());
    }
    void postKeyboardHIDEventToRemote(const HidReport& r) override {
        FakeDelegate::postKeyboardHIDEventToRemote(r);
        link_.sendHIDPacket(kHidTypeKeyboard, r.data());
    }

private:
    qor::LinkContext& link_;
    bool multimedia_ = false;
};

TEST(KeyMouseOnX11, NoDisplayIsAValueNotACrash) {
    plat::RunLoop loop;
    auto opened = plat::input::X11Input::open(":65000", loop);
    ASSERT_TRUE(std::holds_alternative<plat::input::CaptureUnavailable>(opened));
    EXPECT_EQ(std::get<plat::input::CaptureUnavailable>(opened).reason, "no X display");
    const auto probed = plat::input::X11Input::probe(":65000");
    ASSERT_TRUE(probed);
    EXPECT_EQ(probed->reason, "no X display");
    EXPECT_FALSE(plat::cable::X11HidInjector::open({":65000", true, true}).ok());
}

// The strand: a run loop on a thread of its own, as the daemon's main loop; stopped and joined
// when it goes.
class Strand {
public:
    Strand() : thread_([this] { loop.run(); }) {}
    ~Strand() {
        loop.stop();
        thread_.join();
    }
    // Runs `f` on the strand and waits for it.
    void run(const std::function<void()>& f) {
        std::promise<void> done;
        loop.post([&] {
            f();
            done.set_value();
        });
        done.get_future().wait();
    }
    plat::RunLoop loop;

private:
    std::thread thread_;
};

// The engine on a display as the daemon runs it: the X11 Input layer and the library's handler
// on a strand of their own, with the peer on the right. Both end on the strand, then the strand.
class EngineOnDisplay {
public:
    EngineOnDisplay(const std::string& display, KMDelegate& delegate, const std::filesystem::path& tempDir) {
        strand.run([&] {
            auto opened = plat::input::X11Input::open(display.c_str(), strand.loop);
            if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
            else unavailable = std::get<plat::input::CaptureUnavailable>(opened).reason;
        });
        if (!input) return;
        library.setEnvironment(
            KMEnvironment{input.get(), nullptr, &strand.loop, tempDir, [] { return std::string("en"); }});
        strand.run([&] {
            handler = std::make_unique<KMHandler>(library);
            handler->setKMDelegate(&delegate);
            handler->SettingDidChange(6);
        });
    }
    ~EngineOnDisplay() {
        strand.run([&] {
            handler.reset();
            input.reset();
        });
    }
    void onStrand(const std::function<void()>& f) { strand.run(f); }
    bool switched() const { return handler && handler->isSwitchToRemote(); }

    Strand strand;
    std::unique_ptr<plat::input::X11Input> input;
    KMLibrary library;
    std::unique_ptr<KMHandler> handler;
    std::string unavailable;  // why capture is impossible; empty while the engine runs
};

// Sets the natural-scrolling property, as the input driver keeps it, on every pointer device
// that drives the core pointer; false when there was none.
bool setNaturalScrolling(const std::string& display, bool on) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return false;
    const Atom property = XInternAtom(d, "libinput Natural Scrolling Enabled", False);
    unsigned char value = on ? 1 : 0;
    int count = 0, set = 0;
    XIDeviceInfo* devices = XIQueryDevice(d, XIAllDevices, &count);
    for (int i = 0; i < count; ++i)
        if (devices[i].use == XISlavePointer) {
            XIChangeProperty(d, devices[i].deviceid, property, XA_INTEGER, 8, PropModeReplace, &value, 1);
            ++set;
        }
    XIFreeDeviceInfo(devices);
    XSync(d, False);
    XCloseDisplay(d);
    return set > 0;
}

// What the Input layer reads from the desktop: the scrolling direction from the pointer
// devices' property (unknown while no device has it), and the buttons held.
TEST(KeyMouseOnX11, ScrollingDirectionAndButtonsComeFromThePointerDevices) {
    Xvfb a("800x600x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    if (!runTool(a.name, {"xdotool", "mousemove", "10", "10"})) GTEST_SKIP() << "xdotool could not run here";
    Strand strand;
    plat::RunLoop& loop = strand.loop;
    std::unique_ptr<plat::input::X11Input> input;
    auto onStrand = [&](const std::function<void()>& f) { strand.run(f); };
    struct StrandEnd {
        std::function<void()> run;
        ~StrandEnd() { run(); }
    } strandEnd{[&] {
        onStrand([&] { input.reset(); });
    }};
    onStrand([&] {
        auto opened = plat::input::X11Input::open(a.name.c_str(), loop);
        if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
    });
    if (!input) GTEST_SKIP() << "capture impossible here";
    auto natural = [&] {
        std::optional<bool> answer;
        onStrand([&] { answer = input->naturalScrolling(); });
        return answer;
    };
    EXPECT_EQ(natural(), std::nullopt);  // no device has the property
    ASSERT_TRUE(setNaturalScrolling(a.name, true));
    EXPECT_EQ(natural(), std::optional<bool>(true));
    ASSERT_TRUE(setNaturalScrolling(a.name, false));
    EXPECT_EQ(natural(), std::optional<bool>(false));

    struct Case {
        const char* press;  // xdotool button, or null for none
        bool left, any;
    };
    for (const Case& c : {Case{nullptr, false, false}, Case{"1", true, true}, Case{"3", false, true}, Case{"2", false, false}}) {
        SCOPED_TRACE(c.press ? c.press : "none");
        if (c.press) ASSERT_TRUE(runTool(a.name, {"xdotool", "mousedown", c.press}));
        bool left = false, any = false;
        onStrand([&] {
            left = input->leftButtonDown();
            any = input->mouseButtonDown();
        });
        EXPECT_EQ(left, c.left);
        EXPECT_EQ(any, c.any);
        if (c.press) ASSERT_TRUE(runTool(a.name, {"xdotool", "mouseup", c.press}));
    }
}

// A program that drags something: it owns the drag selection with a window that lists the
// drag's types, and notices when the selection is taken from it.
class DragSource {
public:
    DragSource(const std::string& display, const std::vector<std::string>& types) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        w_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
        std::vector<Atom> atoms;
        for (const auto& t : types) atoms.push_back(XInternAtom(d_, t.c_str(), False));
        XChangeProperty(d_, w_, atom("XdndTypeList"), XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(atoms.data()), int(atoms.size()));
        XSetSelectionOwner(d_, atom("XdndSelection"), w_, CurrentTime);
        XSync(d_, False);
    }
    ~DragSource() {
        if (d_) XCloseDisplay(d_);
    }
    bool owns() { return XGetSelectionOwner(d_, atom("XdndSelection")) == w_; }
    Window owner() { return XGetSelectionOwner(d_, atom("XdndSelection")); }
    bool toldItLostTheDrag() {
        XEvent e;
        XSync(d_, False);
        return XCheckTypedWindowEvent(d_, w_, SelectionClear, &e);
    }
    // The type names the selection's owner lists.
    std::vector<std::string> ownerTypes() {
        std::vector<std::string> names;
        const Window o = owner();
        if (o == None) return names;
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d_, o, atom("XdndTypeList"), 0, 64, False, XA_ATOM, &type, &format, &count, &after,
                               &data) == Success &&
            data) {
            for (unsigned long i = 0; i < count; ++i) {
                char* n = XGetAtomName(d_, reinterpret_cast<Atom*>(data)[i]);
                names.emplace_back(n);
                XFree(n);
            }
            XFree(data);
        }
        return names;
    }
    // Asks the owner for `target`; answerSeen() then tells what came back.
    void ask(const char* target) {
        XConvertSelection(d_, atom("XdndSelection"), atom(target), atom("DRAG_ANSWER"), w_, CurrentTime);
        XSync(d_, False);
    }
    // Whether the answer came: nullopt while none; else the type and byte count of the
    // property (type None when the request was refused).
    std::optional<std::pair<std::string, unsigned long>> answerSeen() {
        XEvent e;
        if (!XCheckTypedWindowEvent(d_, w_, SelectionNotify, &e)) return std::nullopt;
        if (e.xselection.property == None) return std::make_pair(std::string("None"), 0ul);
        Atom type = None;
        int format = 0;
        unsigned long count = 0, after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(d_, w_, e.xselection.property, 0, 64, True, AnyPropertyType, &type, &format, &count, &after,
                           &data);
        if (data) XFree(data);
        std::string name = "None";
        if (type != None) {
            char* n = XGetAtomName(d_, type);
            name = n;
            XFree(n);
        }
        return std::make_pair(name, count);
    }
    bool ok() const { return d_; }

private:
    Atom atom(const char* name) { return XInternAtom(d_, name, False); }
    Display* d_ = nullptr;
    Window w_ = 0;
};

// Declaring the drag pasteboard takes the drag selection from the program that offered the
// files (it is told so) and lists only the declared type, holding no data; clearing it leaves
// the selection without owner, so no drop target still sees the files.
TEST(KeyMouseOnX11, DeclaringTheDragTakesItFromItsSourceAndClearingLeavesNothing) {
    Xvfb a("800x600x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    Strand strand;
    std::unique_ptr<plat::input::X11Input> input;
    struct StrandEnd {
        std::function<void()> run;
        ~StrandEnd() { run(); }
    } strandEnd{[&] {
        strand.run([&] { input.reset(); });
    }};
    strand.run([&] {
        auto opened = plat::input::X11Input::open(a.name.c_str(), strand.loop);
        if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
    });
    if (!input) GTEST_SKIP() << "capture impossible here";
    auto offersFiles = [&] {
        bool files = false;
        strand.run([&] { files = input->dragOffersFiles(); });
        return files;
    };

    DragSource source(a.name, {"text/plain", "text/uri-list"});
    ASSERT_TRUE(source.ok());
    EXPECT_TRUE(offersFiles());

    strand.run([&] { input->declareDrag("PastBoardTypeSRV"); });
    // Another connection: the server may read its question before the claim.
    EXPECT_TRUE(waitUntil([&] { return !source.owns(); }, 5s));
    EXPECT_TRUE(waitUntil([&] { return source.toldItLostTheDrag(); }, 5s));
    EXPECT_EQ(source.ownerTypes(), std::vector<std::string>{"PastBoardTypeSRV"});
    EXPECT_FALSE(offersFiles());

    // Requests made while it is declared are answered, at the latest when it is cleared: the
    // declared type with no data, the list of targets, and a refusal for the files.
    struct Case {
        const char* target;
        std::pair<std::string, unsigned long> answer;
    };
    for (const Case& c : {Case{"PastBoardTypeSRV", {"PastBoardTypeSRV", 0}}, Case{"TARGETS", {"ATOM", 2}},
                          Case{"text/uri-list", {"None", 0}}}) {
        SCOPED_TRACE(c.target);
        source.ask(c.target);
        strand.run([&] { input->declareDrag("PastBoardTypeSRV"); });  // the next drag taken back
        std::optional<std::pair<std::string, unsigned long>> seen;
        EXPECT_TRUE(waitUntil([&] { return bool(seen = source.answerSeen()); }, 5s));
        if (seen) EXPECT_EQ(*seen, c.answer);
    }

    source.ask("PastBoardTypeSRV");
    strand.run([&] { input->clearDrag(); });
    std::optional<std::pair<std::string, unsigned long>> last;
    EXPECT_TRUE(waitUntil([&] { return bool(last = source.answerSeen()); }, 5s));
    // The server may answer this connection before it reads the clearing from the other one.
    EXPECT_TRUE(waitUntil([&] { return source.owner() == Window(None); }, 5s));
    EXPECT_TRUE(source.ownerTypes().empty());
    EXPECT_FALSE(offersFiles());
}

// Records, in order, the button presses and releases that a display's root window hears
// ("P1", "R3", ...: X button numbers), and where each happened.
class ButtonRecorder {
public:
    explicit ButtonRecorder(const std::string& display) {
        d_ = XOpenDisplay(display.c_str());
        if (!d_) return;
        XSelectInput(d_, DefaultRootWindow(d_), ButtonPressMask | ButtonReleaseMask);
        XSync(d_, False);
        thread_ = std::thread([this] { run(); });
    }
    ~ButtonRecorder() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (d_) XCloseDisplay(d_);
    }
    bool ok() const { return d_; }
    std::string heard() {
        std::lock_guard lock(mutex_);
        return heard_;
    }
    std::vector<int> rootX() {
        std::lock_guard lock(mutex_);
        return rootX_;
    }

private:
    void run() {
        pumpEvents(d_, stop_, mutex_, [&](XEvent& e) {
            if (e.type != ButtonPress && e.type != ButtonRelease) return;
            if (!heard_.empty()) heard_ += ' ';
            heard_ += (e.type == ButtonPress ? "P" : "R") + std::to_string(e.xbutton.button);
            rootX_.push_back(e.xbutton.x_root);
        });
    }
    Display* d_ = nullptr;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::string heard_;
    std::vector<int> rootX_;
};

// The buttons and the wheel reach the engine whether or not the Input layer holds the pointer:
// while it does (the peer is driven) the server hands the grabbing client no raw events of the
// grabbed pointer, so they must come through the grab itself.
TEST(KeyMouseOnX11, ButtonsAndWheelReachTheEngineWhetherOrNotThePointerIsCaptured) {
    Xvfb a("800x600x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    if (!runTool(a.name, {"xdotool", "mousemove", "400", "300"})) GTEST_SKIP() << "xdotool could not run here";
    Strand strand;
    std::unique_ptr<plat::input::X11Input> input;
    auto onStrand = [&](const std::function<void()>& f) { strand.run(f); };
    struct StrandEnd {
        std::function<void()> run;
        ~StrandEnd() { run(); }
    } strandEnd{[&] {
        onStrand([&] { input.reset(); });
    }};
    std::mutex mutex;
    std::string heard;  // touched on the strand and, under the lock, by the test
    onStrand([&] {
        auto opened = plat::input::X11Input::open(a.name.c_str(), strand.loop);
        if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
        if (!input) return;
        input->setEventHandler([&](const plat::input::InputEvent& e) {
            using plat::input::EventType;
            std::string word;
            switch (e.type) {
                case EventType::LeftMouseDown:
                case EventType::RightMouseDown: word = "down" + std::to_string(e.button); break;
                case EventType::LeftMouseUp:
                case EventType::RightMouseUp: word = "up" + std::to_string(e.button); break;
                case EventType::ScrollWheel:
                    word = (e.wheelAxis == 1 ? "wheel" : "hwheel") + std::string(e.wheelDelta > 0 ? "+" : "-");
                    if (e.wheelAxis == 1 && e.scrollAxis1 != e.wheelDelta) word += "?";
                    break;
                case EventType::LeftMouseDragged: word = "drag"; break;
                default: return 0;
            }
            std::lock_guard lock(mutex);
            // A drag is one word however many moves it takes.
            if (word == "drag" && heard.ends_with("drag")) return 0;
            heard += (heard.empty() ? "" : " ") + word;
            return 0;
        });
    });
    if (!input) GTEST_SKIP() << "capture impossible here";
    auto take = [&] {
        std::lock_guard lock(mutex);
        return std::exchange(heard, std::string());
    };
    // X buttons: 1 left, 2 middle, 3 right, 4/5 the wheel up/down, 6/7 sideways.
    const std::vector<std::vector<std::string>> script = {
        {"xdotool", "click", "1"}, {"xdotool", "click", "3"}, {"xdotool", "click", "2"},
        {"xdotool", "click", "4"}, {"xdotool", "click", "5"}, {"xdotool", "click", "6"},
        {"xdotool", "click", "7"}, {"xdotool", "mousedown", "1"}, {"xdotool", "mousemove_relative", "--", "-9", "4"},
        {"xdotool", "mouseup", "1"}, {"xdotool", "click", "8"}, {"xdotool", "click", "1"},
    };
    const std::string expected = "down1 up1 down2 up2 down3 up3 wheel+ wheel- hwheel+ hwheel- down1 drag up1 down1 up1";
    for (const bool captured : {false, true}) {
        SCOPED_TRACE(captured ? "pointer captured" : "pointer free");
        bool held = false;
        onStrand([&] {
            input->setCaptured(captured);
            held = input->captureHeld();
        });
        ASSERT_EQ(held, captured);
        take();
        for (const auto& step : script) ASSERT_TRUE(runTool(a.name, step));
        waitUntil([&] {
            std::lock_guard lock(mutex);
            return heard.size() >= expected.size();
        });
        EXPECT_EQ(take(), expected);
        onStrand([&] { input->setCaptured(false); });
    }
    // Capture starting or ending between a press and its release: each comes once.
    const auto capture = [&](bool on) { onStrand([&] { input->setCaptured(on); }); };
    ASSERT_TRUE(runTool(a.name, {"xdotool", "mousedown", "1"}));
    capture(true);
    ASSERT_TRUE(runTool(a.name, {"xdotool", "mouseup", "1"}));
    ASSERT_TRUE(runTool(a.name, {"xdotool", "mousedown", "3"}));
    capture(false);
    ASSERT_TRUE(runTool(a.name, {"xdotool", "mouseup", "3"}));
    ASSERT_TRUE(runTool(a.name, {"xdotool", "click", "2"}));  // the last, so that nothing is missed
    const std::string across = "down1 up1 down2 up2 down3 up3";
    waitUntil([&] {
        std::lock_guard lock(mutex);
        return heard.size() >= across.size();
    });
    EXPECT_EQ(take(), across);
}

// The cable's replay into the far display: the mouse reports the daemon sends, framed as the
// chip hands them on (with or without report IDs, positions or steps), press and release the
// display's buttons and turn its wheel, in order; nothing is left held.
TEST(KeyMouseOnX11, ReplayedMouseReportsPressButtonsAndTurnTheWheelInOrder) {
    Xvfb b("800x600x24");
    if (b.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    struct Step {
        uint8_t buttons;
        int wheel, dx;
    };
    const std::vector<Step> steps = {
        {kButtonLeft, 0, 0}, {0, 0, 0},                          // click
        {kButtonRight, 0, 0}, {0, 0, 0},                         // right click
        {kButtonMiddle, 0, 0}, {0, 0, 0},                        // middle click
        {0, 1, 0}, {0, -1, 0},                                   // wheel up, down
        {kButtonLeft, 0, 0}, {kButtonLeft, 0, -40}, {0, 0, 0},   // drag to the left
        {kButtonLeft | kButtonRight, 0, 0}, {0, 0, 0},           // two buttons at once
    };
    const std::string expected = "P1 R1 P3 R3 P2 R2 P4 R4 P5 R5 P1 R1 P1 P3 R1 R3";
    struct Mode {
        const char* name;
        bool reportIds, absolute;
    };
    for (const Mode& mode : {Mode{"absolute, report IDs", true, true}, Mode{"absolute", false, true},
                             Mode{"relative", false, false}}) {
        SCOPED_TRACE(mode.name);
        ButtonRecorder recorder(b.name);
        ASSERT_TRUE(recorder.ok());
        auto injector = plat::cable::X11HidInjector::open({b.name, mode.reportIds, mode.absolute});
        ASSERT_TRUE(injector.ok());
        int x = 400;
        for (const Step& s : steps) {
            x += s.dx;
            const HidReport report = mode.absolute ? absoluteMouseReport(s.buttons, s.wheel, x, 300, 800, 600)
                                                   : relativeMouseReport(s.buttons, s.dx, 0, s.wheel);
            const auto framed = frameMouseReport(report, mode.reportIds);
            plat::cable::HidRecord record;
            record.type = kHidTypeMouseOrConsumer;
            std::copy_n(framed.begin(), record.report.size(), record.report.begin());
            (*injector)->deliver(record);
        }
        ASSERT_TRUE((*injector)->drain(10s));
        EXPECT_EQ((*injector)->held(), 0u);
        EXPECT_TRUE(waitUntil([&] { return recorder.heard().size() >= expected.size(); }));
        EXPECT_EQ(recorder.heard(), expected);
        const std::vector<int> xs = recorder.rootX();
        ASSERT_GE(xs.size(), 12u);
        EXPECT_LT(xs[11], xs[10]) << "the drag's release is where the pointer went with the button held";
    }
}

// The far display going away ends nothing: the replay says so once and drops what comes after.
TEST(KeyMouseOnX11, ReplayOutlivesItsDisplay) {
    auto b = std::make_unique<Xvfb>("640x480x24");
    if (b->name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    auto injector = plat::cable::X11HidInjector::open({b->name, false, true});
    ASSERT_TRUE(injector.ok());
    plat::cable::HidRecord click;
    click.type = kHidTypeMouseOrConsumer;
    click.report[0] = kButtonLeft;
    (*injector)->deliver(click);
    ASSERT_TRUE((*injector)->drain(10s));
    EXPECT_FALSE((*injector)->displayLost());
    b.reset();  // the display's server ends
    // Noticed while idle, with nothing to replay.
    EXPECT_TRUE(waitUntil([&] { return (*injector)->displayLost(); }));
    for (int i = 0; i < 3; ++i) {
        click.report[0] = i % 2 ? kButtonLeft : 0;
        (*injector)->deliver(click);
    }
    EXPECT_TRUE((*injector)->drain(10s));
    injector->reset();  // no call on the dead connection, no hang
}

// What an X display holds down: buttons (X numbers) and keys (X keycodes), as another client sees.
std::pair<unsigned, int> heldOn(const std::string& display) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return {~0u, -1};
    Window r = 0, c = 0;
    int rx = 0, ry = 0, wx = 0, wy = 0;
    unsigned mask = 0;
    XQueryPointer(d, DefaultRootWindow(d), &r, &c, &rx, &ry, &wx, &wy, &mask);
    char keys[32] = {};
    XQueryKeymap(d, keys);
    XCloseDisplay(d);
    int down = 0;
    for (char k : keys) down += __builtin_popcount(static_cast<unsigned char>(k));
    return {mask & (Button1Mask | Button2Mask | Button3Mask), down};
}

// A cable pulled out in the middle of a drag with a key held: the device is gone, so the
// display no longer holds its button or key, and the reports replayed before are not undone.
TEST(KeyMouseOnX11, ReplayLetsGoOfWhatItHeldWhenTheCableIsCut) {
    Xvfb b("640x480x24");
    if (b.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    auto injector = plat::cable::X11HidInjector::open({b.name, false, true});
    ASSERT_TRUE(injector.ok());
    plat::cable::HidRecord press;
    press.type = kHidTypeMouseOrConsumer;
    press.report[0] = kButtonLeft;
    plat::cable::HidRecord shiftA;
    shiftA.type = kHidTypeKeyboard;
    shiftA.report[0] = 0x02;  // left shift
    shiftA.report[2] = 0x04;  // a
    (*injector)->deliver(press);
    (*injector)->deliver(shiftA);
    ASSERT_TRUE((*injector)->drain(10s));
    EXPECT_EQ((*injector)->held(), 3u);
    EXPECT_EQ(heldOn(b.name), std::make_pair(unsigned(Button1Mask), 2));

    (*injector)->detached();
    ASSERT_TRUE((*injector)->drain(10s));
    EXPECT_EQ((*injector)->held(), 0u);
    EXPECT_EQ(heldOn(b.name), std::make_pair(0u, 0));

    // Plugged back, the next press is the device's again.
    (*injector)->deliver(press);
    ASSERT_TRUE((*injector)->drain(10s));
    EXPECT_EQ(heldOn(b.name).first, unsigned(Button1Mask));
}

// The pointer control's acceleration of an X display, as another client sets and reads it.
struct Acceleration {
    int num = 0, den = 0, threshold = 0;
    bool operator==(const Acceleration&) const = default;
};
std::optional<Acceleration> pointerControl(const std::string& display, const Acceleration* set = nullptr) {
    Display* d = XOpenDisplay(display.c_str());
    if (!d) return std::nullopt;
    if (set) XChangePointerControl(d, True, True, set->num, set->den, set->threshold);
    Acceleration a;
    XGetPointerControl(d, &a.num, &a.den, &a.threshold);
    XCloseDisplay(d);
    return a;
}

// A drag source claims the drag selection with the time of the last event it saw, which may
// be long past (toolkits do so). The engine clears the selection after a drop; the source's
// claim for its next drag, made at that same old time, must still take the selection, or no
// later drag of that program can start.
TEST(KeyMouseOnX11, AClearedDragSelectionCanBeTakenAgainAtItsOwnersOldTime) {
    Xvfb a("640x480x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    Strand strand;
    std::unique_ptr<plat::input::X11Input> input;
    struct StrandEnd {
        std::function<void()> run;
        ~StrandEnd() { run(); }
    } strandEnd{[&] { strand.run([&] { input.reset(); }); }};
    strand.run([&] {
        auto opened = plat::input::X11Input::open(a.name.c_str(), strand.loop);
        if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
    });
    if (!input) GTEST_SKIP() << "capture impossible here";

    Display* source = XOpenDisplay(a.name.c_str());
    ASSERT_NE(source, nullptr);
    const std::unique_ptr<Display, int (*)(Display*)> closeSource(source, XCloseDisplay);
    const Window window = XCreateSimpleWindow(source, DefaultRootWindow(source), 0, 0, 10, 10, 0, 0, 0);
    const Atom selection = XInternAtom(source, "XdndSelection", False);
    const Time old = 1;  // long before the clear
    auto owner = [&] { return XGetSelectionOwner(source, selection); };
    auto claim = [&] {
        XSetSelectionOwner(source, selection, window, old);
        XSync(source, False);
        return owner() == window;
    };

    ASSERT_TRUE(claim());
    // Once the backend has seen the claim, the clear takes the selection from its owner.
    EXPECT_TRUE(waitUntil([&] {
        strand.run([&] { input->clearDrag(); });
        return owner() == None;
    }));
    strand.run([&] { EXPECT_FALSE(input->dragOffersFiles()); });
    EXPECT_TRUE(claim()) << "the owner's next claim was refused";
}

TEST(KeyMouseOnX11, PointerSpeedSettingsAreThePointerControlsAcceleration) {
    Xvfb a("800x600x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    Strand strand;
    std::unique_ptr<plat::input::X11Input> input;
    std::unique_ptr<MouseInterface> mouse;
    struct StrandEnd {
        std::function<void()> run;
        ~StrandEnd() { run(); }
    } strandEnd{[&] {
        strand.run([&] {
            mouse.reset();
            input.reset();
        });
    }};
    strand.run([&] {
        auto opened = plat::input::X11Input::open(a.name.c_str(), strand.loop);
        if (auto* ok = std::get_if<std::unique_ptr<plat::input::X11Input>>(&opened)) input = std::move(*ok);
        if (input) mouse = std::make_unique<MouseInterface>(*input);
    });
    if (!input) GTEST_SKIP() << "capture impossible here";
    const Acceleration user{3, 1, 4};
    ASSERT_TRUE(pointerControl(a.name, &user));

    // Read: the acceleration is the mouse's setting; this desktop keeps none for the others.
    struct Read {
        int kind;
        float value;
    };
    for (const Read& r : {Read{0, 3.0f}, Read{7, 3.0f}, Read{-1, 3.0f}, Read{1, 0.0f}, Read{2, 0.0f}}) {
        float got = -5;
        strand.run([&] { got = mouse->getDefaultSetting(r.kind); });
        EXPECT_EQ(got, r.value) << "kind " << r.kind;
    }

    // Written: -1 is no acceleration at all, another value tenths of it, and the saved value
    // brings the user's own numbers back, threshold included.
    strand.run([&] { mouse->mouseDefaultSpeed(); });
    struct Write {
        double value;
        Acceleration expected;
    };
    for (const Write& w : {Write{-1, {1, 1, 0}}, Write{2.5, {25, 10, 0}}}) {
        strand.run([&] { mouse->setMouseSpeed(w.value, -1); });
        EXPECT_EQ(pointerControl(a.name), w.expected) << w.value;
    }
    strand.run([&] { EXPECT_EQ(mouse->mouseSpeed(9, 9), 0); });
    EXPECT_EQ(pointerControl(a.name), (Acceleration{25, 10, 0}));  // untouched by it
    strand.run([&] { mouse->restoreDefaultSpeed(); });
    EXPECT_EQ(pointerControl(a.name), user);
}

// The hotkey (Option+S) typed with xdotool on a real display, again and again: while the
// keyboard is free the hotkey's own grab brings it, and everything pressed or released during
// that grab (S's release, Option's) must reach the engine too, or the next press looks like a
// held key repeating and does nothing. So: presses in a row with nothing switched (no
// application: going out is refused), a press after an edge switch brings control back, and
// with an application that says yes, out and back by hotkey alternate. Nothing stays held.
TEST(KeyMouseOnX11, TheHotkeyWorksAtEveryPressFreeOrCaptured) {
    Xvfb a("1024x768x24");
    if (a.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    if (!runTool(a.name, {"xdotool", "mousemove", "500", "400"})) GTEST_SKIP() << "xdotool could not run here";
    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    Logs logs;
    FakeDelegate delegate(plat::Clock::real());
    EngineOnDisplay engine(a.name, delegate, *dir);
    if (!engine.input) GTEST_SKIP() << "capture impossible: " << engine.unavailable;
    auto onStrand = [&](const std::function<void()>& f) { engine.onStrand(f); };
    // How many times the engine was asked by the hotkey (each press asks once to go out, or at
    // least once to come back).
    auto asks = [&] {
        size_t n = 0;
        onStrand([&] { n = delegate.hotkeyAsks.size(); });
        return n;
    };
    auto press = [&] {
        const size_t before = asks();
        ASSERT_TRUE(runTool(a.name, {"xdotool", "key", "alt+s"}));
        ASSERT_TRUE(waitUntil([&] { return asks() > before; }, 10s)) << "the hotkey press was not taken";
        std::this_thread::sleep_for(200ms);  // its release and every answer are in
    };
    auto switched = [&] { return engine.switched(); };
    int edgeY = 100;
    auto edgeOut = [&] {
        for (int i = 0; i < 20 && !switched(); ++i) {
            ASSERT_TRUE(runTool(a.name, {"xdotool", "mousemove", "1023", std::to_string(edgeY++)}));
            waitUntil(switched, 300ms);
        }
        ASSERT_TRUE(switched()) << "the pointer never left through the edge";
        std::this_thread::sleep_for(500ms);  // the person waits on the other side
    };

    // No application: going out by hotkey is refused, every time.
    onStrand([&] { delegate.hotkeyAnswer.reset(); });
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE("press " + std::to_string(i + 1) + " with nothing switched");
        press();
        EXPECT_FALSE(switched());
    }
    // After an edge switch the hotkey brings control back, also the second time.
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE("edge switch " + std::to_string(i + 1));
        edgeOut();
        press();
        EXPECT_TRUE(waitUntil([&] { return !switched(); }, 5s)) << "the hotkey did not bring control back";
    }
    // An application that says yes: each press goes out or comes back.
    onStrand([&] { delegate.hotkeyAnswer = 1; });
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE("press " + std::to_string(i + 1) + " with an application");
        press();
        const bool out = i % 2 == 0;
        EXPECT_TRUE(waitUntil([&] { return switched() == out; }, 5s));
    }
    // Nothing is held: no modifier, and no key the peer was last told of.
    uint32_t modifiers = 1;
    std::vector<Sent> keys;
    onStrand([&] {
        modifiers = engine.input->currentModifiers();
        keys = delegate.of(Sent::Keyboard);
    });
    EXPECT_EQ(modifiers & ~plat::input::kModCapsLock, 0u);
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().report, HidReport{});
}

TEST(KeyMouseOnX11, PointerLeavesThroughTheEdgeTextArrivesOnTheOtherDisplayAndControlComesBack) {
    Xvfb a("1024x768x24"), b("800x600x24");
    if (a.name.empty() || b.name.empty()) GTEST_SKIP() << "Xvfb could not start here";
    if (!runTool(a.name, {"xdotool", "mousemove", "10", "10"})) GTEST_SKIP() << "xdotool could not run here";
    EXPECT_FALSE(plat::input::X11Input::probe(a.name.c_str()));  // Xvfb offers XInput 2.2 and XTEST

    auto dir = plat::privateTempDir("linkdesk-test");
    ASSERT_TRUE(dir.ok());
    const std::string socket = (*dir / ("km-" + std::to_string(::getpid()) + ".sock")).string();
    Child server;
    int serverOut = -1;
    ASSERT_TRUE(spawn(server, {LINKDESK_CABLE_SERVER, "--socket", socket, "--hid-display", b.name}, {}, &serverOut));
    ASSERT_FALSE(readLine(serverOut, 20s).empty()) << "the cable server did not start";
    ::close(serverOut);

    KeyRecorder recorder(b.name);
    ASSERT_TRUE(recorder.ok());

    Logs logs;
    qor::LinkContextOptions lo;
    lo.discovery = [socket] { return std::make_shared<plat::cable::CableSocketDiscovery>(socket, 0); };
    plat::NotificationCenter center;
    lo.center = &center;
    lo.infoPlist = [] {
        plat::plist::Dict d;
        d["idVendor"] = int64_t(plat::kDefaultCableVendorId);
        d["idProduct"] = int64_t(plat::kDefaultCableProductId);
        return plat::plist::Value(std::move(d));
    }();
    lo.startPollThread = false;
    qor::LinkContext link(std::move(lo));
    ASSERT_EQ(link.open(), 1);

    LinkDelegate delegate(plat::Clock::real(), link);
    EngineOnDisplay engine(a.name, delegate, *dir);
    if (!engine.input) GTEST_SKIP() << "capture impossible: " << engine.unavailable;
    auto onStrand = [&](const std::function<void()>& f) { engine.onStrand(f); };
    KMHandler* handler = engine.handler.get();

    // Slide along A's right edge: the third hit switches.
    for (int y = 100; y < 106 && !handler->isSwitchToRemote(); ++y) {
        ASSERT_TRUE(runTool(a.name, {"xdotool", "mousemove", "1023", std::to_string(y)}));
        waitUntil([&] { return handler->isSwitchToRemote(); }, 300ms);
    }
    ASSERT_TRUE(waitUntil([&] { return handler->isSwitchToRemote(); })) << "the pointer never left A";

    ASSERT_TRUE(runTool(a.name, {"xdotool", "type", "--delay", "30", "hello"}));
    EXPECT_TRUE(waitUntil([&] { return recorder.text() == "hello"; })) << "B got: " << recorder.text();

    // Back across the peer's left edge: moves to the left of A's parked cursor.
    for (int i = 0; i < 12 && handler->isSwitchToRemote(); ++i) {
        ASSERT_TRUE(runTool(a.name, {"xdotool", "mousemove", "480", std::to_string(380 + i)}));
        waitUntil([&] { return !handler->isSwitchToRemote(); }, 300ms);
    }
    EXPECT_TRUE(waitUntil([&] { return !handler->isSwitchToRemote(); })) << "control never came back to A";
    EXPECT_TRUE(waitUntil([&] { return !recorder.anyKeyDown(); })) << "a key is left held on B";
    // The last keyboard report released everything.
    std::vector<Sent> keys;
    onStrand([&] { keys = delegate.of(Sent::Keyboard); });
    ASSERT_FALSE(keys.empty());
    EXPECT_EQ(keys.back().report, HidReport{});
}

}  // namespace
}  // namespace km::test
