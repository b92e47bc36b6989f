// The table window as the user drives it: cell clicks in both modes, search, sort,
// deleting with confirmation, the grid's editing keys and the masked password column.
#include "TableTestSupport.h"

#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "tables/views/DBNavigator.h"

#include <QAccessible>
#include <QFileSystemWatcher>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

using namespace kel;
using namespace kel::test;

namespace {

const char* const kFiles[] = {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"};

// Two records per table: every field of record i holds "i <field name>", so the record
// "1 ..." comes first in the key order and row 1 is never the current row at start.
Rows twoRecords(const std::string& file) {
    // The schema supplies both the number of values and their texts, so one function serves tables
    // with different columns. Field names are held as CP1251 bytes and have to be converted before
    // they go into a QString.
    const Schema s = schemas::forFile(file);
    Rows rows;
    // Counting down hands over record "2 ..." before "1 ...". The rows the tests expect therefore
    // come from the key order, not from the order in which the records were given.
    for (int i = 2; i >= 1; --i) {
        QStringList fields;
        for (const FieldDef& f : s.fields)
            fields << QStringLiteral("%1 %2").arg(i).arg(fromCp1251(f.name));
        rows << fields;
    }
    return rows;
}

void writeAllTables() {
    for (const char* f : kFiles)
        writeTable(QString::fromLatin1(f), twoRecords(f));
}

// Picks the first recorded box whose caption marks it as an error, passing over others such as
// "Confirm" or the search hint. With no such box the result is an empty string, which callers poll
// on or take as "no error". An older error would hide a newer one, so tests clear the record
// before the step they examine.
QString errorBox(const RecordingDesktopServices& s) {
    for (const auto& b : s.boxes)
        if (b.caption == QStringLiteral("Kelvarin v1.0"))
            return b.text;
    return QString();
}

} // namespace

// Each test makes a Sandbox, writes the table files, opens a window on them and then sends it
// mouse and key events. The files must come first because a window loads its table while it is
// being created. Results are read from four places: the widgets, ClientDataSet1, the desktop calls
// recorded in box.services, and the file on disk. The Sandbox is declared before the window, so it
// is destroyed after it and outlives everything the window does.
class TableWindowTest : public QObject {
    Q_OBJECT
private slots:
    void clickInClipboardMode_data();
    void clickInClipboardMode();
    void clickOnEmptyCellOfOpenColumn();
    void clickOnColumnWithoutField();
    void clickOnCurrentCellOpensEditor();
    void doubleClickOnOtherCellCopiesTwice();
    void otherButtonsNeitherMoveNorClick_data();
    void otherButtonsNeitherMoveNorClick();
    void releaseAfterDragReportsTheCellReleasedOver();
    void dataEntryModeOnlyFillsBoxes();
    void search_data();
    void search();
    void searchAfterSortFindsFirstInNewOrder();
    void sortWithEmptyColumnBoxDoesNothing();
    void searchPostsPendingEditFirst();
    void searchStopsOnEmptyKeyField();
    void deleteAsksFirst_data();
    void deleteAsksFirst();
    void deleteQuestionKeepsItsRecord_data();
    void deleteQuestionKeepsItsRecord();
    void insertAndLeaveDropsUntouchedRecord();
    void downOnLastRowAppends();
    void escapeCancelsEdit();
    void failedPostKeepsRecord();
    void emptyKeyOnRowChangeOpensKeyEditor();
    void textCp1251CannotHoldIsRefused();
    void navigatorFollowsState();
    void emptyTableTakesFirstRecord();
    void passwordColumnIsMasked();
    void passwordLeavesBoxesWhileMasked();
    void unstorablePasswordCharactersNotNamed_data();
    void unstorablePasswordCharactersNotNamed();
};

// The title is at once the column heading, the field name and the tail of the cell's value, so one
// string drives the click and all expected results. "opens" marks the columns whose value is also
// handed to the desktop to open, "masked" the password column.
void TableWindowTest::clickInClipboardMode_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("opens");
    QTest::addColumn<bool>("masked");
    QTest::newRow("main: file opens") << 2 << "Файл" << true << false;
    QTest::newRow("main: comment copies") << 2 << "Комментарии" << false << false;
    QTest::newRow("passwords: login opens") << 3 << "Вход2" << true << false;
    QTest::newRow("passwords: account opens") << 3 << "Вход в аккаунт" << true << false;
    QTest::newRow("passwords: server copies") << 3 << "Сервер" << false << false;
    QTest::newRow("passwords: name copies") << 3 << "Имя" << false << false;
    QTest::newRow("passwords: password copies real") << 3 << "Пароль" << false << true;
    QTest::newRow("registrations: file opens") << 4 << "Файл" << true << false;
    QTest::newRow("registrations: section copies") << 4 << "Раздел" << false << false;
    QTest::newRow("forms: never opens") << 5 << "Строка символов" << false << false;
}

// Clicks a cell in row 1, which is not current at the start; a click on the current cell would
// open its editor instead of counting as a cell click.
void TableWindowTest::clickInClipboardMode() {
    QFETCH(int, form);
    QFETCH(QString, title);
    QFETCH(bool, opens);
    QFETCH(bool, masked);
    Sandbox box;
    writeAllTables();
    auto w = makeForm(form);
    const TableControls& c = w->controls();
    // The label and the clipboard get known old contents first. Without them, a click that failed
    // to clear the one or fill the other could go unnoticed.
    c.statusLabel->setText(QStringLiteral("Запись найдена"));
    setClipboardText(QStringLiteral("before"));

    clickCell(c.grid, 1, columnOf(*w, title));

    // Row 1 holds the record built with i = 2. For the title "Файл" the value is "2 Файл", and the
    // expected calls are "open:2 Файл" followed by "russian".
    const QString value = QStringLiteral("2 ") + title;
    QCOMPARE(c.statusLabel->text(), QString());
    QCOMPARE(c.columnBox->text(), title);
    QCOMPARE(c.cellBox->text(), value);
    // The order is fixed: open, keyboard, copy.
    QStringList expected;
    if (opens)
        expected << QStringLiteral("open:") + value;
    // The keyboard switch is expected in every row of the data, whether or not the column opens
    // something. The copy leaves no entry in this list, so it is checked through the clipboard.
    expected << QStringLiteral("russian");
    QCOMPARE(box.services.calls, expected);
    QCOMPARE(clipboardText(), value);
    // The hint is the KDE convention by which clipboard managers recognise a password and keep it
    // out of their history. For an ordinary column the format is absent, and data() then returns
    // an empty array.
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    QVERIFY(mime);
    QCOMPARE(mime->data(QStringLiteral("x-kde-passwordManagerHint")),
             masked ? QByteArray("secret") : QByteArray());
    // text() was compared with the real value above, while displayText() is what the user sees. "2
    // Пароль" has eight characters and so shows as eight asterisks.
    QCOMPARE(c.cellBox->displayText(), masked ? QString(value.size(), QLatin1Char('*')) : value);
}

