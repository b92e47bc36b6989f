// The passwords window: accounts with their passwords (masked) and login addresses.
#pragma once

#include "tables/views/TableWindow.h"
#include "ui_Unit3.h"

class TForm3 : public kel::TableWindow, public Ui::TForm3 {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    static kel::WindowSettings windowSettings();

    // Loads the table; its key may first have to come from the desktop keyring (at start-up
    // waited for with input going on; a keyring unlocked later loads the table then).
    void FormCreate();
    // The key came after the table had to go without it.
    void SealKeysKeyReady();

    void DBGrid1CellClick(int column) { cellClick(column); }
    void Button1Click() { search(); }
    void Button2Click() { sort(); }

protected:
    void makeContents() override;

private:
    bool waitingForKey_ = false;
};
