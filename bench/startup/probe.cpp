// Waits for a window to be mapped and prints the CLOCK_MONOTONIC time it saw it, in
// seconds: "probe tray CLASS" waits for a tray icon of that WM_CLASS embedded in the tray,
// "probe name NAME" for a viewable window with that exact name. Prints "ready" first.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double now() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool matches(Display* dpy, Window w, bool tray, const char* what, int depth) {
    XWindowAttributes attr;
    if (!XGetWindowAttributes(dpy, w, &attr) || attr.map_state != IsViewable)
        return false;
    if (tray) {
        if (depth < 2) // a tray icon lives inside the tray's window, not on the root
            return false;
        XClassHint hint{};
        if (!XGetClassHint(dpy, w, &hint))
            return false;
        const bool ok = hint.res_class && std::strcmp(hint.res_class, what) == 0;
        XFree(hint.res_name);
        XFree(hint.res_class);
        return ok;
    }
    char* name = nullptr;
    if (!XFetchName(dpy, w, &name) || !name)
        return false;
    const bool ok = std::strcmp(name, what) == 0;
    XFree(name);
    return ok;
}

bool search(Display* dpy, Window w, bool tray, const char* what, int depth) {
    Window root, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(dpy, w, &root, &parent, &children, &count))
        return false;
    bool found = false;
    for (unsigned i = 0; i < count && !found; ++i)
        found = matches(dpy, children[i], tray, what, depth + 1) ||
                search(dpy, children[i], tray, what, depth + 1);
    if (children)
        XFree(children);
    return found;
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; } // windows come and go meanwhile

} // namespace

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    const bool tray = std::string(argv[1]) == "tray";
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 3;
    XSetErrorHandler(ignoreErrors);
    std::printf("ready\n");
    std::fflush(stdout);
    const double deadline = now() + 60;
    while (now() < deadline) {
        if (search(dpy, DefaultRootWindow(dpy), tray, argv[2], 0)) {
            std::printf("%.6f\n", now());
            return 0;
        }
        timespec pause{0, 2000000};
        nanosleep(&pause, nullptr);
    }
    return 1;
}