// An empty cell in a column that opens still makes the open call, with an empty path, and still
// switches the keyboard. Only the copy is left out, so the clipboard keeps what it held.
void TableWindowTest::clickOnEmptyCellOfOpenColumn() {
    Sandbox box;
    writeTable(QStringLiteral("clip.cds"),
               {{"1 ключ", "к", "", "р", "п"}, {"2 ключ", "к2", "", "", ""}});
    auto w = makeWindow<TForm2>();
    setClipboardText(QStringLiteral("before"));

    clickCell(w->DBGrid2, 1, columnOf(*w, QStringLiteral("Файл")));

    QCOMPARE(box.services.calls, (QStringList{QStringLiteral("open:"), QStringLiteral("russian")}));
    // A list with one empty string differs from an empty list: this proves that the call was made
    // once and carried no text.
    QCOMPARE(box.services.opened, QStringList{QString()});
    QCOMPARE(clipboardText(), QStringLiteral("before"));
    QCOMPARE(w->Edit2->text(), QStringLiteral("Файл"));
    QCOMPARE(w->Edit3->text(), QString());
}

void TableWindowTest::clickOnColumnWithoutField() {
    Sandbox box;
    // A main table whose file lacks the field "Файл": that column stays empty.
    Schema s = schemas::forFile("clip.cds");
    // "Файл" is the third field, so index 2 goes. The records written next have four values each
    // to match the shortened schema.
    s.fields.erase(s.fields.begin() + 2);
    writeTable(QStringLiteral("clip.cds"), {{"1 ключ", "к1", "р", "п"}, {"2 ключ", "к2", "р", "п"}},
               s);
    auto w = makeWindow<TForm2>();
    // This click fills the boxes with "Комментарии" and "к2". The next click is then shown to
    // leave them alone, which could not be told if they were still empty.
    clickCell(w->DBGrid2, 1, columnOf(*w, QStringLiteral("Комментарии")));
    box.services.clear();
    setClipboardText(QStringLiteral("before"));

    // The grid still has the column though the table has no field for it. Such a click only
    // switches the keyboard: nothing is opened or copied, and the boxes keep the column and value
    // of the click before.
    clickCell(w->DBGrid2, 0, columnOf(*w, QStringLiteral("Файл")));

    QCOMPARE(w->Edit2->text(), QStringLiteral("Комментарии"));
    QCOMPARE(w->Edit3->text(), QStringLiteral("к2"));
    QCOMPARE(box.services.calls, QStringList{QStringLiteral("russian")});
    QCOMPARE(clipboardText(), QStringLiteral("before"));
    QCOMPARE(cellText(w->DBGrid2, 0, columnOf(*w, QStringLiteral("Файл"))), QString());
}

void TableWindowTest::clickOnCurrentCellOpensEditor() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    setClipboardText(QStringLiteral("before"));

    clickCell(w->DBGrid2, 0, 0); // the current cell of a new window

    QVERIFY(box.services.calls.isEmpty());
    QCOMPARE(clipboardText(), QStringLiteral("before"));
    QCOMPARE(w->Edit2->text(), QString());
    // The editor starts with the full text of the field. The empty column box above shows that the
    // click was used up by opening it and did not go on as a cell click.
    QLineEdit* editor = w->DBGrid2->openEditor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), QStringLiteral("1 Строка символов"));

    // A click inside the open editor is no cell click either.
    QTest::mouseClick(editor, Qt::LeftButton, {}, editor->rect().center());
    QVERIFY(box.services.calls.isEmpty());
}

// A double click on a cell that was not current counts as two cell clicks, each running the whole
// sequence. The second one lands on a cell that has become current by then, yet must not open the
// editor.
void TableWindowTest::doubleClickOnOtherCellCopiesTwice() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    // The same text is copied both times, so the clipboard's content cannot tell one copy from
    // two. Counting the change signals can.
    QSignalSpy copies(QGuiApplication::clipboard(), &QClipboard::dataChanged);

    doubleClickCell(w->DBGrid2, 1, columnOf(*w, QStringLiteral("Файл")));

    const QString value = QStringLiteral("2 Файл");
    QCOMPARE(box.services.calls,
             (QStringList{"open:" + value, "russian", "open:" + value, "russian"}));
    QCOMPARE(copies.count(), 2);
    QCOMPARE(clipboardText(), value);
    QVERIFY(!w->DBGrid2->openEditor());
}

void TableWindowTest::otherButtonsNeitherMoveNorClick_data() {
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::newRow("right") << Qt::RightButton;
    QTest::newRow("middle") << Qt::MiddleButton;
}

// Right and middle buttons must leave the current cell, the pending edit and the file as they
// were, for single and for double clicks.
void TableWindowTest::otherButtonsNeitherMoveNorClick() {
    QFETCH(Qt::MouseButton, button);
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    // A pending edit in row 0: moving to another row would post it and save the file.
    QLineEdit* editor = editCell(w->DBGrid2, 0, 1);
    QVERIFY(editor);
    typeText(editor, QStringLiteral("правка"));
    box.services.clear();
    // Read after the typing but before the clicks. The edit is still only in memory, so this list
    // holds the old values, and any save would make the later comparison fail.
    const QStringList before = fieldValues(QStringLiteral("clip.cds"), 1);

    const QPoint at = cellCentre(w->DBGrid2, 1, columnOf(*w, QStringLiteral("Файл")));
    QTest::mouseClick(w->DBGrid2->viewport(), button, {}, at);
    QTest::mouseDClick(w->DBGrid2->viewport(), button, {}, at);

    QCOMPARE(w->ClientDataSet1.CurrentRow(), 0);
    QCOMPARE(w->DBGrid2->currentIndex().row(), 0);
    // Still Editing means that the record was neither posted nor cancelled, which the unchanged
    // row number alone would not show.
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    QCOMPARE(fieldValues(QStringLiteral("clip.cds"), 1), before);
    QVERIFY(box.services.calls.isEmpty());
}

