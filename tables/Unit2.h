// The main window: the table window over the main table, and the program's hub (menu and
// top buttons reach the other windows, the help, the about box and the exit).
#pragma once

#include "tables/views/TableWindow.h"
#include "ui_Unit2.h"

class QAction;
class QMenu;
class QMenuBar;

class TForm2 : public kel::TableWindow, public Ui::TForm2 {
    Q_OBJECT
public:
    explicit TForm2(QWidget* parent = nullptr);

    static kel::WindowSettings windowSettings();

    QMenuBar* MainMenu1 = nullptr;
    QMenu* N5 = nullptr;
    QAction* N11 = nullptr;
    QAction* N21 = nullptr;
    QAction* N31 = nullptr;
    QAction* N8 = nullptr;
    QAction* N9 = nullptr;
    QMenu* N10 = nullptr;
    QAction* N2 = nullptr;
    QAction* N3 = nullptr;
    QAction* N1 = nullptr;
    QAction* N12 = nullptr;

    void DBGrid2CellClick(int column) { cellClick(column); }
    void Button1Click() { search(); }
    void Button5Click() { sort(); }
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void N11Click();
    void N21Click();
    void N31Click();
    void N9Click();
    void N2Click();
    void N3Click();
    void N12Click();
    void FormClose();

protected:
    void makeContents() override;
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void buildMenu();
};
