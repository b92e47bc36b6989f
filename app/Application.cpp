#include "app/Application.h"

#include "app/CommandLine.h"
#include "app/Settings.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "find/QuickFind.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/Clipboard.h"
#include "platform/GlobalShortcut.h"
#include "platform/SealKeyService.h"
#include "platform/keyring/KeyringModule.h"
#include "platform/posix/FolderLock.h"
#include "platform/posix/InstanceSocket.h"
#include "platform/posix/ProcessHardening.h"
#include "platform/x11/TrayIcon.h"
#include "platform/x11/X11DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "widgets/Guard.h"
#include "widgets/Modal.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QLibraryInfo>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <QTranslator>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <type_traits>
#include <unistd.h>
#include <vector>

namespace kel {

namespace {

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
        forEachWindow([](auto w) {
            createWithHandler(w.window);
            // The tray is up: the passwords key is asked of the keyring now, while the main
            // table loads; the passwords window waits for the answer when its turn comes.
            if constexpr (std::is_same_v<decltype(w), WindowOfSet<TForm1>>)
                if (SealKeyService* keys = SealKeyService::installed())
                    keys->askNow();
        });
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
    forEachWindowLastFirst([](auto w) {
        delete w.window;
        w.window = nullptr;
    });
}

// ---------------------------------------------------------------------------------------

// The session's runtime folder is the user's own (0700). Without one, a folder of ours in the
// temporary folder, made 0700 when missing and used only while it is ours alone: anyone could
// have made a folder of that name first.
QString runtimeDirectory() {
    auto ownPrivateFolder = [](const char* dir) {
        struct stat st {};
        return ::stat(dir, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
    };
    const char* xdg = std::getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/' && ownPrivateFolder(xdg))
        return QFile::decodeName(xdg);
    const char* tmp = std::getenv("TMPDIR");
    std::string base = tmp && tmp[0] == '/' ? std::string(tmp) : std::string("/tmp");
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    const std::string dir = base + "/kelvarin-" + std::to_string(::geteuid());
    if (::mkdir(dir.c_str(), 0700) == 0)
        ::chmod(dir.c_str(), 0700); // whatever the umask took away
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
        (st.st_mode & 07777) != 0700)
        return {};
    return QFile::decodeName(QByteArray::fromStdString(dir));
}

namespace {

// What a later start can ask of the running copy: the word it sends and what this copy does
// then. A new command is one more line here; the later start names its word when it calls
// SingleInstance::start().
struct InstanceCommand {
    std::string_view word;
    void (*run)();
};
void showMainWindow() {
    // Asked while a start-up box is still open, before the main window exists: nothing yet.
    if (Form2)
        Form2->showAndRaise();
}

// "Быстрый поиск", outside the window set: made when first asked for once the set is there
// (nothing of it costs the start), gone before the set goes.
std::unique_ptr<QuickFind> quickFind;
bool windowSetUp = false;
// Asked for before the window set exists (during a start-up box): shown once it does.
bool quickFindWanted = false;

void showQuickFind() {
    if (!windowSetUp) {
        quickFindWanted = true;
        return;
    }
    if (!quickFind)
        quickFind = std::make_unique<QuickFind>(QList<TableWindow*>{Form2, Form3, Form4, Form5});
    quickFind->showFind();
}

const InstanceCommand kInstanceCommands[] = {
    {kShowMainWindow, showMainWindow},
    {kShowQuickFind, showQuickFind},
};

const InstanceCommand* instanceCommand(std::string_view word) {
    for (const InstanceCommand& c : kInstanceCommands)
        if (c.word == word)
            return &c;
    return nullptr;
}

// A later start that connected and said nothing in this time is let go.
constexpr int kPeerPatienceMs = 2000;

} // namespace

SingleInstance::SingleInstance(const QString& directory)
    : name_(instance::socketName(QFile::encodeName(directory).toStdString())),
      lock_(std::make_unique<folderlock::FolderLock>(QFile::encodeName(directory).toStdString())) {}

SingleInstance::~SingleInstance() {
    // The notifiers go before the descriptors they watch are closed.
    qDeleteAll(owner_.children());
    for (const auto& [fd, peer] : peers_)
        ::close(fd);
    if (listenFd_ >= 0)
        ::close(listenFd_);
    lock_->unlock();
}

SingleInstance::Start SingleInstance::start(std::string_view command) {
    using Result = folderlock::FolderLock::Result;
    QDeadlineTimer patience(15000);
    for (;;) {
        const Result lock = lock_->tryLock();
        // A copy that listens for this folder runs, whatever the lock says: a sync tool may have
        // put another lock file in the place of the one it holds.
        if (instance::send(name_, command, 2000) != instance::Reply::NoCopy) {
            lock_->unlock();
            return Start::AnotherCopy;
        }
        if (lock == Result::Taken)
            return Start::First;
        if (lock == Result::Unavailable)
            return Start::Unsure;
        // Held: the copy that holds it listens once its event loop runs, which may take the
        // time it waits for a tray; or the tables tool writes here and is done in a moment.
        if (patience.hasExpired()) {
            std::fprintf(stderr,
                         "Kelvarin: папку %s занимает другая копия Kelvarin, но она не отвечает; "
                         "эта копия не запущена.\n",
                         lock_->folder().c_str());
            return Start::AnotherCopy;
        }
        QThread::msleep(100);
    }
}

QString SingleInstance::unsureReason() const { return QString::fromStdString(lock_->reason()); }

void SingleInstance::listen() {
    if (listenFd_ >= 0 || name_.empty())
        return;
    listenFd_ = instance::listenOn(name_);
    if (listenFd_ < 0) {
        // Someone else took the name first. Later starts then cannot reach this copy; the
        // folder's lock still keeps them from running.
        std::fprintf(stderr,
                     "Kelvarin: место для связи с копиями, запущенными позже, занято (%s); "
                     "они не смогут показать окно этой копии.\n",
                     std::strerror(errno));
        return;
    }
    auto* notifier = new QSocketNotifier(listenFd_, QSocketNotifier::Read, &owner_);
    connectGuarded(notifier, &QSocketNotifier::activated, &owner_, [this] { acceptPending(); });
}

void SingleInstance::acceptPending() {
    int fd;
    while ((fd = instance::acceptPeer(listenFd_)) >= 0) {
        Peer& peer = peers_[fd];
        peer.notifier = new QSocketNotifier(fd, QSocketNotifier::Read, &owner_);
        connectGuarded(peer.notifier, &QSocketNotifier::activated, &owner_,
                       [this, fd] { readPeer(fd); });
        peer.deadline = new QTimer(&owner_);
        peer.deadline->setSingleShot(true);
        connectGuarded(peer.deadline, &QTimer::timeout, &owner_, [this, fd] { dropPeer(fd); });
        peer.deadline->start(kPeerPatienceMs);
    }
}

void SingleInstance::readPeer(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end())
        return;
    bool closed = false;
    if (const std::optional<std::string> word =
            instance::readCommand(fd, it->second.buffer, closed)) {
        const InstanceCommand* command = instanceCommand(*word);
        if (command)
            command->run();
        instance::answer(fd, command ? "ok" : "unknown");
        dropPeer(fd);
    } else if (closed) {
        dropPeer(fd); // it only wanted to know whether a copy runs (the tables tool)
    }
}

