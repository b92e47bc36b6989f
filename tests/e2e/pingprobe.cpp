// How long the program's GUI thread takes to answer: sends _NET_WM_PING to one of its windows
// every 20 ms for the given seconds and times each answer (Qt answers on its GUI thread, by
// sending the ping back to the root window).
//
// usage: pingprobe WINDOW SECONDS
// prints: "pings N lost L max_ms M" (a ping unanswered after 2 s counts as lost, and as 2000 ms)
#include <X11/Xlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sys/select.h>

int main(int argc, char** argv) {
    if (argc != 3)
        return 2;
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 2;
    const Window target = std::strtoul(argv[1], nullptr, 0);
    const double seconds = std::atof(argv[2]);
    const Window root = DefaultRootWindow(dpy);
    // Qt sends the answer to the root window for StructureNotify (and SubstructureRedirect).
    XSelectInput(dpy, root, StructureNotifyMask | SubstructureNotifyMask);
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(dpy, "_NET_WM_PING", False);
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::duration<double>(seconds);
    long pings = 0, lost = 0, serial = 1;
    double worst = 0;
    while (Clock::now() < end) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = target;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(ping);
        ev.xclient.data.l[1] = ++serial; // stands in for the time stamp: tells answers apart
        ev.xclient.data.l[2] = static_cast<long>(target);
        XSendEvent(dpy, target, False, NoEventMask, &ev);
        XFlush(dpy);
        const auto sent = Clock::now();
        bool answered = false;
        while (!answered) {
            const double waited = std::chrono::duration<double>(Clock::now() - sent).count();
            if (waited > 2.0)
                break;
            while (XPending(dpy)) {
                XEvent in;
                XNextEvent(dpy, &in);
                if (in.type == ClientMessage && in.xclient.message_type == protocols &&
                    static_cast<Atom>(in.xclient.data.l[0]) == ping &&
                    in.xclient.data.l[1] == serial)
                    answered = true;
            }
            if (answered)
                break;
            fd_set fds;
            FD_ZERO(&fds);
            FD_SET(ConnectionNumber(dpy), &fds);
            timeval tv{0, 2000};
            select(ConnectionNumber(dpy) + 1, &fds, nullptr, nullptr, &tv);
        }
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - sent).count();
        ++pings;
        if (!answered)
            ++lost;
        worst = std::max(worst, answered ? ms : 2000.0);
        timeval gap{0, 20000};
        select(0, nullptr, nullptr, nullptr, &gap);
    }
    std::printf("pings %ld lost %ld max_ms %.1f\n", pings, lost, worst);
    XCloseDisplay(dpy);
    return 0;
}
