// A tiny drop target for the system tests: one X window that takes drags of files the way a
// file manager does (the XDND protocol, version 5): it accepts a drag that offers
// "text/uri-list", asks for the list at the drop, copies each file:// item into COPYDIR with
// `cp -r`, tells the source it is finished and exits. Every step is printed as one line.
// With "peek" it also asks for the list while the pointer moves over it (at the first
// position message), as some file managers do, and prints what it got ("peeked N"). With
// "giveup" it asks for the list at the drop and at once tells the source it is done without
// it ("gave up"), as a target whose wait ran out does.
//
//   xdnd_drop_target X Y WIDTH HEIGHT COPYDIR [SECONDS [peek|giveup]]
//
// Exit: 0 files received and copied; 1 a drop with no files; 2 a copy failed; 3 no drop or no
// answer within SECONDS (default 120); 5 gave up at the drop; 64 usage; 4 no display.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

struct Atoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, typeList, actionCopy, uriList, property,
        peekProperty;
    explicit Atoms(Display* d)
        : aware(XInternAtom(d, "XdndAware", False)), enter(XInternAtom(d, "XdndEnter", False)),
          position(XInternAtom(d, "XdndPosition", False)), status(XInternAtom(d, "XdndStatus", False)),
          leave(XInternAtom(d, "XdndLeave", False)), drop(XInternAtom(d, "XdndDrop", False)),
          finished(XInternAtom(d, "XdndFinished", False)), selection(XInternAtom(d, "XdndSelection", False)),
          typeList(XInternAtom(d, "XdndTypeList", False)), actionCopy(XInternAtom(d, "XdndActionCopy", False)),
          uriList(XInternAtom(d, "text/uri-list", False)), property(XInternAtom(d, "DROP_TARGET_DATA", False)),
          peekProperty(XInternAtom(d, "DROP_TARGET_PEEK", False)) {}
};

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string atomName(Display* d, Atom a) {
    char* n = a ? XGetAtomName(d, a) : nullptr;
    std::string out = n ? n : "";
    if (n) XFree(n);
    return out;
}

// The types the source offers: three in the message, or all of them in XdndTypeList.
std::vector<Atom> offeredTypes(Display* d, const Atoms& at, const XClientMessageEvent& e) {
    std::vector<Atom> out;
    const Window source = static_cast<Window>(e.data.l[0]);
    if (e.data.l[1] & 1) {
        Atom type;
        int format;
        unsigned long count = 0, rest = 0;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(d, source, at.typeList, 0, 1024, False, XA_ATOM, &type, &format, &count, &rest, &data) ==
                Success &&
            data && format == 32) {
            auto* atoms = reinterpret_cast<Atom*>(data);
            out.assign(atoms, atoms + count);
        }
        if (data) XFree(data);
    } else {
        for (int i = 2; i <= 4; ++i)
            if (e.data.l[i]) out.push_back(static_cast<Atom>(e.data.l[i]));
    }
    return out;
}

