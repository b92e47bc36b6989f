// Start-up settings around the window set: Qt's own texts in Russian, Qt's
// runtime folder when the session has none, and a folder lock that cannot be had for certain.
#include "app/AppIcon.h"
#include "app/Application.h"
#include "platform/posix/InstanceSocket.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QIcon>
#include <QImage>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Looks only at translators parented to the application object, at any depth, so a translator with
// another parent would stay installed. findChildren returns a finished list, which is why deleting
// inside the loop is fine.
void removeTranslators() {
    for (QTranslator* t : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(t);
        delete t;
    }
}

// Uses lstat, so a link reports its own mode and not its target's. The mask keeps the permission,
// setuid, setgid and sticky bits and drops the file type. A path that cannot be read gives 0,
// which fails a comparison with 0700.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

} // namespace

class StartTest : public QObject {
    Q_OBJECT
    QTemporaryDir tmp;

private slots:
    void initTestCase() {
        QVERIFY(tmp.isValid());
        // Runs before the tests, so temporary folders made later, and the fallback runtime folder,
        // land inside tmp and go away with it.
        qputenv("TMPDIR", tmp.path().toUtf8());
    }

    // The tray's picture at 32 x 32 and the same picture pixel for pixel at the larger sizes
    // a high-DPI tray asks for; the sizes in between and below are what an icon of the
    // picture and its enlargements shows there, pixel for pixel, made at build time. Showing
    // any of them decodes no image file, loads no image plugin and scales nothing.
    void trayIconIsThePictureReadyMadeAtEverySize() {
        const QList<int> sizes{16, 22, 24, 32, 48, 64, 96, 128};
        const QIcon icon = kel::applicationIcon();
        QList<QImage> shown;
        for (int size : sizes)
            shown << icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
        QFile maps(u"/proc/self/maps"_s);
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY2(!maps.readAll().contains("/imageformats/"), "an image plugin was loaded");

        QList<QSize> available;
        for (int size : sizes)
            available << QSize(size, size);
        QCOMPARE(icon.availableSizes(), available);
        const QImage picture = QImage(QStringLiteral(KELVARIN_SOURCE_DIR "/resources/kelvarin.xpm"))
                                   .convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(picture.size(), QSize(32, 32));
        QIcon enlargements(QPixmap::fromImage(picture));
        for (int f : {2, 3, 4})
            enlargements.addPixmap(QPixmap::fromImage(picture.scaled(32 * f, 32 * f)));
        for (qsizetype i = 0; i < sizes.size(); ++i) {
            const int size = sizes[i];
            QCOMPARE(shown[i].size(), QSize(size, size));
            const QImage want = size % 32 == 0 ? picture.scaled(size, size)
                                               : enlargements.pixmap(size, size)
                                                     .toImage()
                                                     .convertToFormat(QImage::Format_ARGB32);
            for (int y = 0; y < size; ++y)
                for (int x = 0; x < size; ++x)
                    if (shown[i].pixel(x, y) != want.pixel(x, y))
                        QFAIL(qPrintable(u"%1 px: pixel %2,%3 differs"_s.arg(size).arg(x).arg(y)));
        }
    }

