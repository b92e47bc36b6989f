#include "app/CommandLine.h"

#include "platform/posix/DataProtection.h"

#include "app/Settings.h"
#include "platform/posix/DurableFile.h"
#include "tables/engine/InitialTables.h"
#include "tables/engine/Schemas.h"

#include <QCommandLineParser>
#include <QStringList>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string_view>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kel {

namespace {

const char kHelp[] =
    "Использование: kelvarin [ПАРАМЕТРЫ]\n"
    "Kelvarin v1.0 живёт в системном лотке и держит под рукой четыре таблицы строк:\n"
    "щелчок по ячейке копирует её текст в буфер обмена.\n"
    "Без параметров программа работает с таблицами clip.cds, clip1.cds, clip2.cds, clip3.cds\n"
    "в текущей папке. Личная папка с таблицами, с которой работает пункт меню, — это\n"
    "--data-dir без ПАПКИ.\n"
    "\n"
    "  --data-dir[=ПАПКА]   работать с таблицами в ПАПКЕ (можно и --data-dir ПАПКА); без ПАПКИ\n"
    "                       в личной папке $XDG_DATA_HOME/kelvarin/tables\n"
    "                       (~/.local/share/kelvarin/tables), где сначала создаются она сама\n"
    "                       и недостающие пустые таблицы\n"
    "  --find               показать окно «Быстрый поиск» копии, запущенной для этой папки\n"
    "                       (без --data-dir: для личной), а если её нет, запустить программу\n"
    "                       и показать его; эту команду можно назначить сочетанию клавиш\n"
    "                       в настройках рабочего стола\n"
    "  --shortcut=КЛАВИШИ   сочетание клавиш, которое из любой программы показывает\n"
    "                       «Быстрый поиск» (по умолчанию Ctrl+Alt+K; none — никакого),\n"
    "                       записать в файл настроек и выйти\n"
    "  --clear-clipboard=СЕКУНДЫ\n"
    "                       через сколько секунд скопированный пароль уходит из буфера\n"
    "                       обмена (по умолчанию 30; 0 — не уходит), записать в файл\n"
    "                       настроек и выйти\n"
    "  --autostart on|off   включить или выключить запуск при входе в систему\n"
    "                       (файл ~/.config/autostart/kelvarin.desktop) и выйти\n"
    "  -h, --help           показать эту справку и выйти\n"
    "  -v, --version        показать версию и выйти\n"
    "\n"
    "Файл настроек: $XDG_CONFIG_HOME/kelvarin/kelvarin.conf (~/.config/kelvarin/kelvarin.conf).\n"
    "Рабочему столу нужна системная область уведомлений (XEmbed или StatusNotifierItem).\n";

// Thrown and caught within handleCommandLine, so a bad argument met anywhere in the loop ends in
// one place, with exit code 2.
struct Usage {
    std::string message;
};

// An XDG base folder, or "/<fallback>" when the user has no home folder at all.
std::string xdgFolder(const char* variable, const char* fallback) {
    const std::string base = protection::xdgBaseFolder(variable, fallback);
    // The result is never empty and callers can append to it: with no home, ".config" becomes
    // "/.config".
    return base.empty() ? std::string("/") + fallback : base;
}

// Gives the end of a message that has already named the path; an errno without words of its own
// keeps its number.
std::string reasonOf(int error) {
    switch (error) {
    case ENOENT: return "её нет";
    case ENOTDIR: return "это не папка";
    case EACCES:
    case EPERM: return "нет прав";
    case ENOSPC: return "нет места на диске";
    case EROFS: return "диск только для чтения";
    default: return "ошибка " + std::to_string(error);
    }
}

// One argument of a desktop entry's Exec line: quoted when it holds a reserved character,
// then escaped as a string value (so a backslash ends up four times).
std::string execArgument(const std::string& arg) {
    // Two passes, in this order: quoting for the Exec line, then escaping for the file's string
    // syntax. For a$b the first gives "a\$b" with its quotes, the second doubles the backslash to
    // "a\\$b".
    std::string quoted;
    // A newline is not looked for here: autostart calls autostartRefusal first, which turns
    // control characters away.
    if (arg.find_first_of(" \t\"'\\><~|&;$*?#()`") == std::string::npos) {
        quoted = arg;
    } else {
        quoted = "\"";
        for (char c : arg) {
            if (c == '"' || c == '`' || c == '$' || c == '\\')
                quoted += '\\';
            quoted += c;
        }
        quoted += '"';
    }
    std::string out;
    for (char c : quoted) {
        // A single % would start a field code such as %f in an Exec line. This applies to unquoted
        // arguments too: 50% becomes 50%%.
        if (c == '%')
            out += "%%";
        else if (c == '\\')
            out += "\\\\";
        else
            out += c;
    }
    return out;
}

bool hasControlCharacters(const std::string& s) {
    // Read as unsigned: where char is signed, the bytes of a Cyrillic letter would be negative and
    // count as below 0x20.
    for (unsigned char c : s)
        if (c < 0x20 || c == 0x7f)
            return true;
    return false;
}

// Well-formed UTF-8: no stray or missing continuation bytes, no overlong forms, no surrogates,
// nothing past U+10FFFF.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t extra = 0;
        // min is the smallest code point that needs this length. C0 80 decodes to 0, under its min
        // of 0x80, and is refused as overlong.
        char32_t min = 0, cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1, min = 0x80, cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2, min = 0x800, cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3, min = 0x10000, cp = c & 0x07;
        } else {
            return false;
        }
        // The remaining bytes include the lead byte, hence <= and not <: E2 82 at the end leaves 2
        // with extra 2, one byte too few. The check also keeps s[i + k] below within the text.
        if (s.size() - i <= extra)
            return false; // cut short
        for (std::size_t k = 1; k <= extra; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xc0) != 0x80)
                return false;
            // Each continuation byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
            cp = (cp << 6) | (d & 0x3f);
        }
        if (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += extra + 1;
    }
    return true;
}

