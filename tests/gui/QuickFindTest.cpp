// "Быстрый поиск" over the four table windows: the keys, the field chosen, the copy that is a
// cell click's copy (hint, clearing, no layout switch), opening, masked values never shown, a
// closed table skipped and an edited one searched as it is now.
#include "find/QuickFind.h"
#include "platform/Clipboard.h"
#include "tests/gui/TableTestSupport.h"

#include <QAccessible>
#include <QListView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>

using namespace kel;
using namespace kel::test;

namespace {

// Both the value stored in the passwords table and the text expected on the clipboard, so a copy
// that damaged either alphabet would fail the comparison. It is nine characters long, which is
// also the number of asterisks its masked line must show.
const QString kPassword = QStringLiteral("Pa55-wоrд"); // Latin and Cyrillic letters

// The fixture a test builds afresh: table files on disk, the windows over them and a finder
// already on screen. Member order matters. The finder holds plain pointers to the windows and is
// declared last, so it is destroyed first, while they still exist; the sandbox is declared first
// and outlives them all.
struct World {
    Sandbox box;
    std::unique_ptr<TableWindow> main, passwords, registrations, forms;
    std::unique_ptr<QuickFind> finder;
    World() {
        // The rows are laid out for the query "alp": it starts the first field of one record,
        // starts the second field of another ("alpha inside"), and stands inside the first field
        // of the forms record further down. That gives one hit of each rank.
        writeTable(QStringLiteral("clip.cds"),
                   {{QStringLiteral("alpha one"), QStringLiteral("комментарий"),
                     QStringLiteral("/tmp/notes.txt"), QString(), QString()},
                    {QStringLiteral("beta"), QStringLiteral("alpha inside"), QString(), QString(),
                     QString()}});
        writeTable(QStringLiteral("clip1.cds"),
                   {{QStringLiteral("vasya"), kPassword, QStringLiteral("почта"),
                     QStringLiteral("https://mail.example.org"), QString(), QString(), QString(),
                     QString(), QString(), QString(), QString()}});
        writeTable(QStringLiteral("clip3.cds"),
                   {{QStringLiteral("форма alpha"), QString(), QString(), QString()}});
        main = makeForm(2);
        passwords = makeForm(3);
        // The registrations file is missing: its table stays closed.
        registrations = std::make_unique<TForm4>();
        forms = makeForm(5);
        finder = std::make_unique<QuickFind>(
            QList<TableWindow*>{main.get(), passwords.get(), registrations.get(), forms.get()});
        finder->showFind();
        QVERIFY(QTest::qWaitForWindowExposed(finder.get()));
        // Drops whatever was recorded while the windows were being set up, so a test that expects
        // no desktop calls sees only those it caused itself.
        box.services.clear();
    }
    // Replaces the query instead of adding to it. Callers read the model straight afterwards, so
    // the results have to be up to date when the typing is done.
    void type(const QString& text) {
        finder->Edit1->clear();
        typeText(finder->Edit1, text);
    }
    // Keys go to the edit box even when they are meant for the list: the arrows, Enter and Escape
    // must work without the focus leaving the query.
    void key(Qt::Key k, Qt::KeyboardModifiers m = Qt::NoModifier) {
        QTest::keyClick(finder->Edit1, k, m);
    }
    QStringList lines() const {
        QStringList out;
        for (int r = 0; r < finder->model()->rowCount(); ++r)
            out << finder->model()->index(r).data().toString();
        return out;
    }
    // The selected row, or -1 when nothing is selected, since an invalid index reports that as its
    // row.
    int current() const { return finder->ListBox1->currentIndex().row(); }
};

} // namespace

class QuickFindTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this before each test function and each data row. The clearing time outlives a
    // World, so a test that shortened it to one second would otherwise pass that on to the next.
    void init() { clipboard::setClearAfter(30); }
    void findsAcrossTablesRanked();
    void enterCopiesTheChosenFieldAndHides();
    void passwordCopyIsACellClicksCopyAndLeaves();
    void anotherCopyIsLeftAlone();
    void keysMoveAndChoose_data();
    void keysMoveAndChoose();
    void altEnterOpensButNeverAPassword();
    void escapeHides();
    void editedTableIsSearchedAsItIsNow();
    void namesForAssistiveTechnology();
};

void QuickFindTest::findsAcrossTablesRanked() {
    World w;
    w.type(QStringLiteral("alp"));
    // The key field's start, another field's start, inside a field; the closed table is
    // skipped.
    const QStringList lines = w.lines();
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[0].startsWith(QStringLiteral("Основные строки — [Строка символов: alpha one]")),
             qPrintable(lines[0]));
    QVERIFY2(lines[1].contains(QStringLiteral("Комментарии: alpha inside")), qPrintable(lines[1]));
    QVERIFY2(lines[2].startsWith(QStringLiteral("Формы — [Строка символов: форма alpha]")),
             qPrintable(lines[2]));
    QCOMPARE(w.current(), 0);
    QVERIFY(w.finder->Label1->text().contains(QStringLiteral("«Строка символов»")));
    // With no match the list empties and the label says so in place of the field name.
    w.type(QStringLiteral("нет-такого"));
    QCOMPARE(w.finder->model()->rowCount(), 0);
    QVERIFY(w.finder->Label1->text().startsWith(QStringLiteral("Ничего не найдено")));
}

