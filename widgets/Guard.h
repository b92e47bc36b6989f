// One guard around every handler: an error no handler catches is shown in the error box
// and the program goes on. Exceptions must never unwind through Qt's frames.
#pragma once

#include <QString>
#include <exception>
#include <utility>

namespace kel {

// The error box: caption "Kelvarin v1.0", stop icon, one OK button; the message gets a
// full stop when it is not empty and its last character comes after "." in code order.
// While the program runs, the box is shown from the event loop once the handler that failed
// has returned (handlers run inside Qt's key, focus and editor handling, where no window may
// come up); the same message waiting to be shown is shown once. During start-up it is shown
// at once and waited for, so the boxes come one after the other, in window order.
void showErrorBox(const QString& message);
QString errorBoxText(const QString& message);
QString messageOf(const std::exception& e);   // what() as UTF-8

// Start-up: error boxes are waited for (see showErrorBox). Set for as long as it lives.
class StartupPhase {
public:
    StartupPhase();
    ~StartupPhase();
    StartupPhase(const StartupPhase&) = delete;
    StartupPhase& operator=(const StartupPhase&) = delete;
    static bool active();

private:
    bool was_;
};

template <class F>
void guarded(F&& f) noexcept {
    try {
        std::forward<F>(f)();
    } catch (const std::exception& e) {
        showErrorBox(messageOf(e));
    } catch (...) {
        showErrorBox(QString());
    }
}

} // namespace kel
