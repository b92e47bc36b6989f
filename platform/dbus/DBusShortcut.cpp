/*
 * Gets one key combination from the desktop over the bus and emits activated(0) when it is
 * pressed. start() sets off a chain of mostly asynchronous steps: the portal first, kglobalaccel
 * when the portal is absent or lacks the interface, and giveUp() when neither is offered. Once
 * startPortal() has begun, a failure leads to giveUp() and no longer to kglobalaccel. The portal
 * path makes two requests, CreateSession and then BindShortcuts; both results arrive in
 * portalResponse(), which tells them apart by whether session_ is still empty. The kglobalaccel
 * path registers the action, asks for the keys, then subscribes to the component's signal.
 */
#include "platform/dbus/DBusShortcut.h"

#include "widgets/Guard.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QRandomGenerator>

namespace {

// One entry of the portal's shortcut list: a(sa{sv}).
struct PortalShortcut {
    QString id;
    QVariantMap properties;
};

// The order is the wire format: string, then map, inside one structure gives (sa{sv}). The reader
// below has to take the fields in the same order.
QDBusArgument& operator<<(QDBusArgument& a, const PortalShortcut& s) {
    a.beginStructure();
    a << s.id << s.properties;
    a.endStructure();
    return a;
}

const QDBusArgument& operator>>(const QDBusArgument& a, PortalShortcut& s) {
    a.beginStructure();
    a >> s.id >> s.properties;
    a.endStructure();
    return a;
}

} // namespace

Q_DECLARE_METATYPE(PortalShortcut)

namespace kel {

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kPortalShortcuts = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kPortalRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kAccelService = QStringLiteral("org.kde.kglobalaccel");
const QString kAccelPath = QStringLiteral("/kglobalaccel");
const QString kAccelInterface = QStringLiteral("org.kde.KGlobalAccel");
const QString kAccelComponent = QStringLiteral("org.kde.kglobalaccel.Component");
const QString kShortcutId = QStringLiteral("quick-find");
const QString kComponent = QStringLiteral("kelvarin");

// kglobalaccel's action id: component and action, each by name and as shown.
QStringList accelActionId() {
    // The first two names are what kglobalaccelPressed() compares a signal's arguments with, so a
    // change here has to reach that check too.
    return {kComponent, kShortcutId, QStringLiteral("Kelvarin"), QStringLiteral("Быстрый поиск")};
}

// Whether the bus has `name` now, or can start it.
bool busOffers(const QDBusConnection& bus, const QString& name) {
    QDBusConnectionInterface* iface = bus.interface();
    if (!iface)
        return false;
    // Both questions to the bus wait for its answer. An error in this one counts as "not running"
    // and falls through to the list of startable names.
    if (iface->isServiceRegistered(name))
        return true;
    const QDBusReply<QStringList> activatable = iface->call(QStringLiteral("ListActivatableNames"));
    return activatable.isValid() && activatable.value().contains(name);
}

} // namespace

DBusShortcut::DBusShortcut(const QDBusConnection& bus, const QString& findCommand, QObject* parent)
    : GlobalShortcut(parent), bus_(bus), findCommand_(findCommand) {
    // QtDBus can marshal the BindShortcuts list only when both the entry and the list of entries
    // are registered, so this has to come before the first bind.
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<QList<PortalShortcut>>();
}

void DBusShortcut::start(const QKeySequence& keys) {
    keys_ = keys;
    if (!bus_.isConnected()) {
        giveUp();
        return;
    }
    lookForPortal();
}

// told_ is not reset, so the user sees at most one message from this object, even when several
// steps fail or start() is called again.
void DBusShortcut::tellOnce(const QString& text) {
    if (told_)
        return;
    told_ = true;
    emit unavailable(text);
}

void DBusShortcut::giveUp() {
    backend_ = Backend::None;
    tellOnce(bindItYourselfText(keys_, findCommand_));
}

// ---- the portal -------------------------------------------------------------------------

