#include "platform/x11/X11DesktopServices.h"

#include "platform/OpenRule.h"
#include "widgets/Guard.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <QWindow>

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace kel {

namespace {

Display* qtDisplay() {
    if (auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr)
        return x11->display();
    return nullptr;
}

bool wantsTaskbarHidden(const QWidget* w) {
    if (!w->isWindow())
        return false;
    // Menus, tooltips and drop-downs are override-redirect: the window manager and the
    // taskbar never see them.
    const Qt::WindowType type = w->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen &&
           type != Qt::Desktop && !w->testAttribute(Qt::WA_X11NetWmWindowTypeDropDownMenu);
}

// Adds the skip states to the _NET_WM_STATE property of the window. Qt, when it maps a
// window, merges its own states into what the property already holds, so states put there
// before the map survive it.
void addSkipStates(QWidget* w) {
    Display* dpy = qtDisplay();
    if (!dpy || !wantsTaskbarHidden(w))
        return;
    const Window win = static_cast<Window>(w->winId());
    if (!win)
        return;
    const Atom state = XInternAtom(dpy, "_NET_WM_STATE", False);
    const Atom wanted[2] = {XInternAtom(dpy, "_NET_WM_STATE_SKIP_TASKBAR", False),
                            XInternAtom(dpy, "_NET_WM_STATE_SKIP_PAGER", False)};

    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    QList<Atom> atoms;
    if (XGetWindowProperty(dpy, win, state, 0, 1024, False, XA_ATOM, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        if (type == XA_ATOM && format == 32) {
            const auto* held = reinterpret_cast<const long*>(data); // Xlib hands out longs
            for (unsigned long i = 0; i < count; ++i)
                atoms << static_cast<Atom>(held[i]);
        }
        XFree(data);
    }
    bool changed = false;
    for (Atom a : wanted)
        if (!atoms.contains(a)) {
            atoms << a;
            changed = true;
        }
    if (changed) {
        QList<long> values;
        for (Atom a : atoms)
            values << static_cast<long>(a);
        XChangeProperty(dpy, win, state, XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(values.constData()),
                        static_cast<int>(values.size()));
    }

    // A window that is already mapped is asked through the window manager, as the EWMH
    // wants for mapped windows.
    if (w->isVisible()) {
        XEvent ev;
        std::memset(&ev, 0, sizeof ev);
        ev.xclient.type = ClientMessage;
        ev.xclient.window = win;
        ev.xclient.message_type = state;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = 1; // _NET_WM_STATE_ADD
        ev.xclient.data.l[1] = static_cast<long>(wanted[0]);
        ev.xclient.data.l[2] = static_cast<long>(wanted[1]);
        ev.xclient.data.l[3] = 1; // normal application
        XSendEvent(dpy, DefaultRootWindow(dpy), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    }
    XFlush(dpy);
}

} // namespace

X11DesktopServices::X11DesktopServices() {
    if (qApp)
        qApp->installEventFilter(this);
}

X11DesktopServices::~X11DesktopServices() {
    closeBoxes();
    if (qApp)
        qApp->removeEventFilter(this);
}

bool X11DesktopServices::eventFilter(QObject* watched, QEvent* event) {
    // The show event reaches a widget before its window is mapped.
    if (event->type() == QEvent::Show && watched->isWidgetType())
        addSkipStates(static_cast<QWidget*>(watched));
    return false;
}

namespace {
// Qt reports a launcher it cannot find or start with the whole address in the message, and
// the address is the user's data (a login address may carry a password).
void dropMessage(QtMsgType, const QMessageLogContext&, const QString&) {}
} // namespace

void X11DesktopServices::open(QWidget*, const QString& target) {
    // The rule that keeps file names off the web lives in OpenRule.h.
    const QUrl url = urlForOpen(target, QDir::currentPath(), QDir::homePath());
    if (!url.isValid() || url.isEmpty())
        return;
    // The result is not reported, so nothing said during the hand-over is worth keeping.
    const QtMessageHandler previous = qInstallMessageHandler(dropMessage);
    QDesktopServices::openUrl(url); // hands the URL to xdg-open as one argument
    qInstallMessageHandler(previous);
}

void X11DesktopServices::switchToRussian() {
    Display* dpy = qtDisplay();
    if (!dpy)
        return;
    XkbDescPtr desc = XkbAllocKeyboard();
    if (!desc)
        return;
    if (XkbGetNames(dpy, XkbGroupNamesMask, desc) == Success && desc->names) {
        for (int group = 0; group < XkbNumKbdGroups; ++group) {
            const Atom name = desc->names->groups[group];
            if (name == None)
                continue;
            char* text = XGetAtomName(dpy, name);
            const bool russian = text && std::strcmp(text, "Russian") == 0;
            if (text)
                XFree(text);
            if (russian) {
                XkbLockGroup(dpy, XkbUseCoreKbd, static_cast<unsigned>(group));
                XFlush(dpy);
                break;
            }
        }
    }
    XkbFreeKeyboard(desc, 0, True);
}

namespace {

// A window kept from input by our boxes counts them, so that two boxes over one window give
// it back only when both are gone.
const char* const kBoxesOver = "kelBoxesOver";

void holdOwner(QWidget* owner) {
    const int n = owner->property(kBoxesOver).toInt();
    owner->setProperty(kBoxesOver, n + 1);
    if (n == 0)
        owner->setEnabled(false);
}

void releaseOwner(QWidget* owner) {
    const int n = owner->property(kBoxesOver).toInt();
    owner->setProperty(kBoxesOver, n > 0 ? n - 1 : 0);
    if (n <= 1)
        owner->setEnabled(true);
}

} // namespace

void X11DesktopServices::messageBox(QWidget* owner, const QString& text, const QString& caption,
                                    Icon icon, Buttons buttons, AnswerHandler done) {
    QMessageBox::Icon qIcon = QMessageBox::Critical;
    switch (icon) {
    case Icon::Stop: qIcon = QMessageBox::Critical; break;
    case Icon::Warning: qIcon = QMessageBox::Warning; break;
    case Icon::Question: qIcon = QMessageBox::Question; break;
    case Icon::Information: qIcon = QMessageBox::Information; break;
    }
    // A window of its own, shown without modality: what it keeps from input is its owner
    // alone (disabled here), never the tray or the other windows.
    auto* box = new QMessageBox(qIcon, caption, text,
                                buttons == Buttons::Ok ? QMessageBox::Ok
                                                       : (QMessageBox::Ok | QMessageBox::Cancel));
    box->setTextFormat(Qt::PlainText); // messages carry user data: never rich text
    box->setWindowModality(Qt::NonModal);
    if (buttons == Buttons::OkCancel)
        box->setEscapeButton(QMessageBox::Cancel);
    keepOffTaskbar(box);
    boxes_.append(box);

    QPointer<QWidget> held;
    if (owner) {
        held = owner->window();
        holdOwner(held);
        // Kept above its owner by the window manager, as an owned box is.
        box->winId();
        if (box->windowHandle() && held->windowHandle())
            box->windowHandle()->setTransientParent(held->windowHandle());
    }
    connectGuarded(box, &QMessageBox::finished, box, [this, box, held, done] {
        boxes_.removeAll(box);
        if (held)
            releaseOwner(held);
        const ModalResult answer = box->standardButton(box->clickedButton()) == QMessageBox::Ok
                                       ? ModalResult::Ok
                                       : ModalResult::Cancel;
        box->deleteLater();
        if (held && held->isVisible()) {
            held->raise();
            held->activateWindow();
        }
        if (done)
            later(qApp, [done, answer] { done(answer); });
    });
    box->show();
    box->raise();
    box->activateWindow();
}

void X11DesktopServices::closeBoxes() {
    // The program ends: the boxes go without an answer, so nothing runs on their behalf
    // while the windows are taken down.
    const auto open = boxes_;
    boxes_.clear();
    for (const QPointer<QMessageBox>& box : open)
        delete box.data();
}

void X11DesktopServices::bringToFront(QWidget* window) {
    if (!window)
        return;
    window = window->window();
    window->raise();
    window->activateWindow();
    // Qt asks the window manager as an application, which focus-stealing prevention may
    // refuse; a click on our tray icon is the user's own request, which a pager makes.
    Display* dpy = qtDisplay();
    if (!dpy || !window->isVisible())
        return;
    const Window win = static_cast<Window>(window->winId());
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = win;
    ev.xclient.message_type = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = 2; // source: pager, i.e. the user
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy, DefaultRootWindow(dpy), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &ev);
    XFlush(dpy);
}

void X11DesktopServices::keepOffTaskbar(QWidget* window) {
    if (window)
        addSkipStates(window->window());
}

bool X11DesktopServices::displayAvailable() {
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("xcb"))
        return true; // someone asked Qt for another platform; Qt handles that one
    if (qgetenv("DISPLAY").isEmpty())
        return false;
    // The connection's handshake alone (the server's answer, authorisation included), as Qt
    // will make it: none of Xlib's setting up, which Qt does once more for itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
        xcb_connection_t* c = xcb_connect(nullptr, nullptr);
        const bool up = xcb_connection_has_error(c) == 0;
        xcb_disconnect(c);
        if (up)
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}

} // namespace kel