// The left button pressed on one cell and released over another: the grid's current cell
// follows the mouse, and the click reports the cell released over.
void TableWindowTest::releaseAfterDragReportsTheCellReleasedOver() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    const int comments = columnOf(*w, QStringLiteral("Комментарии"));
    const int file = columnOf(*w, QStringLiteral("Файл"));
    const QPoint from = cellCentre(w->DBGrid2, 1, comments);
    const QPoint to = cellCentre(w->DBGrid2, 1, file);
    QWidget* vp = w->DBGrid2->viewport();

    QTest::mousePress(vp, Qt::LeftButton, {}, from);
    // A move event in the middle of a drag has no button of its own but reports the buttons being
    // held. Hence NoButton in the first place and LeftButton in the second; without the held
    // button the view would not take it for a drag.
    QMouseEvent move(QEvent::MouseMove, to, vp->mapToGlobal(to), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QApplication::sendEvent(vp, &move);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, to);

    QCOMPARE(w->DBGrid2->currentIndex(), w->DBGrid2->model()->index(1, file));
    QCOMPARE(w->Edit2->text(), QStringLiteral("Файл"));
    QCOMPARE(w->Edit3->text(), QStringLiteral("2 Файл"));
    // Exactly one value was opened, and it belongs to the cell under the release. The cell that
    // was pressed, in "Комментарии", gave no click of its own.
    QCOMPARE(box.services.opened, QStringList{QStringLiteral("2 Файл")});
    QCOMPARE(clipboardText(), QStringLiteral("2 Файл"));
}

// In data entry mode a cell click still fills both boxes and clears the status label, but it makes
// no desktop call and leaves the clipboard alone.
void TableWindowTest::dataEntryModeOnlyFillsBoxes() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm3>();
    // A radio button answers only to clicks on its indicator or text, not on empty space beside
    // them. A point five pixels from the left edge, at half height, hits it however wide the
    // widget is.
    QTest::mouseClick(w->RadioButton3, Qt::LeftButton, {},
                      QPoint(5, w->RadioButton3->height() / 2));
    QVERIFY(w->RadioButton3->isChecked());
    QVERIFY(!w->RadioButton2->isChecked());
    w->Label3->setText(QStringLiteral("Нет такой записи"));
    setClipboardText(QStringLiteral("before"));

    clickCell(w->DBGrid1, 1, columnOf(*w, QStringLiteral("Вход1")));

    QCOMPARE(w->Edit2->text(), QStringLiteral("Вход1"));
    QCOMPARE(w->Edit3->text(), QStringLiteral("2 Вход1"));
    QCOMPARE(w->Label3->text(), QString());
    QVERIFY(box.services.calls.isEmpty());
    QCOMPARE(clipboardText(), QStringLiteral("before"));
}

// "row" is where the current record must be afterwards, starting from row 0. "label" is the final
// status text; an empty one means that the old text was cleared without a search result being
// reported.
void TableWindowTest::search_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("column"); // clicked first on row 1; empty: no click
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("label");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("warnings");
    // The comparison ignores case and needs only the beginning of the value: "2 СТРОКА" matches "2
    // Строка символов" in row 1.
    QTest::newRow("prefix in other case") << 2 << "Строка символов"
                                          << "2 СТРОКА"
                                          << "Запись найдена" << 1 << 0;
    QTest::newRow("not found: record stays") << 2 << "Строка символов"
                                             << "zz"
                                             << "Нет такой записи" << 0 << 0;
    // Every value begins with an empty prefix, so the first record counts as found.
    QTest::newRow("empty cell box") << 2 << "Комментарии"
                                    << ""
                                    << "Запись найдена" << 0 << 0;
    QTest::newRow("main: empty column warns") << 2 << ""
                                              << "abc"
                                              << "" << 0 << 1;
    // Without a chosen column no window searches, but only the main one explains why. Here and in
    // the forms window just the label is cleared.
    QTest::newRow("passwords: empty column silent") << 3 << ""
                                                    << "abc"
                                                    << "" << 0 << 0;
    QTest::newRow("forms: empty column silent") << 5 << ""
                                                << "abc"
                                                << "" << 0 << 0;
    // The search compares with the stored password and not with the asterisks on display, so "2
    // паР" finds "2 Пароль".
    QTest::newRow("password uses real text") << 3 << "Пароль"
                                             << "2 паР"
                                             << "Запись найдена" << 1 << 0;
    // An apostrophe is compared like any other character and has no quoting effect. No value
    // begins with "2'", so the record is simply not found and no error box appears.
    QTest::newRow("apostrophe is a character") << 4 << "Раздел"
                                               << "2'"
                                               << "Нет такой записи" << 0 << 0;
}

void TableWindowTest::search() {
    QFETCH(int, form);
    QFETCH(QString, column);
    QFETCH(QString, typed);
    QFETCH(QString, label);
    QFETCH(int, row);
    QFETCH(int, warnings);
    Sandbox box;
    writeAllTables();
    auto w = makeForm(form);
    const TableControls& c = w->controls();
    // The click is what puts the column name in the column box. Rows with an empty column skip it,
    // so the box stays as it was in the new window.
    if (!column.isEmpty())
        clickCell(c.grid, 1, columnOf(*w, column));
    // The click left row 1 current. Going back to row 0 makes sure that a hit in row 1 has to move
    // the record, and that a failed search can be seen to stay.
    c.navigator->BtnClick(DBNavigator::nbFirst);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), 0);
    c.statusLabel->setText(QStringLiteral("old"));
    // Replaces the value the click had put there, just as the user types over it.
    c.cellBox->setText(typed);
    box.services.clear();

    QTest::mouseClick(c.searchButton, Qt::LeftButton);

    QCOMPARE(c.statusLabel->text(), label);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), row);
    QCOMPARE(c.grid->currentIndex().row(), row);
    QCOMPARE(box.services.boxes.size(), warnings);
    if (warnings) {
        const auto& b = box.services.boxes.first();
        // The hint is shown without an owner window, unlike what a box tied to the form would
        // record.
        QVERIFY(!b.hadOwner);
        QCOMPARE(b.caption, QStringLiteral("Для поиска необходимо:"));
        QCOMPARE(b.text,
                 QStringLiteral("Стать курсором мышки на ячейку таблицы и в поле ввода - левее "
                                "кнопки ПОИСК - набрать ПЕРВЫЕ символы искомой строки, "
                                "нажать кнопку ПОИСК"));
        QCOMPARE(b.icon, DesktopServices::Icon::Warning);
        QCOMPARE(b.buttons, DesktopServices::Buttons::Ok);
    }
    // The same search again finds the same record again.
    QTest::mouseClick(c.searchButton, Qt::LeftButton);
    QCOMPARE(c.statusLabel->text(), label);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), row);
}

