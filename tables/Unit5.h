// The forms window: a further list of strings; none of its columns opens anything.
#pragma once

#include "tables/views/TableWindow.h"
#include "ui_Unit5.h"

class TForm5 : public kel::TableWindow, public Ui::TForm5 {
    Q_OBJECT
public:
    explicit TForm5(QWidget* parent = nullptr);

    static kel::WindowSettings windowSettings();

    void DBGrid1CellClick(int column) { cellClick(column); }
    void Button1Click() { search(); }
    void Button2Click() { sort(); }

protected:
    void makeContents() override;
};
