// The tray icon component: the application icon in the notification area, its popup menu
// and the double click that restores the program.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>

#include <functional>
#include <stdexcept>

class QEventLoop;

class QMenu;

namespace kel {

// No notification area came up while the icon waited for one.
class NoTrayError : public std::runtime_error {
public:
    NoTrayError() : std::runtime_error("Cannot Create System Shell Notification Icon") {}
};

class TrayIcon : public QObject {
    Q_OBJECT
public:
    explicit TrayIcon(QObject* parent = nullptr);
    ~TrayIcon() override;

    void setIcon(const QIcon& icon);
    QIcon icon() const;
    // The menu opened by the right button.
    void setPopupMenu(QMenu* menu);
    QMenu* popupMenu() const;

    // Adds the icon to the notification area (or removes it). When no tray is there, waits
    // for one (a session's panel may start after us), and then throws the error
    // "Cannot Create System Shell Notification Icon".
    void setVisible(bool visible);
    bool isVisible() const;

    // Whether a notification area is there; how long setVisible(true) waits for one.
    static void setTrayProbe(std::function<bool()> probe, int waitMs);
    // The clock the double click is measured with, in milliseconds.
    static void setClock(std::function<qint64()> clock);

    // One notice from the icon. XEmbed trays report double clicks themselves; the
    // StatusNotifierItem protocol only reports single activations, so two of them within
    // the double-click interval count as one double click.
    void handleActivation(QSystemTrayIcon::ActivationReason reason);

    // Whether the menu went to a StatusNotifierItem host, which shows it itself.
    bool menuExported() const { return menuExported_; }

    // Whether `o` is the icon's own window, on an XEmbed tray (Qt's, not one of ours).
    static bool isIconWindow(const QObject* o);

signals:
    // The icon was double-clicked.
    void restore();
    // The left button went down on the icon (on a StatusNotifierItem tray: a single
    // activation came): the first half of a double click, as far as anyone can tell yet.
    void pressed();
    // The tray menu is about to open (the program's last active window goes in front first).
    void aboutToOpenMenu();

protected:
    // The icon's own window on XEmbed trays reports the right button on press; the menu
    // opens on release, so that the release cannot pick the item it opened under. Qt reports
    // a double click there for the left button only; the others are taken here.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QSystemTrayIcon* icon_ = nullptr; // made once a tray is there
    QIcon picture_;
    QPointer<QMenu> menu_;
    void openMenuAt(const QPoint& globalPos);
    void waitUntilDrawn();
    bool onXEmbedTray() const;
    void exportMenu();

    bool visible_ = false;
    bool menuExported_ = false;
    bool rightPressOnIconWindow_ = false;
    bool iconDrawn_ = false;
    QEventLoop* drawWait_ = nullptr;
    bool trayReportsDoubleClick_ = false;
    QSystemTrayIcon::ActivationReason lastReason_ = QSystemTrayIcon::Unknown;
    qint64 lastActivation_ = -1;
    qint64 lastRestore_ = -1;
};

} // namespace kel
