#include "platform/OpenRule.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::Literals::StringLiterals;

namespace kel {

namespace {

// The scheme at the start of `text` in lower case ("https" for "HTTPS://x"), or an empty
// string when the text does not begin with one.
QString schemeOf(const QString& text) {
    const qsizetype colon = text.indexOf(u':');
    if (colon < 1)
        return {};
    for (qsizetype i = 0; i < colon; ++i) {
        const char16_t c = text[i].unicode();
        const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
        const bool other = (c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.';
        if (!letter && !(i > 0 && other))
            return {};
    }
    return text.left(colon).toLower();
}

// Schemes that run code or show made-up content in the browser, whatever follows them.
bool refusedScheme(const QString& scheme) {
    static const QString refused[] = {u"javascript"_s, u"vbscript"_s, u"data"_s,
                                      u"blob"_s,       u"about"_s,    u"view-source"_s};
    for (const QString& r : refused)
        if (scheme == r)
            return true;
    return false;
}

// Schemes whose addresses carry no "//": a mail address, a news group, a telephone number,
// a local file.
bool opaqueScheme(const QString& scheme) {
    return scheme == u"mailto"_s || scheme == u"news"_s || scheme == u"tel"_s ||
           scheme == u"file"_s;
}

bool hasBlank(const QString& text) {
    for (QChar c : text)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return true;
    return false;
}

QUrl address(const QString& text, const QString& scheme) {
    const bool hierarchical = text.mid(scheme.size() + 1).startsWith(u"//"_s);
    if (refusedScheme(scheme) || !(hierarchical || opaqueScheme(scheme)))
        return {};
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return {};
    // A browser turns "https:///notes.txt" into a search for the name; an address for
    // the web has to name its host.
    if (hierarchical && scheme != u"file"_s && url.host().isEmpty())
        return {};
    return url;
}

QUrl localFile(const QString& path) { return QUrl::fromLocalFile(QDir::cleanPath(path)); }

} // namespace

QUrl urlForOpen(const QString& text, const QString& currentDir, const QString& homeDir) {
    const QString t = text.trimmed();
    // A launcher would read a leading minus as an option of its own.
    if (t.isEmpty() || t.startsWith(u'-'))
        return {};

    if (const QString scheme = schemeOf(t); !scheme.isEmpty())
        if (const QUrl url = address(t, scheme); !url.isEmpty())
            return url;

    if (t.startsWith(u'/'))
        return localFile(t);
    if (t == u"~"_s || t.startsWith(u"~/"_s))
        return localFile(homeDir + t.mid(1));
    if (const QFileInfo there(QDir(currentDir), t); there.exists())
        return localFile(there.absoluteFilePath());

    if (t.startsWith(u"www."_s, Qt::CaseInsensitive) && !hasBlank(t)) {
        const QUrl url(u"http://"_s + t, QUrl::StrictMode);
        if (url.isValid() && url.host().size() > 4)
            return url;
    }
    return {};
}

} // namespace kel
