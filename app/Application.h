// Start-up and end of the program: the application object's settings, the window set and
// the single copy per folder.
#pragma once

#include "widgets/Guard.h"

#include <QObject>
#include <QString>

#include <map>
#include <memory>
#include <string>
#include <string_view>

class QSocketNotifier;
class QTimer;

namespace kel::folderlock {
class FolderLock;
}
#include <new>
#include <utility>

namespace kel {

// Creates one window of the set. The reference points at the window's storage before its
// constructor runs, so code run by that constructor already sees it; when the constructor
// throws, the storage is freed, the reference is null again and the error goes on.
template <class T, class... Args>
T* createWindow(T*& reference, Args&&... args) {
    static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__);
    void* storage = ::operator new(sizeof(T));
    reference = static_cast<T*>(storage);
    try {
        new (storage) T(std::forward<Args>(args)...);
    } catch (...) {
        reference = nullptr;
        ::operator delete(storage);
        throw;
    }
    return reference;
}

// Runs a window's creation handler, when it has one, inside the error guard: a table that
// cannot be loaded is reported and the window set is created on.
template <class T>
void runCreateHandler(T* window) {
    if constexpr (requires(T & w) { w.FormCreate(); })
        guarded([window] { window->FormCreate(); });
}

// Start-up steps with the application object in place: Form1 (with the tray icon) then the
// other six windows in order. An error escaping a window's construction is shown in the
// error box and the windows made so far are destroyed again.
// Returns false when start-up failed.
bool createWindowSet();
// Destroys the windows of the set, last created first, and nulls their references.
void destroyWindowSet();

// A folder of ours alone for Qt's runtime files when the session has none: the session's
// runtime folder, else a 0700 folder of ours in the temporary folder (made when missing).
// Empty when that folder is not ours alone.
QString runtimeDirectory();

// The command a later start sends by default: show the main window.
inline constexpr std::string_view kShowMainWindow = "show";
// What `kelvarin --find` sends: show "Быстрый поиск".
inline constexpr std::string_view kShowQuickFind = "find";

// One copy of the program per user and folder. The first copy holds the folder's lock
// (platform/posix/FolderLock.h) and, once the event loop runs, listens on the folder's socket
// (platform/posix/InstanceSocket.h); a later start finds it by either and hands it a command.
class SingleInstance {
public:
    enum class Start {
        First,       // this is the first copy: the lock is ours
        Unsure,      // no copy answers, but the lock cannot be had for certain: unsureReason()
        AnotherCopy, // another copy runs for this folder and was handed the command
    };

    explicit SingleInstance(const QString& directory);
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Takes the folder's lock and looks for a running copy; when one runs, hands it `command`
    // (a word from the command table in Application.cpp). Waits while the lock is held and
    // nobody answers yet (a copy still starting), 15 s at most.
    Start start(std::string_view command = kShowMainWindow);
    bool anotherCopyRuns(std::string_view command = kShowMainWindow) {
        return start(command) == Start::AnotherCopy;
    }
    // Why the lock could not be had for certain (Start::Unsure), in the user's words.
    QString unsureReason() const;
    // The first copy: answer later starts. Needs the event loop; start() first.
    void listen();
    QString serverName() const { return QString::fromStdString(name_); }

private:
    void acceptPending();
    void readPeer(int fd);
    void dropPeer(int fd);

    std::string name_;
    std::unique_ptr<folderlock::FolderLock> lock_;
    QObject owner_; // of the notifiers and timers below
    int listenFd_ = -1;
    struct Peer {
        QSocketNotifier* notifier = nullptr;
        QTimer* deadline = nullptr;
        std::string buffer;
    };
    std::map<int, Peer> peers_;
};

// The text said once when the lock cannot be had for certain (Start::Unsure).
QString unsureLockText(const QString& folder, const QString& reason);

// The form descriptions name "MS Sans Serif"; its metric twin here is Liberation Sans.
// (Arial and Times New Roman are covered by fontconfig's Liberation aliases.)
void installFontSubstitutions();

// Qt's own texts in Russian, whatever the locale, read when Qt first needs one (said on
// standard error when Qt has none).
void installQtTranslations();

// The whole program: returns the process's exit code.
int runApplication(int argc, char** argv);

} // namespace kel
