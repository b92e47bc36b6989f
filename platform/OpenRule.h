// What a text handed to "open" becomes: one address for the desktop, or nothing.
//
// A cell of a path column often holds a bare file name ("notes.txt", "backup.zip"). Guessing
// a web address from such a name would send the user's file names to the network (".zip" is
// a real top-level domain), so only these forms are opened:
//   - an address with a scheme: "scheme://..." or "mailto:", "news:", "tel:", "file:"; never
//     javascript:, vbscript:, data:, blob:, about: or view-source:, and a web address needs
//     a host;
//   - a path: absolute ("/..."), in the home folder ("~/..."), or a name that exists relative
//     to the current folder; it opens as a file:// URL;
//   - "www." followed by a host: opens as "http://" + the text (the one web guess);
//   - anything else, and any text that begins with "-", opens nothing.
// Blanks around the text are ignored.
#pragma once

#include <QString>
#include <QUrl>

namespace kel {

// The URL to hand to the desktop for `text`, or an empty URL when nothing is to be opened.
// `currentDir` resolves relative names, `homeDir` resolves "~/".
QUrl urlForOpen(const QString& text, const QString& currentDir, const QString& homeDir);

} // namespace kel
