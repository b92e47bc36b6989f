// The program's desktop backend on X11: opening with the desktop's default handler, the
// XKB group switch, message boxes and keeping windows off the taskbar.
#pragma once

#include "platform/DesktopServices.h"

#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>

namespace kel {

class X11DesktopServices : public QObject, public DesktopServices {
    Q_OBJECT
public:
    // Watches every top-level window of the application from now on, so that none is
    // mapped without its skip-taskbar / skip-pager states (message boxes included).
    X11DesktopServices();
    ~X11DesktopServices() override;

    void open(QWidget* owner, const QString& target) override;
    void switchToRussian() override;
    void messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon,
                    Buttons buttons, AnswerHandler done) override;
    void keepOffTaskbar(QWidget* window) override;
    void bringToFront(QWidget* window) override;
    // Closes the boxes still open, without answering them.
    void closeBoxes();

    // True when an X display can be opened (or another Qt platform was asked for); checked
    // before the application object exists, since Qt aborts without a display. A display
    // that refuses the first connection is tried again for about two seconds: a server
    // started just before the program may still be setting up.
    static bool displayAvailable();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QList<QPointer<QMessageBox>> boxes_;
};

} // namespace kel
