// The shortcut in a Wayland session, where a program of ours (on XWayland) sees no key pressed
// in another program's window: the desktop's own service hands it out over the session bus.
// The portal's GlobalShortcuts interface first (GNOME, KDE, others through
// xdg-desktop-portal), KDE's kglobalaccel where the portal lacks it; with neither, the user is
// told once to bind `kelvarin --find` in the desktop's keyboard settings.
#pragma once

#include "platform/GlobalShortcut.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QString>
#include <QVariantMap>

namespace kel {

class DBusShortcut : public GlobalShortcut {
    Q_OBJECT
public:
    DBusShortcut(const QDBusConnection& bus, const QString& findCommand, QObject* parent = nullptr);

    void start(const QKeySequence& keys) override;

    enum class Backend { Looking, Portal, KGlobalAccel, None };
    Backend backend() const { return backend_; }

private slots:
    // Signals of the bus: QtDBus delivers them to slots only.
    void portalResponse(uint code, const QVariantMap& results);
    void portalActivated(const QDBusMessage& message);
    void kglobalaccelPressed(const QDBusMessage& message);

private:
    void lookForPortal();
    void lookForKGlobalAccel();
    void startPortal();
    void startKGlobalAccel();
    void giveUp();
    void tellOnce(const QString& text);
    QString requestPath(const QString& token) const;
    void expectResponse(const QString& token);

    QDBusConnection bus_;
    QString findCommand_;
    QKeySequence keys_;
    Backend backend_ = Backend::Looking;
    QString session_;    // the portal's session
    QString pending_;    // the request whose Response comes next
    bool bound_ = false; // the portal answered the binding
    bool told_ = false;
};

} // namespace kel
