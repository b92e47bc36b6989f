// What assistive technology is told. Screen readers read every window and control, but a
// masked value never reaches them: Qt puts a line edit's real text into its text-change
// events even while the edit shows asterisks, so those events are rewritten before any
// accessibility bridge sees them. Our windows are announced as frames (dialog windows as
// dialogs), with their captions as names.
#pragma once

class QLineEdit;
class QObject;
class QWidget;

namespace kel::a11y {

// Installs, once, the event filter and the window presentation. Safe to call again.
void install();

// A line edit whose text may be secret even while it shows it in the clear (the hidden
// copy carrier): its text-change events never carry text.
void markSecret(QLineEdit* edit);

// Whether the text events of `object` are rewritten: a line edit that masks what it holds,
// or one marked secret.
bool carriesSecret(const QObject* object);

// Names the scroll bars under `window` that have none, after their direction.
void nameScrollBars(QWidget* window);

} // namespace kel::a11y