// By key, "ab1" comes before "ab2". Sorted by comment the order is а, м, я, which gives the keys
// "ab2", "ba", "ab1". A search for "AB" must then stop at "ab2", the first match in the order on
// screen.
void TableWindowTest::searchAfterSortFindsFirstInNewOrder() {
    Sandbox box;
    writeTable(QStringLiteral("clip.cds"),
               {{"ab1", "я", "", "", ""}, {"ab2", "а", "", "", ""}, {"ba", "м", "", "", ""}});
    auto w = makeWindow<TForm2>();
    clickCell(w->DBGrid2, 1, 1); // "Комментарии"
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    QCOMPARE(cellText(w->DBGrid2, 0, 0), QStringLiteral("ab2"));
    QCOMPARE(cellText(w->DBGrid2, 1, 0), QStringLiteral("ba"));
    QCOMPARE(cellText(w->DBGrid2, 2, 0), QStringLiteral("ab1"));

    // Puts the first column's name in the column box and leaves row 2 current. That record, "ab1",
    // matches as well, so ending on row 0 shows that the search starts at the top and not at the
    // current row.
    clickCell(w->DBGrid2, 2, 0);
    w->Edit3->setText(QStringLiteral("AB"));
    QTest::mouseClick(w->Button1, Qt::LeftButton);
    QCOMPARE(w->Label3->text(), QStringLiteral("Запись найдена"));
    QCOMPARE(w->ClientDataSet1.CurrentRow(), 0);

    // Sorting by the same column a second time keeps that order.
    clickCell(w->DBGrid2, 1, 1);
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    QCOMPARE(cellText(w->DBGrid2, 0, 0), QStringLiteral("ab2"));
    QVERIFY(errorBox(box.services).isEmpty());
}

// The comments я and а would swap the two rows if a sort took place. The rows stay in key order,
// no index is chosen and no desktop call or message follows.
void TableWindowTest::sortWithEmptyColumnBoxDoesNothing() {
    Sandbox box;
    writeTable(QStringLiteral("clip.cds"), {{"ab1", "я", "", "", ""}, {"ab2", "а", "", "", ""}});
    auto w = makeWindow<TForm2>();
    QTest::mouseClick(w->Button5, Qt::LeftButton);
    QCOMPARE(cellText(w->DBGrid2, 0, 0), QStringLiteral("ab1"));
    QVERIFY(w->ClientDataSet1.IndexName().empty());
    QVERIFY(box.services.calls.isEmpty());
}

void TableWindowTest::searchPostsPendingEditFirst() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    QLineEdit* editor = editCell(w->DBGrid2, 0, 1);
    QVERIFY(editor);
    typeText(editor, QStringLiteral("новый комментарий"));
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    // Typing alone changes only the record in memory. The file keeps both old values until the
    // post.
    QCOMPARE(fieldValues(QStringLiteral("clip.cds"), 1),
             (QStringList{QStringLiteral("1 Комментарии"), QStringLiteral("2 Комментарии")}));

    // Neither stored comment begins with "нов". The search can succeed only if the pending edit
    // has been posted before it looks.
    w->Edit3->setText(QStringLiteral("нов"));
    QTest::mouseClick(w->Button1, Qt::LeftButton);

    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QVERIFY2(
        fieldValues(QStringLiteral("clip.cds"), 1).contains(QStringLiteral("новый комментарий")),
        "the edit is posted and saved before the search");
    QCOMPARE(w->Label3->text(), QStringLiteral("Запись найдена"));
    QVERIFY(!w->DBGrid2->openEditor());
}

void TableWindowTest::searchStopsOnEmptyKeyField() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm4>(); // key field "Комментарии", column 1
    // This fills the column box, so that the search has a column to work with and is stopped by
    // nothing but the empty key.
    clickCell(w->DBGrid1, 1, 0);
    QLineEdit* editor = editCell(w->DBGrid1, 1, 1);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(editor, Qt::Key_Backspace);
    clickCell(w->DBGrid1, 1, 0); // moving within the record does not post
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    w->Label3->setText(QStringLiteral("old"));
    // The whole file is kept as bytes, so that even a rewrite with the same records but other
    // bytes would be noticed.
    const QByteArray before = [] {
        QFile f(QStringLiteral("clip2.cds"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    box.services.clear();

    QTest::mouseClick(w->Button1, Qt::LeftButton);

    QTRY_COMPARE(errorBox(box.services), QStringLiteral("Field 'Комментарии' must have a value."));
    // The label still says "old": the failed post ended the search before it reached the point
    // where it clears the label.
    QCOMPARE(w->Label3->text(), QStringLiteral("old"));
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    // The refusal takes the user to the key column and opens its editor, although column 0 was
    // current when the button was pressed.
    QCOMPARE(w->DBGrid1->currentColumn(), 1);
    QVERIFY(w->DBGrid1->openEditor());
    QFile f(QStringLiteral("clip2.cds"));
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), before);
}

void TableWindowTest::deleteAsksFirst_data() {
    QTest::addColumn<bool>("fromNavigator");
    QTest::addColumn<int>("answer");
    QTest::addColumn<int>("left");
    QTest::newRow("Ctrl+Delete, OK") << false << int(ModalResult::Ok) << 1;
    QTest::newRow("Ctrl+Delete, Cancel") << false << int(ModalResult::Cancel) << 2;
    QTest::newRow("navigator, OK") << true << int(ModalResult::Ok) << 1;
    QTest::newRow("navigator, Cancel") << true << int(ModalResult::Cancel) << 2;
    // Here -1 is no record count but a flag: the test then sends the keys to the open cell editor
    // and expects one record to be left.
    QTest::newRow("Ctrl+Delete in the cell editor, OK") << false << int(ModalResult::Ok) << -1;
}

