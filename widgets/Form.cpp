#include "widgets/Form.h"

#include "platform/DesktopServices.h"
#include "platform/x11/SecretAccessibility.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>

namespace kel {

Form::Form(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
    // Before any control of ours exists, so that no accessibility event escapes unfiltered.
    a11y::install();
}

void Form::ensureContents() {
    if (contentsMade_)
        return;
    contentsMade_ = true;
    makeContents();
}

void Form::setVisible(bool visible) {
    if (visible == isVisible())
        return;
    if (visible)
        ensureContents();
    if (visible && !centredOnce_) {
        centredOnce_ = true;
        DesktopServices::instance().keepOffTaskbar(this);
        a11y::nameScrollBars(this);
        if (QScreen* screen = QGuiApplication::primaryScreen()) {
            const QRect area = screen->availableGeometry();
            move(area.center() - QPoint(width() / 2, height() / 2));
        }
    }
    // A hidden window comes back in its normal state, also when the user had minimised it
    // before it was hidden: with no taskbar button it could not be found again otherwise.
    if (visible && isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    QWidget::setVisible(visible);
}

bool Form::event(QEvent* event) {
    // Whoever asks (the window manager's close box, Alt+F4): the program itself never
    // closes a window it has kept from input.
    if (event->type() == QEvent::Close && !isEnabled()) {
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

void Form::showAndRaise() {
    setVisible(true);
    if (isMinimized())
        showNormal();
    raise();
    activateWindow();
}

} // namespace kel
