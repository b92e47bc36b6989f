// A table window's post raced by another writer's rename at every step of its save: the fault
// shim (preloaded) performs the rename right after the temporary file is made, after it is
// written, after its fsync and just before the swap. Every time both versions are on disk
// and the window says so in one box.
#include "tests/gui/TableTestSupport.h"

#include <QFileInfo>

#include <cstdlib>

using namespace kel;
using namespace kel::test;

class WindowRaceTest : public QObject {
    Q_OBJECT
private slots:
    void everyStepOfTheSaveKeepsTheirVersionAndTellsOnce_data() {
        QTest::addColumn<QString>("step");
        for (const char* step : {"temp", "written", "synced", "swap"})
            QTest::newRow(step) << QString::fromLatin1(step);
    }

    void everyStepOfTheSaveKeepsTheirVersionAndTellsOnce() {
        QFETCH(QString, step);
        QVERIFY2(std::getenv("LD_PRELOAD"), "run with the fault shim preloaded");
        Sandbox box;
        writeTable(QStringLiteral("clip.cds"), {{"a", "ours", "", "", ""}, {"b", "", "", "", ""}});
        writeTable(QStringLiteral("theirs.cds"), {{"theirs", "", "", "", ""}},
                   schemas::forFile("clip.cds"));
        auto w = makeWindow<TForm2>();
        QLineEdit* editor = editCell(w->DBGrid2, 0, 1);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("edited"));
        qputenv("KEL_RACE_FROM",
                QFileInfo(QStringLiteral("theirs.cds")).absoluteFilePath().toUtf8());
        qputenv("KEL_RACE_TARGET",
                QFileInfo(QStringLiteral("clip.cds")).absoluteFilePath().toUtf8());
        qputenv("KEL_RACE", step.toUtf8());
        clickCell(w->DBGrid2, 1, 0); // leaving the row posts, and the window saves
        QVERIFY2(!qEnvironmentVariableIsSet("KEL_RACE"), "the other writer's rename was made");
        QTRY_COMPARE(box.services.boxes.size(), 1);

        const QStringList kept = QDir().entryList({QStringLiteral("*.conflict")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(readTable(kept[0]), (Rows{{"theirs", "", "", "", ""}}));
        QCOMPARE(readTable(QStringLiteral("clip.cds")),
                 (Rows{{"a", "edited", "", "", ""}, {"b", "", "", "", ""}}));
        QVERIFY2(box.services.boxes[0].text.contains(kept[0]),
                 qPrintable(box.services.boxes[0].text));
        QCOMPARE(QDir().entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot),
                 (QStringList{"clip.cds", kept[0]}));
        QCoreApplication::processEvents();
        QCOMPARE(box.services.boxes.size(), 1);
    }
};

QTEST_MAIN(WindowRaceTest)
#include "WindowRaceTest.moc"