void SingleInstance::dropPeer(int fd) {
    const auto it = peers_.find(fd);
    if (it == peers_.end())
        return;
    // Both may be the sender whose signal runs this: they go once it has returned.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    it->second.deadline->stop();
    it->second.deadline->deleteLater();
    ::close(fd);
    peers_.erase(it);
}

QString unsureLockText(const QString& folder, const QString& reason) {
    return QStringLiteral("Не удалось заблокировать папку %1: %2.\nKelvarin работает, но не может "
                          "помешать второй копии Kelvarin или программе kelvarin-tables менять "
                          "таблицы этой папки одновременно с ним.")
        .arg(folder, reason);
}

// ---------------------------------------------------------------------------------------

namespace {

// SIGTERM (the session's end, `kill`), SIGHUP (the terminal gone) and SIGINT (Ctrl+C) end the
// program as "Выход" does, from the event loop: a password we copied leaves the clipboard
// first. The handler only writes a byte into a pipe that the loop watches.
int signalPipe[2] = {-1, -1};

void onEndSignal(int) {
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(signalPipe[1], "x", 1);
    errno = saved;
}

void endOnSignals(QObject* owner) {
    if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    connectGuarded(notifier, &QSocketNotifier::activated, owner, [] {
        char drained[16];
        while (::read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        clipboard::clearSecret();
        if (Form1)
            Form1->N4Click();
        else
            QCoreApplication::exit(0);
    });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int sig : {SIGTERM, SIGHUP, SIGINT})
        ::sigaction(sig, &action, nullptr);
}

// The shortcut of the settings, when there is one: it shows "Быстрый поиск"; what keeps it
// from working is said once, on standard error and in a box.
std::unique_ptr<GlobalShortcut> startShortcut(const settings::Settings& conf,
                                              const StartOptions& options) {
    if (conf.shortcut.isEmpty())
        return nullptr;
    // Copies in other folders run beside this one, but a key has one owner on a display: the
    // copy that has the shortcut holds this name as long as it runs, and a later copy leaves
    // the shortcut to it (a grab of its own would only be refused, and told as another
    // program's).
    static int claim = -1;
    if (claim < 0) {
        std::string display = qEnvironmentVariable("DISPLAY").toStdString();
        std::replace_if(
            display.begin(), display.end(),
            [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        claim =
            instance::listenOn("kelvarin-" + std::to_string(::geteuid()) + "-shortcut-" + display);
        if (claim < 0)
            return nullptr;
    }
    const QString perUser = QFile::decodeName(QByteArray::fromStdString(defaultDataDir()));
    const QString here = QDir::currentPath();
    // The per-user folder as it is named, so that the command names no other spelling of it.
    const QString folder = options.dataDirGiven && options.dataDir.empty() ? perUser : here;
    auto shortcut = makeGlobalShortcut(findCommandFor(folder, perUser));
    connectGuarded(shortcut.get(), &GlobalShortcut::activated, qApp, [] { showQuickFind(); });
    connectGuarded(shortcut.get(), &GlobalShortcut::unavailable, qApp, [](const QString& text) {
        std::fprintf(stderr, "Kelvarin: %s\n",
                     QString(text).replace(u'\n', u' ').toUtf8().constData());
        // Not an error: the program works, the shortcut does not; its own caption says so.
        DesktopServices::instance().messageBox(
            nullptr, text, QStringLiteral("Kelvarin v1.0 — Быстрый поиск"),
            DesktopServices::Icon::Information, DesktopServices::Buttons::Ok);
    });
    shortcut->start(QKeySequence::fromString(conf.shortcut, QKeySequence::PortableText));
    return shortcut;
}

} // namespace

void installFontSubstitutions() {
    QFont::insertSubstitution(QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans"));
}

namespace {

void sayNoQtTexts(const QString& dir) {
    std::fprintf(stderr,
                 "Kelvarin: нет русских текстов Qt (%s/qtbase_ru.qm, пакет "
                 "qt6-translations-l10n): меню полей ввода и стандартные кнопки будут "
                 "по-английски.\n",
                 QFile::encodeName(dir).constData());
}

// Qt's texts in Russian, read from their file when Qt first asks for one (a box, an edit
// box's menu), not at the start. Until then it reports itself empty, so that installing it
// sets nothing going.
class QtTexts : public QTranslator {
public:
    explicit QtTexts(QString dir) : QTranslator(qApp), dir_(std::move(dir)) {}

    QString translate(const char* context, const char* source, const char* disambiguation,
                      int n) const override {
        if (!texts_) {
            texts_ = std::make_unique<QTranslator>();
            if (!texts_->load(QStringLiteral("qtbase_ru"), dir_))
                sayNoQtTexts(dir_);
        }
        return texts_->translate(context, source, disambiguation, n);
    }
    bool isEmpty() const override { return !texts_ || texts_->isEmpty(); }

private:
    QString dir_;
    mutable std::unique_ptr<QTranslator> texts_;
};

} // namespace

void installQtTranslations() {
    // The interface is Russian whatever the locale, so Qt's own texts (an edit box's context
    // menu, standard buttons) are too: a German desktop must not get German menus here.
    const QString dir = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    if (QFileInfo(dir + QStringLiteral("/qtbase_ru.qm")).isFile())
        QCoreApplication::installTranslator(new QtTexts(dir));
    else
        sayNoQtTexts(dir);
}

namespace {

// The data folder `--data-dir` names, entered (and its empty tables made) before any window
// exists; the reason when that failed.
std::optional<std::string> enterDataDirWithKeyring(const StartOptions& options) {
    // The empty tables `--data-dir` makes are sealed before any window exists: the keyring is
    // asked directly there, by the same rules.
    keyring::SyncKeySource keys(keyring::resolveWithModule);
    protection::setKeySource(&keys);
    std::optional<std::string> failure = enterDataDir(options);
    protection::setKeySource(nullptr);
    return failure;
}

// The settings: a file that cannot be understood costs its values, said in one line.
settings::Settings readSettings() {
    QString complaint;
    settings::Settings conf = settings::read(&complaint);
    if (!complaint.isEmpty())
        std::fprintf(stderr, "%s\n", complaint.toUtf8().constData());
    clipboard::setClearAfter(conf.clearClipboardSeconds);
    return conf;
}

// What Qt is started with: it sees no argument of the user's. The layout switch and keeping
// windows off the taskbar need X11: in a Wayland session we run on XWayland unless the user
// chose a platform himself. Qt keeps the count and the list for its lifetime.
struct QtArguments {
    int& argc;
    char** argv;
};
QtArguments qtArguments(int argc, char** argv) {
    static char programName[] = "kelvarin";
    static char platformOption[] = "-platform";
    static char xcb[] = "xcb";
    static char* qtArgv[4] = {nullptr, nullptr, nullptr, nullptr};
    static int qtArgc = 0;
    qtArgc = 0;
    qtArgv[qtArgc++] = argc > 0 ? argv[0] : programName;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qtArgv[qtArgc++] = platformOption;
        qtArgv[qtArgc++] = xcb;
    }
    return {qtArgc, qtArgv};
}

// Qt looks into its runtime folder while it loads the platform; without the session's one it
// warns and makes a folder of its own. It gets ours, for that moment only (the programs we
// start later see the session's environment as it was): true when it was lent, to be taken
// back once Qt is up.
bool lendRuntimeDirectory() {
    const QString runtime = runtimeDirectory();
    const bool lend = qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR") && !runtime.isEmpty();
    if (lend)
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
    return lend;
}

// Started from the menu, nobody reads standard error: a data folder's failure is said in the
// error box, then the program ends, as it did not run.
void tellDataDirFailure(const std::string& failure) {
    StartupPhase startup;
    QString reason = QString::fromUtf8(failure);
    if (!reason.isEmpty())
        reason[0] = reason[0].toUpper();
    showErrorBox(reason + QStringLiteral(".\nKelvarin не запущен"));
}

// The text to say once the program is up when the folder's lock could not be had for certain
// (said on standard error now); empty when it was had.
QString unsureLockNote(const SingleInstance& single, SingleInstance::Start started) {
    if (started != SingleInstance::Start::Unsure)
        return QString();
    const QString unsure = unsureLockText(QDir::currentPath(), single.unsureReason());
    std::fprintf(stderr, "Kelvarin: %s\n",
                 QString(unsure).replace(u'\n', u' ').toUtf8().constData());
    return unsure;
}

// The program with its window set up: the event loop until the end, then the windows go.
void runWindowSet(QApplication& app, const settings::Settings& conf, const StartOptions& options,
                  const QString& unsure) {
    windowSetUp = true;
    // The shortcut is grabbed once the event loop runs: nothing of it stands between the start
    // and the tables.
    std::unique_ptr<GlobalShortcut> shortcut;
    later(&app, [&] { shortcut = startShortcut(conf, options); });
    if (quickFindWanted || options.find)
        later(&app, [] { showQuickFind(); });
    // Said once, when the program is up: it runs all the same.
    if (!unsure.isEmpty())
        DesktopServices::instance().messageBox(nullptr, unsure, QStringLiteral("Kelvarin v1.0"),
                                               DesktopServices::Icon::Warning,
                                               DesktopServices::Buttons::Ok);
    if (!TForm1::exitRequested())
        app.exec();
    // Whatever ended the program: Qt hands what we own of the clipboard to a clipboard manager
    // when it goes, and a password must not be among it.
    clipboard::clearSecret();
    shortcut.reset();
    quickFind.reset();
    windowSetUp = false;
    destroyWindowSet();
}

// The copy that runs for this folder, from the event loop's start to its end: later starts
// answered, the passwords key asked, the window set made and run. 1 when the start-up failed
// (no tray, above all): the program did not run.
int runAsTheCopy(QApplication& app, SingleInstance& single, const settings::Settings& conf,
                 const StartOptions& options, const QString& unsure) {
    // Later starts are answered from the event loop's first turn on (a start-up box's, or the
    // program's own): nothing of it stands between the start and the tray icon.
    later(&app, [&single] { single.listen(); });
    // The passwords table's key, from the keyring (asked once the tray is up) or the file.
    SealKeyService keys("clip1.cds");
    keys.start();
    endOnSignals(&app);
    // The session ends (the session manager asks us to save): a password of ours goes now,
    // before the session is gone and a clipboard manager is handed what we hold.
    connectGuarded(&app, &QGuiApplication::commitDataRequest, &app, &clipboard::clearSecret);
    if (!createWindowSet())
        return 1;
    runWindowSet(app, conf, options, unsure);
    return 0;
}

} // namespace

int runApplication(int argc, char** argv) {
    hardening::hardenProcess(); // before anything is read: no core, memory not readable
    StartOptions options;
    const std::vector<std::string> args(argv + std::min(argc, 1), argv + argc);
    if (const auto done = handleCommandLine(args, options))
        return *done;
    const std::optional<std::string> dataDirFailure = enterDataDirWithKeyring(options);
    const settings::Settings conf = readSettings();

    if (!X11DesktopServices::displayAvailable()) {
        // Standard error already has a data folder's failure.
        if (!dataDirFailure)
            std::fputs("Kelvarin: нет связи с X-дисплеем (проверьте переменную DISPLAY).\n",
                       stderr);
        return 1;
    }

    const QtArguments qt = qtArguments(argc, argv);
    const bool runtimeLent = lendRuntimeDirectory();
    QApplication app(qt.argc, qt.argv);
    if (runtimeLent)
        qunsetenv("XDG_RUNTIME_DIR");
    // Captions must stand as given: no application display name, which X11 Qt appends.
    QApplication::setQuitOnLastWindowClosed(false);
    installQtTranslations();
    installFontSubstitutions();

    X11DesktopServices services;
    DesktopServices::setInstance(&services);

    if (dataDirFailure) {
        tellDataDirFailure(*dataDirFailure);
        DesktopServices::setInstance(nullptr);
        return 1;
    }

    SingleInstance single(QDir::currentPath());
    const SingleInstance::Start started =
        single.start(options.find ? kShowQuickFind : kShowMainWindow);
    if (started == SingleInstance::Start::AnotherCopy) {
        DesktopServices::setInstance(nullptr);
        return 0;
    }
    const int status = runAsTheCopy(app, single, conf, options, unsureLockNote(single, started));
    DesktopServices::setInstance(nullptr);
    return status;
}

} // namespace kel