void DBusShortcut::lookForPortal() {
    if (!busOffers(bus_, kPortalService)) {
        lookForKGlobalAccel();
        return;
    }
    // The portal may run without this interface (an older one, a desktop without it).
    QDBusMessage get = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("Get"));
    get << kPortalShortcuts << QStringLiteral("version");
    // Only success or failure of the read matters, not the version number. The watcher is a child
    // of this object, so it goes away with it if the answer is still pending.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(get, 10000), this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            lookForKGlobalAccel();
        else
            startPortal();
    });
}

// The object path the portal will answer a request of ours on (its documented form), so
// the answer is listened for before the request is made.
QString DBusShortcut::requestPath(const QString& token) const {
    // The unique bus name without its colon and with dots made underscores: ":1.42" and token
    // "kelvarin7" give "/org/freedesktop/portal/desktop/request/1_42/kelvarin7".
    QString sender = bus_.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return kPortalPath + QStringLiteral("/request/") + sender + QLatin1Char('/') + token;
}

// Keeps one Response subscription at a time: the previous request's path is dropped before the new
// one is taken. Has to run before the call carrying the same token is sent, or a quick answer
// could pass unheard.
void DBusShortcut::expectResponse(const QString& token) {
    if (!pending_.isEmpty())
        bus_.disconnect(kPortalService, pending_, kPortalRequest, QStringLiteral("Response"), this,
                        SLOT(portalResponse(uint, QVariantMap)));
    pending_ = requestPath(token);
    bus_.connect(kPortalService, pending_, kPortalRequest, QStringLiteral("Response"), this,
                 SLOT(portalResponse(uint, QVariantMap)));
}

void DBusShortcut::startPortal() {
    backend_ = Backend::Portal;
    bus_.connect(kPortalService, kPortalPath, kPortalShortcuts, QStringLiteral("Activated"), this,
                 SLOT(portalActivated(QDBusMessage)));
    // A random number in the token gives each request a path of its own, so a Response to an
    // earlier request is not taken for this one.
    const QString token = QStringLiteral("kelvarin%1").arg(QRandomGenerator::global()->generate());
    expectResponse(token);
    QDBusMessage create = QDBusMessage::createMethodCall(
        kPortalService, kPortalPath, kPortalShortcuts, QStringLiteral("CreateSession"));
    create << QVariantMap{{QStringLiteral("handle_token"), token},
                          {QStringLiteral("session_handle_token"), token}};
    // The reply to the call itself is used only for its error; the outcome of the request comes
    // later as a Response signal to portalResponse().
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(create, 10000), this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError())
            giveUp();
    });
}

void DBusShortcut::portalResponse(uint code, const QVariantMap& results) {
    guarded([&] {
        if (code != 0) {
            // Refused or dismissed by the user: the desktop's own settings are left.
            giveUp();
            return;
        }
        // An empty session_ means this answers CreateSession. Once it is filled, the next Response
        // belongs to BindShortcuts and skips this block.
        if (session_.isEmpty()) {
            // The handle arrives as a plain string, and is wrapped as an object path when it is
            // sent back with the binding.
            session_ = results.value(QStringLiteral("session_handle")).toString();
            if (session_.isEmpty()) {
                giveUp();
                return;
            }
            const QString token =
                QStringLiteral("kelvarin%1").arg(QRandomGenerator::global()->generate());
            // The binding is a new request with a new path, so the subscription has to move to it
            // before the call below goes out.
            expectResponse(token);
            PortalShortcut shortcut{
                kShortcutId,
                {{QStringLiteral("description"), QStringLiteral("Быстрый поиск")},
                 {QStringLiteral("preferred_trigger"), portalTrigger(keys_)}}};
            QDBusMessage bind = QDBusMessage::createMethodCall(
                kPortalService, kPortalPath, kPortalShortcuts, QStringLiteral("BindShortcuts"));
            bind << QVariant::fromValue(QDBusObjectPath(session_))
                 << QVariant::fromValue(QList<PortalShortcut>{shortcut}) << QString()
                 << QVariantMap{{QStringLiteral("handle_token"), token}};
            auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(bind, 10000), this);
            connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
                watcher->deleteLater();
                if (watcher->isError())
                    giveUp();
            });
            return;
        }
        bound_ = true;
    });
}

