// Start-up and end of the program: the application object's settings, the window set and
// the single copy per directory.
#pragma once

#include "widgets/Guard.h"

#include <QLocalServer>
#include <QString>

#include <memory>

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

// The folder of the single-copy lock and socket: the session's runtime folder, else a 0700
// folder of ours in the temporary folder (made when missing). Empty when that folder is not
// ours alone.
QString runtimeDirectory();
// Removes the locks and sockets that killed copies left in `runtimeDir`.
void removeStaleInstanceFiles(const QString& runtimeDir);

// One copy of the program per user and directory. The first copy holds the lock and
// listens; a later one asks it to show its main window.
class SingleInstance {
public:
    explicit SingleInstance(const QString& directory);
    ~SingleInstance();
    // True when another copy runs for this directory (it was asked to show its main window,
    // or at least tried); false when this is the first copy.
    bool anotherCopyRuns();
    // The first copy: answer later starts by showing Form2.
    void listen();
    QString serverName() const { return name_; }

private:
    QString name_;
    std::unique_ptr<folderlock::FolderLock> lock_;
    QLocalServer server_;
};

// The form descriptions name "MS Sans Serif"; its metric twin here is Liberation Sans.
// (Arial and Times New Roman are covered by fontconfig's Liberation aliases.)
void installFontSubstitutions();

// Qt's own texts in the system's language when Qt has it, in Russian otherwise.
void installQtTranslations();

// The whole program: returns the process's exit code.
int runApplication(int argc, char** argv);

} // namespace kel