void TableWindowTest::deleteAsksFirst() {
    QFETCH(bool, fromNavigator);
    QFETCH(int, answer);
    QFETCH(int, left);
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm5>();
    // The answer is queued before the key or click, because the question takes it as soon as it
    // appears.
    box.services.answers << ModalResult(answer);
    if (left < 0) {
        left = 1;
        // Cell (0, 0) is current in a new window, so one click opens its editor. Ctrl+Delete would
        // otherwise be an ordinary text command of a line edit; here it has to reach the grid and
        // delete the record.
        clickCell(w->DBGrid1, 0, 0);
        QVERIFY(w->DBGrid1->openEditor());
        QTest::keyClick(w->DBGrid1->openEditor(), Qt::Key_Delete, Qt::ControlModifier);
        QTRY_VERIFY(!w->DBGrid1->openEditor());
    } else if (fromNavigator) {
        QTest::mouseClick(w->DBNavigator2->button(DBNavigator::nbDelete), Qt::LeftButton);
    } else {
        w->DBGrid1->setFocus();
        QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    }
    QTRY_COMPARE(box.services.boxes.size(), 1);
    // Lets further events run, so that the row counts below are read after the answer has taken
    // effect and a second question would have had time to show up.
    settle();
    QCOMPARE(box.services.boxes[0].text, QStringLiteral("Delete record?"));
    QCOMPARE(box.services.boxes[0].caption, QStringLiteral("Confirm"));
    QCOMPARE(box.services.boxes[0].icon, DesktopServices::Icon::Question);
    QCOMPARE(box.services.boxes[0].buttons, DesktopServices::Buttons::OkCancel);
    QCOMPARE(w->DBGrid1->model()->rowCount(), left);
    QCOMPARE(readTable(QStringLiteral("clip3.cds")).size(), left);
    // Record 1 was current and is the one to go. After OK record 2 moves up to row 0; after Cancel
    // record 1 is still there.
    QCOMPARE(cellText(w->DBGrid1, 0, 0),
             left == 1 ? QStringLiteral("2 Строка символов") : QStringLiteral("1 Строка символов"));
}

// While "Delete record?" is open about "beta", a sync tool renames in another version of the
// file in which "beta" was deleted or renamed. The answer goes to "beta": OK deletes it and no
// other record (their version, not seen, is kept beside the table and the user told), and
// the other version is read only once the question has been answered (Cancel: it is shown).
void TableWindowTest::deleteQuestionKeepsItsRecord_data() {
    QTest::addColumn<QStringList>("theirs"); // their records' keys
    QTest::addColumn<bool>("ok");
    const QStringList deleted{"alpha", "charlie", "delta"};
    const QStringList renamed{"alpha", "beta2", "charlie"};
    QTest::newRow("beta deleted there, OK") << deleted << true;
    QTest::newRow("beta renamed there, OK") << renamed << true;
    QTest::newRow("beta deleted there, Cancel") << deleted << false;
    QTest::newRow("beta renamed there, Cancel") << renamed << false;
}

// The question stays open on screen while the file is replaced beneath it, and answerBox() ends it
// only after that. The steps in between show that the window holds back its reload.
void TableWindowTest::deleteQuestionKeepsItsRecord() {
    QFETCH(QStringList, theirs);
    QFETCH(bool, ok);
    Sandbox box;
    ShownBoxes shown(box.services);
    const QString file = QStringLiteral("clip.cds");
    const auto recordsOf = [](const QStringList& keys) {
        Rows rows;
        for (const QString& k : keys)
            rows << QStringList{k, QStringLiteral("c-") + k, QString(), QString(), QString()};
        return rows;
    };
    const QStringList ours{"alpha", "beta", "charlie"};
    writeTable(file, recordsOf(ours));
    auto w = makeWindow<TForm2>();
    w->RadioButton1->setChecked(true); // data entry: a click copies nothing
    clickCell(w->DBGrid2, 1, 1);
    QCOMPARE(w->ClientDataSet1.FieldText(0), std::string("beta"));
    // The spies listen to the window's own watcher. That way the test goes on only after the
    // window could notice the new file, instead of relying on a fixed delay.
    auto* watcher = w->findChild<QFileSystemWatcher*>();
    QVERIFY(watcher);
    QSignalSpy fileSpy(watcher, &QFileSystemWatcher::fileChanged);
    QSignalSpy folderSpy(watcher, &QFileSystemWatcher::directoryChanged);

    QTest::mouseClick(w->DBNavigator2->button(DBNavigator::nbDelete), Qt::LeftButton);
    QTRY_VERIFY(shownBox());
    QCOMPARE(shownBox()->text(), QStringLiteral("Delete record?"));
    renameOver(file, recordsOf(theirs));
    // Replacing a file by renaming may be reported for the file, for its folder or for both,
    // depending on the platform, so a signal of either kind is enough.
    QTRY_VERIFY_WITH_TIMEOUT(fileSpy.count() + folderSpy.count() > 0, 10000);
    settle();
    // Noticed, and left for later: the window shows what the question is about.
    QCOMPARE(fieldValues(file, 0), theirs);
    QCOMPARE(w->ClientDataSet1.RowCount(), 3);
    // The count alone proves little, as the other version has three records too. Its second record
    // is "charlie" or "beta2", so "beta" here means that the old contents are still loaded.
    QCOMPARE(w->ClientDataSet1.FieldText(0), std::string("beta"));

    QVERIFY(answerBox(ok ? ModalResult::Ok : ModalResult::Cancel, w.get()));
    if (ok) {
        // The file now holds our records without "beta". Nothing is merged in from the other
        // version: neither "delta" nor "beta2" appears.
        QCOMPARE(fieldValues(file, 0), (QStringList{"alpha", "charlie"}));
        const QStringList kept = QDir().entryList({QStringLiteral("*.conflict")}, QDir::Files);
        QCOMPARE(kept.size(), 1);
        QCOMPARE(fieldValues(kept[0], 0), theirs);
        QTRY_COMPARE(box.services.boxes.size(), 2);
        // The second box must name the file that was kept, or the user would have no way to find
        // the other version.
        QVERIFY2(box.services.boxes[1].text.contains(kept[0]),
                 qPrintable(box.services.boxes[1].text));
        QVERIFY(answerBox(ModalResult::Ok, w.get()));
        settle();
        QCOMPARE(w->ClientDataSet1.RowCount(), 2);
    } else {
        // Answered: the other version is read now.
        QTRY_COMPARE(w->ClientDataSet1.RowCount(), 3);
        // Both versions have three records, so the count cannot show the reload. Row 1 can: it
        // changes from "beta" to "charlie" or "beta2".
        QTRY_COMPARE(cellText(w->DBGrid2, 1, 0), theirs[1]);
        QCOMPARE(fieldValues(file, 0), theirs);
        QCOMPARE(box.services.boxes.size(), 1);
        QVERIFY(QDir().entryList({QStringLiteral("*.conflict")}, QDir::Files).isEmpty());
    }
}

