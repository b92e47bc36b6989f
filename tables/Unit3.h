// The passwords window: accounts with their passwords (masked) and login addresses.
#pragma once

#include "tables/views/TableWindow.h"
#include "ui_Unit3.h"

class TForm3 : public kel::TableWindow, public Ui::TForm3 {
    Q_OBJECT
public:
    explicit TForm3(QWidget* parent = nullptr);

    static kel::WindowSettings windowSettings();

    void DBGrid1CellClick(int column) { cellClick(column); }
    void Button1Click() { search(); }
    void Button2Click() { sort(); }
};
