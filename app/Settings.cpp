#include "app/Settings.h"

#include "platform/GlobalShortcut.h"
#include "platform/posix/DataProtection.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QKeySequence>
#include <QSettings>

namespace kel::settings {

namespace {

const QString kShortcutKey = QStringLiteral("shortcut");
const QString kClearKey = QStringLiteral("clear-clipboard");
const QString kNone = QStringLiteral("none");

} // namespace

QString file() {
    const std::string base = protection::xdgBaseFolder("XDG_CONFIG_HOME", ".config");
    const QString folder = base.empty() ? QStringLiteral("/.config")
                                        : QFile::decodeName(QByteArray::fromStdString(base));
    return folder + QStringLiteral("/kelvarin/kelvarin.conf");
}

std::optional<QString> parseShortcut(const QString& text, QString* why) {
    if (text.compare(kNone, Qt::CaseInsensitive) == 0)
        return QString();
    const QKeySequence keys = QKeySequence::fromString(text, QKeySequence::PortableText);
    // A name Qt does not know comes back as an unknown key; a list ("Ctrl+K, Ctrl+L") is
    // a sequence of presses, which no desktop grabs.
    if (text.trimmed().isEmpty() || keys.count() != 1 || keys[0].key() == Qt::Key_unknown ||
        keys.toString(QKeySequence::PortableText).isEmpty()) {
        *why = QStringLiteral("«%1» — не сочетание клавиш; пример: Ctrl+Alt+K").arg(text);
        return std::nullopt;
    }
    if (const QString refusal = shortcutRefusal(keys); !refusal.isEmpty()) {
        *why = QStringLiteral("«%1»: %2").arg(text, refusal);
        return std::nullopt;
    }
    return keys.toString(QKeySequence::PortableText);
}

std::optional<int> parseSeconds(const QString& text, QString* why) {
    bool ok = false;
    const int n = text.toInt(&ok, 10);
    // toInt takes a sign and blanks; seconds are digits only.
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); });
    if (!ok || !digits || n < 0 || n > kMaxClearSeconds) {
        *why = QStringLiteral("«%1» — не число секунд от 0 до %2").arg(text).arg(kMaxClearSeconds);
        return std::nullopt;
    }
    return n;
}

Settings read(QString* complaint) {
    Settings s;
    const QString path = file();
    if (!QFileInfo::exists(path))
        return s;
    QStringList problems;
    if (!QFileInfo(path).isReadable()) {
        problems << QStringLiteral("его нельзя прочитать");
    } else {
        QSettings ini(path, QSettings::IniFormat);
        if (ini.status() != QSettings::NoError) {
            problems << QStringLiteral("он испорчен");
        } else {
            QString why;
            if (ini.contains(kShortcutKey)) {
                if (const auto keys = parseShortcut(ini.value(kShortcutKey).toString(), &why))
                    s.shortcut = *keys;
                else
                    problems << kShortcutKey + QStringLiteral(" = ") + why;
            }
            if (ini.contains(kClearKey)) {
                if (const auto n = parseSeconds(ini.value(kClearKey).toString().trimmed(), &why))
                    s.clearClipboardSeconds = *n;
                else
                    problems << kClearKey + QStringLiteral(" = ") + why;
            }
        }
    }
    if (complaint && !problems.isEmpty())
        *complaint = QStringLiteral("Kelvarin: файл настроек %1: %2; вместо этого действуют "
                                    "значения по умолчанию")
                         .arg(path, problems.join(QStringLiteral("; ")));
    return s;
}

QString write(const std::optional<QString>& shortcut, std::optional<int> seconds) {
    const QString path = file();
    const QFileInfo info(path);
    if (!QDir().mkpath(info.absolutePath()))
        return QStringLiteral("не удалось создать папку %1").arg(info.absolutePath());
    QSettings ini(path, QSettings::IniFormat);
    // QSettings would write what it could read of a damaged file and drop the rest.
    if (ini.status() != QSettings::NoError || (info.exists() && !info.isReadable()))
        return QStringLiteral("файл %1 испорчен или не читается; исправьте или удалите его, "
                              "ничего не записано")
            .arg(path);
    if (shortcut)
        ini.setValue(kShortcutKey, shortcut->isEmpty() ? kNone : *shortcut);
    if (seconds)
        ini.setValue(kClearKey, *seconds);
    ini.sync();
    if (ini.status() != QSettings::NoError)
        return QStringLiteral("не удалось записать %1").arg(path);
    return {};
}

} // namespace kel::settings
