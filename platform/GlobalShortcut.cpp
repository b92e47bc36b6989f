/*
 * Turns a Qt key combination into the forms a desktop understands and picks the backend that
 * listens for it. One lookup, keysymFor, decides which keys are usable; the refusal check, the
 * keysym, its name and the portal trigger all rest on it, so they agree about a key.
 * shortcutRefusal is the gate to pass first, because the other conversions answer 0 or an empty
 * text instead of explaining what is wrong. The remaining functions write the command and the
 * advice for a user who has to bind the keys by hand.
 */
#include "platform/GlobalShortcut.h"

#include "platform/dbus/DBusShortcut.h"
#include "platform/x11/X11Shortcut.h"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QList>
#include <QStringList>

namespace kel {

namespace {

struct NamedKey {
    int qtKey;
    unsigned long keysym;
    const char* name;
};

// Keys outside the letters, digits and function keys that a shortcut may use, with their X
// keysyms (the same numbers XKB and the portal's trigger names stand for).
constexpr NamedKey kNamedKeys[] = {
    {Qt::Key_Space, 0x0020, "space"},
    {Qt::Key_Return, 0xff0d, "Return"},
    {Qt::Key_Enter, 0xff8d, "KP_Enter"},
    {Qt::Key_Tab, 0xff09, "Tab"},
    {Qt::Key_Backspace, 0xff08, "BackSpace"},
    {Qt::Key_Insert, 0xff63, "Insert"},
    {Qt::Key_Delete, 0xffff, "Delete"},
    {Qt::Key_Home, 0xff50, "Home"},
    {Qt::Key_End, 0xff57, "End"},
    {Qt::Key_PageUp, 0xff55, "Prior"},
    {Qt::Key_PageDown, 0xff56, "Next"},
    {Qt::Key_Left, 0xff51, "Left"},
    {Qt::Key_Up, 0xff52, "Up"},
    {Qt::Key_Right, 0xff53, "Right"},
    {Qt::Key_Down, 0xff54, "Down"},
    {Qt::Key_Print, 0xff61, "Print"},
    {Qt::Key_Pause, 0xff13, "Pause"},
    {Qt::Key_Comma, 0x002c, "comma"},
    {Qt::Key_Period, 0x002e, "period"},
    {Qt::Key_Slash, 0x002f, "slash"},
    {Qt::Key_Semicolon, 0x003b, "semicolon"},
    {Qt::Key_Apostrophe, 0x0027, "apostrophe"},
    {Qt::Key_BracketLeft, 0x005b, "bracketleft"},
    {Qt::Key_BracketRight, 0x005d, "bracketright"},
    {Qt::Key_Minus, 0x002d, "minus"},
    {Qt::Key_Equal, 0x003d, "equal"},
    {Qt::Key_QuoteLeft, 0x0060, "grave"},
    {Qt::Key_Backslash, 0x005c, "backslash"},
};

struct Keysym {
    // Zero marks a key that cannot be used; no supported key has that keysym.
    unsigned long value = 0;
    QString name;
};

// Letters give the lower-case keysym even though Qt's codes are upper case: Qt::Key_K becomes
// 0x6b, named "k". Shift is carried by the modifiers, not by the keysym.
Keysym keysymFor(int key) {
    if (key >= Qt::Key_A && key <= Qt::Key_Z) {
        const char lower = static_cast<char>('a' + (key - Qt::Key_A));
        return {static_cast<unsigned long>(lower), QString(QLatin1Char(lower))};
    }
    // Qt's digit codes equal their ASCII codes, which are the keysyms too.
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return {static_cast<unsigned long>(key), QString(QLatin1Char(static_cast<char>(key)))};
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24) {
        const int n = key - Qt::Key_F1 + 1;
        // Function keysyms run on without a gap from F1 at 0xffbe, so F12 gives 0xffbe + 11 =
        // 0xffc9.
        return {0xffbeUL + static_cast<unsigned long>(n - 1), QStringLiteral("F%1").arg(n)};
    }
    for (const NamedKey& k : kNamedKeys)
        if (k.qtKey == key)
            return {k.keysym, QString::fromLatin1(k.name)};
    return {};
}

bool isFunctionKey(int key) { return key >= Qt::Key_F1 && key <= Qt::Key_F24; }

} // namespace