// A path as the terminal can show it: bytes that are not UTF-8 as \xNN.
std::string shownPath(std::string_view path) {
    std::string out;
    std::size_t i = 0;
    while (i < path.size()) {
        // Looks for the shortest valid piece starting at i, which is exactly one character since
        // shorter pieces failed. If none of up to four bytes is valid, n ends at 5 or past the end
        // of the path.
        std::size_t n = 1;
        while (n <= 4 && i + n <= path.size() && !validUtf8(path.substr(i, n)))
            ++n;
        if (n <= 4 && i + n <= path.size() &&
            !hasControlCharacters(std::string(path.substr(i, n)))) {
            out += path.substr(i, n);
            i += n;
        } else {
            // Only one byte is escaped before the search starts again at the next, so a stray byte
            // does not swallow the good characters after it: a, FF, b is shown as a\xFFb. Control
            // characters come here as well, so the terminal prints them and does not obey them.
            static const char hex[] = "0123456789ABCDEF";
            const auto b = static_cast<unsigned char>(path[i++]);
            out += "\\x";
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    }
    return out;
}

// Replaces `path` as a whole, durably (posix::replaceDurably). Answers 0 or the errno of the
// step that failed (the old file then stays as it was); `confirmed` tells whether the folder's
// fsync made the new entry durable.
int replaceFile(const std::string& path, const std::string& content, bool& confirmed) {
    posix::ReplacePolicy policy;
    // A desktop entry is read by the session, not only by us: readable by all, as before.
    policy.mode = 0644;
    const posix::ReplaceResult r = posix::replaceDurably(
        path, policy, [&](int fd) { return posix::writeAll(fd, content.data(), content.size()); });
    confirmed = r.confirmed;
    return r.done ? 0 : r.error;
}

// The link gives the absolute path of the running binary however it was started. If it cannot be
// read, the bare name leaves the session to search PATH.
std::string programPath() {
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("kelvarin") : self.string();
}

int autostartOff(const std::string& file) {
    if (::unlink(file.c_str()) == 0) {
        std::cout << "Автозапуск выключен: " << file << " удалён\n";
        return 0;
    }
    if (errno == ENOENT) {
        std::cout << "Автозапуск и так выключен: " << file << " нет\n";
        return 0;
    }
    std::cerr << "kelvarin: не удалось удалить " << file << ": " << reasonOf(errno) << '\n';
    return 1;
}

// The desktop entry that starts `program` on `dataDir` (the per-user folder when empty).
std::string autostartEntry(const std::string& program, const std::string& dataDir) {
    // The tray must be up before we start: GNOME waits the delay, KDE starts us after its
    // panel, LXQt once a tray is there. The per-user data folder unless one was named.
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Kelvarin\n"
           "Comment=Strings at hand in the system tray\n"
           "Comment[ru]=Строки под рукой в системном лотке\n"
           "Exec=" +
           execArgument(program) + " " +
           execArgument(dataDir.empty() ? "--data-dir" : "--data-dir=" + dataDir) +
           "\n"
           "Icon=" KELVARIN_APP_ID "\n"
           "Terminal=false\n"
           "NoDisplay=true\n"
           "X-GNOME-Autostart-enabled=true\n"
           "X-GNOME-Autostart-Delay=5\n"
           "X-KDE-autostart-after=panel\n"
           "X-LXQt-Need-Tray=true\n";
}

int autostart(bool on, const StartOptions& options) {
    const std::string file = autostartFile();
    if (!on)
        return autostartOff(file);

    std::string dataDir;
    if (!options.dataDir.empty()) {
        std::error_code ec;
        dataDir = std::filesystem::absolute(options.dataDir, ec).lexically_normal().string();
    }
    const std::string program = programPath();
    if (const std::string refusal = autostartRefusal(program, dataDir); !refusal.empty()) {
        std::cerr << refusal;
        return 1;
    }
    const std::string entry = autostartEntry(program, dataDir);

    const std::filesystem::path folder = std::filesystem::path(file).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    struct stat st {};
    const bool existed = ::lstat(file.c_str(), &st) == 0;
    bool confirmed = false;
    if (const int error = replaceFile(file, entry, confirmed)) {
        std::cerr << "kelvarin: не удалось записать " << file << ": " << reasonOf(error) << '\n';
        return 1;
    }
    // Written, but a crash could still bring the old entry back: said, as for the tables.
    if (!confirmed) {
        std::cerr << "kelvarin: " << file
                  << " записан, но система не подтвердила, что изменение останется на диске "
                     "(ошибка синхронизации папки); запустите команду ещё раз\n";
        return 1;
    }
    std::cout << "Автозапуск включён: " << file << (existed ? " заменён" : " создан") << '\n';
    return 0;
}

} // namespace

