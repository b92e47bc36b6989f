/*
 * Sets up the main window over clip.cds and ties its controls and menu to their actions. The
 * constructor hands the settings to kel::TableWindow; makeContents creates the form, gives the
 * table controls to the base class, connects the signals and builds the menu. Searching, sorting
 * and cell clicks go on to the base class, while the other windows are reached through global
 * pointers that are tested for null first. Closing this window hides Form1, and the exit item
 * closes both.
 */
#include "tables/Unit2.h"

#include "app/Unit1.h"
#include "app/WebAddresses.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/DesktopServices.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "widgets/AccessLetters.h"
#include "widgets/Guard.h"
#include "widgets/Modal.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QResizeEvent>

kel::WindowSettings TForm2::windowSettings() {
    kel::WindowSettings s;
    s.caption = QStringLiteral(" Kelvarin 1.0");
    s.fileName = "clip.cds";
    s.columns = {{QStringLiteral("Строка символов"), 541},
                 {QStringLiteral("Комментарии"), 317},
                 {QStringLiteral("Файл"), 119},
                 {QStringLiteral("Раздел"), 319},
                 {QStringLiteral("Подраздел"), 396}};
    s.openColumns = QStringList{QStringLiteral("Файл")};
    s.keyFieldNote =
        QStringLiteral("Начальная сортировка по полю \"Строка символов\", поле обязательное, ");
    s.cellBoxHint = QStringLiteral("Содержимое ячейки. Для поиска наберите ПЕРВЫЕ символы");
    s.emptyColumnWarning = true;
    return s;
}

TForm2::TForm2(QWidget* parent) : kel::TableWindow(windowSettings(), parent), Ui::TForm2() {}

void TForm2::makeContents() {
    setupUi(this);
    // bindControls takes the controls as one ordered list, so keep the order: Button1, which
    // searches, stands before Button5, which sorts.
    bindControls({DBGrid2, DBNavigator2, Edit1, Edit2, Edit3, Button1, Button5, Label1, Label2,
                  Label3, RadioGroup1, RadioButton1, RadioButton2});
    for (QPushButton* b : {Button2, Button3, Button4})
        b->setToolTip(QString());
    kel::connectGuarded(DBGrid2, &kel::DBGrid::cellClicked, this, &TForm2::DBGrid2CellClick);
    kel::connectGuarded(Button1, &QPushButton::clicked, this, &TForm2::Button1Click);
    kel::connectGuarded(Button5, &QPushButton::clicked, this, &TForm2::Button5Click);
    kel::connectGuarded(Button2, &QPushButton::clicked, this, &TForm2::Button2Click);
    kel::connectGuarded(Button3, &QPushButton::clicked, this, &TForm2::Button3Click);
    kel::connectGuarded(Button4, &QPushButton::clicked, this, &TForm2::Button4Click);
    // Must come before the layout below, which reads MainMenu1: the pointer is null until
    // buildMenu assigns it.
    buildMenu();
    // The form's controls sit below the menu bar; the client area keeps its size.
    const int menuHeight = MainMenu1->sizeHint().height();
    // With a menu bar 22 pixels high and a client area of 400, the area moves down to y = 22 and
    // the window becomes 422 high, so the bar covers no control.
    MainMenu1->setGeometry(0, 0, ClientArea->width(), menuHeight);
    ClientArea->move(0, menuHeight);
    resize(ClientArea->width(), menuHeight + ClientArea->height());
}

void TForm2::buildMenu() {
    MainMenu1 = new QMenuBar(this);
    MainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    // Keeps the bar inside the window even on platforms with a global menu bar; makeContents
    // reserves height for it there.
    MainMenu1->setNativeMenuBar(false);

    const QStringList titles =
        kel::withAccessLetters({QStringLiteral(" Файл     "), QStringLiteral("Справка")});
    N5 = MainMenu1->addMenu(titles[0]);
    N5->setObjectName(QStringLiteral("N5"));
    N10 = MainMenu1->addMenu(titles[1]);
    N10->setObjectName(QStringLiteral("N10"));

    auto item = [this](QMenu* menu, const char* name, const QString& caption,
                       void (TForm2::*handler)()) {
        QAction* a = menu->addAction(caption);
        a->setObjectName(QString::fromLatin1(name));
        kel::connectGuarded(a, &QAction::triggered, this, handler);
        return a;
    };
    auto separator = [](QMenu* menu, const char* name) {
        QAction* a = menu->addSeparator();
        a->setObjectName(QString::fromLatin1(name));
        return a;
    };

    // The captions of one menu are converted together and read back by index, so inserting an
    // entry shifts the indices used after it.
    const QStringList file = kel::withAccessLetters(
        {QStringLiteral("Открыть форму1: пароли"), QStringLiteral("Открыть форму2: регистрация"),
         QStringLiteral("Открыть форму3: форма"), QStringLiteral("Выход")});
    N11 = item(N5, "N11", file[0], &TForm2::N11Click);
    N21 = item(N5, "N21", file[1], &TForm2::N21Click);
    N31 = item(N5, "N31", file[2], &TForm2::N31Click);
    N8 = separator(N5, "N8");
    N9 = item(N5, "N9", file[3], &TForm2::N9Click);

    const QStringList help =
        kel::withAccessLetters({QStringLiteral("Помощь"), QStringLiteral("Cправка на WEB"),
                                QStringLiteral("О программе")});
    N2 = item(N10, "N2", help[0], &TForm2::N2Click);
    N3 = item(N10, "N3", help[1], &TForm2::N3Click);
    N1 = separator(N10, "N1");
    N12 = item(N10, "N12", help[2], &TForm2::N12Click);
}

namespace {

// A template because the windows have different types; with a null pointer the click does nothing.
template <class W>
void showWindow(W* window) {
    if (window)
        window->showAndRaise();
}

} // namespace

void TForm2::Button2Click() { showWindow(::Form3); }
void TForm2::Button3Click() { showWindow(::Form4); }
void TForm2::Button4Click() { showWindow(::Form5); }
void TForm2::N11Click() { showWindow(::Form3); }
void TForm2::N21Click() { showWindow(::Form4); }
void TForm2::N31Click() { showWindow(::Form5); }

void TForm2::N9Click() {
    // close() delivers closeEvent at once, so FormClose has already hidden Form1 when it is closed
    // here.
    close();
    if (::Form1)
        ::Form1->close();
}

void TForm2::N2Click() {
    if (::Form6)
        kel::showModal(::Form6);
}

void TForm2::N3Click() {
    kel::DesktopServices::instance().open(this, QString::fromLatin1(kel::web::kProductHelp));
}

void TForm2::N12Click() {
    if (::AboutBox)
        kel::showModal(::AboutBox);
}

// Hides Form1 without closing it, so it can be shown again; N9Click is the path that also closes
// it.
void TForm2::FormClose() {
    if (::Form1)
        ::Form1->hide();
}

// The menu bar spans the window whatever its width; the controls below it stay put.
void TForm2::resizeEvent(QResizeEvent* event) {
    kel::TableWindow::resizeEvent(event);
    // The pointer is null until buildMenu runs, and a resize event may arrive earlier.
    if (MainMenu1)
        MainMenu1->setGeometry(0, 0, width(), MainMenu1->height());
}

void TForm2::closeEvent(QCloseEvent* event) {
    // FormClose runs before the event is accepted. The base class handler is not called, so this
    // override alone lets the window close.
    kel::guarded([&] { FormClose(); });
    event->accept();
}
