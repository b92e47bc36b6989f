// The four table windows side by side: their settings as the user meets them (caption,
// file, columns, open and masked columns, notes, hints, start state), and the main
// window's top buttons and menu.
#include "TableTestSupport.h"

#include "app/Unit1.h"
#include "app/WebAddresses.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/x11/TrayIcon.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "tables/views/DBNavigator.h"
#include "widgets/Modal.h"

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

using namespace kel;
using namespace kel::test;

namespace {

// Each table holds two records whose fields read "<i> <field name>"; the key of the
// record to be found first also names its file, so a window loading the wrong file shows.
void writeAllTables() {
    // Going through the schema list means a table added there gets its test file with no change
    // here. The names are relative, so the files land in the current folder, and every test makes
    // its Sandbox before calling this.
    for (const std::string& file : schemas::fileNames()) {
        const Schema s = schemas::forFile(file);
        Rows rows;
        // Every field of a record starts with its number, so record 1 sorts ahead of record 2
        // whichever field a window sorts by. In clip.cds the key fields read "1 clip.cds" and "2
        // clip.cds".
        for (int i = 1; i <= 2; ++i) {
            QStringList fields;
            for (int f = 0; f < int(s.fields.size()); ++f)
                fields << (f == s.keyField
                               ? QStringLiteral("%1 %2").arg(i).arg(QString::fromStdString(file))
                               : QStringLiteral("%1 %2").arg(i).arg(fromCp1251(s.fields[f].name)));
            rows << fields;
        }
        writeTable(QString::fromStdString(file), rows);
    }
}

using Widths = QList<int>;

} // namespace

// Tests follow one pattern: make a Sandbox, write all tables, build the windows needed, act as a
// user would, then check the controls, the files or the calls recorded in box.services. The form
// numbers 2 to 5 in the rows stand for TForm2 to TForm5: main, passwords, registrations and forms.
// Tests in which one window opens or closes another also set the global window pointers by hand,
// and clear them at the end because they point to objects local to the test.
class TableFormsTest : public QObject {
    Q_OBJECT
private slots:
    void settings_data();
    void settings();
    void startState_data();
    void startState();
    void topButtonsAndMenuShowWindows_data();
    void topButtonsAndMenuShowWindows();
    void tabOrder_data();
    void tabOrder();
    void menuCaptions();
    void helpAndAboutShowModally_data();
    void helpAndAboutShowModally();
    void webHelpOpensProductPage();
    void closingHides();
    void exitClosesMainThenTrayHolder();
};

// The columns are fetched by name and type in settings(), so both places change together. The
// lists titles and widths run in parallel, one entry for each grid column from left to right. The
// lists opens and masked hold titles, which must be spelled exactly as in titles, or the column
// counts as neither.
void TableFormsTest::settings_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<Widths>("widths");
    QTest::addColumn<QStringList>("opens");
    QTest::addColumn<QStringList>("masked");
    QTest::addColumn<QString>("note");
    QTest::addColumn<QString>("cellHint");

    // The spaces at the start of the caption and at the end of the note are part of the expected
    // text.
    QTest::newRow("main") << 2 << " Kelvarin 1.0"
                          << "clip.cds"
                          << QStringList{"Строка символов", "Комментарии", "Файл", "Раздел",
                                         "Подраздел"}
                          << Widths{541, 317, 119, 319, 396} << QStringList{"Файл"} << QStringList{}
                          << "Начальная сортировка по полю \"Строка символов\", поле обязательное, "
                          << "Содержимое ячейки. Для поиска наберите ПЕРВЫЕ символы";
    // The only window with a masked column, and the one with the most columns that open when
    // clicked.
    QTest::newRow("passwords")
        << 3 << " Пароли "
        << "clip1.cds"
        << QStringList{"Имя",   "Пароль", "Комментарии", "Вход в аккаунт", "Сервер",   "Объект",
                       "Вход1", "Вход2",  "Вход3",       "Файл",           "Доп. поле"}
        << Widths{60, 59, 317, 194, 116, 134, 168, 178, 175, 164, 385}
        << QStringList{"Вход в аккаунт", "Вход1", "Вход2", "Вход3", "Файл"} << QStringList{"Пароль"}
        << "Начальная сортировка по полю \"Комментарии\" - поле обязательное, "
        << "Содержимое ячейки";
    QTest::newRow("registrations")
        << 4 << " Регистрация "
        << "clip2.cds"
        << QStringList{"Строка символов", "Комментарии", "Файл", "Раздел", "Подраздел"}
        << Widths{560, 333, 129, 317, 282} << QStringList{"Файл"} << QStringList{}
        << "Начальная сортировка по полю \"Комментарии\" - поле обязательное, "
        << "Содержимое ячейки";
    // This table has no file column, so clicking through all four of its columns must open
    // nothing.
    QTest::newRow("forms")
        << 5 << " Форма "
        << "clip3.cds" << QStringList{"Строка символов", "Комментарии", "Раздел", "Подраздел"}
        << Widths{545, 333, 333, 333} << QStringList{} << QStringList{}
        << "Начальная сортировка по полю \"Строка символов\" - поле обязательное, "
        << "Содержимое ячейки";
}

