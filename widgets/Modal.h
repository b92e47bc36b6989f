// Modal showing for the help window and the about box: the other windows of the set are
// disabled (the tray stays usable), a nested loop runs until the window closes, and the
// modal result comes back. "Свернуть" and "Выход" end an open modal window first.
#pragma once

#include "platform/ModalResult.h"

class QWidget;

namespace kel {

ModalResult showModal(QWidget* window);
// Ends the modal window shown now, if any, with Cancel (and hides it).
void endModal();
// Sets the result that ends the current modal loop of `window` (as a button with a modal
// result does) and hides the window.
void setModalResult(QWidget* window, ModalResult result);
bool isModalShowing();

} // namespace kel