    // The interface is Russian, so Qt's own texts are too, whatever the user's locale: a
    // German or English desktop must not get German or English menus in a Russian window.
    void qtTextsInRussianWhateverTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("no language (C)") << u"C"_s;
        QTest::newRow("Russian") << u"ru_RU"_s;
        QTest::newRow("German, which Qt has") << u"de_DE"_s;
        QTest::newRow("English") << u"en_US"_s;
        QTest::newRow("Esperanto, which Qt has not") << u"eo"_s;
    }
    void qtTextsInRussianWhateverTheLocale() {
        QFETCH(QString, locale);
        if (!QFile::exists(QLibraryInfo::path(QLibraryInfo::TranslationsPath) + u"/qtbase_ru.qm"_s))
            QSKIP("Qt's translations (qt6-translations-l10n) are not installed");
        QLocale::setDefault(QLocale(locale));
        removeTranslators();
        kel::installQtTranslations();
        // The standard Cancel button, as every dialog of Qt's asks for it, and an edit box's
        // context menu.
        QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), u"Отмена"_s);
        QLineEdit edit;
        std::unique_ptr<QMenu> menu(edit.createStandardContextMenu());
        QStringList texts;
        for (QAction* a : menu->actions())
            if (!a->isSeparator())
                texts << a->text().remove(u'&').section(u'\t', 0, 0);
        QCOMPARE(texts,
                 (QStringList{u"Отменить действие"_s, u"Повторить действие"_s, u"Вырезать"_s,
                              u"Копировать"_s, u"Вставить"_s, u"Удалить"_s, u"Выделить всё"_s}));
        removeTranslators();
        QLocale::setDefault(QLocale::system());
    }

    void runtimeFolderOfOurOwnWithoutTheSessionsOne_data() {
        QTest::addColumn<QString>("before"); // what is at the folder's place beforehand
        QTest::addColumn<int>("umask");
        QTest::addColumn<bool>("used");
        QTest::newRow("missing: made 0700") << u"none"_s << 022 << true;
        // The umask takes bits away from the mode given to mkdir: 0700 under 0277 leaves 0500, a
        // folder its owner cannot write to. The row therefore passes only if the mode is put right
        // after creation.
        QTest::newRow("missing, strict umask: still 0700") << u"none"_s << 0277 << true;
        QTest::newRow("ours, 0700: used") << u"dir0700"_s << 022 << true;
        QTest::newRow("open to others: refused") << u"dir0755"_s << 022 << false;
        QTest::newRow("a link to a folder of ours: refused") << u"link"_s << 022 << false;
        QTest::newRow("a file: refused") << u"file"_s << 022 << false;
    }
    void runtimeFolderOfOurOwnWithoutTheSessionsOne() {
        QFETCH(QString, before);
        QFETCH(int, umask);
        QFETCH(bool, used);
        qunsetenv("XDG_RUNTIME_DIR");
        const QString folder = tmp.path() + u"/kelvarin-%1"_s.arg(::getuid());
        QDir(folder).removeRecursively();
        // All rows use the same path. The link and the file that a row may leave there are not
        // folders, so they need this separate removal.
        QFile::remove(folder);
        if (before.startsWith(u"dir")) {
            QVERIFY(QDir().mkdir(folder));
            // Set explicitly because the mode mkdir gives depends on the umask the test was
            // started with.
            QFile::setPermissions(folder,
                                  before == u"dir0700"_s
                                      ? QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                      : QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                            QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther |
                                            QFile::ExeOther);
        } else if (before == u"link"_s) {
            // The target is a 0700 folder of the same user, acceptable by itself, so the link is
            // the only ground left for refusing it.
            QVERIFY(QDir().mkdir(tmp.path() + u"/elsewhere"_s));
            QFile::setPermissions(tmp.path() + u"/elsewhere"_s,
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
            QVERIFY(QFile::link(tmp.path() + u"/elsewhere"_s, folder));
        } else if (before == u"file"_s) {
            QFile f(folder);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The local variable umask hides the function, hence the leading colons. The changed umask
        // covers just this one call and is restored before the checks, since a failing check
        // returns at once.
        const mode_t old = ::umask(mode_t(umask));
        const QString answer = kel::runtimeDirectory();
        ::umask(old);
        QCOMPARE(answer, used ? folder : QString());
        if (used)
            QCOMPARE(modeOf(folder), mode_t(0700));
        QDir(tmp.path() + u"/elsewhere"_s).removeRecursively();
    }

    void theSessionsRuntimeFolderWhenThereIsOne() {
        QTemporaryDir session;
        QFile::setPermissions(session.path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv("XDG_RUNTIME_DIR", session.path().toUtf8());
        // The session's folder comes back unchanged, with no subfolder of the program's own added.
        QCOMPARE(kel::runtimeDirectory(), session.path());
        qunsetenv("XDG_RUNTIME_DIR");
    }

    // Where the folder's lock cannot be had for certain (here a link at its place, which is
    // never followed), the program runs and says why; a later start still finds it through
    // its socket, and the socket answers each command as the command table says.
    void anUnsureLockStillKeepsASecondCopyOut() {
        QTemporaryDir data;
        QVERIFY(QFile::link(data.path() + u"/elsewhere"_s, data.path() + u"/.kelvarin.lock"_s));
        kel::SingleInstance first(data.path());
        QCOMPARE(first.start(), kel::SingleInstance::Start::Unsure);
        QVERIFY2(first.unsureReason().contains(u".kelvarin.lock"_s),
                 qPrintable(first.unsureReason()));
        QVERIFY(kel::unsureLockText(data.path(), first.unsureReason()).contains(data.path()));
        first.listen();
        const std::string name = first.serverName().toStdString();
        // The later start waits for the answer, which the event loop here gives.
        auto later = std::async(std::launch::async, [&] {
            kel::SingleInstance second(data.path());
            const bool runs = second.anotherCopyRuns();
            // Arguments are evaluated in no fixed order, so either command may be sent first and
            // neither result may depend on the other.
            return std::tuple(runs, kel::instance::send(name, "frobnicate", 5000),
                              kel::instance::send(name, std::string(kel::kShowMainWindow), 5000));
        });
        // Polls with a zero wait so that events keep being handled between tries. Calling get()
        // straight away would block this thread, and the first copy could not answer the second.
        // If the time runs out, the destructor of later still waits for the thread before the
        // objects it refers to are destroyed.
        QTRY_VERIFY_WITH_TIMEOUT(
            later.wait_for(std::chrono::seconds(0)) == std::future_status::ready, 20000);
        const auto [runs, unknown, shown] = later.get();
        QVERIFY(runs);
        QCOMPARE(unknown, kel::instance::Reply::Unknown);
        QCOMPARE(shown, kel::instance::Reply::Done);
    }
};

// Builds the QApplication that the icon and translator tests need, then runs the slots in the
// order they are declared.
QTEST_MAIN(StartTest)
#include "StartTest.moc"