void TableFormsTest::settings() {
    QFETCH(int, form);
    QFETCH(QString, caption);
    QFETCH(QString, file);
    QFETCH(QStringList, titles);
    QFETCH(Widths, widths);
    QFETCH(QStringList, opens);
    QFETCH(QStringList, masked);
    QFETCH(QString, note);
    QFETCH(QString, cellHint);
    Sandbox box;
    writeAllTables();
    auto w = makeForm(form);
    const TableControls& c = w->controls();

    QCOMPARE(w->windowTitle(), caption);
    QCOMPARE(c.grid->model()->rowCount(), 2);
    // The key is given as a field index of the schema, which need not equal its place in the grid,
    // so columnOfField translates it. Row 0 is record 1, and its key carries the file name: the
    // passwords window must show "1 clip1.cds" there, and any other name means that it loaded
    // another window's table.
    const int key = w->ClientDataSet1.GetSchema().keyField;
    QCOMPARE(c.grid->model()
                 ->index(0, c.grid->tableModel()->columnOfField(key))
                 .data(Qt::EditRole)
                 .toString(),
             QStringLiteral("1 ") + file);
    QCOMPARE(c.label2->text(), note);
    QCOMPARE(c.label1->text(), QStringLiteral("совпадения не допускаются"));
    QCOMPARE(c.cellBox->toolTip(), cellHint);
    QCOMPARE(c.columnBox->toolTip(), QStringLiteral("Заголовок колонки"));
    QCOMPARE(c.searchButton->toolTip(),
             QStringLiteral("Нажмите на ячейку таблицы, введите начальные символы поиска"));
    QCOMPARE(c.sortButton->toolTip(),
             QStringLiteral("Нажмите на ячейку таблицы, потом кнопку сортировка"));
    QCOMPARE(c.searchButton->text(), QStringLiteral("Поиск"));
    QCOMPARE(c.sortButton->text(), QStringLiteral("Сортировка"));
    // These controls must have no hint. The list's type is spelled out because the pointers are of
    // different classes, and the object name in the message tells which control failed.
    for (QWidget* quiet :
         std::initializer_list<QWidget*>{c.grid, c.navigator, c.label1, c.label2, c.statusLabel,
                                         c.dataEntryButton, c.clipboardButton})
        QVERIFY2(quiet->toolTip().isEmpty(), qPrintable(quiet->objectName()));

    // Checked before the loops, since they index the grid by the length of titles; an extra grid
    // column would otherwise go unnoticed.
    QCOMPARE(c.grid->model()->columnCount(), titles.size());
    for (int col = 0; col < titles.size(); ++col) {
        QCOMPARE(c.grid->model()->headerData(col, Qt::Horizontal).toString(), titles[col]);
        QCOMPARE(c.grid->columnWidth(col), widths[col]);
    }
    // Every column clicked in clipboard mode: opened exactly when it is an open column,
    // shown as asterisks exactly when it is masked; all are copied.
    for (int col = 0; col < titles.size(); ++col) {
        // Forgets what earlier clicks opened, including the click on row 0 that ends each pass, so
        // the comparison below sees this click alone.
        box.services.clear();
        // The edit role gives the real value, while cellText gives what the user sees. In a masked
        // column the two differ but have the same length: a value of eight characters shows as
        // eight asterisks.
        const QString value = c.grid->model()->index(1, col).data(Qt::EditRole).toString();
        const QString shown = cellText(c.grid, 1, col);
        QCOMPARE(shown,
                 masked.contains(titles[col]) ? QString(value.size(), QLatin1Char('*')) : value);
        clickCell(c.grid, 1, col);
        // An exact comparison of lists: an open column must open its value once, and any other
        // column must leave the list empty.
        QCOMPARE(box.services.opened,
                 opens.contains(titles[col]) ? QStringList{value} : QStringList{});
        // Holds for masked columns too: the clipboard gets the real value, not the asterisks.
        QCOMPARE(clipboardText(), value);
        clickCell(c.grid, 0, col); // so the next cell of row 1 is not the current one
    }
    // Each window saves its own file after a delete.
    c.navigator->BtnClick(DBNavigator::nbDelete);
    // Reads the file again until one of its two records is gone, so the save need not be finished
    // when BtnClick returns. Reading this window's own file shows that the delete reached the
    // right table.
    QTRY_COMPARE(readTable(file).size(), 1);
}

