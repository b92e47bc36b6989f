// Modal showing for the help window and the about box: the other windows of the set are
// disabled (the tray stays usable), a nested loop runs until the window closes, and the
// modal result comes back. "Свернуть" and "Выход" end an open modal window first.
#pragma once

class QWidget;

namespace kel {

enum ModalResult { mrNone = 0, mrOk = 1, mrCancel = 2 };

int showModal(QWidget* window);
// Ends the modal window shown now, if any, with mrCancel (and hides it).
void endModal();
// Sets the result that ends the current modal loop of `window` (as a button with a modal
// result does) and hides the window.
void setModalResult(QWidget* window, int result);
bool isModalShowing();

} // namespace kel
