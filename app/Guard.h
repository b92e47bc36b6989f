// One guard around every handler: an error no handler catches is shown in the error box
// and the program goes on. Exceptions must never unwind through Qt's frames.
#pragma once

#include <QString>
#include <exception>
#include <utility>

namespace kel {

// The error box: caption "Kelvarin v1.0", stop icon, one OK button; the message gets a
// full stop when it is not empty and its last character comes after "." in code order.
void showErrorBox(const QString& message);
QString errorBoxText(const QString& message);
QString messageOf(const std::exception& e);   // what() as UTF-8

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