// Taken as a whole message: the arguments are read by hand, so that a service that adds to
// them still reaches us.
void DBusShortcut::portalActivated(const QDBusMessage& message) {
    guarded([&] {
        const QList<QVariant> args = message.arguments();
        if (args.size() < 2)
            return;
        const QString session = args[0].value<QDBusObjectPath>().path();
        // Both must match: the signal is subscribed to on the portal's shared object, and it names
        // the session and the shortcut it is meant for.
        if (session == session_ && args[1].toString() == kShortcutId)
            emit activated(0);
    });
}

// ---- kglobalaccel -------------------------------------------------------------------------

void DBusShortcut::lookForKGlobalAccel() {
    if (!busOffers(bus_, kAccelService)) {
        giveUp();
        return;
    }
    startKGlobalAccel();
}

void DBusShortcut::startKGlobalAccel() {
    backend_ = Backend::KGlobalAccel;
    const QStringList id = accelActionId();
    // The reply is not waited for. Messages from one connection arrive in the order sent, so the
    // action is registered before setShortcut below names it.
    bus_.asyncCall(QDBusMessage::createMethodCall(kAccelService, kAccelPath, kAccelInterface,
                                                  QStringLiteral("doRegister"))
                   << id);
    // SetPresent: the action exists from now on; the keys asked for, which kglobalaccel
    // answers with what it gave (nothing when another program holds them).
    constexpr uint kSetPresent = 2;
    QDBusMessage set = QDBusMessage::createMethodCall(kAccelService, kAccelPath, kAccelInterface,
                                                      QStringLiteral("setShortcut"));
    // Only the first combination of the sequence is sent, as one integer of key and modifiers:
    // Ctrl+K is 0x04000000 + 0x4B = 0x0400004B.
    set << id << QVariant::fromValue(QList<int>{keys_[0].toCombined()}) << kSetPresent;
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(set, 10000), this);
    connectGuarded(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QDBusPendingReply<QList<int>> given = *watcher;
        if (given.isError()) {
            giveUp();
            return;
        }
        // The answer lists the keys really given. When ours is not among them the user is told,
        // but the steps below still run: presses are matched by action name, so keys chosen later
        // in KDE's settings reach this object as well.
        if (!given.value().contains(keys_[0].toCombined())) {
            tellOnce(QStringLiteral("Сочетание клавиш %1 уже занято в KDE другим действием, "
                                    "поэтому оно не показывает окно «Быстрый поиск». Выберите "
                                    "другое командой kelvarin --shortcut=КЛАВИШИ или в "
                                    "настройках «Комбинации клавиш» (Kelvarin).")
                         .arg(keys_.toString(QKeySequence::NativeText)));
        }
        QDBusMessage component = QDBusMessage::createMethodCall(
            kAccelService, kAccelPath, kAccelInterface, QStringLiteral("getComponent"));
        component << kComponent;
        // The press signal comes from the component's own object, whose path only kglobalaccel
        // knows, so it is asked for before connecting.
        auto* found = new QDBusPendingCallWatcher(bus_.asyncCall(component, 10000), this);
        connectGuarded(found, &QDBusPendingCallWatcher::finished, this, [this, found] {
            found->deleteLater();
            const QDBusPendingReply<QDBusObjectPath> path = *found;
            if (path.isError())
                return;
            bus_.connect(kAccelService, path.value().path(), kAccelComponent,
                         QStringLiteral("globalShortcutPressed"), this,
                         SLOT(kglobalaccelPressed(QDBusMessage)));
        });
    });
}

// Takes the whole message, so arguments after the first two do not matter. Component and action
// are both checked, by the names given in accelActionId().
void DBusShortcut::kglobalaccelPressed(const QDBusMessage& message) {
    guarded([&] {
        const QList<QVariant> args = message.arguments();
        if (args.size() >= 2 && args[0].toString() == kComponent &&
            args[1].toString() == kShortcutId)
            emit activated(0);
    });
}

} // namespace kel