void send(Display* d, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.display = d;
    ev.xclient.window = to;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = l0;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(d, to, False, NoEventMask, &ev);
    XFlush(d);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "file:///a%20b" -> "/a b"; empty for anything that is not a local file URL.
std::string localPath(const std::string& uri) {
    const std::string prefix = "file://";
    if (uri.compare(0, prefix.size(), prefix) != 0) return {};
    std::string rest = uri.substr(prefix.size());
    if (rest.empty() || rest[0] != '/') return {};  // a host name: not this computer's
    std::string out;
    for (size_t i = 0; i < rest.size(); ++i) {
        if (rest[i] == '%' && i + 2 < rest.size() && hexValue(rest[i + 1]) >= 0 && hexValue(rest[i + 2]) >= 0) {
            out += static_cast<char>(hexValue(rest[i + 1]) * 16 + hexValue(rest[i + 2]));
            i += 2;
        } else {
            out += rest[i];
        }
    }
    return out;
}

bool copyInto(const std::string& path, const std::string& folder) {
    const char* argv[] = {"cp", "-r", "--", path.c_str(), folder.c_str(), nullptr};
    pid_t pid;
    if (posix_spawnp(&pid, "cp", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return false;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 6) {
        std::fprintf(stderr, "usage: xdnd_drop_target X Y WIDTH HEIGHT COPYDIR [SECONDS]\n");
        return 64;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const unsigned w = static_cast<unsigned>(std::atoi(argv[3])), h = static_cast<unsigned>(std::atoi(argv[4]));
    const std::string copyDir = argv[5];
    const int seconds = argc > 6 ? std::atoi(argv[6]) : 120;
    const bool peek = argc > 7 && std::string(argv[7]) == "peek";
    const bool giveUp = argc > 7 && std::string(argv[7]) == "giveup";
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 4;
    const Atoms at(d);
    const int screen = DefaultScreen(d);
    XSetWindowAttributes attrs{};
    attrs.background_pixel = WhitePixel(d, screen);
    attrs.override_redirect = True;  // placed where asked, with or without a window manager
    const Window win = XCreateWindow(d, RootWindow(d, screen), x, y, w, h, 0, CopyFromParent, InputOutput,
                                     CopyFromParent, CWBackPixel | CWOverrideRedirect, &attrs);
    const long version = 5;
    XChangeProperty(d, win, at.aware, XA_ATOM, 32, PropModeReplace, reinterpret_cast<const unsigned char*>(&version), 1);
    XSelectInput(d, win, PropertyChangeMask | StructureNotifyMask);
    XMapRaised(d, win);
    XSync(d, False);
    say("ready " + std::to_string(win));

    const auto leave = [&](int code) {
        XDestroyWindow(d, win);
        XCloseDisplay(d);
        return code;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    Window source = 0;
    bool offersFiles = false;
    bool peeked = false, peekPending = false;
    for (;;) {
        while (!XPending(d)) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                say("timeout");
                return leave(3);
            }
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
        }
        XEvent ev;
        XNextEvent(d, &ev);
        if (ev.type == ClientMessage) {
            const XClientMessageEvent& m = ev.xclient;
            if (m.message_type == at.enter) {
                source = static_cast<Window>(m.data.l[0]);
                offersFiles = false;
                std::string names;
                for (Atom t : offeredTypes(d, at, m)) {
                    names += " " + atomName(d, t);
                    if (t == at.uriList) offersFiles = true;
                }
                say("enter" + names);
            } else if (m.message_type == at.position) {
                // Accepted anywhere in the window, as a copy.
                say(offersFiles ? "accept" : "refuse");
                send(d, static_cast<Window>(m.data.l[0]), at.status, static_cast<long>(win), offersFiles ? 1 : 0, 0, 0,
                     offersFiles ? static_cast<long>(at.actionCopy) : 0);
                if (peek && offersFiles && !peeked) {
                    peeked = peekPending = true;
                    XConvertSelection(d, at.selection, at.uriList, at.peekProperty, win, static_cast<Time>(m.data.l[3]));
                    XFlush(d);
                }
            } else if (m.message_type == at.leave) {
                say("leave");
            } else if (m.message_type == at.drop) {
                say("drop");
                source = static_cast<Window>(m.data.l[0]);
                XConvertSelection(d, at.selection, at.uriList, at.property, win, static_cast<Time>(m.data.l[2]));
                XFlush(d);
                if (giveUp) {
                    send(d, source, at.finished, static_cast<long>(win), 0, 0, 0, 0);
                    XSync(d, False);
                    say("gave up");
                    return leave(5);
                }
            }
        } else if (ev.type == SelectionNotify && peekPending) {
            // Answers come in the order asked: the first one after the peek is the peek's.
            peekPending = false;
            Atom type;
            int format;
            unsigned long count = 0, rest = 0;
            unsigned char* data = nullptr;
            XGetWindowProperty(d, win, at.peekProperty, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count, &rest,
                               &data);
            if (data) XFree(data);
            say("peeked " + std::to_string(count));
        } else if (ev.type == SelectionNotify) {
            std::string list;
            if (ev.xselection.property != None) {
                Atom type;
                int format;
                unsigned long count = 0, rest = 0;
                unsigned char* data = nullptr;
                if (XGetWindowProperty(d, win, at.property, 0, 1 << 20, True, AnyPropertyType, &type, &format, &count,
                                       &rest, &data) == Success &&
                    data && format == 8)
                    list.assign(reinterpret_cast<char*>(data), count);
                if (data) XFree(data);
            }
            std::vector<std::string> paths;
            size_t start = 0;
            while (start < list.size()) {
                size_t end = list.find('\n', start);
                if (end == std::string::npos) end = list.size();
                std::string line = list.substr(start, end - start);
                while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
                start = end + 1;
                if (line.empty() || line[0] == '#') continue;
                say("url " + line);
                if (const std::string p = localPath(line); !p.empty()) paths.push_back(p);
            }
            bool copied = true;
            for (const std::string& p : paths) copied = copyInto(p, copyDir) && copied;
            send(d, source, at.finished, static_cast<long>(win), paths.empty() ? 0 : 1, 0,
                 paths.empty() ? 0 : static_cast<long>(at.actionCopy), 0);
            XSync(d, False);
            if (paths.empty()) {
                say("no files");
                return leave(1);
            }
            say(copied ? "copied" : "copy failed");
            return leave(copied ? 0 : 2);
        }
    }
}
