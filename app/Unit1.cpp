#include "app/Unit1.h"

#include "app/AppIcon.h"
#include "app/WebAddresses.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "widgets/AccessLetters.h"
#include "widgets/Guard.h"
#include "widgets/Modal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QMenu>
#include <QTimer>

namespace {
// The tray is live from the moment Form1 exists, so its menu can be used while the later
// windows are still being created (behind an error box of a failed table load).
template <class T>
void setVisibleOf(T* window, bool visible) {
    if (window)
        window->setVisible(visible);
}
bool formOneClosed = false;
} // namespace

TForm1::TForm1(QWidget* parent) : kel::Form(parent) {
    setupUi(this);

    // The menu gives Latin letters and digits as access letters, the first free one per item.
    const QList<QAction*> actions = PopupMenu1->actions();
    QStringList captions;
    for (QAction* a : actions)
        captions << (a->isSeparator() ? QString() : a->text());
    const QStringList lettered = kel::withAccessLetters(captions);
    for (int i = 0; i < actions.size(); ++i) {
        // A separator's "-" is drawn as a line; Qt would draw the text beside it.
        actions[i]->setText(actions[i]->isSeparator() ? QString() : lettered[i]);
    }

    TrayIcon1 = new kel::TrayIcon(this);
    TrayIcon1->setIcon(kel::applicationIcon());
    TrayIcon1->setPopupMenu(PopupMenu1);

    kel::connectGuarded(WEB1, &QAction::triggered, this, &TForm1::WEB1Click);
    kel::connectGuarded(N8, &QAction::triggered, this, &TForm1::N8Click);
    kel::connectGuarded(N6, &QAction::triggered, this, &TForm1::N6Click);
    kel::connectGuarded(N5, &QAction::triggered, this, &TForm1::N5Click);
    kel::connectGuarded(N1, &QAction::triggered, this, &TForm1::N1Click);
    kel::connectGuarded(N3, &QAction::triggered, this, &TForm1::N3Click);
    kel::connectGuarded(N4, &QAction::triggered, this, &TForm1::N4Click);
    // The restore sequence: the program to the foreground, then our own step (connections
    // run in the order they were made).
    kel::connectGuarded(TrayIcon1, &kel::TrayIcon::restore, this,
                        &TForm1::bringProgramToForegroundOnRestore);
    kel::connectGuarded(TrayIcon1, &kel::TrayIcon::restore, this, &TForm1::TrayIcon1Restore);
    kel::connectGuarded(TrayIcon1, &kel::TrayIcon::aboutToOpenMenu, this,
                        &TForm1::bringProgramToForeground);
    kel::connectGuarded(TrayIcon1, &kel::TrayIcon::pressed, this, &TForm1::TrayIcon1MouseDown);
    qApp->installEventFilter(this);

    // Last: without a tray this throws and the window set goes no further.
    TrayIcon1->setVisible(true);
}

void TForm1::WEB1Click() {
    kel::DesktopServices::instance().open(this, QString::fromUtf8(kel::web::kProductHelp));
}

void TForm1::N8Click() { setVisibleOf(Form5, true); }
void TForm1::N6Click() { setVisibleOf(Form4, true); }
void TForm1::N5Click() { setVisibleOf(Form3, true); }

void TForm1::N1Click() {
    setVisibleOf(Form1, false);
    setVisibleOf(Form2, true);
}

void TForm1::N3Click() {
    // A modal help window or about box hidden while modal would leave the others disabled
    // with no way back, so it is ended first.
    kel::endModal();
    for (const auto& [name, window] : kel::windowSet())
        setVisibleOf(window, false);
}

void TForm1::N4Click() {
    kel::endModal();
    close();
}

void TForm1::TrayIcon1Restore() { setVisibleOf(Form2, true); }

void TForm1::TrayIcon1MouseDown() {
    // From the event loop, once the press itself has been handled.
    kel::later(this, [] {
        if (Form2)
            Form2->ensureContents();
    });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event) {
    // The program's windows and boxes have the tray's icon, given them when the first of them
    // is shown: its pixmaps for the window system are made then, not at the start (the tray's
    // own window needs none).
    if (event->type() == QEvent::Show && !windowIconSet_ && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->isWindow() && !kel::TrayIcon::isIconWindow(watched)) {
        windowIconSet_ = true;
        QApplication::setWindowIcon(TrayIcon1->icon());
    }
    // Our windows and our boxes: a box over its window is what comes forward with it.
    if (event->type() == QEvent::WindowActivate && watched != this &&
        (qobject_cast<kel::Form*>(watched) || qobject_cast<QDialog*>(watched))) {
        const QPointer<QWidget> w = static_cast<QWidget*>(watched);
        activated_.removeIf([&w](const QPointer<QWidget>& p) { return !p || p == w; });
        activated_.append(w);
    }
    return kel::Form::eventFilter(watched, event);
}

QWidget* TForm1::lastActiveWindow() const {
    // The most recent one still on screen: a box that has gone leaves its window the last.
    for (auto it = activated_.crbegin(); it != activated_.crend(); ++it)
        if (*it && (*it)->isVisible())
            return *it;
    return nullptr;
}

void TForm1::bringProgramToForeground() {
    if (QWidget* w = lastActiveWindow())
        kel::DesktopServices::instance().bringToFront(w);
}

void TForm1::bringProgramToForegroundOnRestore() {
    QWidget* w = lastActiveWindow();
    if (!w && Form2 && Form2->isVisible())
        w = Form2;
    if (w)
        kel::DesktopServices::instance().bringToFront(w);
}

void TForm1::closeEvent(QCloseEvent* event) {
    // The main window closes: the program ends. exit() rather than quit(): quit() would
    // first try to close every window, and the table windows only hide when closed.
    event->accept();
    formOneClosed = true;
    QCoreApplication::exit(0);
}

bool TForm1::exitRequested() { return formOneClosed; }
void TForm1::resetExitRequest() { formOneClosed = false; }
