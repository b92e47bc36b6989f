// What the program asks of the desktop. One interface, exactly one backend in the program
// (X11), and a recording backend for tests.
#pragma once

#include <QString>

class QWidget;

namespace kel {

class DesktopServices {
public:
    enum class Icon { Stop, Warning, Question, Information };
    enum class Buttons { Ok, OkCancel };
    enum Answer { Ok = 1, Cancel = 2 };

    virtual ~DesktopServices() = default;

    // Opens a path or an address with the desktop (never through a shell); what a text
    // becomes is the rule in OpenRule.h, and a text it refuses opens nothing. The result is
    // not reported.
    virtual void open(QWidget* owner, const QString& target) = 0;
    // Switches the keyboard to the Russian layout group when the user has one.
    virtual void switchToRussian() = 0;
    // A modal message box; answers Ok or Cancel. `owner` may be null (no owner window).
    virtual Answer messageBox(QWidget* owner, const QString& text, const QString& caption,
                              Icon icon, Buttons buttons) = 0;
    // Keeps a top-level window off the taskbar and pager; call before it is first shown.
    virtual void keepOffTaskbar(QWidget* window) = 0;

    // The backend in use. The program installs the X11 one; tests install the recording one.
    static DesktopServices& instance();
    static void setInstance(DesktopServices* services);
};

} // namespace kel
