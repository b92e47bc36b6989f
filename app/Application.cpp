#include "app/Application.h"

#include "app/Guard.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/ProcessHardening.h"
#include "platform/X11DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>

#include <cstdio>
#include <unistd.h>

namespace kel {

namespace {

template <class T>
void destroy(T*& reference) {
    delete reference;
    reference = nullptr;
}

template <class T>
void createWithHandler(T*& reference) {
    createWindow(reference);
    runCreateHandler(reference);
}

} // namespace

bool createWindowSet() {
    try {
        createWindow(Form1);
        createWithHandler(Form2);
        createWithHandler(Form3);
        createWithHandler(Form4);
        createWithHandler(Form5);
        createWithHandler(Form6);
        createWithHandler(AboutBox);
        return true;
    } catch (const std::exception& e) {
        showErrorBox(messageOf(e));
    } catch (...) {
        showErrorBox(QString());
    }
    destroyWindowSet();
    return false;
}

void destroyWindowSet() {
    // Destructors run no handler of ours; a table window drops an unposted edit here.
    destroy(AboutBox);
    destroy(Form6);
    destroy(Form5);
    destroy(Form4);
    destroy(Form3);
    destroy(Form2);
    destroy(Form1);
}

// ---------------------------------------------------------------------------------------

namespace {

QString instanceName(const QString& directory) {
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash(
        (canonical.isEmpty() ? directory : canonical).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("kelvarin-%1-%2")
        .arg(::getuid())
        .arg(QString::fromLatin1(hash.toHex().left(24)));
}

QString lockDirectory() {
    // The runtime directory is the user's own (0700); the temporary one is shared, and the
    // name carries the user id there.
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

} // namespace

SingleInstance::SingleInstance(const QString& directory) {
    // Socket and lock live in the user's own runtime folder, where no one else can put a
    // socket of that name first.
    const QString base = lockDirectory() + QLatin1Char('/') + instanceName(directory);
    name_ = base + QStringLiteral(".socket");
    lock_ = std::make_unique<QLockFile>(base + QStringLiteral(".lock"));
    lock_->setStaleLockTime(0);   // a lock of a dead process is taken over at once
}

SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_)
        lock_->unlock();
}

bool SingleInstance::anotherCopyRuns() {
    if (lock_->tryLock(0))
        return false;
    if (lock_->error() != QLockFile::LockFailedError)
        return false;   // no lock to be had at all (unwritable directory): run anyway
    // The running copy listens once its windows exist, which may take the time it waits for
    // a tray; ask it for a while, then give up quietly.
    for (int attempt = 0; attempt < 150; ++attempt) {
        QLocalSocket socket;
        socket.connectToServer(name_);
        if (socket.waitForConnected(100)) {
            socket.write("show\n");
            socket.waitForBytesWritten(1000);
            socket.disconnectFromServer();
            return true;
        }
        if (lock_->tryLock(0))
            return false;   // the other copy has ended meanwhile
        QThread::msleep(100);
    }
    return true;
}

void SingleInstance::listen() {
    QLocalServer::removeServer(name_);   // a socket left by a copy that was killed
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        return;   // no second-copy detection this run; the program itself still works
    QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QObject::deleteLater);
            // Whatever it says, a later start means "show me the program".
            guarded([] {
                if (Form2)
                    Form2->showAndRaise();
            });
        }
    });
}

// ---------------------------------------------------------------------------------------

void installFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

int runApplication(int argc, char** argv) {
    hardening::hardenProcess();   // before anything is read: no core, memory not readable
    if (!X11DesktopServices::displayAvailable()) {
        std::fputs("Kelvarin: нет связи с X-дисплеем (проверьте переменную DISPLAY).\n", stderr);
        return 1;
    }

    // Nothing is taken from the command line: Qt sees the program name only.
    static int qtArgc = 1;
    static char* qtArgv[] = {argc > 0 ? argv[0] : const_cast<char*>("kelvarin"), nullptr};
    QApplication app(qtArgc, qtArgv);
    // Captions must stand as given: no application display name, which X11 Qt appends.
    QApplication::setQuitOnLastWindowClosed(false);
    installFontSubstitutions();

    X11DesktopServices services;
    DesktopServices::setInstance(&services);

    SingleInstance single(QDir::currentPath());
    if (single.anotherCopyRuns()) {
        DesktopServices::setInstance(nullptr);
        return 0;
    }

    // Listening before the windows exist, a later start is answered also while this one
    // still shows an error box of its start-up (it is ignored until Form2 exists).
    single.listen();
    if (createWindowSet()) {
        QApplication::setWindowIcon(Form1->TrayIcon1->icon());
        if (!TForm1::exitRequested())
            app.exec();
        destroyWindowSet();
    }
    DesktopServices::setInstance(nullptr);
    return 0;
}

} // namespace kel
