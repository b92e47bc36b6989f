#include "platform/x11/TrayIcon.h"

#include "widgets/Guard.h"

#include <QApplication>
#include <QCursor>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QMenu>
#include <QMouseEvent>
#include <QThread>
#include <QTimer>

#include <X11/Xlib.h>

#include <stdexcept>

namespace kel {

namespace {

// Whether a tray is there now. Asked ourselves rather than through Qt: Qt decides once per
// run, at its first look, whether a StatusNotifierItem host is there, and a program started
// at login just before the panel would then never find one.
bool trayThereNow() {
    // An XEmbed tray: the owner of our screen's tray selection, one question on Qt's own
    // connection to the display.
    auto* x11 = qApp ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    Display* dpy = x11 ? x11->display() : nullptr;
    if (dpy) {
        const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(DefaultScreen(dpy));
        if (XGetSelectionOwner(dpy, XInternAtom(dpy, name.constData(), False)) != None)
            return true;
    }
    // A StatusNotifierItem host (KDE Plasma, GNOME with an AppIndicator extension, ...): the
    // watcher's one property, asked directly (no introspection of the watcher first).
    QDBusConnection bus = QDBusConnection::sessionBus();
    const QString watcher = QStringLiteral("org.kde.StatusNotifierWatcher");
    if (bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(watcher)) {
        QDBusMessage get = QDBusMessage::createMethodCall(
            watcher, QStringLiteral("/StatusNotifierWatcher"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
        get << watcher << QStringLiteral("IsStatusNotifierHostRegistered");
        const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty() &&
            qvariant_cast<QDBusVariant>(reply.arguments().constFirst()).variant().toBool())
            return true;
    }
    return dpy ? false : QSystemTrayIcon::isSystemTrayAvailable(); // another platform: Qt knows
}

std::function<bool()>& trayProbe() {
    static std::function<bool()> probe = trayThereNow;
    return probe;
}
int& trayWaitMs() {
    static int ms = 10000;
    return ms;
}
std::function<qint64()>& clock() {
    static std::function<qint64()> c = [] {
        static QElapsedTimer t;
        if (!t.isValid())
            t.start();
        return t.elapsed();
    };
    return c;
}

} // namespace

// Qt's tray icon is made once a tray is there (setVisible): making it chooses between the
// two kinds of tray for good.
TrayIcon::TrayIcon(QObject* parent) : QObject(parent) {
    if (qApp)
        qApp->installEventFilter(this);
}

// QSystemTrayIconSys is a private class of Qt's (its XEmbed tray icon window, in
// qsystemtrayicon_x11.cpp): no public API says whether Qt went for an XEmbed tray or a
// StatusNotifierItem one, nor hands out the icon's window. We need that window to know when
// the icon is drawn, to see the middle and right buttons' double clicks and to open our menu
// on the right button's release. Qt may rename the class in a later version; then this
// finds no window and the icon still works, only less well: start-up no longer waits for
// the icon to be drawn, a right-button double click no longer restores, and the menu opens
// on Qt's context notice instead of the release.
bool TrayIcon::isIconWindow(const QObject* o) { return o->inherits("QSystemTrayIconSys"); }

// On an XEmbed tray the icon is a window of ours that the tray maps; until our loop runs
// it is not drawn. Start-up goes on to read the tables, so we let the tray finish first
// (briefly: a tray that does not answer must not hold the program up).
bool TrayIcon::onXEmbedTray() const {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (isIconWindow(w))
            return true;
    return false;
}

// A StatusNotifierItem host draws the icon and the menu itself: the menu goes to it over
// DBusMenu, with the same items, and a chosen item triggers its action here as a click in
// our own menu does. (On XEmbed trays Qt would open a menu it was given on the press, so
// there the menu stays ours.)
void TrayIcon::exportMenu() {
    if (!icon_ || !menu_ || menuExported_ || onXEmbedTray())
        return;
    // Qt makes the menu a D-Bus one only when it talks to a StatusNotifierItem host.
    icon_->setContextMenu(menu_);
    if (!menu_->platformMenu()) {
        icon_->setContextMenu(nullptr);
        return;
    }
    connectGuarded(menu_.data(), &QMenu::aboutToShow, this, &TrayIcon::aboutToOpenMenu);
    menuExported_ = true;
}

void TrayIcon::waitUntilDrawn() {
    if (!onXEmbedTray())
        return; // StatusNotifierItem: the tray draws the icon itself
    if (iconDrawn_)
        return;
    QEventLoop loop;
    drawWait_ = &loop;
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::ExcludeUserInputEvents);
    drawWait_ = nullptr;
}

bool TrayIcon::eventFilter(QObject* watched, QEvent* event) {
    const QEvent::Type type = event->type();
    if (type == QEvent::Paint && isIconWindow(watched)) {
        iconDrawn_ = true;
        if (drawWait_)
            drawWait_->quit();
    }
    if (type == QEvent::MouseButtonDblClick && isIconWindow(watched)) {
        // The left button's double click comes as Qt's DoubleClick notice.
        if (static_cast<QMouseEvent*>(event)->button() != Qt::LeftButton) {
            lastActivation_ = -1;
            lastRestore_ = clock()();
            emit restore();
        }
    }
    if ((type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) &&
        isIconWindow(watched)) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton && type == QEvent::MouseButtonPress)
            emit pressed();
        if (mouse->button() == Qt::RightButton) {
            if (type == QEvent::MouseButtonPress) {
                rightPressOnIconWindow_ = true; // the Context notice that follows waits
            } else {
                rightPressOnIconWindow_ = false;
                openMenuAt(mouse->globalPosition().toPoint());
            }
        }
    }
    return false;
}