// The main window uses other object names for the same controls than the three windows after it.
// The names are part of what is tested, and findChild and the tab order test look controls up by
// them.
void TableFormsTest::startState_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QString>("dataEntryName");
    QTest::addColumn<QString>("sortName");
    QTest::addColumn<QString>("gridName");
    QTest::newRow("main") << 2 << "RadioButton1"
                          << "Button5"
                          << "DBGrid2";
    QTest::newRow("passwords") << 3 << "RadioButton3"
                               << "Button2"
                               << "DBGrid1";
    QTest::newRow("registrations") << 4 << "RadioButton3"
                                   << "Button2"
                                   << "DBGrid1";
    QTest::newRow("forms") << 5 << "RadioButton3"
                           << "Button2"
                           << "DBGrid1";
}

// Checks a window as it stands right after creation, before any click: boxes empty, clipboard mode
// on, data entry mode off.
void TableFormsTest::startState() {
    QFETCH(int, form);
    QFETCH(QString, dataEntryName);
    QFETCH(QString, sortName);
    QFETCH(QString, gridName);
    Sandbox box;
    writeAllTables();
    auto w = makeForm(form);
    const TableControls& c = w->controls();
    QCOMPARE(c.dataEntryButton->objectName(), dataEntryName);
    QCOMPARE(c.sortButton->objectName(), sortName);
    QCOMPARE(c.grid->objectName(), gridName);
    QCOMPARE(c.navigator->objectName(), QStringLiteral("DBNavigator2"));
    QVERIFY(!c.carrier->isVisible());
    QCOMPARE(c.columnBox->text(), QString());
    QVERIFY(c.columnBox->isReadOnly());
    QCOMPARE(c.cellBox->text(), QString());
    QCOMPARE(c.statusLabel->text(), QString());
    QVERIFY(c.clipboardButton->isChecked());
    QVERIFY(!c.dataEntryButton->isChecked());
    // Spaces count in both captions: one at the start, and two between the words here.
    QCOMPARE(c.dataEntryButton->text(), QStringLiteral(" Ввод  данных"));
    QCOMPARE(c.clipboardButton->text(), QStringLiteral(" Копирование в буфер"));
    // Only the checked radio button is a tab stop; the two form one group of the window.
    QVERIFY(c.clipboardButton->focusPolicy() & Qt::TabFocus);
    QVERIFY(!(c.dataEntryButton->focusPolicy() & Qt::TabFocus));
    // Qt makes radio buttons with the same parent exclude each other, so a shared parent is what
    // makes the two a pair. That parent is not radioGroup, so moving one button into that box
    // would break the pair.
    QCOMPARE(c.dataEntryButton->parentWidget(), c.clipboardButton->parentWidget());
    QVERIFY(c.dataEntryButton->parentWidget() != c.radioGroup);
    QCOMPARE(c.radioGroup->title(), QString());
    // The client area the form was laid out for.
    QCOMPARE(w->width(), 762);
    // pixelSize() gives -1 for a font set in points, so this also requires that the size was set
    // in pixels.
    QCOMPARE(c.grid->font().pixelSize(), 12);
    // family() returns the name that was asked for, so the check passes on machines where the font
    // is not installed.
    QCOMPARE(c.statusLabel->font().family(), QStringLiteral("Times New Roman"));
    QCOMPARE(c.grid->viewport()->mapTo(w.get(), QPoint(0, 0)).x() > 8, true);
}

