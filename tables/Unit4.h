// The registrations window: strings needed when registering, each with a file to open.
#pragma once

#include "tables/views/TableWindow.h"
#include "ui_Unit4.h"

class TForm4 : public kel::TableWindow, public Ui::TForm4 {
    Q_OBJECT
public:
    explicit TForm4(QWidget* parent = nullptr);

    static kel::WindowSettings windowSettings();

    void DBGrid1CellClick(int column) { cellClick(column); }
    void Button1Click() { search(); }
    void Button2Click() { sort(); }

protected:
    void makeContents() override;
};
