#include "platform/Clipboard.h"

#include "widgets/Guard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <QTimer>

namespace kel::clipboard {

namespace {

struct State {
    int clearAfterSeconds = 30;
    // Our masked copy while the clipboard keeps it: Qt deletes the object as soon as the
    // clipboard holds anything else, ours or another program's, and the pointer is null then.
    QPointer<QMimeData> secret;
    QPointer<QTimer> timer; // lives with the application object
};

State& state() {
    static State s;
    return s;
}

QTimer* timer() {
    State& s = state();
    if (!s.timer && qApp) {
        s.timer = new QTimer(qApp);
        s.timer->setSingleShot(true);
        connectGuarded(s.timer.data(), &QTimer::timeout, qApp, &clearSecret);
    }
    return s.timer;
}

} // namespace

void setClearAfter(int seconds) { state().clearAfterSeconds = seconds < 0 ? 0 : seconds; }
int clearAfter() { return state().clearAfterSeconds; }

void copy(const QString& text, bool masked) {
    if (text.isEmpty())
        return;
    QClipboard* board = QGuiApplication::clipboard();
    auto* mime = new QMimeData;
    mime->setText(text);
    if (!masked) {
        board->setMimeData(mime, QClipboard::Clipboard);
        return;
    }
    mime->setData(QStringLiteral("x-kde-passwordManagerHint"), QByteArrayLiteral("secret"));
    board->setMimeData(mime, QClipboard::Clipboard);
    State& s = state();
    s.secret = mime;
    if (QTimer* t = timer()) {
        t->stop();
        if (s.clearAfterSeconds > 0)
            t->start(s.clearAfterSeconds * 1000);
    }
}

bool holdsSecret() {
    State& s = state();
    if (!s.secret || !qApp)
        return false;
    // On X11 Qt hands back its own object only while the server names us the clipboard's
    // owner; for another owner it answers a stand-in that reads nothing until asked.
    return QGuiApplication::clipboard()->mimeData(QClipboard::Clipboard) == s.secret;
}

bool clearSecret() {
    if (!holdsSecret())
        return false;
    // Qt gives the clipboard up with the time of our last event: an owner that took it in the
    // meantime took it later than that, and the server keeps that owner's copy.
    QGuiApplication::clipboard()->clear(QClipboard::Clipboard);
    state().secret = nullptr;
    return true;
}

} // namespace kel::clipboard