// Each of the three windows can be reached in two ways, by a button and by a menu item. The
// trigger is an object name, and the target is the form number used as an index in the test.
void TableFormsTest::topButtonsAndMenuShowWindows_data() {
    QTest::addColumn<QString>("trigger");
    QTest::addColumn<int>("target");
    QTest::newRow("Пароли") << "Button2" << 3;
    QTest::newRow("Регистрация") << "Button3" << 4;
    QTest::newRow("Форма") << "Button4" << 5;
    QTest::newRow("menu form1") << "N11" << 3;
    QTest::newRow("menu form2") << "N21" << 4;
    QTest::newRow("menu form3") << "N31" << 5;
}

void TableFormsTest::topButtonsAndMenuShowWindows() {
    QFETCH(QString, trigger);
    QFETCH(int, target);
    Sandbox box;
    writeAllTables();
    auto main = makeWindow<TForm2>();
    TForm3 f3;
    TForm4 f4;
    TForm5 f5;
    ::Form2 = main.get();
    ::Form3 = &f3;
    ::Form4 = &f4;
    ::Form5 = &f5;
    // The first three places are empty so that the form number serves directly as the index:
    // target 4 picks f4.
    QWidget* targets[] = {nullptr, nullptr, nullptr, &f3, &f4, &f5};
    QWidget* wanted = targets[target];

    auto fire = [&] {
        // The trigger may name a button or a menu action. When no button has that name, the lookup
        // gives null and the action branch runs.
        if (auto* b = main->findChild<QPushButton*>(trigger)) {
            QCOMPARE(b->parentWidget(), main->ClientArea);
            QVERIFY(b->toolTip().isEmpty());
            // Clicked through the window on the button's bottom pixel row, where the frame
            // below the buttons begins: the click reaches the button, not the frame.
            const QPoint bottomRow = b->mapTo(main.get(), QPoint(b->width() / 2, b->height() - 1));
            // childAt returns the topmost child at that point, so a frame stacked above the button
            // would be caught here. For a button 25 pixels high the point lies at y = 24, its last
            // row.
            QCOMPARE(main->childAt(bottomRow), b);
            // Sent to the native window rather than to the button, so Qt itself works out which
            // widget gets the click, as it does for a real mouse.
            QTest::mouseClick(main->windowHandle(), Qt::LeftButton, {}, bottomRow);
        } else {
            auto* a = main->findChild<QAction*>(trigger);
            QVERIFY(a);
            a->trigger();
        }
    };
    fire();
    QVERIFY(wanted->isVisible());
    // Activation comes through the window system's events and may lag behind the click, so this
    // waits for it. The same goes for the later activation checks.
    QTRY_COMPARE(QApplication::activeWindow(), wanted);

    // Already visible behind another window: brought to the front again.
    main->activateWindow();
    QTRY_COMPARE(QApplication::activeWindow(), main.get());
    fire();
    QTRY_COMPARE(QApplication::activeWindow(), wanted);
    QVERIFY(main->isVisible());

    ::Form2 = nullptr;
    ::Form3 = nullptr;
    ::Form4 = nullptr;
    ::Form5 = nullptr;
}

void TableFormsTest::tabOrder_data() {
    QTest::addColumn<int>("form");
    QTest::addColumn<QStringList>("order");
    // The hidden carrier and the unchecked radio button are never reached.
    QTest::newRow("main") << 2 << QStringList{"DBGrid2", "DBNavigator2", "Button2", "Button3",
                                              "Button4", "RadioButton2", "Edit2",   "Edit3",
                                              "Button1", "Button5"};
    // The three smaller windows share one order. Here the search and sort controls have other
    // names than in the main window, so the lists cannot be merged.
    for (int f = 3; f <= 5; ++f)
        QTest::addRow("form %d", f)
            << f << QStringList{"DBGrid1", "DBNavigator2", "Button1", "Edit3",
                                "Edit2",   "RadioButton2", "Button2"};
}

