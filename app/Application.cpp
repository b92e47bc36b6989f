#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/SealKeyService.h"
#include "platform/keyring/SealKeyring.h"
#include "platform/posix/FolderLock.h"
#include "platform/posix/ProcessHardening.h"
#include "platform/x11/TrayIcon.h"
#include "platform/x11/X11DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "widgets/Guard.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFont>
#include <QLibraryInfo>
#include <QLocalSocket>
#include <QLocale>
#include <QThread>
#include <QTranslator>

#include <algorithm>
#include <cstdio>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kel {

namespace {

template <class T>
void destroy(T*& reference) {
    delete reference;
    reference = nullptr;
}

template <class T>
void createWithHandler(T*& reference) {
    // "Выход" chosen from the tray during an error box of an earlier window ends the program:
    // nothing more is made or read.
    if (TForm1::exitRequested())
        return;
    createWindow(reference);
    runCreateHandler(reference);
}

} // namespace

bool createWindowSet() {
    // The error boxes of start-up come one after the other, each waited for.
    StartupPhase startup;
    TForm1::resetExitRequest();
    try {
        createWindow(Form1);
        // The tray is up: the passwords key is asked of the keyring now, while the main table
        // loads; the passwords window waits for the answer when its turn comes.
        if (SealKeyService* keys = SealKeyService::installed())
            keys->askNow();
        createWithHandler(Form2);
        createWithHandler(Form3);
        createWithHandler(Form4);
        createWithHandler(Form5);
        createWithHandler(Form6);
        createWithHandler(AboutBox);
        return true;
    } catch (const NoTrayError& e) {
        // The box says what the tray component says; the terminal, and the session's log
        // when a launcher started us, also get what is missing and how to get it.
        std::fputs("Kelvarin: рабочему столу нужна системная область уведомлений (XEmbed или "
                   "StatusNotifierItem); в GNOME включите расширение AppIndicator "
                   "(пакет gnome-shell-extension-appindicator).\n",
                   stderr);
        showErrorBox(messageOf(e));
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

QString runtimeDirectory() {
    return QFile::decodeName(QByteArray::fromStdString(folderlock::runtimeFolder()));
}

void removeStaleInstanceFiles(const QString& runtimeDir) {
    if (!runtimeDir.isEmpty())
        folderlock::removeStale(QFile::encodeName(runtimeDir).toStdString());
}

SingleInstance::SingleInstance(const QString& directory)
    : lock_(std::make_unique<folderlock::FolderLock>(directory.toStdString())) {
    // Socket and lock live in the user's own runtime folder, where no one else can put a
    // socket of that name first. The tables tool takes the same lock before it writes.
    // Without a runtime folder of ours alone there is no single-copy check.
    const std::string base = folderlock::instanceBase(directory.toStdString());
    if (!base.empty())
        name_ = QFile::decodeName(QByteArray::fromStdString(base)) + QStringLiteral(".socket");
}

SingleInstance::~SingleInstance() {
    server_.close();
    if (lock_)
        lock_->unlock();
}

bool SingleInstance::anotherCopyRuns() {
    using Result = folderlock::FolderLock::Result;
    const Result first = lock_->tryLock();
    if (first != Result::Held)
        return false; // ours now, or no lock to be had at all (no runtime folder): run anyway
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
        if (lock_->tryLock() != Result::Held)
            return false; // the other copy (or a tables tool writing here) has ended meanwhile
        QThread::msleep(100);
    }
    return true;
}

void SingleInstance::listen() {
    if (!lock_ || !lock_->locked() || name_.isEmpty())
        return;
    QLocalServer::removeServer(name_); // a socket left by a copy that was killed
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_.listen(name_))
        return; // no second-copy detection this run; the program itself still works
    connectGuarded(&server_, &QLocalServer::newConnection, &server_, [this] {
        while (QLocalSocket* socket = server_.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            // Whatever it says, a later start means "show me the program".
            if (Form2)
                Form2->showAndRaise();
        }
    });
}

// ---------------------------------------------------------------------------------------

void installFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

void installQtTranslations() {
    // Qt's own texts (an edit box's context menu, standard buttons) in the user's language
    // when Qt has it, else in Russian like the rest of the program.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(qApp);
    if (translator->load(QLocale(), QStringLiteral("qtbase"), QStringLiteral("_"), dir) ||
        translator->load(QStringLiteral("qtbase_ru"), dir))
        QCoreApplication::installTranslator(translator);
    else
        delete translator;
}

int runApplication(int argc, char** argv) {
    hardening::hardenProcess(); // before anything is read: no core, memory not readable
    StartOptions options;
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto done = handleCommandLine(args, options))
        return *done;
    {
        // The empty tables `--data-dir` makes are sealed before any window exists: the
        // keyring is asked directly there, by the same rules.
        keyring::SyncKeySource keys;
        protection::setKeySource(&keys);
        const auto failed = enterDataDir(options);
        protection::setKeySource(nullptr);
        if (failed)
            return *failed;
    }

    if (!X11DesktopServices::displayAvailable()) {
        std::fputs("Kelvarin: нет связи с X-дисплеем (проверьте переменную DISPLAY).\n", stderr);
        return 1;
    }

    // Qt sees no argument of the user's. The layout switch and keeping windows off the
    // taskbar need X11: in a Wayland session we run on XWayland unless the user chose a
    // platform himself.
    static char programName[] = "kelvarin";
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    static char* qtArgv[4] = {argc > 0 ? argv[0] : programName, nullptr, nullptr, nullptr};
    static int qtArgc = 1;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qtArgv[qtArgc++] = platformOption;
        qtArgv[qtArgc++] = xcb;
    }
    // Qt looks into its runtime folder while it loads the platform; without the session's
    // one it warns and makes a folder of its own. It gets ours, for that moment only: the
    // programs we start later see the session's environment as it was.
    const QString runtime = runtimeDirectory();
    const bool lendRuntime = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !runtime.isEmpty();
    if (lendRuntime)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    QApplication app(qtArgc, qtArgv);
    if (lendRuntime)
        qunsetenv("XDG_RUNTIME_DIR");
    // Captions must stand as given: no application display name, which X11 Qt appends.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtTranslations();
    installFontSubstitutions();

    X11DesktopServices services;
    DesktopServices::setInstance(&services);

    removeStaleInstanceFiles(runtime);
    SingleInstance single(QDir::currentPath());
    if (single.anotherCopyRuns()) {
        DesktopServices::setInstance(nullptr);
        return 0;
    }

    // Listening before the windows exist, a later start is answered also while this one
    // still shows an error box of its start-up (it is ignored until Form2 exists).
    single.listen();
    // The passwords table's key, from the keyring (asked once the tray is up) or the file.
    SealKeyService keys("clip1.cds");
    keys.start();
    // A start-up that failed (no tray, above all) ends with 1: the program did not run.
    int status = 1;
    if (createWindowSet()) {
        QApplication::setWindowIcon(Form1->TrayIcon1->icon());
        if (!TForm1::exitRequested())
            app.exec();
        destroyWindowSet();
        status = 0;
    }
    DesktopServices::setInstance(nullptr);
    return status;
}

} // namespace kel
