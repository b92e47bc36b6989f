#include "platform/x11/X11Shortcut.h"

#include "widgets/Guard.h"

#include <QSocketNotifier>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xproto.h>
#include <X11/keysym.h>

#include <cstdio>

namespace kel {

namespace {

// Set by the error handler while grabs are made: another client holds one of them.
bool grabRefused = false;

int noteGrabError(Display*, XErrorEvent* e) {
    if (e->request_code == X_GrabKey && e->error_code == BadAccess)
        grabRefused = true;
    return 0;
}

// The modifier bit a key (Alt_L, Super_L, Num_Lock) sits on in the server's map; `fallback`
// when it sits on none.
unsigned modifierOf(Display* dpy, KeySym sym, unsigned fallback) {
    const KeyCode code = XKeysymToKeycode(dpy, sym);
    XModifierKeymap* map = XGetModifierMapping(dpy);
    unsigned mask = 0;
    if (map && code) {
        for (int mod = 0; mod < 8 && !mask; ++mod)
            for (int k = 0; k < map->max_keypermod; ++k)
                if (map->modifiermap[mod * map->max_keypermod + k] == code) {
                    mask = 1u << mod;
                    break;
                }
    }
    if (map)
        XFreeModifiermap(map);
    return mask ? mask : fallback;
}

// Every keycode that gives `sym` in some layout group of the keyboard, at its first two
// levels: the key is the same whichever group is locked.
QList<int> keycodesOf(Display* dpy, KeySym sym) {
    QList<int> codes;
    int min = 0, max = 0;
    XDisplayKeycodes(dpy, &min, &max);
    for (int code = min; code <= max; ++code)
        for (int group = 0; group < 4 && !codes.contains(code); ++group)
            for (int level = 0; level < 2; ++level)
                if (XkbKeycodeToKeysym(dpy, static_cast<KeyCode>(code), group, level) == sym) {
                    codes << code;
                    break;
                }
    return codes;
}

} // namespace

X11Shortcut::X11Shortcut(const QString& findCommand, QObject* parent)
    : GlobalShortcut(parent), findCommand_(findCommand) {}

X11Shortcut::~X11Shortcut() {
    delete notifier_;
    if (dpy_) {
        ungrab();
        XCloseDisplay(dpy_);
    }
}

void X11Shortcut::start(const QKeySequence& keys) {
    keys_ = keys;
    if (!dpy_) {
        dpy_ = XOpenDisplay(nullptr);
        if (!dpy_)
            return;
        int opcode = 0, error = 0, major = XkbMajorVersion, minor = XkbMinorVersion;
        if (XkbQueryExtension(dpy_, &opcode, &xkbEvent_, &error, &major, &minor)) {
            XkbSelectEvents(dpy_, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                            XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
        } else {
            xkbEvent_ = -1;
        }
        notifier_ = new QSocketNotifier(ConnectionNumber(dpy_), QSocketNotifier::Read);
        connectGuarded(notifier_, &QSocketNotifier::activated, this, [this] { readEvents(); });
    }
    grab();
}

void X11Shortcut::ungrab() {
    const Window root = DefaultRootWindow(dpy_);
    for (int i = 0; i < keycodes_.size(); ++i)
        XUngrabKey(dpy_, keycodes_[i], masks_[i], root);
    keycodes_.clear();
    masks_.clear();
    XSync(dpy_, False);
}

void X11Shortcut::grab() {
    ungrab();
    const KeySym sym = keysymOf(keys_);
    if (!sym)
        return;
    const Qt::KeyboardModifiers m = keys_[0].keyboardModifiers();
    unsigned mods = 0;
    if (m & Qt::ShiftModifier)
        mods |= ShiftMask;
    if (m & Qt::ControlModifier)
        mods |= ControlMask;
    if (m & Qt::AltModifier)
        mods |= modifierOf(dpy_, XK_Alt_L, Mod1Mask);
    if (m & Qt::MetaModifier)
        mods |= modifierOf(dpy_, XK_Super_L, Mod4Mask);
    const unsigned numLock = modifierOf(dpy_, XK_Num_Lock, Mod2Mask);
    const unsigned variants[] = {0, LockMask, numLock, LockMask | numLock};

    const QList<int> codes = keycodesOf(dpy_, sym);
    const Window root = DefaultRootWindow(dpy_);
    // Xlib reports a refused grab to the error handler, later: ours for this moment, and a
    // round trip so that every answer is in before it goes.
    XSync(dpy_, False);
    grabRefused = false;
    const auto previous = XSetErrorHandler(noteGrabError);
    for (int code : codes)
        for (unsigned v : variants) {
            XGrabKey(dpy_, code, mods | v, root, False, GrabModeAsync, GrabModeAsync);
            keycodes_ << code;
            masks_ << (mods | v);
        }
    XSync(dpy_, False);
    XSetErrorHandler(previous);
    const bool taken = grabRefused;
    if (taken || codes.isEmpty()) {
        ungrab(); // half a shortcut (not with CapsLock on, say) would only puzzle
        if (!told_) {
            told_ = true;
            const QString name = keys_.toString(QKeySequence::NativeText);
            emit unavailable(
                taken ? QStringLiteral("Сочетание клавиш %1 уже занято другой программой, поэтому "
                                       "оно не показывает окно «Быстрый поиск». Выберите другое "
                                       "командой\nkelvarin --shortcut=КЛАВИШИ (например, "
                                       "kelvarin --shortcut=Ctrl+Alt+J)\nили назначьте в "
                                       "настройках клавиатуры рабочего стола команду\n%2")
                            .arg(name, findCommand_)
                      : QStringLiteral("На клавиатуре нет клавиши сочетания %1, поэтому оно не "
                                       "показывает окно «Быстрый поиск». Выберите другое командой "
                                       "kelvarin --shortcut=КЛАВИШИ.")
                            .arg(name));
        }
    }
}

void X11Shortcut::readEvents() {
    bool remap = false;
    while (XPending(dpy_) > 0) {
        XEvent ev;
        XNextEvent(dpy_, &ev);
        if (ev.type == KeyPress && keycodes_.contains(static_cast<int>(ev.xkey.keycode))) {
            emit activated(static_cast<quint32>(ev.xkey.time));
        } else if (ev.type == MappingNotify) {
            XRefreshKeyboardMapping(&ev.xmapping);
            remap = remap || ev.xmapping.request == MappingKeyboard ||
                    ev.xmapping.request == MappingModifier;
        } else if (xkbEvent_ >= 0 && ev.type == xkbEvent_) {
            const auto* xkb = reinterpret_cast<const XkbAnyEvent*>(&ev);
            remap = remap || xkb->xkb_type == XkbNewKeyboardNotify || xkb->xkb_type == XkbMapNotify;
        }
    }
    // Another layout or keyboard: the key may sit on another keycode now. A fresh
    // connection reads the new mapping whole (Xlib keeps a copy of the old one).
    if (remap) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
        ungrab();
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
        start(keys_);
    }
}

} // namespace kel