void TableFormsTest::tabOrder() {
    QFETCH(int, form);
    QFETCH(QStringList, order);
    Sandbox box;
    writeAllTables();
    auto w = makeForm(form);
    QStringList seen;
    QWidget* start = w->controls().grid;
    QWidget* at = start;
    // The focus chain is a ring, so the walk ends when it is back at the grid. The limit of 40
    // names stops it if the chain should circle without passing the grid again.
    do {
        // A widget counts only if Tab can reach it. isVisibleTo asks whether it would show once
        // the window does, so a control in a hidden parent is left out, whether or not the window
        // itself is on screen.
        if ((at->focusPolicy() & Qt::TabFocus) && at->isVisibleTo(w.get()) && at->isEnabled())
            seen << at->objectName();
        at = at->nextInFocusChain();
    } while (at != start && seen.size() < 40);
    QCOMPARE(seen, order);
}

void TableFormsTest::helpAndAboutShowModally_data() {
    QTest::addColumn<QString>("item");
    QTest::newRow("Помощь") << "N2";
    QTest::newRow("О программе") << "N12";
}

void TableFormsTest::helpAndAboutShowModally() {
    QFETCH(QString, item);
    Sandbox box;
    writeAllTables();
    auto main = makeWindow<TForm2>();
    TForm6 help;
    TAboutBox about;
    ::Form6 = &help;
    ::AboutBox = &about;
    // The cast gives both branches of the conditional one common type, since the two windows are
    // of different classes.
    QWidget* wanted = item == QStringLiteral("N2") ? static_cast<QWidget*>(&help) : &about;
    bool shownModally = false;
    bool mainDisabled = false;
    // Runs inside the nested loop of the modal showing, then ends it.
    QTimer::singleShot(0, this, [&] {
        // The results are stored and checked only after the loop has ended. A failing check in
        // here would return before endModal() and leave the modal loop running.
        shownModally = kel::isModalShowing() && wanted->isVisible();
        mainDisabled = !main->isEnabled();
        kel::endModal();
    });
    // Comes after the timer is set because it returns only once the modal showing has ended. If
    // the window were shown without a modal loop, this would return before the timer ran, and
    // shownModally would still be false.
    main->findChild<QAction*>(item)->trigger();
    QVERIFY(shownModally);
    QVERIFY(mainDisabled);
    QVERIFY(!wanted->isVisible());
    // The main window must be usable again afterwards, not merely have been disabled during the
    // showing.
    QVERIFY(main->isEnabled());
    ::Form6 = nullptr;
    ::AboutBox = nullptr;
}

