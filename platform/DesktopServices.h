// What the program asks of the desktop. One interface, exactly one backend in the program
// (X11), and a recording backend for tests.
#pragma once

#include "platform/ModalResult.h"

#include <QString>

#include <functional>

class QWidget;

namespace kel {

class DesktopServices {
public:
    enum class Icon { Stop, Warning, Question, Information };
    enum class Buttons { Ok, OkCancel };
    // A box answers Ok or Cancel.
    using AnswerHandler = std::function<void(ModalResult)>;

    virtual ~DesktopServices() = default;

    // Opens a path or an address with the desktop (never through a shell); what a text
    // becomes is the rule in OpenRule.h, and a text it refuses opens nothing. The result is
    // not reported.
    virtual void open(QWidget* owner, const QString& target) = 0;
    // Switches the keyboard to the Russian layout group when the user has one.
    virtual void switchToRussian() = 0;
    // Shows a message box and returns at once: no nested loop runs here. A box with an
    // owner keeps that window (and only it) from input and from closing until the box is
    // closed; a box without one blocks nothing. `done`, when given, gets the answer from the
    // event loop once the box has gone, never from inside this call. A box still open when
    // the program ends is closed without an answer.
    virtual void messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon,
                            Buttons buttons, AnswerHandler done = {}) = 0;
    // Keeps a top-level window off the taskbar and pager; call before it is first shown.
    virtual void keepOffTaskbar(QWidget* window) = 0;
    // Brings a window of ours to the front and makes it the active one, asking the window
    // manager on the user's behalf (a tray click is the user's request).
    virtual void bringToFront(QWidget* window) = 0;

    // The backend in use. The program installs the X11 one; tests install the recording one.
    static DesktopServices& instance();
    static void setInstance(DesktopServices* services);
    // Whether a backend is installed (a box waiting in the event loop may outlive it).
    static bool installed();
};

// A box whose answer the caller must have before it goes on (start-up errors, which come one
// after the other before the program runs). Waits in a local loop that stops no other input:
// the tray menu stays usable. Answers Cancel when the program is ended meanwhile.
ModalResult messageBoxAndWait(QWidget* owner, const QString& text, const QString& caption,
                              DesktopServices::Icon icon, DesktopServices::Buttons buttons);

} // namespace kel