// Returns a finished message to print, or an empty string when both paths can stand in the entry.
// Control characters are tested first, as a newline would end the Exec line and begin another key.
// An empty dataDir passes both tests.
std::string autostartRefusal(const std::string& program, const std::string& dataDir) {
    if (hasControlCharacters(program) || hasControlCharacters(dataDir))
        return "kelvarin: путь к программе или к папке содержит управляющие символы, "
               "автозапуск не включён\n";
    struct Path {
        const std::string& path;
        const char* what;
        const char* remedy;
    };
    // The program comes first, so when both paths are bad only that one is named.
    for (const Path& p : {Path{program, "путь к программе", "переименуйте её или её папку"},
                          Path{dataDir, "путь к папке с таблицами",
                               "переименуйте папку или назовите другую в --data-dir"}})
        if (!validUtf8(p.path))
            return std::string("kelvarin: ") + p.what + " " + shownPath(p.path) +
                   " не в кодировке UTF-8, а файл автозапуска может назвать только такой путь; "
                   "автозапуск не включён (" +
                   p.remedy + ")\n";
    return {};
}

std::string defaultDataDir() {
    return xdgFolder("XDG_DATA_HOME", ".local/share") + "/kelvarin/tables";
}

// Turning autostart on and off both go through this path, so off finds the entry that on wrote as
// long as XDG_CONFIG_HOME is unchanged.
std::string autostartFile() {
    return xdgFolder("XDG_CONFIG_HOME", ".config") + "/autostart/kelvarin.desktop";
}