void TableWindowTest::insertAndLeaveDropsUntouchedRecord() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    w->activateWindow();
    w->DBGrid2->setFocus();
    // The record is dropped when the grid loses the focus, so the grid must really have it first.
    // That needs an active window, and activation may take a few turns of the event loop.
    QTRY_VERIFY(w->DBGrid2->hasFocus());
    QTest::keyClick(w->DBGrid2, Qt::Key_Insert);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Inserting);
    QCOMPARE(w->DBGrid2->model()->rowCount(), 3);
    // The new record appears at row 0, above the record that was current, and its row header shows
    // the inserting mark.
    QCOMPARE(w->DBGrid2->model()->headerData(0, Qt::Vertical, TableModel::IndicatorRole).toInt(),
             int(TableModel::InsertingRecord));

    w->Edit3->setFocus();
    QTRY_VERIFY(w->Edit3->hasFocus());

    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QCOMPARE(w->DBGrid2->model()->rowCount(), 2);
    // The untouched record never reached the file, which would have gained a third, empty record
    // had leaving the grid posted it.
    QCOMPARE(readTable(QStringLiteral("clip.cds")).size(), 2);
    QCOMPARE(w->DBGrid2->columnWidth(0), 541); // rows coming and going keep the columns
}

void TableWindowTest::downOnLastRowAppends() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    w->DBGrid2->setFocus();
    // The first Down only moves from row 0 to row 1, the last. It takes another Down from there to
    // append a record.
    QTest::keyClick(w->DBGrid2, Qt::Key_Down);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), 1);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QTest::keyClick(w->DBGrid2, Qt::Key_Down);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Inserting);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), 2);
    QCOMPARE(w->DBGrid2->currentIndex().row(), 2);
    // Down on an untouched new last row does not add another.
    QTest::keyClick(w->DBGrid2, Qt::Key_Down);
    QCOMPARE(w->DBGrid2->model()->rowCount(), 3);

    // Typing into the new row and moving up posts it and saves the file.
    typeText(w->DBGrid2, QStringLiteral("3")); // typing on a cell opens its editor
    QVERIFY(w->DBGrid2->openEditor());
    // The character "3" opened the editor and went into it; the rest is typed into the editor
    // itself. Together they give "3 новая", which also sorts last and so stays in row 2 after the
    // post.
    typeText(w->DBGrid2->openEditor(), QStringLiteral(" новая"));
    // The key is sent to the editor, not to the grid. Up still has to leave the row, and leaving
    // it posts the record.
    QTest::keyClick(w->DBGrid2->openEditor(), Qt::Key_Up);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QCOMPARE(readTable(QStringLiteral("clip.cds")).size(), 3);
    QCOMPARE(cellText(w->DBGrid2, 2, 0), QStringLiteral("3 новая"));
}

void TableWindowTest::escapeCancelsEdit() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    clickCell(w->DBGrid2, 0, 0);
    QLineEdit* editor = w->DBGrid2->openEditor();
    QVERIFY(editor);
    typeText(editor, QStringLiteral("xyz"));
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    // A single Escape both closes the editor and cancels the whole record edit; the field shows
    // its old value again and the file was never written.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QVERIFY(!w->DBGrid2->openEditor());
    QCOMPARE(cellText(w->DBGrid2, 0, 0), QStringLiteral("1 Строка символов"));
    QCOMPARE(
        fieldValues(QStringLiteral("clip.cds"), 0),
        (QStringList{QStringLiteral("1 Строка символов"), QStringLiteral("2 Строка символов")}));
}

void TableWindowTest::failedPostKeepsRecord() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    clickCell(w->DBGrid2, 0, 0);
    QLineEdit* editor = w->DBGrid2->openEditor();
    QVERIFY(editor);
    typeText(editor, QStringLiteral("2 Строка символов")); // a key held by row 1

    // Moving to another row has to post the edited record first. The post fails on the duplicate
    // key, so the move is given up and row 0 stays current with its edit intact.
    clickCell(w->DBGrid2, 1, 2);

    QTRY_VERIFY(!errorBox(box.services).isEmpty());
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    QCOMPARE(w->ClientDataSet1.CurrentRow(), 0);
    QCOMPARE(w->DBGrid2->currentIndex().row(), 0);
    // The opening click on the current cell made no such call either, so one found here could only
    // come from the refused click.
    QVERIFY(!box.services.calls.contains(QStringLiteral("russian"))); // no cell click
    QCOMPARE(
        fieldValues(QStringLiteral("clip.cds"), 0),
        (QStringList{QStringLiteral("1 Строка символов"), QStringLiteral("2 Строка символов")}));
}

void TableWindowTest::emptyKeyOnRowChangeOpensKeyEditor() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm4>(); // key field "Комментарии", column 1
    QLineEdit* editor = editCell(w->DBGrid1, 0, 1);
    QVERIFY(editor);
    QTest::keyClick(editor, Qt::Key_Backspace); // the text was all selected
    clickCell(w->DBGrid1, 0, 3);                // same record: nothing is posted yet
    box.services.clear();

    // Leaving row 0 triggers the post, which the empty key field refuses. The click on row 1 is
    // then dropped as a whole, including the keyboard switch.
    clickCell(w->DBGrid1, 1, 4);

    QTRY_COMPARE(errorBox(box.services), QStringLiteral("Field 'Комментарии' must have a value."));
    QVERIFY(!box.services.calls.contains(QStringLiteral("russian")));
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    // The current cell is now the key field of the old row: neither the cell just clicked, (1, 4),
    // nor the one that was current before, (0, 3).
    QCOMPARE(w->DBGrid1->currentIndex(), w->DBGrid1->model()->index(0, 1));
    QVERIFY(w->DBGrid1->openEditor());
    QCOMPARE(fieldValues(QStringLiteral("clip2.cds"), 1),
             (QStringList{QStringLiteral("1 Комментарии"), QStringLiteral("2 Комментарии")}));
}

