// TForm6: the help window. A fixed description of the program in a scroll box, two link
// lines to the web pages and an "Ok" button; shown modally from the main window.
#pragma once

#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TForm6;
}

class TForm6 : public kel::Form {
    Q_OBJECT
public:
    explicit TForm6(QWidget* parent = nullptr);
    ~TForm6() override;

    void Button1Click();
    void StaticText36Click();
    void StaticText39Click();

protected:
    void makeContents() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TForm6> ui;
};
