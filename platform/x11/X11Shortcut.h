// The shortcut on X11: a passive grab of the key on the root window, on a display connection
// of its own. The key is grabbed by its keycode, so it fires in every keyboard layout, and
// with each state of NumLock and CapsLock, so it fires whichever is on; the grab is made again
// whenever the keyboard's mapping changes (another layout, another keyboard). A grab another
// program holds is told once.
#pragma once

#include "platform/GlobalShortcut.h"

#include <QList>

class QSocketNotifier;
typedef struct _XDisplay Display;

namespace kel {

class X11Shortcut : public GlobalShortcut {
    Q_OBJECT
public:
    // `findCommand`: what the user may bind instead, named in the message for a taken key.
    explicit X11Shortcut(const QString& findCommand, QObject* parent = nullptr);
    ~X11Shortcut() override;

    void start(const QKeySequence& keys) override;
    // The keycodes grabbed now (empty when the grab failed); for tests.
    QList<int> grabbedKeycodes() const { return keycodes_; }

private:
    void grab();
    void ungrab();
    void readEvents();

    QString findCommand_;
    Display* dpy_ = nullptr;
    QSocketNotifier* notifier_ = nullptr;
    QKeySequence keys_;
    QList<int> keycodes_;
    QList<unsigned> masks_; // the modifiers grabbed with each keycode
    int xkbEvent_ = -1;
    bool told_ = false;
};

} // namespace kel