void TableWindowTest::textCp1251CannotHoldIsRefused() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm5>();
    QLineEdit* editor = editCell(w->DBGrid1, 0, 1);
    QVERIFY(editor);
    typeText(editor, QStringLiteral("漢字"));
    box.services.clear();

    w->DBNavigator2->BtnClick(DBNavigator::nbPost);

    // The message names each character that CP1251 cannot hold, in quotation marks of its own, so
    // both are looked for separately.
    QTRY_VERIFY(errorBox(box.services).contains(QStringLiteral("«漢»")));
    QVERIFY(errorBox(box.services).contains(QStringLiteral("«字»")));
    QCOMPARE(fieldValues(QStringLiteral("clip3.cds"), 1),
             (QStringList{QStringLiteral("1 Комментарии"), QStringLiteral("2 Комментарии")}));
    // Two endings are accepted: the record is still being edited, or it is back to browsing with
    // the old value. What must not happen is a browsing record that shows the refused text as if
    // it were stored.
    QVERIFY(w->ClientDataSet1.GetState() != Table::State::Browsing ||
            cellText(w->DBGrid1, 0, 1) == QStringLiteral("1 Комментарии"));
}

void TableWindowTest::navigatorFollowsState() {
    Sandbox box;
    writeAllTables();
    // With its file gone, loading the table throws TableError out of FormCreate(). The form is
    // therefore built by hand here, so that the exception can be caught and the half-loaded window
    // examined.
    QFile::remove(QStringLiteral("clip2.cds"));
    auto closed = std::make_unique<TForm4>();
    bool failed = false;
    try {
        closed->FormCreate();
    } catch (const TableError&) {
        failed = true;
    }
    QVERIFY(failed);
    closed->ensureContents(); // the navigator made after the load, as the first showing does
    for (int b = 0; b < DBNavigator::kButtons; ++b)
        QVERIFY(!closed->DBNavigator2->button(DBNavigator::Button(b))->isEnabled());
    QCOMPARE(closed->DBGrid1->model()->rowCount(), 0);

    auto w = makeWindow<TForm3>();
    // Gives one digit per navigator button in the order of the enum, 1 for enabled, so that one
    // comparison covers the whole bar and shows which button differs.
    auto enabled = [&] {
        QString s;
        for (int b = 0; b < DBNavigator::kButtons; ++b)
            s += w->DBNavigator2->button(DBNavigator::Button(b))->isEnabled() ? '1' : '0';
        return s;
    };
    QCOMPARE(enabled(), QStringLiteral("001111100")); // at the first record
    w->DBNavigator2->BtnClick(DBNavigator::nbLast);
    // The two leading pairs swap: at the first record the buttons that go back are off, at the
    // last record those that go forward.
    QCOMPARE(enabled(), QStringLiteral("110011100"));
    w->DBNavigator2->BtnClick(DBNavigator::nbEdit);
    // Starting an edit turns the last three digits from 100 to 011: Edit goes off, Post and Cancel
    // come on. Cancelling turns them back.
    QCOMPARE(enabled(), QStringLiteral("110011011"));
    w->DBNavigator2->BtnClick(DBNavigator::nbCancel);
    QCOMPARE(enabled(), QStringLiteral("110011100"));
}

void TableWindowTest::emptyTableTakesFirstRecord() {
    Sandbox box;
    writeTable(QStringLiteral("clip3.cds"), {});
    auto w = makeWindow<TForm5>();
    // One empty row to type into; nothing to move to or delete.
    QCOMPARE(w->DBGrid1->model()->rowCount(), 1);
    QCOMPARE(cellText(w->DBGrid1, 0, 0), QString());
    QVERIFY(!w->DBNavigator2->button(DBNavigator::nbDelete)->isEnabled());
    QVERIFY(w->DBNavigator2->button(DBNavigator::nbInsert)->isEnabled());

    w->DBGrid1->setFocus();
    typeText(w->DBGrid1, QStringLiteral("п"));
    QLineEdit* editor = w->DBGrid1->openEditor();
    QVERIFY(editor);
    typeText(editor, QStringLiteral("ервая"));
    // Typing into the empty row started a new record by itself; Insert was not pressed.
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Inserting);
    w->DBNavigator2->BtnClick(DBNavigator::nbPost);

    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    // The fields left alone are stored as empty strings, and the record has all four fields of the
    // table.
    QCOMPARE(readTable(QStringLiteral("clip3.cds")),
             (Rows{{QStringLiteral("первая"), QString(), QString(), QString()}}));
    QCOMPARE(cellText(w->DBGrid1, 0, 0), QStringLiteral("первая"));
    QVERIFY(w->DBNavigator2->button(DBNavigator::nbDelete)->isEnabled());
}