void QuickFindTest::enterCopiesTheChosenFieldAndHides() {
    World w;
    w.type(QStringLiteral("alpha one"));
    w.key(Qt::Key_Return);
    QCOMPARE(clipboardText(), QStringLiteral("alpha one"));
    QVERIFY(!w.finder->isVisible());
    // No layout switch, nothing opened: the copy alone.
    QCOMPARE(w.box.services.calls, QStringList());
    QVERIFY(!clipboard::holdsSecret());
}

void QuickFindTest::passwordCopyIsACellClicksCopyAndLeaves() {
    World w;
    clipboard::setClearAfter(1);
    w.type(QStringLiteral("vasya"));
    QCOMPARE(w.finder->model()->rowCount(), 1);
    const QString line = w.lines().value(0);
    // The line has one asterisk per character of the password, while Enter below still copies the
    // real text.
    QVERIFY2(line.contains(QStringLiteral("[Пароль: ") + QString(kPassword.size(), u'*') + "]"),
             qPrintable(line));
    QVERIFY(!line.contains(kPassword));
    w.key(Qt::Key_Return);
    QCOMPARE(clipboardText(), kPassword);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    // The MIME entry by which clipboard managers that honour it know to keep the text out of their
    // history.
    QCOMPARE(mime->data(QStringLiteral("x-kde-passwordManagerHint")), QByteArray("secret"));
    QVERIFY(clipboard::holdsSecret());
    // Polls for up to three seconds, which leaves slack over the one-second clearing time set
    // above.
    QTRY_VERIFY_WITH_TIMEOUT(!clipboard::holdsSecret(), 3000);
    QCOMPARE(clipboardText(), QString());

    // A cell click in the passwords window copies the same way and leaves the same way.
    auto* grid = w.passwords->controls().grid;
    clickCell(grid, 0, columnOf(*w.passwords, QStringLiteral("Комментарии")));
    clickCell(grid, 0, columnOf(*w.passwords, QStringLiteral("Пароль")));
    // The clipboard was seen empty after the finder's copy was cleared, so the password here can
    // only come from the cell click.
    QCOMPARE(clipboardText(), kPassword);
    QVERIFY(clipboard::holdsSecret());
    QTRY_VERIFY_WITH_TIMEOUT(!clipboard::holdsSecret(), 3000);
    QCOMPARE(clipboardText(), QString());
}

void QuickFindTest::anotherCopyIsLeftAlone() {
    World w;
    clipboard::setClearAfter(1);
    w.type(QStringLiteral("vasya"));
    w.key(Qt::Key_Return);
    QVERIFY(clipboard::holdsSecret());
    // Someone copies the very same text: it is theirs, and stays.
    setClipboardText(kPassword);
    // Ownership does not depend on the text: the clipboard still holds an equal string, yet it no
    // longer counts as ours, and clearSecret() reports that it cleared nothing.
    QVERIFY(!clipboard::holdsSecret());
    QVERIFY(!clipboard::clearSecret());
    QTest::qWait(1500); // past the clearing time: what must not happen has had its chance
    QCOMPARE(clipboardText(), kPassword);
    // Our own plain copy after a password replaces it: nothing of ours is left to clear.
    w.finder->showFind();
    w.type(QStringLiteral("vasya"));
    w.key(Qt::Key_Return);
    // The second argument says whether the text is a secret. With false the earlier password's
    // claim ends at once, so the explicit clear right after it must leave "plain" in place.
    clipboard::copy(QStringLiteral("plain"), false);
    QVERIFY(!clipboard::clearSecret());
    QCOMPARE(clipboardText(), QStringLiteral("plain"));
}