void TableFormsTest::menuCaptions() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    QVERIFY(w->MainMenu1);
    const QList<QAction*> menus = w->MainMenu1->actions();
    QCOMPARE(menus.size(), 2);
    // The space before the word and the five after it are part of the caption.
    QCOMPARE(menus[0]->text(), QStringLiteral(" Файл     "));
    QCOMPARE(menus[1]->text(), QStringLiteral("Справка"));
    // Writes a separator as "-", so one list comparison covers the captions, their order and the
    // places of the dividing lines.
    auto texts = [](QMenu* m) {
        QStringList t;
        for (QAction* a : m->actions())
            t << (a->isSeparator() ? QStringLiteral("-") : a->text());
        return t;
    };
    QCOMPARE(texts(w->N5), (QStringList{"Открыть форму&1: пароли", "Открыть форму&2: регистрация",
                                        "Открыть форму&3: форма", "-", "Выход"}));
    QCOMPARE(texts(w->N10), (QStringList{"Помощь", "&Cправка на WEB", "-", "О программе"}));
    // The Latin and the Cyrillic letter look the same on screen, so the code is compared. Position
    // 0 holds the ampersand, which puts the letter at position 1.
    QCOMPARE(w->N3->text().at(1).unicode(), char16_t(u'C')); // the Latin letter
    // The ampersands in the captions only mark a letter for use in the open menu. A shortcut would
    // work without opening it, and no item may have one.
    for (QAction* a : w->N5->actions() + w->N10->actions())
        QVERIFY(a->shortcut().isEmpty());
    // The controls sit below the menu bar in a client area of the form's size.
    QCOMPARE(w->ClientArea->y(), w->MainMenu1->height());
    QCOMPARE(w->ClientArea->size(), QSize(762, 499));
    // The menu bar adds to the window's height and takes nothing from the controls: with a bar 22
    // pixels high, the window is 521 high.
    QCOMPARE(w->height(), w->MainMenu1->height() + 499);
    // A wider window: the menu bar spans it, the controls below neither move nor stretch.
    const QRect grid = w->DBGrid2->geometry();
    w->resize(900, w->height() + 40);
    // Waits for the bar to follow the new width, so the checks after it look at the window once it
    // has been laid out again.
    QTRY_COMPARE(w->MainMenu1->width(), 900);
    QCOMPARE(w->MainMenu1->y(), 0);
    QCOMPARE(w->ClientArea->size(), QSize(762, 499));
    QCOMPARE(w->DBGrid2->geometry(), grid);
}

void TableFormsTest::webHelpOpensProductPage() {
    Sandbox box;
    writeAllTables();
    auto w = makeWindow<TForm2>();
    w->N3->trigger();
    // The Sandbox's services record the address, so the test needs no browser. Comparing the whole
    // list also shows that one click opens one page.
    QCOMPARE(box.services.opened, QStringList{QString::fromLatin1(kel::web::kProductHelp)});
}

void TableFormsTest::closingHides() {
    Sandbox box;
    writeAllTables();
    auto main = makeWindow<TForm2>();
    auto pw = makeWindow<TForm3>();
    // Text typed into the box serves as a mark: it would be lost if closing destroyed the window
    // or reset its controls.
    main->Edit3->setText(QStringLiteral("набор"));
    main->close();
    QVERIFY(!main->isVisible());
    // Closing the main window must leave the other windows open.
    QVERIFY(pw->isVisible());
    pw->close();
    QVERIFY(!pw->isVisible());
    main->show();
    QCOMPARE(main->Edit3->text(), QStringLiteral("набор"));
    // The table is still loaded after closing and showing again, so the window did not have to
    // read its file a second time.
    QCOMPARE(main->ClientDataSet1.RowCount(), 2);
}

void TableFormsTest::exitClosesMainThenTrayHolder() {
    Sandbox box;
    writeAllTables();
    // The tray holder needs a tray; the offscreen platform has none, so the probe says
    // there is one.
    kel::TrayIcon::setTrayProbe([] { return true; }, 0);
    // Made after the tray probe is set, because TForm1 needs a tray to be reported as present.
    auto holder = std::make_unique<TForm1>();
    ::Form1 = holder.get();
    auto main = makeWindow<TForm2>();
    auto pw = makeWindow<TForm3>();

    // The close box: FormClose hides Form1, the main window hides, nothing ends.
    holder->show();
    main->close();
    QVERIFY(!holder->isVisible());
    QVERIFY(!main->isVisible());
    QVERIFY(pw->isVisible());
    // Tells the two ways of closing apart: the close box hides both windows but must not ask the
    // program to end.
    QVERIFY(!TForm1::exitRequested());

    // "Выход": the main window closes as above, then Form1 closes, which ends the program.
    main->show();
    // Both windows were hidden by the first half, so they are shown again; otherwise the checks
    // after the menu item would pass without it doing anything.
    holder->show();
    main->N9->trigger();
    QVERIFY(!main->isVisible());
    // The test looks at the request and not at the process ending, so it can go on to check and
    // clean up.
    QVERIFY(TForm1::exitRequested());
    // The request is kept by the class, not by the holder, so it would outlast this test if it
    // were not reset.
    TForm1::resetExitRequest();
    ::Form1 = nullptr;
}

QTEST_MAIN(TableFormsTest)
#include "TableFormsTest.moc"
