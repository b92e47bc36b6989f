// The user's two settings: the shortcut that shows "Быстрый поиск" and how long a copied
// password stays on the clipboard. One INI file, $XDG_CONFIG_HOME/kelvarin/kelvarin.conf
// (~/.config/kelvarin/kelvarin.conf), read at start and written only by
// `kelvarin --shortcut=…` and `kelvarin --clear-clipboard=…`.
#pragma once

#include <QString>

#include <optional>

namespace kel::settings {

inline constexpr char kDefaultShortcut[] = "Ctrl+Alt+K";
inline constexpr int kDefaultClearSeconds = 30;
inline constexpr int kMaxClearSeconds = 86400; // a day; a longer wait keeps nothing safe

struct Settings {
    QString shortcut = QString::fromLatin1(kDefaultShortcut); // portable text; empty: none
    int clearClipboardSeconds = kDefaultClearSeconds;         // 0: never
};

// $XDG_CONFIG_HOME/kelvarin/kelvarin.conf (~/.config/kelvarin/kelvarin.conf without it).
QString file();

// The settings in the file. A file that cannot be read, or a value in it that means
// nothing, gives the default for what it spoils; `complaint` then gets one line for standard
// error (it is left empty otherwise). A missing file is no complaint.
Settings read(QString* complaint = nullptr);

// What the user wrote after --shortcut: "none", or one key with its modifiers in Qt's
// portable text ("Ctrl+Alt+K", "Meta+F12"); answers the value to store ("" for none), or
// nullopt with the reason in `why`.
std::optional<QString> parseShortcut(const QString& text, QString* why);
// What the user wrote after --clear-clipboard: whole seconds, 0 to kMaxClearSeconds.
std::optional<int> parseSeconds(const QString& text, QString* why);

// Stores the given values and keeps whatever else the file holds. Refuses a file it cannot
// read (it would lose what is there). Answers empty, or why nothing was written.
QString write(const std::optional<QString>& shortcut, std::optional<int> seconds);

} // namespace kel::settings
