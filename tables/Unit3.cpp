/*
 * Sets up the passwords window over clip1.cds and loads its table once the sealing key can be had.
 * FormCreate waits for the key if it is absent, then lets the base class load; a load refused for
 * want of the key sets waitingForKey_. The service's keyReady signal then runs FormCreate again.
 */
#include "tables/Unit3.h"

#include "platform/SealKeyService.h"
#include "tables/views/DBGrid.h"
#include "tables/views/DBNavigator.h"
#include "widgets/Guard.h"

kel::WindowSettings TForm3::windowSettings() {
    kel::WindowSettings s;
    s.caption = QStringLiteral(" Пароли ");
    // tablefile::sealedByName compares against exactly this name, so saves to it are sealed
    // whatever the caller asks; another name would lose that.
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

TForm3::TForm3(QWidget* parent) : kel::TableWindow(windowSettings(), parent), Ui::TForm3() {
    // A key that arrives before the first load is ignored by the handler, since waitingForKey_ is
    // still false.
    if (kel::SealKeyService* keys = kel::SealKeyService::installed())
        kel::connectGuarded(keys, &kel::SealKeyService::keyReady, this, &TForm3::SealKeysKeyReady);
}

void TForm3::makeContents() {
    setupUi(this);
    bindControls({DBGrid1, DBNavigator2, Edit1, Edit2, Edit3, Button1, Button2, Label1, Label2,
                  Label3, RadioGroup1, RadioButton3, RadioButton2});
    kel::connectGuarded(DBGrid1, &kel::DBGrid::cellClicked, this, &TForm3::DBGrid1CellClick);
    kel::connectGuarded(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);
    kel::connectGuarded(Button2, &QPushButton::clicked, this, &TForm3::Button2Click);
}

namespace {
// The keyring answers in milliseconds when it is open; a silent one is given up on by the
// lookup itself (then the table waits for a later answer).
constexpr int kStartupKeyWaitMs = 6000;
} // namespace

void TForm3::FormCreate() {
    kel::SealKeyService* keys = kel::SealKeyService::installed();
    if (!keys) {
        TableWindow::FormCreate();
        return;
    }
    if (!keys->hasKey())
        keys->waitForAnswer(kStartupKeyWaitMs);
    // A load refused for want of the key is done again when the key comes.
    struct NoteRefusal {
        TForm3* window;
        kel::SealKeyService* keys;
        int before;
        // A destructor, so the refusal is noted even when the load leaves by an exception. If
        // refusals() goes from 2 to 3 and the table is not open, the flag is set; a load failing
        // for another reason leaves the count at 2 and asks for no retry.
        ~NoteRefusal() {
            if (keys->refusals() != before && !window->ClientDataSet1.Active())
                window->waitingForKey_ = true;
        }
    } note{this, keys, keys->refusals()};
    waitingForKey_ = false;
    TableWindow::FormCreate();
}

void TForm3::SealKeysKeyReady() {
    // Without this test a late key would load again over a table that is already open.
    if (!waitingForKey_ || ClientDataSet1.Active())
        return;
    FormCreate();
}
