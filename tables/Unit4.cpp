#include "tables/Unit4.h"

#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "widgets/Guard.h"

kel::WindowSettings TForm4::windowSettings() {
    kel::WindowSettings s;
    s.caption = QStringLiteral(" Регистрация ");
    s.fileName = "clip2.cds";
    s.columns = {{QStringLiteral("Строка символов"), 560},
                 {QStringLiteral("Комментарии"), 333},
                 {QStringLiteral("Файл"), 129},
                 {QStringLiteral("Раздел"), 317},
                 {QStringLiteral("Подраздел"), 282}};
    // Names a column by its title, so the two spellings have to stay the same.
    s.openColumns = QStringList{QStringLiteral("Файл")};
    s.maskedColumns = QStringList{};
    s.keyFieldNote =
        QStringLiteral("Начальная сортировка по полю \"Комментарии\" - поле обязательное, ");
    s.cellBoxHint = QStringLiteral("Содержимое ячейки");
    s.emptyColumnWarning = false;
    return s;
}

TForm4::TForm4(QWidget* parent) : kel::TableWindow(windowSettings(), parent), Ui::TForm4() {}

void TForm4::makeContents() {
    setupUi(this);
    bindControls({DBGrid1, DBNavigator2, Edit1, Edit2, Edit3, Button1, Button2, Label1, Label2,
                  Label3, RadioGroup1, RadioButton3, RadioButton2});
    kel::connectGuarded(DBGrid1, &kel::DBGrid::cellClicked, this, &TForm4::DBGrid1CellClick);
    kel::connectGuarded(Button1, &QPushButton::clicked, this, &TForm4::Button1Click);
    kel::connectGuarded(Button2, &QPushButton::clicked, this, &TForm4::Button2Click);
}
