// Driving a modal showing from a test: the actions run inside the nested loop once the
// window is on screen, and a watchdog ends a loop the actions failed to end, so a broken
// window fails the test instead of hanging it.
#pragma once

#include "platform/RecordingDesktopServices.h"
#include "widgets/Modal.h"

#include <QApplication>
#include <QFont>
#include <QTimer>
#include <QWidget>
#include <QtTest>

#include <functional>

namespace kel::test {

struct ModalOutcome {
    int result = -1;
    bool actionsRan = false;
    bool watchdogFired = false;
};

inline ModalOutcome runModal(QWidget* window, const std::function<void()>& actions) {
    ModalOutcome out;
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
        out.watchdogFired = true;
        kel::endModal();
    });
    QTimer::singleShot(0, window, [&] {
        if (QTest::qWaitFor([&] { return window->isVisible(); }, 5000)) {
            actions();
            out.actionsRan = true;
        }
        watchdog.start(10000);
    });
    out.result = int(kel::showModal(window));
    return out;
}

// Same environment as the program: the recording desktop backend, no quitting when the
// last window closes, and the forms' window font mapped to its metric twin.
inline void setUpInfoEnvironment(kel::RecordingDesktopServices& desktop) {
    kel::DesktopServices::setInstance(&desktop);
    QApplication::setQuitOnLastWindowClosed(false);
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

// A key pressed while the window is active goes to its focus widget, as typed keys do.
inline void pressKey(QWidget* window, Qt::Key key) { QTest::keyClick(window->windowHandle(), key); }

// A click at a control's centre, delivered to the window so it lands on whatever is
// really on top there.
inline void clickOn(QWidget* control) {
    QWidget* window = control->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      control->mapTo(window, control->rect().center()));
}

} // namespace kel::test
