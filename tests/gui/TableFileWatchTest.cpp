// Other writers of a table's file while its window is open (a sync tool, a restore, another
// machine through a synced folder), and table files that are symbolic links.
#include "TableTestSupport.h"

#include "app/Application.h"
#include "tables/engine/TableFormat.h"

#include <QFileInfo>
#include <QFileSystemWatcher>
#include <QRadioButton>
#include <QSignalSpy>

#include <cstdio>

using namespace kel;
using namespace kel::test;

namespace {

QStringList conflictFiles(const QString& dir = QStringLiteral(".")) {
    return QDir(dir).entryList({QStringLiteral("*.conflict")}, QDir::Files | QDir::Hidden);
}

QStringList column(DBGrid* grid, int col) {
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << cellText(grid, r, col);
    return out;
}

} // namespace

class TableFileWatchTest : public QObject {
    Q_OBJECT
private slots:
    // The window's own post would overwrite a version it has not seen: that version is kept
    // beside the table first, and the user is told once, after the post has unwound.
    void renamedOverWhileEditingIsKeptAndTold() {
        Sandbox box;
        writeTable(QStringLiteral("clip.cds"), {{"a", "ours", "", "", ""}, {"b", "", "", "", ""}});
        auto w = makeWindow<TForm2>();
        QLineEdit* editor = editCell(w->DBGrid2, 0, 1);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("edited")); // over the selected "ours"
        auto* watcher = w->findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy fileSpy(watcher, &QFileSystemWatcher::fileChanged);
        QSignalSpy folderSpy(watcher, &QFileSystemWatcher::directoryChanged);
        renameOver(QStringLiteral("clip.cds"), {{"theirs", "", "", "", ""}});
        // The window notices while the edit is open, and leaves the edit alone.
        QTRY_VERIFY_WITH_TIMEOUT(fileSpy.count() + folderSpy.count() > 0, 10000);
        QCOMPARE(w->DBGrid2->openEditor(), editor);
        QCOMPARE(editor->text(), QStringLiteral("edited"));

        clickCell(w->DBGrid2, 1, 0); // leaving the row posts, and the window saves
        QVERIFY2(box.services.boxes.isEmpty(), "no box from inside the grid's own handling");
        QTRY_COMPARE(box.services.boxes.size(), 1);

        const QStringList kept = conflictFiles();
        QCOMPARE(kept.size(), 1);
        QVERIFY(kept[0].startsWith(QStringLiteral("clip.cds.")));
        QCOMPARE(readTable(kept[0]), (Rows{{"theirs", "", "", "", ""}}));
        QCOMPARE(fieldValues(QStringLiteral("clip.cds"), 1),
                 (QStringList{QString(), QStringLiteral("edited")}));
        const auto& b = box.services.boxes[0];
        QCOMPARE(b.caption, QStringLiteral("Kelvarin v1.0"));
        QCOMPARE(b.icon, DesktopServices::Icon::Warning);
        QCOMPARE(b.owner.data(), static_cast<QWidget*>(w.get()));
        QVERIFY2(b.text.contains(kept[0]), qPrintable(b.text));

