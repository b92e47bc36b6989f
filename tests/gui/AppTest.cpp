// The application shell with the offscreen platform and the recording desktop backend:
// the error box, the window set, the tray holder's menu, the double click and the single
// copy per directory.
#include "TableTestSupport.h"
#include "app/Application.h"
#include "app/Unit1.h"
#include "app/WebAddresses.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/OpenRule.h"
#include "platform/RecordingDesktopServices.h"
#include "platform/x11/TrayIcon.h"
#include "platform/x11/X11DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "widgets/Guard.h"
#include "widgets/Modal.h"

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFontInfo>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <stdexcept>

using namespace Qt::StringLiterals;
using Reason = QSystemTrayIcon::ActivationReason;

namespace {

// A window stand-in that notes, while its constructor runs, what its reference says.
struct Probe : QWidget {
    static inline Probe* const* reference = nullptr;
    static inline bool sawItself = false;
    explicit Probe(bool fail) {
        sawItself = reference && *reference == this;
        if (fail)
            throw std::runtime_error("broken form");
    }
};
Probe* probeRef = nullptr;

struct NotAnException {};

qint64 fakeNow = 0;

// The window set by reference name, in creation order.
using kel::windowSet;

QList<QWidget*> windowsOfSet() {
    QList<QWidget*> out;
    for (const auto& [name, w] : windowSet())
        out.append(w);
    return out;
}

// No reference of the set points at a window.
bool noWindowLeft() {
    for (const auto& [name, w] : windowSet())
        if (w)
            return false;
    return true;
}

} // namespace

class AppTest : public QObject {
    Q_OBJECT
    kel::RecordingDesktopServices services;
    QTemporaryDir dir;
    QString oldDir;

private slots:
    void initTestCase() {
        kel::DesktopServices::setInstance(&services);
        kel::TrayIcon::setTrayProbe([] { return true; }, 0);
        QVERIFY(dir.isValid());
        oldDir = QDir::currentPath();
        QDir::setCurrent(dir.path()); // no table files here
    }
    void cleanupTestCase() {
        kel::destroyWindowSet();
        QDir::setCurrent(oldDir);
        kel::DesktopServices::setInstance(nullptr);
    }
    void init() { services.clear(); }

    void errorBoxText_data() {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("empty stays empty") << u""_s << u""_s;
        QTest::newRow("letter gets a stop")
            << u"Cannot open file clip.cds"_s << u"Cannot open file clip.cds."_s;
        QTest::newRow("Cyrillic letter") << u"Ошибка"_s << u"Ошибка."_s;
        QTest::newRow("digit") << u"Error 42"_s << u"Error 42."_s;
        QTest::newRow("slash comes after dot") << u"a/"_s << u"a/."_s;
        QTest::newRow("full stop kept") << u"Done."_s << u"Done."_s;
        QTest::newRow("exclamation before dot") << u"Stop!"_s << u"Stop!"_s;
        QTest::newRow("hyphen before dot") << u"x-"_s << u"x-"_s;
        QTest::newRow("comma before dot") << u"x,"_s << u"x,"_s;
        QTest::newRow("trailing blank") << u"x "_s << u"x "_s;
        QTest::newRow("quote before dot") << u"field \"A\""_s << u"field \"A\""_s;
        QTest::newRow("question mark after dot") << u"Why?"_s << u"Why?."_s;
    }
    void errorBoxText() {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(kel::errorBoxText(message), shown);
    }

