// The grid and its table agree at every moment a person can act: the row the editor is
// open on, the highlighted row, the row indicator and the table's current record are one
// record, and typed text lands in the record on screen. Hand-picked cases for the moves
// that shift rows (posts that move a record, inserted rows, refused text), then a seeded
// random run over clicks, typing, keys, the navigator, sort, search and the two modes,
// checked after every step against the invariant and a plain model of the records.
#include "TableTestSupport.h"

#include "tables/views/DBNavigator.h"

#include <QAbstractItemModelTester>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QRandomGenerator>

#include <algorithm>
#include <optional>

using namespace kel;
using namespace kel::test;

namespace {

// Records of the main table: key, comment, file, section, subsection.
Rows abc() {
    return {{"alpha", "c-alpha", "", "", "s-alpha"},
            {"bravo", "c-bravo", "", "", "s-bravo"},
            {"charlie", "c-charlie", "", "", "s-charlie"}};
}

QStringList sortedRecords(Rows rows) {
    QStringList out;
    for (const QStringList& r : rows)
        out << r.join(QLatin1Char('|'));
    out.sort();
    return out;
}

QStringList tableRecords(const Table& t) {
    Rows rows;
    for (const Record& r : t.Data().records) {
        QStringList fields;
        for (const Value& v : r)
            fields << (v ? fromCp1251(*v) : QString());
        rows << fields;
    }
    return sortedRecords(rows);
}

// What a person sees: the highlighted cell, the row indicator and the open editor, against
// the table's current record. Empty when they agree.
QString invariantBroken(const TableWindow& w) {
    const DBGrid* g = w.controls().grid;
    const TableModel* m = w.model();
    const Table& t = w.ClientDataSet1;
    if (!t.Active())
        return {};
    if (m->rowCount() != std::max(1, t.RowCount()))
        return QStringLiteral("rows shown %1, table rows %2").arg(m->rowCount()).arg(t.RowCount());
    const int row = m->currentRow();
    if (g->currentIndex().row() != row)
        return QStringLiteral("highlight on row %1, table at row %2")
            .arg(g->currentIndex().row())
            .arg(row);
    const QModelIndexList selected = g->selectionModel()->selectedIndexes();
    if (selected.size() != 1 || selected.first() != g->currentIndex())
        return QStringLiteral("the highlight is not the current cell");
    for (int r = 0; r < m->rowCount(); ++r) {
        const bool marked = m->headerData(r, Qt::Vertical, TableModel::IndicatorRole).toInt() != 0;
        if (marked != (r == row && t.RowCount() > 0))
            return QStringLiteral("row indicator on row %1, table at row %2").arg(r).arg(row);
    }
    if (g->openEditor() && g->editorRow() != row)
        return QStringLiteral("editor on row %1, table at row %2").arg(g->editorRow()).arg(row);
    return {};
}

#define CHECK_INVARIANT(w) QVERIFY2(invariantBroken(w).isEmpty(), qPrintable(invariantBroken(w)))

// The typing target: the open editor, else the grid (typing there opens the editor).
QWidget* keyTarget(DBGrid* g) {
    if (QLineEdit* e = g->openEditor())
        return e;
    return g;
}

void key(DBGrid* g, Qt::Key k, Qt::KeyboardModifiers mods = {}) {
    QTest::keyClick(keyTarget(g), k, mods);
}

std::unique_ptr<TForm2> mainWindow(const Rows& rows, bool dataEntry) {
    writeTable(QStringLiteral("clip.cds"), rows);
    auto w = makeWindow<TForm2>();
    new QAbstractItemModelTester(w->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 w.get());
    if (dataEntry)
        w->RadioButton1->setChecked(true);
    return w;
}

// Records over `schema` with the given keys; every other field holds "<key>-<field>".
Rows recordsWithKeys(const Schema& schema, const QStringList& keys) {
    Rows rows;
    for (const QString& k : keys) {
        QStringList r;
        for (int f = 0; f < int(schema.fields.size()); ++f)
            r << (f == schema.keyField ? k : QStringLiteral("%1-%2").arg(k).arg(f));
        rows << r;
    }
    return rows;
}

const char* fileOfForm(int form) {
    static const char* const files[] = {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"};
    return files[std::clamp(form, 2, 5) - 2];
}

// Form `form`'s window over records keyed "alpha", "bravo", "charlie", in data-entry mode,
// its model watched by the model tester; answers it with the records it started from.
std::unique_ptr<TableWindow> windowWithRecords(int form, Rows* start = nullptr) {
    const QString file = QString::fromLatin1(fileOfForm(form));
    const Rows rows = recordsWithKeys(
        schemas::forFile(file.toStdString()),
        {QStringLiteral("alpha"), QStringLiteral("bravo"), QStringLiteral("charlie")});
    writeTable(file, rows);
    if (start)
        *start = rows;
    auto w = makeForm(form);
    new QAbstractItemModelTester(w->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 w.get());
    w->controls().dataEntryButton->setChecked(true);
    w->activateWindow();
    if (!QTest::qWaitForWindowActive(w.get()))
        qWarning("window not active");
    return w;
}

// One hand-picked case's world: a fresh folder, form `form`'s window over the records keyed
// "alpha", "bravo", "charlie" in data-entry mode, its boxes shown as the program shows them.
struct GridCase {
    explicit GridCase(int form)
        : file(QString::fromLatin1(fileOfForm(form))),
          w(windowWithRecords(form, &start)),
          g(w->controls().grid),
          t(w->ClientDataSet1) {}
    Sandbox box;
    ShownBoxes shown{box.services};
    const QString file;
    Rows start; // the records it started with
    std::unique_ptr<TableWindow> w;
    DBGrid* g;
    Table& t;
};

int keyColumn(const TableWindow& w) {
    return w.model()->columnOfField(w.ClientDataSet1.GetSchema().keyField);
}

void clickButton(const TableWindow& w, DBNavigator::Button b) {
    QTest::mouseClick(w.controls().navigator->button(b), Qt::LeftButton);
    settle();
}

} // namespace

class GridTest : public QObject {
    Q_OBJECT
private slots:
    void tabPastTheRowFollowsTheMovedRecord_data();
    void tabPastTheRowFollowsTheMovedRecord();
    void refusedTextKeepsTheEdit_data();
    void refusedTextKeepsTheEdit();
    void clickAfterRowsShiftCopiesThePressedRecord_data();
    void clickAfterRowsShiftCopiesThePressedRecord();
    void ctrlDeleteAsksNothingInAClosedTable();
    void insertUnderAnOpenEditorStartsEmpty_data();
    void insertUnderAnOpenEditorStartsEmpty();
    void deleteWithRefusedTextShowsOneBox_data();
    void deleteWithRefusedTextShowsOneBox();
    void keyEditorHasTheKeyboardAfterTheRequiredKeyBox_data();
    void keyEditorHasTheKeyboardAfterTheRequiredKeyBox();
    void cancelledNewRecordTakesItsEditor_data();
    void cancelledNewRecordTakesItsEditor();
    void hiddenAndShownWindowGivesTheGridTheKeyboard_data();
    void hiddenAndShownWindowGivesTheGridTheKeyboard();
    void randomRunKeepsGridAndTableTogether_data();
    void randomRunKeepsGridAndTableTogether();
};

// Tab after the last column (Shift+Tab before the first) goes to the next (previous) record,
// which posts the edit; when the post moves rows, the editor must open over the record the
// table went to. Typed text is appended (End, "Q"), so text landing in another record than
// the one on screen shows in the result.
void GridTest::tabPastTheRowFollowsTheMovedRecord_data() {
    QTest::addColumn<bool>("sortByComment");
    QTest::addColumn<bool>("insert");    // Insert first: the row edited is a new one
    QTest::addColumn<int>("row");        // the row edited
    QTest::addColumn<int>("column");     // the column typed into
    QTest::addColumn<QString>("typed");  // replaces the cell's text
    QTest::addColumn<bool>("backwards"); // Shift+Tab
    QTest::addColumn<QStringList>("expected");
    const auto rec = [](const char* k, const char* c, const char* sub) {
        return QStringList{k, c, "", "", sub}.join('|');
    };
    QTest::newRow("key changed, Tab")
        << false << false << 0 << 0 << "zulu" << false
        << QStringList{rec("bravoQ", "c-bravo", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie"), rec("zulu", "c-alpha", "s-alpha")};
    QTest::newRow("key changed, Shift+Tab")
        << false << false << 1 << 0 << "aaa" << true
        << QStringList{rec("aaa", "c-bravo", "s-bravo"), rec("alpha", "c-alpha", "s-alphaQ"),
                       rec("charlie", "c-charlie", "s-charlie")};
    QTest::newRow("sorted column changed, Tab")
        << true << false << 0 << 1 << "z-last" << false
        << QStringList{rec("alpha", "z-last", "s-alpha"), rec("bravoQ", "c-bravo", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie")};
    QTest::newRow("sorted column changed, Shift+Tab")
        << true << false << 1 << 1 << "a-first" << true
        << QStringList{rec("alpha", "c-alpha", "s-alphaQ"), rec("bravo", "a-first", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie")};
    QTest::newRow("inserted record, Tab")
        << false << true << 0 << 0 << "zulu" << false
        << QStringList{rec("alphaQ", "c-alpha", "s-alpha"), rec("bravo", "c-bravo", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie"), rec("zulu", "", "")};
    QTest::newRow("inserted record, Shift+Tab")
        << false << true << 1 << 0 << "aaa" << true
        << QStringList{rec("aaa", "", ""), rec("alpha", "c-alpha", "s-alphaQ"),
                       rec("bravo", "c-bravo", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie")};
    QTest::newRow("nothing moved, Tab")
        << false << false << 0 << 1 << "c-alpha2" << false
        << QStringList{rec("alpha", "c-alpha2", "s-alpha"), rec("bravoQ", "c-bravo", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie")};
    QTest::newRow("nothing moved, Shift+Tab")
        << false << false << 1 << 1 << "c-bravo2" << true
        << QStringList{rec("alpha", "c-alpha", "s-alphaQ"), rec("bravo", "c-bravo2", "s-bravo"),
                       rec("charlie", "c-charlie", "s-charlie")};
}

void GridTest::tabPastTheRowFollowsTheMovedRecord() {
    QFETCH(bool, sortByComment);
    QFETCH(bool, insert);
    QFETCH(int, row);
    QFETCH(int, column);
    QFETCH(QString, typed);
    QFETCH(bool, backwards);
    QFETCH(QStringList, expected);
    Sandbox box;
    auto w = mainWindow(abc(), true);
    DBGrid* g = w->DBGrid2;
    const int last = g->model()->columnCount() - 1;
    if (sortByComment) {
        clickCell(g, 1, 1);
        QTest::mouseClick(w->Button5, Qt::LeftButton);
    }
    clickCell(g, row, column == 0 ? 1 : 0); // the record's row, another cell
    if (insert) {
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Insert);
        QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Inserting);
    }
    clickCell(g, row, column);
    if (!g->openEditor())
        clickCell(g, row, column); // the second press opens the editor
    QVERIFY(g->openEditor());
    typeText(keyTarget(g), typed);
    CHECK_INVARIANT(*w);

    // To the edge of the row, within the record (nothing is posted yet)...
    const int steps = backwards ? column : last - column;
    for (int i = 0; i < steps; ++i) {
        key(g, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
        CHECK_INVARIANT(*w);
        QVERIFY(w->ClientDataSet1.GetState() != Table::State::Browsing);
    }
    // ... and past it: the record is posted and may move.
    key(g, backwards ? Qt::Key_Backtab : Qt::Key_Tab);
    settle();
    CHECK_INVARIANT(*w);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QVERIFY(g->openEditor());
    QCOMPARE(g->currentColumn(), backwards ? last : 0);

    key(g, Qt::Key_End);
    typeText(g->openEditor(), QStringLiteral("Q"));
    CHECK_INVARIANT(*w);
    key(g, Qt::Key_Return);
    settle();
    w->DBNavigator2->BtnClick(DBNavigator::nbPost);
    settle();
    CHECK_INVARIANT(*w);

    QVERIFY(box.services.boxes.isEmpty());
    QCOMPARE(tableRecords(w->ClientDataSet1), expected);
    QCOMPARE(sortedRecords(readTable(QStringLiteral("clip.cds"))), expected);
}

// Text cp1251 cannot hold, however the edit is ended: the process goes on, one box names
// the characters, the editor stays open with the text, the record stays in edit and the
// file is untouched.
void GridTest::refusedTextKeepsTheEdit_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("Tab") << "tab";
    QTest::newRow("Enter") << "enter";
    QTest::newRow("navigator's Post") << "post";
    QTest::newRow("click on another record") << "click";
    QTest::newRow("focus to the cell box") << "focus";
}

void GridTest::refusedTextKeepsTheEdit() {
    QFETCH(QString, how);
    Sandbox box;
    auto w = mainWindow(abc(), true);
    DBGrid* g = w->DBGrid2;
    const Rows before = readTable(QStringLiteral("clip.cds"));
    QLineEdit* editor = editCell(g, 0, 1);
    QVERIFY(editor);
    typeText(editor, QStringLiteral("café"));

    if (how == "tab")
        QTest::keyClick(editor, Qt::Key_Tab);
    else if (how == "enter")
        QTest::keyClick(editor, Qt::Key_Return);
    else if (how == "post")
        w->DBNavigator2->BtnClick(DBNavigator::nbPost);
    else if (how == "click")
        clickCell(g, 2, 2);
    else
        w->Edit3->setFocus(Qt::MouseFocusReason);
    settle();

    QCOMPARE(box.services.boxes.size(), 1);
    QVERIFY2(box.services.boxes[0].text.contains(QStringLiteral("«é»")),
             qPrintable(box.services.boxes[0].text));
    QCOMPARE(g->openEditor(), editor);
    QCOMPARE(editor->text(), QStringLiteral("café"));
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Editing);
    QCOMPARE(g->currentIndex(), g->model()->index(0, 1));
    CHECK_INVARIANT(*w);
    QCOMPARE(readTable(QStringLiteral("clip.cds")), before);

    // The user mends the text: it goes in and is posted as typed.
    editor->selectAll();
    typeText(editor, QStringLiteral("cafe"));
    w->DBNavigator2->BtnClick(DBNavigator::nbPost);
    settle();
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QVERIFY(fieldValues(QStringLiteral("clip.cds"), 1).contains(QStringLiteral("cafe")));
}

// A press whose move posts or drops a pending change shifts the rows under the pointer; the
// click is still on the record that was under it at the press.
void GridTest::clickAfterRowsShiftCopiesThePressedRecord_data() {
    QTest::addColumn<QString>("pending");
    QTest::addColumn<int>("pressRow");
    QTest::addColumn<QString>("copied");
    QTest::addColumn<bool>("jitter"); // the pointer moves a little within the cell meanwhile
    QTest::newRow("edited key moves away") << "key" << 2 << "c-charlie" << false;
    QTest::newRow("untouched new row dropped") << "insert" << 2 << "c-bravo" << false;
    QTest::newRow("untouched new row dropped, pointer moved") << "insert" << 2 << "c-bravo" << true;
    // The release falls below the rows that are left.
    QTest::newRow("untouched new row dropped, last record")
        << "insert" << 3 << "c-charlie" << false;
    QTest::newRow("untouched new row dropped, last record, pointer moved")
        << "insert" << 3 << "c-charlie" << true;
    QTest::newRow("nothing pending") << "none" << 2 << "c-charlie" << false;
}

void GridTest::clickAfterRowsShiftCopiesThePressedRecord() {
    QFETCH(QString, pending);
    QFETCH(int, pressRow);
    QFETCH(QString, copied);
    QFETCH(bool, jitter);
    Sandbox box;
    auto w = mainWindow(abc(), false); // clipboard mode
    DBGrid* g = w->DBGrid2;
    setClipboardText(QStringLiteral("before"));
    if (pending == "key") {
        QLineEdit* editor = editCell(g, 0, 0);
        QVERIFY(editor);
        typeText(editor, QStringLiteral("zulu")); // posted, it goes to the end
    } else if (pending == "insert") {
        g->setFocus();
        QTest::keyClick(g, Qt::Key_Insert); // a new row before "alpha"
        QCOMPARE(g->model()->rowCount(), 4);
    }
    box.services.clear();

    const QPoint at = cellCentre(g, pressRow, 1);
    QTest::mousePress(g->viewport(), Qt::LeftButton, {}, at);
    if (jitter) {
        // QTest's own mouseMove sends no button state: the event a held button makes.
        QMouseEvent move(QEvent::MouseMove, at + QPoint(2, 1), g->viewport()->mapToGlobal(at),
                         Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(g->viewport(), &move);
    }
    QTest::mouseRelease(g->viewport(), Qt::LeftButton, {}, at + (jitter ? QPoint(2, 1) : QPoint()));
    settle();

    CHECK_INVARIANT(*w);
    QCOMPARE(w->ClientDataSet1.GetState(), Table::State::Browsing);
    QCOMPARE(w->Edit2->text(), QStringLiteral("Комментарии"));
    QCOMPARE(w->Edit3->text(), copied);
    QCOMPARE(clipboardText(), copied);
    QCOMPARE(box.services.calls, QStringList{QStringLiteral("russian")});
    QCOMPARE(cellText(g, g->currentIndex().row(), 1), copied);
}

// The keyboard agrees with the navigator, whose delete button is disabled there.
void GridTest::ctrlDeleteAsksNothingInAClosedTable() {
    Sandbox box;
    auto w = std::make_unique<TForm4>(); // no clip2.cds: the table stays closed
    bool failed = false;
    try {
        w->FormCreate();
    } catch (const TableError&) {
        failed = true;
    }
    QVERIFY(failed);
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.get()));
    QVERIFY(!w->DBNavigator2->button(DBNavigator::nbDelete)->isEnabled());
    w->DBGrid1->setFocus();
    QTest::keyClick(w->DBGrid1, Qt::Key_Delete, Qt::ControlModifier);
    settle();
    QVERIFY(box.services.boxes.isEmpty());
}

// An editor open on a record, its caret moved (the text no longer all selected, so what is
// typed joins it), then a new record is begun: the editor must not stay over the new row with
// the old record's text, or that text goes into the new record.
void GridTest::insertUnderAnOpenEditorStartsEmpty_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("title");  // the column edited
    QTest::addColumn<int>("caret");      // the key that moves the caret
    QTest::addColumn<bool>("navigator"); // the navigator's Insert, else the Insert key
    QTest::newRow("main window, key, End, navigator")
        << 2 << "Строка символов" << int(Qt::Key_End) << true;
    QTest::newRow("main window, comment, Home, Insert key")
        << 2 << "Комментарии" << int(Qt::Key_Home) << false;
    QTest::newRow("passwords window, password, End, navigator")
        << 3 << "Пароль" << int(Qt::Key_End) << true;
}

void GridTest::insertUnderAnOpenEditorStartsEmpty() {
    QFETCH(int, form);
    QFETCH(QString, title);
    QFETCH(int, caret);
    QFETCH(bool, navigator);
    GridCase c(form);
    const int col = columnOf(*c.w, title);
    const int field = c.w->model()->fieldOf(col);
    QLineEdit* editor = editCell(c.g, 1, col);
    QVERIFY(editor);
    QVERIFY(!editor->text().isEmpty());
    pressOnKeyboard(Qt::Key(caret));
    if (navigator)
        clickButton(*c.w, DBNavigator::nbInsert);
    else
        pressOnKeyboard(Qt::Key_Insert);
    settle();
    QCOMPARE(c.t.GetState(), Table::State::Inserting);
    CHECK_INVARIANT(*c.w);

    typeOnKeyboard(QStringLiteral("Z"));
    pressOnKeyboard(Qt::Key_Return);
    settle();
    QCOMPARE(fromCp1251(c.t.FieldText(field)), QStringLiteral("Z"));
    QCOMPARE(tableRecords(c.t), sortedRecords(c.start));
    QVERIFY(c.box.services.boxes.isEmpty());
}

// Delete while the editor holds text the table cannot hold: the refusal is the one box (the
// question would take the focus from the editor, which then tries its text once more). Once
// the text is mended, the question is the one box, and OK deletes the record.
void GridTest::deleteWithRefusedTextShowsOneBox_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("navigator"); // the navigator's Delete, else Ctrl+Delete
    QTest::newRow("main window, comment, navigator") << 2 << "Комментарии" << true;
    QTest::newRow("main window, key, Ctrl+Delete") << 2 << "Строка символов" << false;
    QTest::newRow("passwords window, hidden field, navigator") << 3 << "Пароль" << true;
}

void GridTest::deleteWithRefusedTextShowsOneBox() {
    QFETCH(int, form);
    QFETCH(QString, title);
    QFETCH(bool, navigator);
    GridCase c(form);
    const int col = columnOf(*c.w, title);
    QLineEdit* editor = editCell(c.g, 1, col);
    QVERIFY(editor);
    typeOnKeyboard(QStringLiteral("x✓"));
    auto deleteRecord = [&] {
        if (navigator)
            clickButton(*c.w, DBNavigator::nbDelete);
        else
            pressOnKeyboard(Qt::Key_Delete, Qt::ControlModifier);
        settle();
    };

    deleteRecord();
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(c.box.services.boxes[0].caption, QStringLiteral("Kelvarin v1.0"));
    QVERIFY(answerBox(ModalResult::Ok, c.w.get()));
    settle();
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(c.g->openEditor(), editor);
    QCOMPARE(editor->text(), QStringLiteral("x✓"));
    QCOMPARE(sortedRecords(readTable(c.file)), sortedRecords(c.start));

    c.box.services.clear();
    pressOnKeyboard(Qt::Key_Backspace);
    QCOMPARE(editor->text(), QStringLiteral("x"));
    deleteRecord();
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(c.box.services.boxes[0].text, QStringLiteral("Delete record?"));
    QVERIFY(answerBox(ModalResult::Ok, c.w.get()));
    settle();
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(sortedRecords(readTable(c.file)), sortedRecords({c.start[0], c.start[2]}));
    CHECK_INVARIANT(*c.w);
}

// A post refused for want of a key: the box says so, and then the key's editor has the
// keyboard, so the key the user types next goes there (not to the grid's search by first
// letters).
void GridTest::keyEditorHasTheKeyboardAfterTheRequiredKeyBox_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<bool>("newRecord"); // a new record left by a click, else a key emptied
    QTest::newRow("main window, key emptied, Post") << 2 << false;
    QTest::newRow("main window, new record left, then Next") << 2 << true;
    QTest::newRow("passwords window, key emptied, Post") << 3 << false;
}

void GridTest::keyEditorHasTheKeyboardAfterTheRequiredKeyBox() {
    QFETCH(int, form);
    QFETCH(bool, newRecord);
    GridCase c(form);
    const int key = keyColumn(*c.w);
    const int other = key == 0 ? 1 : 0;
    auto requiredKeyBoxAnswered = [&] {
        QTRY_COMPARE(c.box.services.boxes.size(), 1);
        QVERIFY2(c.box.services.boxes[0].text.endsWith(QStringLiteral("must have a value.")),
                 qPrintable(c.box.services.boxes[0].text));
        QVERIFY(answerBox(ModalResult::Ok, c.w.get()));
        QCOMPARE(c.box.services.boxes.size(), 1);
        QVERIFY(c.g->openEditor());
        QCOMPARE(c.g->currentColumn(), key);
        QCOMPARE(QApplication::focusWidget(), c.g->openEditor());
        c.box.services.clear();
    };
    if (newRecord) {
        clickCell(c.g, 1, other);
        clickButton(*c.w, DBNavigator::nbInsert);
        typeOnKeyboard(QStringLiteral("note")); // opens the editor of the current cell
        clickCell(c.g, 0, other);
        requiredKeyBoxAnswered();
        if (QTest::currentTestFailed())
            return;
        clickButton(*c.w, DBNavigator::nbNext);
    } else {
        QVERIFY(editCell(c.g, 1, key));
        pressOnKeyboard(Qt::Key_A, Qt::ControlModifier);
        pressOnKeyboard(Qt::Key_Backspace);
        clickButton(*c.w, DBNavigator::nbPost);
    }
    requiredKeyBoxAnswered();
    if (QTest::currentTestFailed())
        return;

    typeOnKeyboard(QStringLiteral("bzz")); // "b" would find "bravo" in the grid's search
    clickButton(*c.w, DBNavigator::nbPost);
    QCOMPARE(c.w->ClientDataSet1.GetState(), Table::State::Browsing);
    QVERIFY(c.box.services.boxes.isEmpty());
    QVERIFY2(fieldValues(c.file, c.w->ClientDataSet1.GetSchema().keyField).contains(u"bzz"_qs),
             qPrintable(fieldValues(c.file, c.w->ClientDataSet1.GetSchema().keyField).join(',')));
    CHECK_INVARIANT(*c.w);
}

// A new record whose editor holds refused text, cancelled: the editor goes with the record.
// Nothing of it comes back later: no refusal with the next question, and the next key typed
// starts an edit of the record on screen.
void GridTest::cancelledNewRecordTakesItsEditor_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("title");
    QTest::newRow("main window, key") << 2 << "Строка символов";
    QTest::newRow("main window, comment") << 2 << "Комментарии";
    QTest::newRow("passwords window, hidden field") << 3 << "Пароль";
}

void GridTest::cancelledNewRecordTakesItsEditor() {
    QFETCH(int, form);
    QFETCH(QString, title);
    GridCase c(form);
    const int col = columnOf(*c.w, title);
    clickCell(c.g, 1, col);
    clickButton(*c.w, DBNavigator::nbInsert);
    typeOnKeyboard(QStringLiteral("x✓"));
    QVERIFY(c.g->openEditor());
    pressOnKeyboard(Qt::Key_Return);
    QTRY_COMPARE(c.box.services.boxes.size(), 1);
    QVERIFY(answerBox(ModalResult::Ok, c.w.get()));

    clickButton(*c.w, DBNavigator::nbCancel);
    QCOMPARE(c.t.GetState(), Table::State::Browsing);
    QCOMPARE(c.g->model()->rowCount(), 3);
    QVERIFY(!c.g->openEditor());
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(c.g));
    CHECK_INVARIANT(*c.w);

    c.box.services.clear();
    clickButton(*c.w, DBNavigator::nbDelete);
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(c.box.services.boxes[0].text, QStringLiteral("Delete record?"));
    QVERIFY(answerBox(ModalResult::Cancel, c.w.get()));
    QCOMPARE(c.box.services.boxes.size(), 1);

    typeOnKeyboard(QStringLiteral("q"));
    settle();
    QVERIFY(c.g->openEditor());
    QCOMPARE(c.g->openEditor()->text(), QStringLiteral("q"));
    QCOMPARE(c.t.GetState(), Table::State::Editing);
    QCOMPARE(c.box.services.boxes.size(), 1);
    QCOMPARE(sortedRecords(readTable(c.file)), sortedRecords(c.start));
    CHECK_INVARIANT(*c.w);
}

// "Свернуть" hides the window and "Восстановить" shows it: the keyboard is where the user
// left it, on the grid or in its open editor, and a new record nobody has typed into yet is
// still there (the user has not left the grid).
void GridTest::hiddenAndShownWindowGivesTheGridTheKeyboard_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("left"); // what the user left: the grid, an editor, a new record
    QTest::newRow("main window, grid") << 2 << "grid";
    QTest::newRow("main window, editor") << 2 << "editor";
    QTest::newRow("main window, new record") << 2 << "new";
    QTest::newRow("passwords window, grid") << 3 << "grid";
}

void GridTest::hiddenAndShownWindowGivesTheGridTheKeyboard() {
    QFETCH(int, form);
    QFETCH(QString, left);
    GridCase c(form);
    if (left == "editor") {
        QVERIFY(editCell(c.g, 1, 1));
    } else {
        clickCell(c.g, 1, 1);
        if (left == "new")
            clickButton(*c.w, DBNavigator::nbInsert);
    }
    const Table::State state = c.t.GetState();
    QWidget* had = QApplication::focusWidget();
    QVERIFY(had == (left == "editor" ? static_cast<QWidget*>(c.g->openEditor()) : c.g));

    QWidget elsewhere; // another program's window
    elsewhere.show();
    QVERIFY(hideAndShowFromTheTray(c.w.get(), &elsewhere));
    settle();
    QCOMPARE(QApplication::focusWidget(), had);
    QCOMPARE(c.t.GetState(), state);
    QCOMPARE(c.g->model()->rowCount(), left == "new" ? 4 : 3);
    if (left == "grid") {
        pressOnKeyboard(Qt::Key_Down);
        QCOMPARE(c.t.CurrentRow(), 2);
    }
}

// ---- the random run --------------------------------------------------------------------

namespace {

// What the user has done to the record being edited, as far as a person can tell from the
// screen: which record it was when the typing began (the row shown, or a new row) and the
// text left in each cell typed into.
struct PlainModel {
    QStringList posted;                  // sorted records "f1|f2|..."
    std::optional<QStringList> base;     // the record edited ({} fields for a new one)
    QMap<int, QString> typed;            // field -> text typed there
    std::optional<QStringList> deleting; // the record Delete was confirmed for
    bool deletingNew = false;
};

QStringList recordShown(const TableWindow& w, int row) {
    QStringList fields;
    const TableModel* m = w.model();
    for (int f = 0; f < w.ClientDataSet1.FieldCount(); ++f)
        fields << m->index(row, m->columnOfField(f)).data(Qt::EditRole).toString();
    return fields;
}

bool storable(const QString& s) {
    std::string bytes;
    return tryToCp1251(s, bytes);
}

// What a person at the keyboard meets: the keys go where the caret is, an editor shows the
// text of the cell it stands over until the user types into it, and no editor the grid no
// longer counts as open is left on screen. Empty when all holds.
QString keyboardBroken(const TableWindow& w) {
    const DBGrid* g = w.controls().grid;
    QLineEdit* open = g->openEditor();
    for (QLineEdit* e : g->findChildren<QLineEdit*>())
        if (e != open && e->isVisible())
            return QStringLiteral("an editor left on the grid%1")
                .arg(e->hasFocus() ? QStringLiteral(", with the keyboard") : QString());
    if (!open)
        return {};
    if (QApplication::focusWidget() == g)
        return QStringLiteral("an editor is open, but the keys go to the grid");
    const QModelIndex under = g->indexAt(open->geometry().center());
    if (under.isValid() && under != g->currentIndex())
        return QStringLiteral("the editor stands on %1,%2, the current cell is %3,%4")
            .arg(under.row())
            .arg(under.column())
            .arg(g->currentIndex().row())
            .arg(g->currentIndex().column());
    const QString held = g->currentIndex().data(Qt::EditRole).toString();
    if (!g->editorModified() && open->text() != held)
        return QStringLiteral("the editor shows '%1' over a cell holding '%2'")
            .arg(open->text(), held);
    return {};
}

} // namespace

void GridTest::randomRunKeepsGridAndTableTogether_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<quint32>("seed");
    QTest::addColumn<int>("steps");
    QTest::newRow("main window, seed 1") << 2 << 1u << 1500;
    QTest::newRow("main window, seed 2") << 2 << 2u << 1500;
    QTest::newRow("passwords window, seed 3") << 3 << 3u << 1500;
}

// Clicks land where they are aimed; keys go to whatever has the keyboard, as on a desktop;
// boxes come up as the program shows them and are answered with a click, after which the
// window the user was in has the keyboard again.
void GridTest::randomRunKeepsGridAndTableTogether() {
    QFETCH(int, form);
    QFETCH(quint32, seed);
    QFETCH(int, steps);
    Sandbox box;
    ShownBoxes shown(box.services);
    const QString file = QString::fromLatin1(fileOfForm(form));
    const Schema schema = schemas::forFile(file.toStdString());
    const int fields = int(schema.fields.size());
    const Rows start =
        recordsWithKeys(schema, {QStringLiteral("alpha"), QStringLiteral("bravo"),
                                 QStringLiteral("charlie"), QStringLiteral("delta")});
    writeTable(file, start);
    auto w = makeForm(form);
    new QAbstractItemModelTester(w->model(), QAbstractItemModelTester::FailureReportingMode::QtTest,
                                 w.get());
    QWidget elsewhere; // another program's window, where the user goes while ours is hidden
    elsewhere.show();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    const TableControls& c = w->controls();
    DBGrid* g = c.grid;
    Table& t = w->ClientDataSet1;
    QRandomGenerator rng(seed);
    PlainModel model;
    model.posted = sortedRecords(start);
    QMap<QString, int> counts;

    // Short texts: Latin and Cyrillic letters, blanks, and now and then one cp1251 cannot
    // hold; keys often repeat, so duplicate keys come up too.
    const QString letters = QStringLiteral("abcабвгQ ");
    const QStringList unstorable{QStringLiteral("é"), QStringLiteral("✓"), QStringLiteral("中")};
    auto randomText = [&] {
        QString s;
        const int n = 1 + int(rng.bounded(3));
        for (int i = 0; i < n; ++i)
            s += letters[int(rng.bounded(letters.size()))];
        if (rng.bounded(5) == 0)
            s += unstorable[int(rng.bounded(unstorable.size()))];
        return s;
    };
    // Delete confirmed: the record on screen goes (the one being edited: as it was posted;
    // a new one only stops being new).
    bool deleteOk = false; // the answer the question gets, when this step asks it
    auto planDelete = [&] {
        deleteOk = rng.bounded(2);
        if (!deleteOk)
            return;
        model.deletingNew = t.GetState() == Table::State::Inserting;
        model.deleting = t.GetState() == Table::State::Editing && model.base
                             ? *model.base
                             : recordShown(*w, g->currentIndex().row());
    };
    const auto inGrid = [g](const QWidget* widget) {
        return widget && (widget == g || g->isAncestorOf(widget));
    };
    QStringList trail; // the last steps, told with a failure
    auto fail = [&](int step, const QString& action, const QString& why) {
        return QStringLiteral("seed %1, step %2 (%3): %4\n  after: %5")
            .arg(seed)
            .arg(step)
            .arg(action, why, trail.join(QStringLiteral("\n         ")));
    };

    for (int step = 0; step < steps; ++step) {
        QString action;
        const int rows = g->model()->rowCount();
        const Table::State stateBefore = t.GetState();
        const qsizetype boxesBefore = box.services.boxes.size();
        deleteOk = false;
        const int choice = int(rng.bounded(19));
        switch (choice) {
        case 0:
        case 1:
        case 2: {
            const int r = int(rng.bounded(rows)), col = int(rng.bounded(g->model()->columnCount()));
            action = QStringLiteral("click %1,%2").arg(r).arg(col);
            pointerClickCell(g, r, col);
            break;
        }
        case 3:
        case 4:
        case 5: {
            const QString text = randomText();
            action = QStringLiteral("type '%1'").arg(text);
            const int row = g->currentIndex().row();
            const int field = g->selectedField();
            // Typed where the keyboard is: elsewhere than the grid it changes no record.
            const bool intoGrid = inGrid(QApplication::focusWidget()) && field >= 0;
            if (intoGrid) {
                // What the typing starts from: the record on screen, or a new row.
                const bool wasBrowsing = t.GetState() == Table::State::Browsing;
                const bool newRow =
                    g->model()->headerData(row, Qt::Vertical, TableModel::IndicatorRole).toInt() ==
                        TableModel::InsertingRecord ||
                    t.RowCount() == 0;
                if (!model.base || wasBrowsing) {
                    model.base =
                        newRow ? QStringList(QList<QString>(fields)) : recordShown(*w, row);
                    model.typed.clear();
                }
            } else {
                action += QStringLiteral(" elsewhere");
            }
            for (const QChar ch : text)
                typeOnKeyboard(QString(ch));
            if (QLineEdit* e = g->openEditor(); e && intoGrid)
                model.typed[field] = e->text();
            break;
        }
        case 6:
            action = "Tab";
            pressOnKeyboard(Qt::Key_Tab);
            break;
        case 7:
            action = "Shift+Tab";
            pressOnKeyboard(Qt::Key_Backtab);
            break;
        case 8:
            action = "Enter";
            pressOnKeyboard(Qt::Key_Return);
            break;
        case 9:
            action = "Escape";
            pressOnKeyboard(Qt::Key_Escape);
            break;
        case 10:
            action = rng.bounded(2) ? "Up" : "Down";
            pressOnKeyboard(action == "Up" ? Qt::Key_Up : Qt::Key_Down);
            break;
        case 11: {
            // In an editor they move the caret (what is typed then joins the text), on the
            // grid the current cell.
            const Qt::Key keys[] = {Qt::Key_End, Qt::Key_Home, Qt::Key_Left, Qt::Key_Right};
            const Qt::Key k = keys[rng.bounded(4)];
            action = QStringLiteral("caret %1").arg(QKeySequence(k).toString());
            pressOnKeyboard(k);
            break;
        }
        case 12:
        case 13: {
            const auto b = DBNavigator::Button(rng.bounded(DBNavigator::kButtons));
            action = QStringLiteral("navigator %1").arg(int(b));
            if (!c.navigator->button(b)->isEnabled())
                break;
            if (b == DBNavigator::nbDelete)
                planDelete();
            QTest::mouseClick(c.navigator->button(b), Qt::LeftButton);
            break;
        }
        case 14: {
            action = "Ctrl+Delete";
            if (g->canDelete() && inGrid(QApplication::focusWidget()))
                planDelete();
            pressOnKeyboard(Qt::Key_Delete, Qt::ControlModifier);
            break;
        }
        case 15:
            action = "sort";
            QTest::mouseClick(c.sortButton, Qt::LeftButton);
            break;
        case 16: {
            const QString text = randomText().left(2);
            action = QStringLiteral("search '%1'").arg(text);
            c.cellBox->setText(text);
            QTest::mouseClick(c.searchButton, Qt::LeftButton);
            break;
        }
        case 17: {
            // "Свернуть" and "Восстановить" change nothing the user can see or reach.
            action = "tray";
            const QWidget* keys = QApplication::focusWidget();
            const QModelIndex cell = g->currentIndex();
            const QString editing = g->openEditor() ? g->openEditor()->text() : QString();
            QVERIFY2(hideAndShowFromTheTray(w.get(), &elsewhere),
                     qPrintable(fail(step, action, "the window did not come back")));
            settle();
            QVERIFY2(t.GetState() == stateBefore && g->currentIndex() == cell &&
                         (g->openEditor() ? g->openEditor()->text() : QString()) == editing,
                     qPrintable(fail(step, action, "the window came back changed")));
            QVERIFY2(QApplication::focusWidget() == keys,
                     qPrintable(
                         fail(step, action,
                              QStringLiteral("the keyboard went from %1 to %2")
                                  .arg(keys ? keys->metaObject()->className() : "nothing",
                                       QApplication::focusWidget()
                                           ? QApplication::focusWidget()->metaObject()->className()
                                           : "nothing"))));
            break;
        }
        default:
            action = "mode";
            (c.dataEntryButton->isChecked() ? c.clipboardButton : c.dataEntryButton)
                ->setChecked(true);
            break;
        }
        settle();
        // The boxes this step brought, answered as the user answers them.
        for (int answered = 0; shownBox(); ++answered) {
            const bool question = shownBox()->text() == QStringLiteral("Delete record?");
            QVERIFY2(answered < 3, qPrintable(fail(step, action, "boxes keep coming")));
            QVERIFY2(
                answerBox(question && !deleteOk ? ModalResult::Cancel : ModalResult::Ok, w.get()),
                qPrintable(fail(step, action, "a box could not be answered")));
        }
        QStringList told;
        for (qsizetype i = boxesBefore; i < box.services.boxes.size(); ++i)
            told << box.services.boxes[i].text;
        QVERIFY2(told.size() <= 1, qPrintable(fail(step, action,
                                                   QStringLiteral("one action, %1 boxes: %2")
                                                       .arg(told.size())
                                                       .arg(told.join(QStringLiteral(" / "))))));
        ++counts[action.section(' ', 0, 0) + (action.endsWith("elsewhere") ? " elsewhere" : "")];
        if (!told.isEmpty())
            ++counts[QStringLiteral("(boxes)")];
        trail << QStringLiteral("%1 [state %2, cell %3,%4, editor '%5', keys %6, record %7]%8")
                     .arg(action)
                     .arg(int(t.GetState()))
                     .arg(g->currentIndex().row())
                     .arg(g->currentIndex().column())
                     .arg(g->openEditor() ? g->openEditor()->text() : QStringLiteral("-"))
                     .arg(QApplication::focusWidget()
                              ? QApplication::focusWidget()->metaObject()->className()
                              : "-")
                     .arg(recordShown(*w, g->currentIndex().row()).join('|'))
                     .arg(told.isEmpty() ? QString() : QStringLiteral(" box: ") + told.join('/'));
        if (trail.size() > 12)
            trail.removeFirst();

        QVERIFY2(w->isActiveWindow(),
                 qPrintable(fail(step, action, "the window lost the keyboard")));
        for (const QString& broken : {invariantBroken(*w), keyboardBroken(*w)})
            QVERIFY2(broken.isEmpty(), qPrintable(fail(step, action, broken)));

        // The records: unchanged, or changed in one way the user asked for.
        const QStringList now = tableRecords(t);
        const bool recordsChanged = now != model.posted;
        if (recordsChanged) {
            QStringList afterDelete = model.posted;
            if (model.deleting && !model.deletingNew)
                afterDelete.removeOne(model.deleting->join('|'));
            QStringList afterPost = model.posted;
            if (model.base) {
                QStringList edited = *model.base;
                for (auto it = model.typed.cbegin(); it != model.typed.cend(); ++it)
                    edited[it.key()] = it.value();
                const bool isNew = std::all_of(model.base->cbegin(), model.base->cend(),
                                               [](const QString& s) { return s.isEmpty(); });
                if (!isNew)
                    afterPost.removeOne(model.base->join('|'));
                afterPost << edited.join('|');
                afterPost.sort();
            }
            if (now == afterDelete && model.deleting) {
                model.deleting.reset();
            } else {
                QVERIFY2(now == afterPost,
                         qPrintable(fail(step, action,
                                         QStringLiteral("records %1, expected %2 or %3")
                                             .arg(now.join(';'), model.posted.join(';'),
                                                  afterPost.join(';')))));
                for (const QString& text : model.typed)
                    QVERIFY2(storable(text), qPrintable(fail(step, action, "refused text stored")));
            }
            model.posted = now;
        }
        // The edit ended (posted, cancelled) or a new record was begun (typing into an empty
        // table begins the very record typed into): what comes next goes into another record.
        const Table::State stateAfter = t.GetState();
        if (recordsChanged || stateAfter == Table::State::Browsing ||
            (stateAfter == Table::State::Inserting && stateBefore != Table::State::Inserting &&
             !action.startsWith("type"))) {
            model.base.reset();
            model.typed.clear();
        }
        model.deleting.reset();
        // Every post and delete is saved at once: the file holds what the table holds.
        QVERIFY2(sortedRecords(readTable(file)) == now,
                 qPrintable(fail(step, action, "file differs")));
    }
    qInfo("seed %u: %d steps; %s", seed, steps, qPrintable([&] {
              QStringList s;
              for (auto it = counts.cbegin(); it != counts.cend(); ++it)
                  s << QStringLiteral("%1 %2").arg(it.key()).arg(it.value());
              return s.join(", ");
          }()));
}

QTEST_MAIN(GridTest)
#include "GridTest.moc"