        // Seen now: the next post keeps nothing more and says nothing.
        editor = editCell(w->DBGrid2, 1, 1);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("x"));
        clickCell(w->DBGrid2, 0, 0);
        QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
        QCOMPARE(conflictFiles().size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(box.services.boxes.size(), 1);
    }

    // Nothing pending in the window: the new version is shown, in the window's order, on
    // the same record, in the same mode.
    void changeWithoutPendingEditIsShown() {
        Sandbox box;
        writeTable(QStringLiteral("clip.cds"),
                   {{"k1", "в", "", "", ""}, {"k2", "б", "", "", ""}, {"k3", "а", "", "", ""}});
        auto w = makeWindow<TForm2>();
        clickCell(w->DBGrid2, 0, 1); // "Комментарии"
        QTest::mouseClick(w->Button5, Qt::LeftButton);
        QCOMPARE(column(w->DBGrid2, 0), (QStringList{"k3", "k2", "k1"}));
        w->controls().dataEntryButton->setChecked(true);
        clickCell(w->DBGrid2, 1, 0); // "k2" is the current record
        QCOMPARE(w->ClientDataSet1.FieldText(0), std::string("k2"));
        box.services.clear();

        renameOver(QStringLiteral("clip.cds"), {{"k1", "в", "", "", ""},
                                                {"k2", "г", "", "", ""},
                                                {"k4", "а", "", "", ""},
                                                {"k5", "б", "", "", ""}});
        QTRY_COMPARE_WITH_TIMEOUT(w->DBGrid2->model()->rowCount(), 4, 10000);
        QCOMPARE(column(w->DBGrid2, 0), (QStringList{"k4", "k5", "k1", "k2"}));
        QCOMPARE(w->ClientDataSet1.FieldText(0), std::string("k2"));
        QCOMPARE(w->DBGrid2->currentIndex().row(), 3);
        QVERIFY(w->dataEntryMode());
        QVERIFY(box.services.boxes.isEmpty());
        QVERIFY(conflictFiles().isEmpty());

        // The next post writes over the version it now shows, with nothing kept.
        QLineEdit* editor = editCell(w->DBGrid2, 3, 2);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("f"));
        clickCell(w->DBGrid2, 0, 0);
        QCOMPARE(readTable(QStringLiteral("clip.cds")).size(), 4);
        QVERIFY(conflictFiles().isEmpty());
    }

    // Tables kept in a synced folder and linked into the program's folder: read, edited and
    // saved through the links, which stay links; the passwords file stays sealed.
    void linkedTablesAreEditedThroughTheLinks() {
        Sandbox box;
        QVERIFY(QDir().mkdir(QStringLiteral("synced")));
        for (const char* name : {"clip.cds", "clip1.cds"}) {
            const QString file = QString::fromLatin1(name);
            writeTable(QStringLiteral("synced/") + file, {}, schemas::forFile(name));
            QVERIFY(QFile::link(QStringLiteral("synced/") + file, file));
        }
        struct Case {
            std::unique_ptr<TableWindow> w;
            DBGrid* grid;
            QString file;
            int keyColumn;
        };
        auto form2 = makeWindow<TForm2>();
        auto form3 = makeWindow<TForm3>();
        Case cases[] = {{std::move(form2), nullptr, QStringLiteral("clip.cds"), 0},
                        {std::move(form3), nullptr, QStringLiteral("clip1.cds"), 2}};
        for (Case& c : cases) {
            c.grid = c.w->controls().grid;
            QVERIFY(c.w->ClientDataSet1.Active());
            for (const char* key : {"первая", "вторая"}) {
                c.w->ClientDataSet1.Append();
                c.w->ClientDataSet1.SetFieldText(c.w->ClientDataSet1.GetSchema().keyField,
                                                 toCp1251(QString::fromUtf8(key)));
                c.w->ClientDataSet1.Post(); // as the navigator posts: the window saves
            }
            QLineEdit* editor = editCell(c.grid, 0, c.keyColumn == 0 ? 1 : 0);
            QVERIFY(editor);
            typeText(editor, QStringLiteral("правка"));
            clickCell(c.grid, 1, c.keyColumn);
            QCOMPARE(c.w->ClientDataSet1.GetState(), Table::State::Browsing);

            QVERIFY2(QFileInfo(c.file).isSymLink(), qPrintable(c.file));
            const QString target = QStringLiteral("synced/") + c.file;
            QCOMPARE(readTable(target).size(), 2);
            bool edited = false;
            for (const QStringList& r : readTable(target))
                edited = edited || r.contains(QStringLiteral("правка"));
            QVERIFY2(edited, qPrintable(c.file));
            QFile f(target);
            QVERIFY(f.open(QIODevice::ReadOnly));
            const QByteArray bytes = f.readAll();
            QCOMPARE(tableformat::isSealed(std::string_view(bytes.constData(), bytes.size())),
                     c.file == QStringLiteral("clip1.cds"));
        }
        QCOMPARE(QDir(QStringLiteral("synced")).entryList(QDir::Files | QDir::Hidden),
                 (QStringList{"clip.cds", "clip1.cds"}));
        QVERIFY(box.services.boxes.isEmpty());
    }

    // A sealed table placed as the main table (a copy of the passwords file, say) is saved
    // sealed by the window's post: sealing goes with the content, not the name.
    void sealedFileUnderAnotherNameStaysSealed() {
        Sandbox box;
        TableData data{schemas::forFile("clip.cds"), {}};
        data.records.push_back(recordOf({"k1", "тайна", "", "", ""}));
        data.records.push_back(recordOf({"k2", "", "", "", ""}));
        tablefile::save("clip.cds", data, true);
        auto w = makeWindow<TForm2>();
        QLineEdit* editor = editCell(w->DBGrid2, 1, 1);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("secret-note"));
        clickCell(w->DBGrid2, 0, 0);
        QCOMPARE(fieldValues(QStringLiteral("clip.cds"), 1),
                 (QStringList{QStringLiteral("secret-note"), QStringLiteral("тайна")}));
        QFile f(QStringLiteral("clip.cds"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(tableformat::isSealed(std::string_view(bytes.constData(), bytes.size())));
        QVERIFY(!bytes.contains("secret-note"));
    }

    // A plain file renamed over the sealed passwords table is not shown: the window keeps its
    // records, the file is kept beside the table, one box says so, and the next post writes
    // the table sealed again, keeping nothing more.
    void unsealedReplacementIsRefusedAndTold() {
        Sandbox box;
        writeTable(QStringLiteral("clip1.cds"),
                   {{"", "", "mine", "", "", "", "", "", "", "", ""},
                    {"", "", "other", "", "", "", "", "", "", "", ""}});
        auto w = makeWindow<TForm3>();
        renameOver(QStringLiteral("clip1.cds"),
                   {{"", "", "theirs", "", "", "", "", "", "", "", ""}});
        QTRY_COMPARE_WITH_TIMEOUT(box.services.boxes.size(), 1, 10000);
        const QStringList kept = conflictFiles();
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readTable(kept[0]), (Rows{{"", "", "theirs", "", "", "", "", "", "", "", ""}}));
        const auto& b = box.services.boxes[0];
        QCOMPARE(b.icon, DesktopServices::Icon::Warning);
        QVERIFY2(b.text.contains(QStringLiteral("незапечатанным")) && b.text.contains(kept[0]),
                 qPrintable(b.text));
        QCOMPARE(column(w->DBGrid1, 2), (QStringList{"mine", "other"}));

        QLineEdit* editor = editCell(w->DBGrid1, 0, 0);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("имя"));
        clickCell(w->DBGrid1, 1, 2);
        QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
        QFile f(QStringLiteral("clip1.cds"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        const QByteArray bytes = f.readAll();
        QVERIFY(tableformat::isSealed(std::string_view(bytes.constData(), bytes.size())));
        QCOMPARE(readTable(QStringLiteral("clip1.cds")).size(), 2);
        QCOMPARE(conflictFiles().size(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(box.services.boxes.size(), 1);
    }

    // A file larger than any table put in the table's place (sparse, 1.1 GiB): refused by its
    // size without being read, told once with the load's message, and not looked at again
    // while it stays as it is.
    void fileTooLargeIsToldOnceAndNotReadAgain() {
        Sandbox box;
        writeTable(QStringLiteral("clip.cds"), {{"k1", "", "", "", ""}});
        auto w = makeWindow<TForm2>();
        auto* watcher = w->findChild<QFileSystemWatcher*>();
        QVERIFY(watcher);
        QSignalSpy folderSpy(watcher, &QFileSystemWatcher::directoryChanged);
        {
            QFile huge(QStringLiteral("huge"));
            QVERIFY(huge.open(QIODevice::WriteOnly));
            QVERIFY(huge.resize((qint64(11) << 30) / 10));
        }
        QVERIFY(std::rename("huge", "clip.cds") == 0);
        QTRY_COMPARE_WITH_TIMEOUT(box.services.boxes.size(), 1, 10000);
        QCOMPARE(box.services.boxes[0].text,
                 QStringLiteral("Файл clip.cds не является файлом таблицы."));
        QCOMPARE(w->DBGrid2->model()->rowCount(), 1);
        // More notices from the folder: the same file, no second box.
        const auto notices = folderSpy.count();
        QFile other(QStringLiteral("unrelated"));
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.close();
        QTRY_VERIFY_WITH_TIMEOUT(folderSpy.count() > notices, 10000);
        QCoreApplication::processEvents();
        QCOMPARE(box.services.boxes.size(), 1);
    }

    void danglingLinkIsAMissingFile() {
        Sandbox box;
        QVERIFY(QFile::link(QStringLiteral("synced/clip.cds"), QStringLiteral("clip.cds")));
        auto w = std::make_unique<TForm2>();
        runCreateHandler(w.get());
        QTRY_COMPARE(box.services.boxes.size(), 1);
        QCOMPARE(box.services.boxes[0].text, QStringLiteral("Cannot open file clip.cds."));
        QVERIFY(!w->ClientDataSet1.Active());
    }
};

QTEST_MAIN(TableFileWatchTest)
#include "TableFileWatchTest.moc"