namespace {

// Arguments go through the parser as Latin-1, one character per byte, so a folder named in
// any encoding comes back byte for byte (toLatin1) and messages quote what was typed.
QString latin(const std::string& s) {
    return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
std::string bytes(const QString& s) { return s.toLatin1().toStdString(); }

// The name an argument gives when it is an option ("--data-dir=x" -> "data-dir"), else "".
QString optionName(const QString& arg) {
    if (arg.size() < 2 || !arg.startsWith(QLatin1Char('-')) || arg == QLatin1String("--"))
        return {};
    QString name = arg.mid(arg.startsWith(QLatin1String("--")) ? 2 : 1);
    return name.left(name.indexOf(QLatin1Char('=')) < 0 ? name.size()
                                                        : name.indexOf(QLatin1Char('=')));
}

} // namespace

namespace {

// The options the parser knows.
struct Options {
    const QCommandLineOption help{QStringList{QStringLiteral("h"), QStringLiteral("help")}};
    const QCommandLineOption version{QStringList{QStringLiteral("v"), QStringLiteral("version")}};
    const QCommandLineOption dataDir{QStringLiteral("data-dir"), QString(), QStringLiteral("dir")};
    // "--data-dir" with no folder after it: the per-user folder. The parser has no option
    // whose value may be left out, so that spelling becomes this one first.
    const QCommandLineOption perUser{QStringLiteral("data-dir-per-user")};
    const QCommandLineOption autostart{QStringLiteral("autostart"), QString(),
                                       QStringLiteral("on|off")};
    const QCommandLineOption find{QStringLiteral("find")};
    const QCommandLineOption shortcut{QStringLiteral("shortcut"), QString(),
                                      QStringLiteral("keys")};
    const QCommandLineOption clear{QStringLiteral("clear-clipboard"), QString(),
                                   QStringLiteral("seconds")};

