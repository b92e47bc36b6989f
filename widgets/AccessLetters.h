// Access letters of a menu, given the way the platform's menus give them: only Latin
// letters and digits qualify, and each item of one menu gets a qualifying character of its
// caption that no other item of that menu has, the first one where possible.
#pragma once

#include <QString>
#include <QStringList>

namespace kel {

// For each caption, the index of its access character, or -1 when it gets none.
QList<int> accessLetterPositions(const QStringList& captions);
// The captions with "&" before each access character (and any "&" of their own doubled),
// ready for QAction/QMenu titles.
QStringList withAccessLetters(const QStringList& captions);

} // namespace kel
