/*
 * Walks the captions in order, greedily giving each its first unclaimed letter or digit, then
 * rebuilds the texts around those indexes.
 */
#include "widgets/AccessLetters.h"

#include <QSet>

namespace kel {

namespace {
bool qualifies(QChar c) {
    const char16_t u = c.toUpper().unicode();
    return (u >= u'0' && u <= u'9') || (u >= u'A' && u <= u'Z');
}
} // namespace

QList<int> accessLetterPositions(const QStringList& captions) {
    QList<int> positions;
    QSet<char16_t> taken;
    for (const QString& caption : captions) {
        int chosen = -1;
        for (int i = 0; i < caption.size(); ++i) {
            const QChar c = caption.at(i);
            // Compared in upper case: after "Open" takes O, "oc" gets index 1.
            if (qualifies(c) && !taken.contains(c.toUpper().unicode())) {
                chosen = i;
                taken.insert(c.toUpper().unicode());
                break;
            }
        }
        // Appended even when -1, keeping positions parallel to captions for withAccessLetters.
        positions << chosen;
    }
    return positions;
}

QStringList withAccessLetters(const QStringList& captions) {
    const QList<int> positions = accessLetterPositions(captions);
    QStringList out;
    for (int n = 0; n < captions.size(); ++n) {
        QString text;
        for (int i = 0; i < captions[n].size(); ++i) {
            // Never true for -1, so such a caption gains no marker.
            if (i == positions[n])
                text += u'&';
            const QChar c = captions[n].at(i);
            text += c;
            // Qt shows "&&" as one ampersand: "A&B" becomes "&A&&B" when A is free.
            if (c == u'&')
                text += u'&';
        }
        out << text;
    }
    return out;
}

} // namespace kel
