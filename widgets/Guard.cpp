#include "widgets/Guard.h"

#include "platform/DesktopServices.h"

#include <QCoreApplication>
#include <QSet>
#include <QTimer>

namespace kel {

namespace {
const QString kTitle = QStringLiteral("Kelvarin v1.0");
bool startingUp = false;
// Messages whose box is on its way: a failure seen twice before its box is up (the same
// refused text met by a key and then by the focus leaving) gives one box.
QSet<QString>& pending() {
    static QSet<QString> set;
    return set;
}
} // namespace

StartupPhase::StartupPhase() : was_(startingUp) { startingUp = true; }
StartupPhase::~StartupPhase() { startingUp = was_; }
bool StartupPhase::active() { return startingUp; }

QString errorBoxText(const QString& message) {
    // A message that does not already end in punctuation that sorts at or before "." gets
    // its full stop; "!" and "," for instance are below "." and keep the message as it is.
    if (!message.isEmpty() && message.back().unicode() > u'.')
        return message + QLatin1Char('.');
    return message;
}

void showErrorBox(const QString& message) {
    const QString text = errorBoxText(message);
    if (startingUp) {
        messageBoxAndWait(nullptr, text, kTitle, DesktopServices::Icon::Stop,
                          DesktopServices::Buttons::Ok);
        return;
    }
    if (pending().contains(text))
        return;
    pending().insert(text);
    QTimer::singleShot(0, qApp, [text] {
        pending().remove(text);
        if (!DesktopServices::installed())
            return; // the program has ended meanwhile
        DesktopServices::instance().messageBox(nullptr, text, kTitle, DesktopServices::Icon::Stop,
                                               DesktopServices::Buttons::Ok);
    });
}

QString messageOf(const std::exception& e) { return QString::fromUtf8(e.what()); }

QString messageOf(const std::exception_ptr& failure) {
    if (!failure)
        return {};
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return messageOf(e);
    } catch (...) {
        return {};
    }
}

namespace {
struct Noted {
    GuardedConnection connection;
    QMetaObject::Connection handle;
};
QList<Noted>& noted() {
    static QList<Noted> list;
    return list;
}
// A connection that Qt has dropped (disconnected, or an end of it destroyed) is no longer
// one of ours.
bool gone(const Noted& n) {
    return !n.connection.sender || !n.connection.receiver || !bool(n.handle);
}
} // namespace

void detail::noteGuarded(QObject* sender, const QMetaMethod& signal, QObject* receiver,
                         HandlerKey handler, const QMetaObject::Connection& connection) {
    // Editors and message boxes come and go all the time: the list keeps only what holds.
    noted().removeIf(gone);
    if (connection)
        noted().append(Noted{{sender, signal, receiver, std::move(handler)}, connection});
}

QList<GuardedConnection> guardedConnections(const QObject* sender, const QMetaMethod& signal) {
    QList<GuardedConnection> out;
    for (const Noted& n : std::as_const(noted()))
        if (!gone(n) && n.connection.sender == sender && n.connection.signal == signal)
            out.append(n.connection);
    return out;
}

} // namespace kel
