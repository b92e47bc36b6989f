#include "tables/Unit5.h"

#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "widgets/Guard.h"

kel::WindowSettings TForm5::windowSettings() {
    kel::WindowSettings s;
    s.caption = QStringLiteral(" Форма ");
    s.fileName = "clip3.cds";
    // Four columns, without the file column that TForm2 and TForm4 have, which is why openColumns
    // below is empty.
    s.columns = {{QStringLiteral("Строка символов"), 545},
                 {QStringLiteral("Комментарии"), 333},
                 {QStringLiteral("Раздел"), 333},
                 {QStringLiteral("Подраздел"), 333}};
    s.openColumns = QStringList{};
    s.maskedColumns = QStringList{};
    s.keyFieldNote =
        QStringLiteral("Начальная сортировка по полю \"Строка символов\" - поле обязательное, ");
    s.cellBoxHint = QStringLiteral("Содержимое ячейки");
    s.emptyColumnWarning = false;
    return s;
}

TForm5::TForm5(QWidget* parent) : kel::TableWindow(windowSettings(), parent), Ui::TForm5() {}

void TForm5::makeContents() {
    setupUi(this);
    bindControls({DBGrid1, DBNavigator2, Edit1, Edit2, Edit3, Button1, Button2, Label1, Label2,
                  Label3, RadioGroup1, RadioButton3, RadioButton2});
    kel::connectGuarded(DBGrid1, &kel::DBGrid::cellClicked, this, &TForm5::DBGrid1CellClick);
    kel::connectGuarded(Button1, &QPushButton::clicked, this, &TForm5::Button1Click);
    kel::connectGuarded(Button2, &QPushButton::clicked, this, &TForm5::Button2Click);
}
