// Keyboard states and key presses for the shortcut's end-to-end runs and its benchmark.
//   xkeys state GROUP NUMLOCK CAPSLOCK   locks the layout group and the two locks (0/1)
//                                        and prints "group mods" as the server has them
//   xkeys chord KEYSYM...                presses the keys in order (found in any layout
//                                        group) and releases them in reverse, through XTest
//   xkeys latency NAME KEYSYM...         the chord, then the milliseconds until the input
//                                        focus is in the window named NAME (-1 after 5 s)
//   xkeys focused NAME                   prints 1 when the input focus is in that window
//   xkeys owner                          prints the name of CLIPBOARD's owner, "none" or "?"
//   xkeys hold KEYSYM...                 grabs the chord (modifiers, then the key) on the
//                                        root window with every lock state, as another
//                                        program's shortcut; prints "held", waits to be killed
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace {

double nowMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

KeyCode codeOf(Display* dpy, KeySym sym) {
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    for (int code = min; code <= max; ++code)
        for (int group = 0; group < 4; ++group)
            for (int level = 0; level < 2; ++level)
                if (XkbKeycodeToKeysym(dpy, KeyCode(code), group, level) == sym)
                    return KeyCode(code);
    return 0;
}

bool chord(Display* dpy, char** names, int n) {
    std::vector<KeyCode> codes;
    for (int i = 0; i < n; ++i) {
        const KeyCode c = codeOf(dpy, XStringToKeysym(names[i]));
        if (!c)
            return false;
        codes.push_back(c);
    }
    for (KeyCode c : codes)
        XTestFakeKeyEvent(dpy, c, True, CurrentTime);
    for (auto it = codes.rbegin(); it != codes.rend(); ++it)
        XTestFakeKeyEvent(dpy, *it, False, CurrentTime);
    XFlush(dpy);
    return true;
}

// The window's name as the window manager reads it: _NET_WM_NAME, UTF-8.
bool hasName(Display* dpy, Window w, const char* name) {
    const Atom netName = XInternAtom(dpy, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(dpy, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    bool same = false;
    if (XGetWindowProperty(dpy, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        same = type == utf8 && std::string(reinterpret_cast<char*>(data), count) == name;
        XFree(data);
    }
    return same;
}

bool named(Display* dpy, Window w, const char* name) {
    // The focus may be on the window or on a child of it.
    while (w && w != DefaultRootWindow(dpy) && w != PointerRoot) {
        if (hasName(dpy, w, name))
            return true;
        Window root, parent, *children = nullptr;
        unsigned count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
            return false;
        if (children)
            XFree(children);
        w = parent;
    }
    return false;
}

int ignore(Display*, XErrorEvent*) { return 0; }

} // namespace

int main(int argc, char** argv) {
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy || argc < 2)
        return 2;
    XSetErrorHandler(ignore);
    const std::string what = argv[1];
    if (what == "state" && argc == 5) {
        const unsigned num = XkbKeysymToModifiers(dpy, XK_Num_Lock);
        const unsigned locks = num | LockMask;
        const unsigned want = (argv[3][0] == '1' ? num : 0) | (argv[4][0] == '1' ? LockMask : 0);
        XkbLockGroup(dpy, XkbUseCoreKbd, unsigned(std::stoi(argv[2])));
        XkbLockModifiers(dpy, XkbUseCoreKbd, locks, want);
        XSync(dpy, False);
        XkbStateRec state;
        XkbGetState(dpy, XkbUseCoreKbd, &state);
        std::printf("%d %u\n", state.locked_group, unsigned(state.locked_mods & locks) == want);
        return 0;
    }
    if (what == "hold" && argc > 3) {
        unsigned mods = 0;
        for (int i = 2; i < argc - 1; ++i) {
            const std::string m = argv[i];
            mods |= m.rfind("Control", 0) == 0 ? ControlMask
                    : m.rfind("Alt", 0) == 0   ? XkbKeysymToModifiers(dpy, XK_Alt_L)
                    : m.rfind("Shift", 0) == 0 ? ShiftMask
                                               : XkbKeysymToModifiers(dpy, XK_Super_L);
        }
        const KeyCode code = codeOf(dpy, XStringToKeysym(argv[argc - 1]));
        const unsigned num = XkbKeysymToModifiers(dpy, XK_Num_Lock);
        for (unsigned v : {0u, unsigned(LockMask), num, num | LockMask})
            XGrabKey(dpy, code, mods | v, DefaultRootWindow(dpy), False, GrabModeAsync,
                     GrabModeAsync);
        XSync(dpy, False);
        std::printf("held\n");
        std::fflush(stdout);
        for (;;) {
            XEvent ev;
            XNextEvent(dpy, &ev);
        }
    }
    if (what == "focused" && argc == 3) {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy, &focus, &revert);
        std::printf("%d\n", named(dpy, focus, argv[2]) ? 1 : 0);
        return 0;
    }
    if (what == "owner") {
        const Window w = XGetSelectionOwner(dpy, XInternAtom(dpy, "CLIPBOARD", False));
        std::printf("%s\n", w == None ? "none" : hasName(dpy, w, "thief") ? "thief" : "?");
        return 0;
    }
    if (what == "chord" && argc > 2)
        return chord(dpy, argv + 2, argc - 2) ? 0 : 3;
    if (what == "latency" && argc > 3) {
        const double t0 = nowMs();
        if (!chord(dpy, argv + 3, argc - 3))
            return 3;
        while (nowMs() - t0 < 5000) {
            Window focus = 0;
            int revert = 0;
            XGetInputFocus(dpy, &focus, &revert);
            if (named(dpy, focus, argv[2])) {
                std::printf("%.3f\n", nowMs() - t0);
                return 0;
            }
            timespec pause{0, 500000};
            nanosleep(&pause, nullptr);
        }
        std::printf("-1\n");
        return 1;
    }
    return 2;
}