QString shortcutRefusal(const QKeySequence& keys) {
    // Refuses an empty sequence as well as one of several strokes, and makes the keys[0] below
    // valid.
    if (keys.count() != 1)
        return QStringLiteral("нужно одно сочетание, например Ctrl+Alt+K");
    const QKeyCombination combo = keys[0];
    if (keysymFor(combo.key()).value == 0)
        return QStringLiteral("такую клавишу нельзя сделать общим сочетанием; возьмите латинскую "
                              "букву, цифру или F1–F24");
    // Shift is left out on purpose, since it is part of ordinary typing: Shift+K is refused, while
    // Shift+F5 passes as a function key.
    const Qt::KeyboardModifiers held =
        combo.keyboardModifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
    if (!held && !isFunctionKey(combo.key()))
        return QStringLiteral("нужна хотя бы одна из клавиш Ctrl, Alt или Meta, иначе сочетание "
                              "мешало бы набирать текст во всех программах");
    return {};
}

unsigned long keysymOf(const QKeySequence& keys) {
    return keys.count() == 1 ? keysymFor(keys[0].key()).value : 0;
}

QString keysymName(const QKeySequence& keys) {
    return keys.count() == 1 ? keysymFor(keys[0].key()).name : QString();
}

// Shift+Meta+F5 becomes "SHIFT+LOGO+F5". The key must be one keysymFor knows, as the name comes
// last and would otherwise be empty.
QString portalTrigger(const QKeySequence& keys) {
    if (keys.count() != 1)
        return {};
    const Qt::KeyboardModifiers m = keys[0].keyboardModifiers();
    QStringList parts;
    if (m & Qt::ShiftModifier)
        parts << QStringLiteral("SHIFT");
    if (m & Qt::ControlModifier)
        parts << QStringLiteral("CTRL");
    if (m & Qt::AltModifier)
        parts << QStringLiteral("ALT");
    if (m & Qt::MetaModifier)
        parts << QStringLiteral("LOGO");
    parts << keysymName(keys);
    return parts.join(QLatin1Char('+'));
}

QString findCommandFor(const QString& dataDir, const QString& perUserDir) {
    // The folders are compared as plain text, so two spellings of one folder count as different
    // and the option is then written out.
    if (dataDir == perUserDir)
        return QStringLiteral("kelvarin --find");
    // The desktop runs the line without a shell: a folder with a blank is quoted for the
    // settings dialogs that split it the way a desktop entry's Exec line is split.
    const QString arg = QStringLiteral("--data-dir=") + dataDir;
    // The quotes go round the whole argument, not just the folder: "/home/me/my data" gives --find
    // "--data-dir=/home/me/my data".
    return QStringLiteral("kelvarin --find ") +
           (arg.contains(QLatin1Char(' ')) ? QLatin1Char('"') + arg + QLatin1Char('"') : arg);
}

QString bindItYourselfText(const QKeySequence& keys, const QString& findCommand) {
    return QStringLiteral("Рабочий стол не даёт программам своих сочетаний клавиш, поэтому %1 "
                          "не показывает окно «Быстрый поиск». Назначьте в настройках клавиатуры "
                          "рабочего стола сочетанию %1 команду\n%2\nЧтобы Kelvarin не напоминал об "
                          "этом: kelvarin --shortcut=none")
        .arg(keys.toString(QKeySequence::NativeText), findCommand);
}

// Only constructs the backend; the caller connects to its signals and then calls start().
std::unique_ptr<GlobalShortcut> makeGlobalShortcut(const QString& findCommand) {
    // On XWayland a grab on the root window fires only while one of XWayland's windows has
    // the keyboard: in a Wayland session the desktop's service is asked instead.
    const bool wayland = qEnvironmentVariable("XDG_SESSION_TYPE") == QLatin1String("wayland") ||
                         !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // Either variable is enough to rule the grab out, even when Qt itself runs on xcb. A platform
    // other than xcb also goes to the session bus.
    if (!wayland && QGuiApplication::platformName() == QLatin1String("xcb"))
        return std::make_unique<X11Shortcut>(findCommand);
    return std::make_unique<DBusShortcut>(QDBusConnection::sessionBus(), findCommand);
}

} // namespace kel
