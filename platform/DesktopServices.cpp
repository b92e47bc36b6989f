#include "platform/DesktopServices.h"

#include <QEventLoop>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kel {

namespace {
DesktopServices* current = nullptr;
}

DesktopServices& DesktopServices::instance() {
    if (!current) {
        // A programming error: the program and every test install a backend before any
        // window exists. There is nothing sensible to fall back to.
        std::fputs("kelvarin: no desktop services backend installed\n", stderr);
        std::abort();
    }
    return *current;
}

void DesktopServices::setInstance(DesktopServices* services) { current = services; }
bool DesktopServices::installed() { return current != nullptr; }

ModalResult messageBoxAndWait(QWidget* owner, const QString& text, const QString& caption,
                              DesktopServices::Icon icon, DesktopServices::Buttons buttons) {
    // The answer may come after this function has returned (the loop also ends when the
    // program is asked to end), so what the handler touches is shared, not on our stack.
    struct Wait {
        QEventLoop loop;
        ModalResult answer = ModalResult::Cancel;
        bool answered = false;
    };
    auto wait = std::make_shared<Wait>();
    DesktopServices::instance().messageBox(owner, text, caption, icon, buttons,
                                           [wait](ModalResult a) {
                                               wait->answer = a;
                                               wait->answered = true;
                                               wait->loop.quit();
                                           });
    if (!wait->answered)
        wait->loop.exec();
    return wait->answered ? wait->answer : ModalResult::Cancel;
}

} // namespace kel