void TrayIcon::openMenuAt(const QPoint& globalPos) {
    if (!menu_ || menu_->isVisible() || menuExported_)
        return;
    emit aboutToOpenMenu();
    if (menu_)
        menu_->popup(globalPos);
}

TrayIcon::~TrayIcon() {
    // Removing the icon may fail when the tray is gone already; nothing to do about it.
    if (icon_)
        icon_->hide();
}

void TrayIcon::setIcon(const QIcon& icon) {
    picture_ = icon;
    if (icon_)
        icon_->setIcon(icon);
}
QIcon TrayIcon::icon() const { return picture_; }

void TrayIcon::setPopupMenu(QMenu* menu) {
    // Not handed to QSystemTrayIcon: it would open the menu on the press.
    menu_ = menu;
}
QMenu* TrayIcon::popupMenu() const { return menu_; }

void TrayIcon::setVisible(bool visible) {
    if (visible == visible_)
        return;
    if (visible) {
        // Started at login, we may come up before the panel that holds the tray.
        QDeadlineTimer deadline(trayWaitMs());
        while (!trayProbe()()) {
            if (deadline.hasExpired())
                throw NoTrayError();
            QThread::msleep(100);
        }
        if (!icon_) {
            icon_ = new QSystemTrayIcon(picture_, this);
            connectGuarded(icon_, &QSystemTrayIcon::activated, this, &TrayIcon::handleActivation);
        }
        icon_->show();
        waitUntilDrawn();
        exportMenu();
    } else if (icon_) {
        icon_->hide();
    }
    visible_ = visible;
}

bool TrayIcon::isVisible() const { return visible_; }

void TrayIcon::setTrayProbe(std::function<bool()> probe, int waitMs) {
    trayProbe() = std::move(probe);
    trayWaitMs() = waitMs;
}

void TrayIcon::setClock(std::function<qint64()> c) { clock() = std::move(c); }

void TrayIcon::handleActivation(QSystemTrayIcon::ActivationReason reason) {
    const qint64 now = clock()();
    const qint64 interval = QApplication::doubleClickInterval();
    switch (reason) {
    case QSystemTrayIcon::DoubleClick:
        trayReportsDoubleClick_ = true;
        // The single clicks of this very double click may already have been paired.
        if (lastRestore_ < 0 || now - lastRestore_ > interval) {
            lastRestore_ = now;
            emit restore();
        }
        lastActivation_ = -1;
        return;
    case QSystemTrayIcon::Trigger:
    case QSystemTrayIcon::MiddleClick: {
        // No tray reports a middle double click; a left one is paired only until the tray
        // shows that it reports double clicks itself.
        const bool pairable = reason == QSystemTrayIcon::MiddleClick || !trayReportsDoubleClick_;
        if (pairable && lastActivation_ >= 0 && lastReason_ == reason &&
            now - lastActivation_ <= interval) {
            lastActivation_ = -1;
            lastRestore_ = now;
            emit restore();
            return;
        }
        lastActivation_ = now;
        lastReason_ = reason;
        if (reason == QSystemTrayIcon::Trigger && !trayReportsDoubleClick_)
            emit pressed(); // no press of its own comes from such a tray
        return;
    }
    case QSystemTrayIcon::Context:
        lastActivation_ = -1;
        // StatusNotifierItem hosts ask for the menu once the click is done; on XEmbed the
        // release opens it (eventFilter).
        if (!rightPressOnIconWindow_)
            openMenuAt(QCursor::pos());
        return;
    default: lastActivation_ = -1; return;
    }
}

} // namespace kel
