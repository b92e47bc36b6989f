// What the help window and the about box share beyond kel::Form: fonts at the pixel sizes
// the forms were laid out for, click handlers on static texts, and buttons that end a
// modal showing with their modal result.
#pragma once

#include <functional>

class QWidget;

namespace kel {

// The form descriptions give font sizes in points for a 96 dpi screen and place every
// control in pixels, so each font becomes the pixel height it had there (8 pt -> 11 px,
// 9 pt -> 12 px, 10 pt -> 13 px) whatever the real screen's resolution.
void useLayoutPixelFonts(QWidget* form);

// Calls `handler` (inside the error guard) when the left button is pressed on `control`
// and released over it, the way a click on a static text is reported.
void onClick(QWidget* control, std::function<void()> handler);

// Buttons carrying a "modalResult" property end the form's modal showing with that result
// when clicked.
void connectModalResults(QWidget* form);

} // namespace kel