void TableWindowTest::passwordColumnIsMasked() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm3>();
    const int pw = columnOf(*w, QStringLiteral("Пароль"));
    const QString secret = QStringLiteral("1 Пароль");
    QCOMPARE(cellText(w->DBGrid1, 0, pw), QString(secret.size(), QLatin1Char('*')));

    // The editor masks what it holds and what is typed; the typed value is stored.
    clickCell(w->DBGrid1, 0, pw);
    // The first click makes the cell current and counts as a cell click. Only this second one, on
    // the cell that is now current, opens the editor.
    clickCell(w->DBGrid1, 0, pw);
    QLineEdit* editor = w->DBGrid1->openEditor();
    QVERIFY(editor);
    QCOMPARE(editor->text(), secret);
    QCOMPARE(editor->displayText(), QString(secret.size(), QLatin1Char('*')));
    // Typing replaces the old text, which is selected when the editor opens. "пароль9" has seven
    // characters, hence seven asterisks and not fifteen.
    typeText(editor, QStringLiteral("пароль9"));
    QCOMPARE(editor->displayText(), QStringLiteral("*******"));
    w->DBNavigator2->BtnClick(DBNavigator::nbPost);
    QVERIFY(fieldValues(QStringLiteral("clip1.cds"), 1).contains(QStringLiteral("пароль9")));
    QCOMPARE(cellText(w->DBGrid1, 0, pw), QStringLiteral("*******"));

    // The cell box holds the real value, shows asterisks, and keeps masking what is typed.
    clickCell(w->DBGrid1, 1, pw);
    QCOMPARE(w->Edit3->text(), QStringLiteral("2 Пароль"));
    QCOMPARE(w->Edit3->displayText(), QStringLiteral("********"));
    // One more character is added to the eight already there and makes nine asterisks: editing in
    // the box does not switch the mask off.
    typeText(w->Edit3, QStringLiteral("z"));
    QCOMPARE(w->Edit3->displayText(), QStringLiteral("*********"));
    QAccessibleInterface* acc = QAccessible::queryAccessibleInterface(w->Edit3);
    QVERIFY(acc);
    // Screen readers get the box's value through this interface, so the mask has to hold there and
    // not just in the painted text.
    QVERIFY(!acc->text(QAccessible::Value).contains(QStringLiteral("Пароль")));
    QVERIFY(!w->Edit1->isVisible());
    // Edit1 is not visible, but its value could still be read through accessibility, so it is
    // checked as well.
    QAccessibleInterface* carrier = QAccessible::queryAccessibleInterface(w->Edit1);
    QVERIFY(!carrier->text(QAccessible::Value).contains(QStringLiteral("Пароль")));

    // Another column unmasks the box.
    clickCell(w->DBGrid1, 1, columnOf(*w, QStringLiteral("Имя")));
    QCOMPARE(w->Edit3->displayText(), QStringLiteral("2 Имя"));
}

// A line edit tells accessibility the text it replaces; it does so in the clear unless it
// masks. So a password may enter or leave a box only while the box masks.
void TableWindowTest::passwordLeavesBoxesWhileMasked() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm3>();
    const int pw = columnOf(*w, QStringLiteral("Пароль"));
    const int name = columnOf(*w, QStringLiteral("Имя"));
    QStringList exposed;
    // Both boxes are watched, the hidden Edit1 too, since a password may pass through either.
    for (QLineEdit* edit : {w->Edit1, w->Edit3}) {
        // textChanged delivers only the new text, so the old one is remembered here. The lambda
        // outlives the loop iteration and has to update the value between calls, which is why it
        // is shared and not a local variable.
        auto previous = std::make_shared<QString>(edit->text());
        connect(edit, &QLineEdit::textChanged, this,
                [edit, previous, &exposed](const QString& now) {
                    const bool secret = previous->contains(QStringLiteral("Пароль")) ||
                                        now.contains(QStringLiteral("Пароль"));
                    // A change counts if the password is in the old or the new text, so the mask
                    // must go on before the password enters and come off only after it has left.
                    if (secret && edit->echoMode() == QLineEdit::Normal)
                        exposed << edit->objectName() + QLatin1Char(':') + *previous +
                                       QLatin1String("->") + now;
                    *previous = now;
                });
    }

    // The clicks alternate between the password and the name, so the password enters and leaves
    // the boxes twice. The row changes along the way, so no click lands on the current cell and
    // opens an editor.
    clickCell(w->DBGrid1, 0, pw);
    clickCell(w->DBGrid1, 1, name);
    clickCell(w->DBGrid1, 1, pw);
    clickCell(w->DBGrid1, 0, name);

    QCOMPARE(clipboardText(), QStringLiteral("1 Имя"));
    QCOMPARE(w->Edit3->text(), QStringLiteral("1 Имя"));
    // The mask must also come off again in the end. A box that always masked would pass the check
    // on exposed texts but fail here.
    QCOMPARE(w->Edit3->echoMode(), QLineEdit::Normal);
    QCOMPARE(exposed, QStringList());
}

void TableWindowTest::unstorablePasswordCharactersNotNamed_data() {
    QTest::addColumn<bool>("inGrid"); // typed into the grid's editor, else into the cell box
    QTest::newRow("grid editor") << true;
    QTest::newRow("cell box search") << false;
}

void TableWindowTest::unstorablePasswordCharactersNotNamed() {
    QFETCH(bool, inGrid);
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm3>();
    const int pw = columnOf(*w, QStringLiteral("Пароль"));
    clickCell(w->DBGrid1, 1, 0);
    clickCell(w->DBGrid1, 0, pw);
    if (inGrid) {
        clickCell(w->DBGrid1, 0, pw);
        QLineEdit* editor = w->DBGrid1->openEditor();
        QVERIFY(editor);
        // CP1251 has no place for "ä" or "漢", while the "p" before them can be stored.
        typeText(editor, QStringLiteral("pä漢"));
    } else {
        // Removes the password the click put there, so the search text consists of the typed
        // characters only.
        w->Edit3->clear();
        typeText(w->Edit3, QStringLiteral("pä漢"));
    }
    box.services.clear();

    if (inGrid)
        w->DBNavigator2->BtnClick(DBNavigator::nbPost);
    else
        QTest::mouseClick(w->Button1, Qt::LeftButton);

    if (!inGrid) {
        // No value can begin with text the table cannot hold: not found, and no box at all.
        settle();
        QCOMPARE(w->Label3->text(), QStringLiteral("Нет такой записи"));
        QVERIFY(box.services.boxes.isEmpty());
        return;
    }
    QTRY_VERIFY(!errorBox(box.services).isEmpty());
    const QString shown = errorBox(box.services);
    // The error may say that something cannot be stored, but not what. The codes E4 and 6F22 are
    // the Unicode numbers of "ä" and "漢" and would give the characters away just as well.
    QVERIFY2(!shown.contains(QStringLiteral("ä")) && !shown.contains(QStringLiteral("漢")) &&
                 !shown.contains(QStringLiteral("E4")) && !shown.contains(QStringLiteral("6F22")),
             qPrintable(shown));
    // The refused post left the old password in the file.
    QVERIFY(fieldValues(QStringLiteral("clip1.cds"), pw).contains(QStringLiteral("1 Пароль")));
}

// QTEST_MAIN supplies a main() that creates the QApplication the widgets need and runs the private
// slots. The .moc file has to be included below because the Q_OBJECT class is defined in this
// source file and not in a header.
QTEST_MAIN(TableWindowTest)
#include "TableWindowTest.moc"