// Each row gives a query, the keys pressed before Enter and the clipboard text expected
// afterwards. The text "before" stands for no copy at all, because the test puts it on the
// clipboard first.
void QuickFindTest::keysMoveAndChoose_data() {
    QTest::addColumn<QString>("query");
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QString>("copied");
    using K = QList<int>;
    QTest::newRow("first result, its key") << "alp" << K{} << "alpha one";
    // The second hit matched through its comment, "alpha inside", but Enter copies "beta": the
    // field chosen at first does not follow where the match was.
    QTest::newRow("down to the next") << "alp" << K{Qt::Key_Down} << "beta";
    // "alp" has three results, so Page Down reaches the last one and the further Down has nowhere
    // to go; it must not wrap round to "alpha one".
    QTest::newRow("down past the end stays")
        << "alp" << K{Qt::Key_PageDown, Qt::Key_Down} << "форма alpha";
    QTest::newRow("up from the first stays") << "alp" << K{Qt::Key_Up} << "alpha one";
    QTest::newRow("right: the next field") << "alpha one" << K{Qt::Key_Right} << "комментарий";
    QTest::newRow("right twice") << "alpha one" << K{Qt::Key_Right, Qt::Key_Right}
                                 << "/tmp/notes.txt";
    // Fields wrap round where rows do not: Left from the first field lands on the fifth, which is
    // empty in this record.
    QTest::newRow("left from the first: the last field, empty: nothing")
        << "alpha one" << K{Qt::Key_Left} << "before";
    // A passwords record starts on its second field, so a single Left reaches the name, "vasya".
    QTest::newRow("passwords: the password first, left to the name")
        << "vasya" << K{Qt::Key_Left} << "vasya";
}

void QuickFindTest::keysMoveAndChoose() {
    QFETCH(QString, query);
    QFETCH(QList<int>, keys);
    QFETCH(QString, copied);
    World w;
    // A known text beforehand tells an untouched clipboard from one that was overwritten with an
    // empty field.
    setClipboardText(QStringLiteral("before"));
    w.type(query);
    for (int k : keys)
        w.key(Qt::Key(k));
    w.key(Qt::Key_Return);
    QCOMPARE(clipboardText(), copied);
    // An empty field copies nothing and the window stays for another choice.
    QCOMPARE(w.finder->isVisible(), copied == QStringLiteral("before"));
}

void QuickFindTest::altEnterOpensButNeverAPassword() {
    World w;
    w.type(QStringLiteral("alpha one"));
    w.key(Qt::Key_Right);
    w.key(Qt::Key_Right);
    w.key(Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(w.box.services.opened, QStringList{QStringLiteral("/tmp/notes.txt")});
    QVERIFY(!w.finder->isVisible());
    w.finder->showFind();
    // Forgets the file opened above, so the empty list expected next speaks for the password
    // alone.
    w.box.services.clear();
    w.type(QStringLiteral("vasya"));
    w.key(Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(w.box.services.opened, QStringList());
    // The refused opening leaves the query and the chosen field as they were, so two steps right
    // from the password reach the address.
    w.key(Qt::Key_Right); // the comment
    w.key(Qt::Key_Right); // the login address
    w.key(Qt::Key_Return, Qt::AltModifier);
    QCOMPARE(w.box.services.opened, QStringList{QStringLiteral("https://mail.example.org")});
}

void QuickFindTest::escapeHides() {
    World w;
    w.type(QStringLiteral("alp"));
    w.key(Qt::Key_Escape);
    QVERIFY(!w.finder->isVisible());
    // Shown again: the last query, selected, and its results.
    w.finder->showFind();
    QCOMPARE(w.finder->Edit1->selectedText(), QStringLiteral("alp"));
    QCOMPARE(w.finder->model()->rowCount(), 3);
}

void QuickFindTest::editedTableIsSearchedAsItIsNow() {
    World w;
    w.type(QStringLiteral("omega"));
    QCOMPARE(w.finder->model()->rowCount(), 0);
    // The live table behind the main window, edited directly without going through its controls.
    Table& t = w.main->ClientDataSet1;
    t.First();
    t.SetFieldText(1, toCp1251(QStringLiteral("omega")));
    t.Post();
    // The query is not typed again: posting the edit is enough to bring the record into the open
    // result list, and deleting it takes it out again.
    QCOMPARE(w.finder->model()->rowCount(), 1);
    t.Delete();
    QCOMPARE(w.finder->model()->rowCount(), 0);
}

void QuickFindTest::namesForAssistiveTechnology() {
    World w;
    QCOMPARE(w.finder->Edit1->accessibleName(), QStringLiteral("Что искать"));
    QCOMPARE(w.finder->ListBox1->accessibleName(), QStringLiteral("Найденные записи"));
    QCOMPARE(w.finder->windowTitle(), QStringLiteral("Быстрый поиск"));
    // No line and no tooltip carries a password, whatever is searched.
    for (const QString& q : {QStringLiteral("v"), QStringLiteral("почта"), QStringLiteral("a")}) {
        // "v" and "почта" both lead to the passwords record, by its name and by its comment, so
        // the loop below does look at a line that has a password to hide.
        w.type(q);
        for (int r = 0; r < w.finder->model()->rowCount(); ++r)
            for (int role :
                 {int(Qt::DisplayRole), int(Qt::ToolTipRole), int(Qt::AccessibleTextRole)})
                QVERIFY(!w.finder->model()->index(r).data(role).toString().contains(kPassword));
    }
}

// Creates the QApplication that the widgets and the clipboard need, then runs the private slots.
// The moc output included after it is needed because the Q_OBJECT class is declared in this source
// file and not in a header.
QTEST_MAIN(QuickFindTest)
#include "QuickFindTest.moc"
