// The one way a text of ours reaches the clipboard: a cell click and "Быстрый поиск" both copy
// through here. A masked value (a password) goes to the clipboard alone, never to the primary
// selection, with the hint that asks clipboard managers not to keep it, and it leaves again:
// a set time after the copy, and when the program ends, if the clipboard still holds that
// very copy of ours. Whether it does is asked of the clipboard's ownership, never by reading
// the clipboard back: another program's copy meanwhile, even of the same text, is left alone.
#pragma once

#include <QString>

namespace kel::clipboard {

// Puts `text` on the clipboard (a password masked). An empty text puts nothing there: the
// clipboard keeps what it had, as a copy from an edit box with nothing selected does.
void copy(const QString& text, bool masked);

// How many seconds a masked value stays after its copy; 0: until something replaces it.
void setClearAfter(int seconds);
int clearAfter();

// Whether the clipboard holds a masked value we copied, now.
bool holdsSecret();
// Takes our masked copy off the clipboard when it is still ours; answers whether it did.
// The program's end calls this before the clipboard is handed to a clipboard manager.
bool clearSecret();

} // namespace kel::clipboard
