// The key combination that shows "Быстрый поиск" from whatever program has the keyboard.
// How a program gets one is the desktop's business: on X11 we grab it on the root window
// (platform/x11/X11Shortcut.h); a Wayland session hands it out through its own service, the
// portal's GlobalShortcuts or KDE's kglobalaccel (platform/dbus/); where there is neither,
// the user binds `kelvarin --find` in the desktop's keyboard settings and we say so once.
#pragma once

#include <QKeySequence>
#include <QObject>
#include <QString>

#include <memory>

namespace kel {

class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~GlobalShortcut() override = default;

    // Starts listening for `keys`, a combination shortcutRefusal() accepts. Called once.
    virtual void start(const QKeySequence& keys) = 0;

signals:
    // The combination was pressed. `timestamp` is the X server time of the press when the
    // desktop gives one (0 otherwise): the window it shows is the user's own request.
    void activated(quint32 timestamp);
    // The combination cannot be had (another program holds it, the desktop offers no way):
    // what to tell the user, in the program's words. Emitted once at most.
    void unavailable(const QString& text);
};

// Why `keys` cannot be a shortcut of ours, in the user's words; empty when it can. It must
// be one key with Ctrl, Alt or Meta (a function key may stand alone): anything else would
// be taken from under the user's typing everywhere.
QString shortcutRefusal(const QKeySequence& keys);

// The X keysym of a key we can grab (0 for one we cannot), and its name as the desktop's
// shortcut settings write it ("k", "F12", "space").
unsigned long keysymOf(const QKeySequence& keys);
QString keysymName(const QKeySequence& keys);
// The combination as a portal trigger: "CTRL+ALT+k" (modifiers SHIFT, CTRL, ALT, LOGO).
QString portalTrigger(const QKeySequence& keys);

// The command a desktop's own settings should run to show "Быстрый поиск" of this copy:
// "kelvarin --find", with "--data-dir=DIR" when this copy works elsewhere than in the
// per-user folder.
QString findCommandFor(const QString& dataDir, const QString& perUserDir);

// The text for a desktop without any way for us to have a shortcut.
QString bindItYourselfText(const QKeySequence& keys, const QString& findCommand);

// The way this session offers, chosen and started: X11 unless the session is Wayland; there
// the portal, else kglobalaccel, else none (the user told to bind `findCommand`). Looking
// at the session bus takes its time, so what it finds comes later through the signals.
std::unique_ptr<GlobalShortcut> makeGlobalShortcut(const QString& findCommand);

} // namespace kel