    void addTo(QCommandLineParser& parser) const {
        parser.addOptions({help, version, dataDir, perUser, autostart, find, shortcut, clear});
    }
};

// What the options ask to be written or done before the windows would start.
struct Asked {
    std::optional<bool> autostartOn;
    std::optional<QString> keys;
    std::optional<int> seconds;
};

Usage unknownParameter(const std::string& arg) {
    return Usage{"неизвестный параметр «" + arg + "»; список параметров: kelvarin --help"};
}

// The arguments as the parser takes them, with the spellings it cannot tell said first:
// "--data-dir" with no folder after it, and an option that wants a value given none.
QStringList parserArguments(const std::vector<std::string>& args) {
    // What each option that takes a value wants after it, said when it has nothing.
    const std::pair<QString, const char*> wants[] = {
        {QStringLiteral("autostart"), "после --autostart нужно on или off"},
        {QStringLiteral("shortcut"),
         "после --shortcut нужно сочетание клавиш (например Ctrl+Alt+K) "
         "или none"},
        {QStringLiteral("clear-clipboard"), "после --clear-clipboard нужно число секунд"},
    };
    QStringList list{QStringLiteral("kelvarin")};
    for (std::size_t i = 0; i < args.size(); ++i) {
        const QString a = latin(args[i]);
        const bool last = i + 1 == args.size();
        if (a == QLatin1String("--data-dir=") ||
            (a == QLatin1String("--data-dir") && !last && args[i + 1].empty()))
            throw Usage{"после --data-dir= нужна папка"};
        if (a == QLatin1String("--data-dir") && (last || args[i + 1].front() == '-')) {
            list << QStringLiteral("--data-dir-per-user");
            continue;
        }
        if (a == QLatin1String("--data-dir-per-user"))
            throw unknownParameter(args[i]);
        for (const auto& [name, message] : wants)
            if (last && (a == QLatin1String("--") + name || a == QLatin1String("-") + name))
                throw Usage{message};
        list << a;
    }
    return list;
}

// The parser refused the arguments: says the first in order that is wrong, an option we do
// not have, a word that is no option, or a value given to an option that takes none.
[[noreturn]] void refuseArguments(const std::vector<std::string>& args,
                                  const QCommandLineParser& parser) {
    const QStringList unknown = parser.unknownOptionNames();
    const QStringList words = parser.positionalArguments();
    for (const std::string& arg : args) {
        const QString a = latin(arg);
        const QString name = optionName(a);
        if (!name.isEmpty() && unknown.contains(name))
            throw unknownParameter(arg);
        if (!name.isEmpty() && a.contains(QLatin1Char('=')))
            for (const QString& flag :
                 {QStringLiteral("h"), QStringLiteral("help"), QStringLiteral("v"),
                  QStringLiteral("version"), QStringLiteral("find")})
                if (name == flag)
                    throw Usage{"параметр «" + arg + "» пишется без значения"};
        if (name.isEmpty() && words.contains(a))
            throw unknownParameter(arg);
    }
    throw Usage{"неверные параметры (" + parser.errorText().toStdString() + ")"};
}

// Reads the parsed options into `options` and what they ask; each option at most once.
Asked readOptions(const QCommandLineParser& parser, const Options& o, StartOptions& options) {
    const QStringList given = parser.optionNames();
    auto once = [&given](std::initializer_list<const char*> names, const char* shown) {
        qsizetype n = 0;
        for (const char* name : names)
            n += given.count(QString::fromLatin1(name));
        if (n > 1)
            throw Usage{std::string("параметр ") + shown + " указан дважды"};
        return n == 1;
    };
    Asked asked;
    options.dataDirGiven = once({"data-dir", "data-dir-per-user"}, "--data-dir");
    if (parser.isSet(o.dataDir)) {
        options.dataDir = bytes(parser.value(o.dataDir));
        if (options.dataDir.empty())
            throw Usage{"после --data-dir= нужна папка"};
    }
    if (once({"autostart"}, "--autostart")) {
        const QString value = parser.value(o.autostart);
        if (value != QLatin1String("on") && value != QLatin1String("off"))
            throw Usage{"после --autostart нужно on или off"};
        asked.autostartOn = value == QLatin1String("on");
    }
    options.find = once({"find"}, "--find");
    // The desktop's shortcut settings run `kelvarin --find` from wherever they are: it
    // means the copy the menu entry and autostart start, on the per-user folder.
    if (options.find && !options.dataDirGiven)
        options.dataDirGiven = true;
    QString why;
    if (once({"shortcut"}, "--shortcut")) {
        asked.keys =
            settings::parseShortcut(QString::fromUtf8(parser.value(o.shortcut).toLatin1()), &why);
        if (!asked.keys)
            throw Usage{"--shortcut: " + why.toStdString()};
    }
    if (once({"clear-clipboard"}, "--clear-clipboard")) {
        asked.seconds =
            settings::parseSeconds(QString::fromUtf8(parser.value(o.clear).toLatin1()), &why);
        if (!asked.seconds)
            throw Usage{"--clear-clipboard: " + why.toStdString()};
    }
    once({"h", "help"}, "--help");
    once({"v", "version"}, "--version");
    return asked;
}

// Writes the shortcut and the clipboard's time to the settings file and says what was
// written: 0, or 1 when the file could not be written.
int writeSettings(const Asked& asked) {
    if (const QString failed = settings::write(asked.keys, asked.seconds); !failed.isEmpty()) {
        std::cerr << "kelvarin: " << failed.toStdString() << '\n';
        return 1;
    }
    if (asked.keys)
        std::cout << (asked.keys->isEmpty()
                          ? std::string("Сочетание клавиш для «Быстрого поиска» выключено")
                          : "Сочетание клавиш для «Быстрого поиска»: " + asked.keys->toStdString())
                  << '\n';
    if (asked.seconds)
        std::cout << (*asked.seconds == 0 ? std::string("Скопированный пароль остаётся в буфере "
                                                        "обмена")
                                          : "Скопированный пароль уходит из буфера обмена через " +
                                                std::to_string(*asked.seconds) + " с")
                  << '\n';
    std::cout << "Записано в " << settings::file().toStdString() << '\n';
    return 0;
}

} // namespace

std::optional<int> handleCommandLine(const std::vector<std::string>& args, StartOptions& options) {
    QCommandLineParser parser;
    // "-h" and "-v" are options of their own, and so is anything else with one dash: the
    // message for "-platform" names "-platform", not its first letter.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const Options o;
    o.addTo(parser);
    try {
        if (!parser.parse(parserArguments(args)))
            refuseArguments(args, parser);
        if (!parser.positionalArguments().isEmpty())
            throw unknownParameter(bytes(parser.positionalArguments().first()));
        const Asked asked = readOptions(parser, o, options);

        if (parser.isSet(o.help)) {
            std::cout << kHelp;
            return 0;
        }
        if (parser.isSet(o.version)) {
            std::cout << "kelvarin " KELVARIN_VERSION "\n";
            return 0;
        }
        if (asked.keys || asked.seconds) {
            if (const int failed = writeSettings(asked))
                return failed;
            if (!asked.autostartOn)
                return 0;
        }
        if (asked.autostartOn)
            return autostart(*asked.autostartOn, options);
    } catch (const Usage& u) {
        std::cerr << "kelvarin: " << u.message << '\n';
        return 2;
    }
    return std::nullopt;
}

std::optional<std::string> enterDataDir(const StartOptions& options) {
    if (!options.dataDirGiven) {
        // Started without options where there are no tables ($HOME, say): the boxes say
        // each file is missing, this line says where the menu entry's tables are.
        const bool none = std::none_of(
            schemas::fileNames().begin(), schemas::fileNames().end(), [](const std::string& name) {
                struct stat st {};
                return ::lstat(name.c_str(), &st) == 0 || errno != ENOENT;
            });
        if (none) {
            std::error_code ec;
            const std::filesystem::path here = std::filesystem::current_path(ec);
            std::cerr << "Kelvarin: в папке " << (ec ? std::string(".") : here.string())
                      << " нет ни одной таблицы (clip.cds, clip1.cds, clip2.cds, clip3.cds); без "
                         "параметров программа работает с таблицами текущей папки, а личная "
                         "папка с таблицами, как у пункта меню, это kelvarin --data-dir\n";
        }
        return std::nullopt;
    }
    const std::string dir = options.dataDir.empty() ? defaultDataDir() : options.dataDir;
    if (options.dataDir.empty()) {
        try {
            for (const initial::TableFileMade& made : initial::makeTables(dir))
                if (made.created)
                    std::cout << "Kelvarin: создана пустая таблица " << made.path << '\n';
        } catch (const std::exception& e) {
            std::cerr << "kelvarin: " << e.what() << '\n';
            return std::string(e.what());
        }
    }
    if (::chdir(dir.c_str()) != 0) {
        const std::string reason = reasonOf(errno);
        std::cerr << "kelvarin: не удалось перейти в папку " << dir << ": " << reason << '\n';
        return "Не удалось перейти в папку " + dir + ": " + reason;
    }
    return std::nullopt;
}

} // namespace kel
