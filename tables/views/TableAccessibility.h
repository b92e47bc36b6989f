// Names of a table window's controls for assistive technology, in the program's language.
// Nothing visible changes: no text, hint or caption.
#pragma once

#include "tables/views/TableWindow.h"

namespace kel {

// The table's name as a screen reader says it, e.g. "основные строки".
QString accessibleTableName(const WindowSettings& settings);

// Names the grid after its table, the column and cell boxes after their hints and the
// navigator; marks the hidden copy carrier as holding secret text.
void nameTableControls(const TableControls& controls, const WindowSettings& settings);

} // namespace kel
