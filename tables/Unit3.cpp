#include "tables/Unit3.h"

#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "widgets/Guard.h"

kel::WindowSettings TForm3::windowSettings() {
    kel::WindowSettings s;
    s.caption = QStringLiteral(" Пароли ");
    s.fileName = "clip1.cds";
    s.columns = {{QStringLiteral("Имя"), 60},          {QStringLiteral("Пароль"), 59},
                 {QStringLiteral("Комментарии"), 317}, {QStringLiteral("Вход в аккаунт"), 194},
                 {QStringLiteral("Сервер"), 116},      {QStringLiteral("Объект"), 134},
                 {QStringLiteral("Вход1"), 168},       {QStringLiteral("Вход2"), 178},
                 {QStringLiteral("Вход3"), 175},       {QStringLiteral("Файл"), 164},
                 {QStringLiteral("Доп. поле"), 385}};
    s.openColumns =
        QStringList{QStringLiteral("Вход в аккаунт"), QStringLiteral("Вход1"),
                    QStringLiteral("Вход2"), QStringLiteral("Вход3"), QStringLiteral("Файл")};
    s.maskedColumns = QStringList{QStringLiteral("Пароль")};
    s.keyFieldNote =
        QStringLiteral("Начальная сортировка по полю \"Комментарии\" - поле обязательное, ");
    s.cellBoxHint = QStringLiteral("Содержимое ячейки");
    s.emptyColumnWarning = false;
    return s;
}

TForm3::TForm3(QWidget* parent) : kel::TableWindow(windowSettings(), parent) {
    setupUi(this);
    bindControls({DBGrid1, DBNavigator2, Edit1, Edit2, Edit3, Button1, Button2, Label1, Label2,
                  Label3, RadioGroup1, RadioButton3, RadioButton2});
    kel::connectGuarded(DBGrid1, &kel::DBGrid::cellClicked, this, &TForm3::DBGrid1CellClick);
    kel::connectGuarded(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    kel::connectGuarded(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}