    void guardShowsErrorBox_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::newRow("std exception, UTF-8 message") << 0 << u"Не удалось."_s;
        QTest::newRow("message without stop") << 1 << u"ClientDataSet1: Key violation."_s;
        QTest::newRow("not an std exception") << 2 << u""_s;
    }
    void guardShowsErrorBox() {
        QFETCH(int, kind);
        QFETCH(QString, text);
        bool after = false;
        kel::guarded([&] {
            if (kind == 0)
                throw std::runtime_error("Не удалось.");
            if (kind == 1)
                throw std::runtime_error("ClientDataSet1: Key violation");
            throw NotAnException{};
        });
        after = true; // the program goes on
        QVERIFY(after);
        // The box comes up once the failed handler has returned, from the event loop.
        QCOMPARE(services.boxes.size(), 0);
        QTRY_COMPARE(services.boxes.size(), 1);
        const auto& box = services.boxes.first();
        QCOMPARE(box.text, text);
        QCOMPARE(box.caption, u"Kelvarin v1.0"_s);
        QCOMPARE(box.icon, kel::DesktopServices::Icon::Stop);
        QCOMPARE(box.buttons, kel::DesktopServices::Buttons::Ok);
        QVERIFY(!box.hadOwner);
    }

    // The open rule as a table: what a cell's text becomes when it is opened. {cwd} is the
    // current folder, {home} the home folder; an empty URL means nothing is opened. Names
    // that are not files here never become web addresses.
    void urlForOpen_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("url"); // fully encoded
        QTest::newRow("empty") << u""_s << u""_s;
        QTest::newRow("blanks") << u"   "_s << u""_s;
        QTest::newRow("missing name") << u"notes.txt"_s << u""_s;
        QTest::newRow("missing document") << u"missing-report.docx"_s << u""_s;
        QTest::newRow("missing name, top-level domain") << u"backup.zip"_s << u""_s;
        QTest::newRow("missing Cyrillic name") << u"отчёт.doc"_s << u""_s;
        QTest::newRow("missing name with spaces") << u"my old notes.txt"_s << u""_s;
        QTest::newRow("quotes") << u"\"notes.txt\""_s << u""_s;
        QTest::newRow("semicolon") << u"notes.txt; rm -rf ~"_s << u""_s;
        QTest::newRow("command substitution") << u"$(xdg-open evil)"_s << u""_s;
        QTest::newRow("javascript") << u"javascript:alert(1)"_s << u""_s;
        QTest::newRow("javascript with slashes") << u"javascript://%0Aalert(1)"_s << u""_s;
        QTest::newRow("data") << u"data:text/html,<b>x</b>"_s << u""_s;
        QTest::newRow("unknown scheme without //") << u"notes:draft.txt"_s << u""_s;
        QTest::newRow("web address without host") << u"https:///notes.txt"_s << u""_s;
        QTest::newRow("option") << u"--help"_s << u""_s;
        QTest::newRow("existing file with a leading minus") << u"-rf"_s << u""_s;
        QTest::newRow("www alone") << u"www."_s << u""_s;
        QTest::newRow("www with a blank") << u"www.exa mple.org"_s << u""_s;

        QTest::newRow("existing file") << u"notes-here.txt"_s << u"file://{cwd}/notes-here.txt"_s;
        QTest::newRow("existing file with spaces")
            << u"my notes.txt"_s << u"file://{cwd}/my%20notes.txt"_s;
        QTest::newRow("existing Cyrillic file")
            << u"договор.txt"_s << u"file://{cwd}/%D0%B4%D0%BE%D0%B3%D0%BE%D0%B2%D0%BE%D1%80.txt"_s;
        QTest::newRow("existing folder") << u"sub"_s << u"file://{cwd}/sub"_s;
        QTest::newRow("existing file in a folder")
            << u"sub/../notes-here.txt"_s << u"file://{cwd}/notes-here.txt"_s;
        QTest::newRow("absolute folder") << u"/usr/share"_s << u"file:///usr/share"_s;
        QTest::newRow("absolute path, missing")
            << u"/nowhere/a b.txt"_s << u"file:///nowhere/a%20b.txt"_s;
        QTest::newRow("home path") << u"~/notes.txt"_s << u"file://{home}/notes.txt"_s;
        QTest::newRow("file URL with spaces")
            << u"file:///tmp/my folder/a b.txt"_s << u"file:///tmp/my%20folder/a%20b.txt"_s;
        QTest::newRow("https") << u"https://example.org/a?b=1"_s << u"https://example.org/a?b=1"_s;
        QTest::newRow("https with blanks around")
            << u" https://example.org/ "_s << u"https://example.org/"_s;
        QTest::newRow("https with quote and semicolon")
            << u"https://example.org/a b;c\"d"_s << u"https://example.org/a%20b;c%22d"_s;
        QTest::newRow("scheme in capitals") << u"HTTP://Example.ORG/"_s << u"http://example.org/"_s;
        QTest::newRow("ftp") << u"ftp://ftp.example.org/pub"_s << u"ftp://ftp.example.org/pub"_s;
        QTest::newRow("mailto") << u"mailto:someone@example.org"_s
                                << u"mailto:someone@example.org"_s;
        QTest::newRow("www host") << u"www.example.org"_s << u"http://www.example.org"_s;
        QTest::newRow("www host with path")
            << u"www.example.org/a?b=1"_s << u"http://www.example.org/a?b=1"_s;
    }
    void urlForOpen() {
        QFETCH(QString, text);
        QFETCH(QString, url);
        QTemporaryDir here;
        QTemporaryDir home;
        for (const QString& name :
             {u"notes-here.txt"_s, u"my notes.txt"_s, u"договор.txt"_s, u"-rf"_s})
            QVERIFY(QFile(here.filePath(name)).open(QIODevice::WriteOnly));
        QVERIFY(QDir(here.path()).mkdir(u"sub"_s));
        const QUrl got = kel::urlForOpen(text, here.path(), home.path());
        const QString expected =
            QString(url).replace(u"{cwd}"_s, here.path()).replace(u"{home}"_s, home.path());
        QCOMPARE(QString::fromLatin1(got.toEncoded()), expected);
        // What the launcher gets is one word that cannot pass for an option.
        QVERIFY(got.isEmpty() || !got.scheme().isEmpty());
        QVERIFY(!got.toEncoded().contains(' ') && !got.toEncoded().contains('"'));
    }

    // What the desktop backend opens is the user's own data (a login address may carry a
    // password): a launcher that is missing or refuses must not write it to the log.
    void openLogsNoAddress_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("login address") << u"https://user:secret-word@example.org/secret-path"_s;
        QTest::newRow("file path") << u"/nowhere/secret-folder/secret-file.txt"_s;
    }
    void openLogsNoAddress() {
        QFETCH(QString, target);
        static QStringList logged;
        logged.clear();
        const QtMessageHandler previous =
            qInstallMessageHandler([](QtMsgType, const QMessageLogContext&,
                                      const QString& message) { logged << message; });
        {
            kel::X11DesktopServices desktop;
            desktop.open(nullptr, target);
        }
        qInstallMessageHandler(previous);
        for (const QString& line : std::as_const(logged))
            QVERIFY2(!line.contains(u"secret"_s), qPrintable(line));
    }

    void referenceSetBeforeConstructor_data() {
        QTest::addColumn<bool>("fail");
        QTest::newRow("constructor succeeds") << false;
        QTest::newRow("constructor throws") << true;
    }
    void referenceSetBeforeConstructor() {
        QFETCH(bool, fail);
        Probe::reference = &probeRef;
        Probe::sawItself = false;
        probeRef = nullptr;
        bool threw = false;
        try {
            kel::createWindow(probeRef, fail);
        } catch (const std::runtime_error&) {
            threw = true;
        }
        QVERIFY(Probe::sawItself);
        QCOMPARE(threw, fail);
        QCOMPARE(probeRef == nullptr, fail);
        delete probeRef;
        probeRef = nullptr;
    }

    // Without a tray: the error box, and nothing else is created or read.
    void noTrayStopsStartUp() {
        kel::TrayIcon::setTrayProbe([] { return false; }, 0);
        const bool started = kel::createWindowSet();
        kel::TrayIcon::setTrayProbe([] { return true; }, 0);
        QVERIFY(!started);
        QCOMPARE(services.calls, QStringList{u"box:Kelvarin v1.0"_s});
        QCOMPARE(services.boxes.first().text, u"Cannot Create System Shell Notification Icon."_s);
        QVERIFY(noWindowLeft());
    }

    // Ending the program while a record is being edited: the windows go, the edit is
    // dropped with them and the table file is not written. Rows: the cell's editor still
    // open, and the value already handed to the record (Tab to the next cell, same row).
    void endDropsUnpostedEdit_data() {
        QTest::addColumn<bool>("handedToRecord");
        QTest::newRow("editor open") << false;
        QTest::newRow("record in edit, not posted") << true;
    }
    void endDropsUnpostedEdit() {
        QFETCH(bool, handedToRecord);
        QTemporaryDir here;
        QVERIFY(here.isValid());
        QDir::setCurrent(here.path());
        kel::test::writeTable(u"clip.cds"_s, {{u"ключ"_s, u"старый"_s, {}, {}, {}}});
        const auto bytes = [] {
            QFile f(u"clip.cds"_s);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const QByteArray before = bytes();
        QVERIFY(!before.isEmpty());

        kel::createWindow(Form2);
        Form2->FormCreate();
        Form2->setVisible(true);
        QVERIFY(QTest::qWaitForWindowExposed(Form2));
        kel::test::clickCell(Form2->DBGrid2, 0, 1);
        kel::test::clickCell(Form2->DBGrid2, 0, 1);
        QLineEdit* editor = Form2->DBGrid2->openEditor();
        QVERIFY(editor);
        kel::test::typeText(editor, u"правка"_s);
        QVERIFY(editor->text().contains(u"правка"_s));
        if (handedToRecord) {
            QTest::keyClick(editor, Qt::Key_Tab);
            QCOMPARE(Form2->ClientDataSet1.GetState(), kel::Table::State::Editing);
        }

        kel::destroyWindowSet();
        QVERIFY(!Form2);
        QCOMPARE(bytes(), before);
        QDir::setCurrent(dir.path());
    }

    // The window set, made once for the tests below. No table file is here, so each table
    // window's create handler fails, is reported, and creation goes on in window order.
    void windowSetInOrder() {
        QVERIFY(kel::createWindowSet());
        const QList<QWidget*> set = windowsOfSet();
        for (QWidget* w : set) {
            QVERIFY(w);
            QVERIFY(!w->isVisible());
            QVERIFY(w->isWindow());
        }
        QCOMPARE(QSet<QWidget*>(set.begin(), set.end()).size(), 7);
        QCOMPARE(Form1->windowTitle(), u"Form1"_s);
        QVERIFY(Form1->TrayIcon1->isVisible());
        QCOMPARE(Form1->TrayIcon1->icon().pixmap(32, 32).size(), QSize(32, 32));
        const QImage picture = Form1->TrayIcon1->icon().pixmap(32, 32).toImage();
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x)
                colours.insert(picture.pixel(x, y));
        QVERIFY2(colours.size() > 2 && colours.size() <= 16, "a 16-colour picture");
        QVERIFY(Form1->TrayIcon1->popupMenu() == Form1->PopupMenu1);
        const QStringList files{u"clip.cds"_s, u"clip1.cds"_s, u"clip2.cds"_s, u"clip3.cds"_s};
        QCOMPARE(services.boxes.size(), files.size());
        for (int i = 0; i < files.size(); ++i) {
            QVERIFY2(services.boxes[i].text.contains(files[i]), qPrintable(services.boxes[i].text));
            QCOMPARE(services.boxes[i].caption, u"Kelvarin v1.0"_s);
        }
    }

    // The windows exist from the start, each with its table loaded (tried, here), but what
    // they show is made when first needed: the first press on the icon makes the main
    // window's contents while the double click goes on, and leaves the others alone.
    void windowContentsMadeWhenFirstNeeded() {
        const QList<kel::Form*> later{Form2, Form3, Form4, Form5, Form6, AboutBox};
        for (kel::Form* w : later) {
            QVERIFY(!w->contentsMade());
            QVERIFY(w->findChildren<QWidget*>().isEmpty());
        }
        emit Form1->TrayIcon1->pressed();
        QTRY_VERIFY(Form2->contentsMade());
        QVERIFY(Form2->DBGrid2 && Form2->MainMenu1);
        QVERIFY(!Form2->isVisible());
        for (kel::Form* w : later.mid(1))
            QVERIFY(!w->contentsMade());
    }

    // The windows have the tray's icon once one of them is shown (it is given them then).
    void shownWindowsHaveTheTraysIcon() {
        Form1->TrayIcon1Restore();
        QVERIFY(Form2->isVisible());
        const QIcon tray = Form1->TrayIcon1->icon();
        QCOMPARE(QApplication::windowIcon().availableSizes(), tray.availableSizes());
        QCOMPARE(Form2->windowIcon().pixmap(32, 32).toImage(), tray.pixmap(32, 32).toImage());
        Form1->N3Click();
        QVERIFY(!Form2->isVisible());
    }

    void trayMenuItems_data() {
        QTest::addColumn<int>("position");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("text"); // as the menu shows it, "&" before the access letter
        QTest::addColumn<bool>("separator");
        const struct {
            const char* name;
            const char* text;
            bool sep;
        } rows[] = {
            {"WEB1", "Справка на &WEB", false},
            {"N9", "", true},
            {"N8", "Форма", false},
            {"N6", "Регистрация", false},
            {"N5", "Пароли", false},
            {"N7", "", true},
            {"N1", "Восстановить", false},
            {"N3", "Свернуть", false},
            {"N2", "", true},
            {"N4", "Выход", false},
        };
        int i = 0;
        for (const auto& r : rows) {
            QTest::newRow(r.name) << i << QString::fromLatin1(r.name) << QString::fromUtf8(r.text)
                                  << r.sep;
            ++i;
        }
    }
    void trayMenuItems() {
        QFETCH(int, position);
        QFETCH(QString, name);
        QFETCH(QString, text);
        QFETCH(bool, separator);
        const QList<QAction*> actions = Form1->PopupMenu1->actions();
        QCOMPARE(actions.size(), 10);
        QAction* a = actions[position];
        QCOMPARE(a->objectName(), name);
        QCOMPARE(a->isSeparator(), separator);
        QCOMPARE(a->text(), text);
        QVERIFY(a->isEnabled() && a->isVisible() && !a->isCheckable());
        QVERIFY(a->shortcut().isEmpty() && a->icon().isNull());
    }

    // What each item does. `shown` lists the windows visible afterwards, starting from
    // `before` visible.
    void trayMenuActions_data() {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("shown");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("Форма") << u"N8"_s << QStringList{} << QStringList{u"Form5"_s}
                               << QStringList{};
        QTest::newRow("Регистрация")
            << u"N6"_s << QStringList{} << QStringList{u"Form4"_s} << QStringList{};
        QTest::newRow("Пароли") << u"N5"_s << QStringList{} << QStringList{u"Form3"_s}
                                << QStringList{};
        QTest::newRow("Пароли, already shown")
            << u"N5"_s << QStringList{u"Form3"_s, u"Form2"_s} << QStringList{u"Form2"_s, u"Form3"_s}
            << QStringList{};
        QTest::newRow("Восстановить") << u"N1"_s << QStringList{u"Form4"_s}
                                      << QStringList{u"Form2"_s, u"Form4"_s} << QStringList{};
        QTest::newRow("Свернуть") << u"N3"_s
                                  << QStringList{u"Form2"_s, u"Form3"_s, u"Form4"_s, u"Form5"_s}
                                  << QStringList{} << QStringList{};
        QTest::newRow("Свернуть, all hidden")
            << u"N3"_s << QStringList{} << QStringList{} << QStringList{};
        QTest::newRow("Справка на WEB")
            << u"WEB1"_s << QStringList{} << QStringList{}
            << QStringList{u"open:"_s + QString::fromUtf8(kel::web::kProductHelp)};
    }
    void trayMenuActions() {
        QFETCH(QString, item);
        QFETCH(QStringList, before);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, calls);
        for (const auto& [name, w] : windowSet())
            w->setVisible(before.contains(name));
        services.clear();
        Form1->findChild<QAction*>(item)->trigger();
        QStringList visible;
        for (const auto& [name, w] : windowSet())
            if (w->isVisible())
                visible << name;
        QCOMPARE(visible, shown);
        QCOMPARE(services.calls, calls);
        QVERIFY(!Form1->isVisible());
        QVERIFY(!TForm1::exitRequested());
    }

    // A window minimised by the user and then hidden comes back in its normal state when
    // made visible again (it has no taskbar button to be restored from); one that is still
    // visible, minimised or not, is left as it is.
    void shownAgainInNormalState_data() {
        QTest::addColumn<QString>("item"); // a tray menu item, or "" for a double click
        QTest::addColumn<QString>("window");
        QTest::addColumn<bool>("hiddenFirst");
        QTest::addColumn<bool>("minimisedAfter");
        QTest::newRow("Форма") << u"N8"_s << u"Form5"_s << true << false;
        QTest::newRow("Регистрация") << u"N6"_s << u"Form4"_s << true << false;
        QTest::newRow("Пароли") << u"N5"_s << u"Form3"_s << true << false;
        QTest::newRow("Восстановить") << u"N1"_s << u"Form2"_s << true << false;
        QTest::newRow("double click") << u""_s << u"Form2"_s << true << false;
        QTest::newRow("Пароли, still visible") << u"N5"_s << u"Form3"_s << false << true;
        QTest::newRow("double click, still visible") << u""_s << u"Form2"_s << false << true;
    }
    void shownAgainInNormalState() {
        QFETCH(QString, item);
        QFETCH(QString, window);
        QFETCH(bool, hiddenFirst);
        QFETCH(bool, minimisedAfter);
        QWidget* w = nullptr;
        for (const auto& [name, each] : windowSet())
            if (name == window)
                w = each;
        QVERIFY(w);
        w->setVisible(true);
        w->setWindowState(Qt::WindowMinimized);
        QVERIFY(w->isMinimized());
        if (hiddenFirst) {
            Form1->N3->trigger();
            QVERIFY(!w->isVisible());
        }
        if (item.isEmpty())
            Form1->TrayIcon1->handleActivation(QSystemTrayIcon::DoubleClick);
        else
            Form1->findChild<QAction*>(item)->trigger();
        QTRY_VERIFY(w->isVisible());
        QCOMPARE(w->isMinimized(), minimisedAfter);
        w->setWindowState(Qt::WindowNoState);
        w->setVisible(false);
    }

    // Double clicks as trays report them: XEmbed reports DoubleClick (after the Trigger of
    // each press); StatusNotifierItem only single activations. Times are in units of the
    // double-click interval / 4.
    void doubleClick_data() {
        QTest::addColumn<QList<int>>("reasons");
        QTest::addColumn<QList<int>>("times");
        QTest::addColumn<int>("restores");
        using R = QSystemTrayIcon;
        QTest::newRow("tray reports double click")
            << QList<int>{R::DoubleClick} << QList<int>{0} << 1;
        QTest::newRow("XEmbed shape: two presses then double click")
            << QList<int>{R::Trigger, R::Trigger, R::DoubleClick} << QList<int>{0, 1, 1} << 1;
        QTest::newRow("two activations close together")
            << QList<int>{R::Trigger, R::Trigger} << QList<int>{0, 2} << 1;
        QTest::newRow("two activations too far apart")
            << QList<int>{R::Trigger, R::Trigger} << QList<int>{0, 8} << 0;
        QTest::newRow("three activations: one pair")
            << QList<int>{R::Trigger, R::Trigger, R::Trigger} << QList<int>{0, 1, 2} << 1;
        QTest::newRow("four activations: two pairs")
            << QList<int>{R::Trigger, R::Trigger, R::Trigger, R::Trigger} << QList<int>{0, 1, 2, 3}
            << 2;
        QTest::newRow("middle button pairs")
            << QList<int>{R::MiddleClick, R::MiddleClick} << QList<int>{0, 1} << 1;
        QTest::newRow("left then middle is no pair")
            << QList<int>{R::Trigger, R::MiddleClick} << QList<int>{0, 1} << 0;
        QTest::newRow("menu between breaks the pair")
            << QList<int>{R::Trigger, R::Context, R::Trigger} << QList<int>{0, 1, 2} << 0;
        QTest::newRow("once the tray reports double clicks, single ones do not pair")
            << QList<int>{R::DoubleClick, R::Trigger, R::Trigger} << QList<int>{0, 20, 21} << 1;
    }
    void doubleClick() {
        QFETCH(QList<int>, reasons);
        QFETCH(QList<int>, times);
        QFETCH(int, restores);
        const int unit = QApplication::doubleClickInterval() / 4;
        QVERIFY(unit > 0);
        kel::TrayIcon::setClock([] { return fakeNow; });
        kel::TrayIcon tray;
        QMenu menu;
        tray.setPopupMenu(&menu);
        QSignalSpy spy(&tray, &kel::TrayIcon::restore);
        for (int i = 0; i < reasons.size(); ++i) {
            fakeNow = 100000 + qint64(times[i]) * unit;
            tray.handleActivation(static_cast<Reason>(reasons[i]));
        }
        menu.hide();
        QCOMPARE(spy.count(), restores);
    }

    // A double click on Form1's icon makes Form2 visible and changes nothing when it is.
    void doubleClickShowsForm2() {
        const QList<QWidget*> set = windowsOfSet();
        for (QWidget* w : set)
            w->setVisible(false);
        Form1->TrayIcon1->handleActivation(QSystemTrayIcon::DoubleClick);
        QTRY_VERIFY(Form2->isVisible());
        const QPoint where = Form2->pos();
        Form1->TrayIcon1->handleActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(Form2->isVisible());
        QCOMPARE(Form2->pos(), where);
        QVERIFY(!Form1->isVisible());
        Form2->setVisible(false);
    }

    // The restore sequence and the menu first bring the program forward: its last active
    // window goes in front, made active; a double click with Form2 already shown does that
    // and nothing else.
    void trayBringsLastActiveWindowForward_data() {
        QTest::addColumn<bool>("menu"); // the menu's opening, else a double click
        QTest::newRow("double click") << false;
        QTest::newRow("menu") << true;
    }
    void trayBringsLastActiveWindowForward() {
        QFETCH(bool, menu);
        kel::TrayIcon::setClock([] { return fakeNow; });
        for (const auto& [name, w] : windowSet())
            w->setVisible(false);
        Form2->setVisible(true);
        Form3->setVisible(true);
        Form3->activateWindow();
        QTRY_COMPARE(Form1->lastActiveWindow(), static_cast<QWidget*>(Form3));
        const QPoint where = Form2->pos();
        services.clear();
        fakeNow += 10000;
        Form1->TrayIcon1->handleActivation(menu ? QSystemTrayIcon::Context
                                                : QSystemTrayIcon::DoubleClick);
        if (menu)
            QTRY_VERIFY(Form1->PopupMenu1->isVisible());
        QCOMPARE(services.calls, QStringList{u"front: Пароли "_s});
        QCOMPARE(Form2->pos(), where);
        Form1->PopupMenu1->hide();
        Form2->setVisible(false);
        Form3->setVisible(false);
        // Nothing shown: nothing to bring forward; the double click shows Form2.
        services.clear();
        fakeNow += 10000;
        Form1->TrayIcon1->handleActivation(QSystemTrayIcon::DoubleClick);
        QVERIFY(services.calls.isEmpty());
        QVERIFY(Form2->isVisible());
        Form2->setVisible(false);
    }

    // None of our windows has been active yet (a window manager that focuses no new window,
    // or none): a tray holder made after the main window was shown has seen no activation.
    // The double click then brings the main window forward when it is shown, and shows it
    // when it is not; the menu brings nothing forward.
    void trayWithNothingActiveYet_data() {
        QTest::addColumn<bool>("menu");
        QTest::addColumn<bool>("form2Shown");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("double click, main window shown")
            << false << true << QStringList{u"front: Kelvarin 1.0"_s};
        QTest::newRow("double click, main window hidden") << false << false << QStringList{};
        QTest::newRow("menu, main window shown") << true << true << QStringList{};
    }
    void trayWithNothingActiveYet() {
        QFETCH(bool, menu);
        QFETCH(bool, form2Shown);
        QFETCH(QStringList, calls);
        kel::TrayIcon::setClock([] { return fakeNow; });
        for (const auto& [name, w] : windowSet())
            w->setVisible(false);
        if (form2Shown) {
            Form2->setVisible(true);
            QVERIFY(QTest::qWaitForWindowExposed(Form2));
        }
        QCoreApplication::processEvents(); // what activation comes, comes before the holder
        TForm1 holder;
        services.clear();
        fakeNow += 10000;
        holder.TrayIcon1->handleActivation(menu ? QSystemTrayIcon::Context
                                                : QSystemTrayIcon::DoubleClick);
        if (menu)
            QTRY_VERIFY(holder.PopupMenu1->isVisible());
        QCOMPARE(services.calls, calls);
        QCOMPARE(Form2->isVisible(), form2Shown || !menu);
        holder.PopupMenu1->hide();
        Form2->setVisible(false);
    }

    void contextOpensMenu() {
        kel::TrayIcon::setClock([] { return fakeNow; });
        Form1->TrayIcon1->handleActivation(QSystemTrayIcon::Context);
        QTRY_VERIFY(Form1->PopupMenu1->isVisible());
        Form1->PopupMenu1->hide();
        QVERIFY(services.calls.isEmpty()); // opening the menu picks nothing
    }

    void secondCopyShowsMainWindow() {
        Form2->setVisible(false);
        QTemporaryDir other;
        kel::SingleInstance first(QDir::currentPath());
        QVERIFY(!first.anotherCopyRuns());
        first.listen();
        kel::SingleInstance elsewhere(other.path());
        QVERIFY(!elsewhere.anotherCopyRuns());                     // another directory: independent
        kel::SingleInstance second(QDir::currentPath() + u"/."_s); // same folder, other spelling
        QCOMPARE(second.serverName(), first.serverName());
        QVERIFY(second.anotherCopyRuns());
        QTRY_VERIFY(Form2->isVisible());
        Form2->setVisible(false);
    }

    void fontsOfTheForms_data() {
        QTest::addColumn<QString>("family");
        QTest::addColumn<QString>("shown");
        QTest::newRow("MS Sans Serif") << u"MS Sans Serif"_s << u"Liberation Sans"_s;
        QTest::newRow("Arial") << u"Arial"_s << u"Liberation Sans"_s;
        QTest::newRow("Times New Roman") << u"Times New Roman"_s << u"Liberation Serif"_s;
    }
    void fontsOfTheForms() {
        QFETCH(QString, family);
        QFETCH(QString, shown);
        kel::installFontSubstitutions();
        QCOMPARE(QFontInfo(QFont(family, 8)).family(), shown);
    }

    // "Свернуть" while the help window is modal ends the modal state first: nothing stays
    // disabled behind a hidden window.
    void minimiseEndsModal() {
        bool modalDuring = false;
        bool modalAfter = true;
        int result = -1;
        QTimer::singleShot(0, Form1, [&] {
            QTimer::singleShot(0, Form1, [&] {
                modalDuring = kel::isModalShowing();
                Form1->N3->trigger();
            });
            result = int(kel::showModal(Form6));
            modalAfter = kel::isModalShowing();
        });
        QTRY_VERIFY(result != -1);
        QVERIFY(modalDuring);
        QVERIFY(!modalAfter);
        QCOMPARE(result, int(kel::ModalResult::Cancel));
        QVERIFY(!Form6->isVisible());
        QVERIFY(Form2->isEnabled());
    }

    // Last: "Выход" ends the running loop with 0, also while the help window is modal.
    void exitEndsLoop() {
        QEventLoop loop;
        QTimer::singleShot(0, Form1, [] {
            QTimer::singleShot(0, Form1, [] { Form1->N4->trigger(); });
            kel::showModal(Form6);
        });
        QTimer::singleShot(20000, &loop, [&] { loop.exit(7); });
        QCOMPARE(loop.exec(), 0);
        QVERIFY(TForm1::exitRequested());
        QVERIFY(!kel::isModalShowing());
        kel::destroyWindowSet();
        QVERIFY(noWindowLeft());
    }

    // The end: the windows go last created first, and every reference is null again.
    void endDestroysLastCreatedFirst() {
        QVERIFY(kel::createWindowSet());
        QStringList order;
        for (const auto& [name, w] : windowSet())
            QObject::connect(w, &QObject::destroyed, [&order, name = name] { order << name; });
        kel::destroyWindowSet();
        QCOMPARE(order, (QStringList{u"AboutBox"_s, u"Form6"_s, u"Form5"_s, u"Form4"_s, u"Form3"_s,
                                     u"Form2"_s, u"Form1"_s}));
        QVERIFY(noWindowLeft());
    }
};

QTEST_MAIN(AppTest)
#include "AppTest.moc"
