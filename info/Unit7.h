// TAboutBox: the about box. Product name and version, two notice lines, a link to the
// maker's home page and "Freeware"; "OK" ends its modal showing with result 1.
#pragma once

#include "widgets/Form.h"

#include <memory>

namespace Ui {
class TAboutBox;
}

class TAboutBox : public kel::Form {
    Q_OBJECT
public:
    explicit TAboutBox(QWidget* parent = nullptr);
    ~TAboutBox() override;

    void Label2Click();

protected:
    void makeContents() override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::TAboutBox> ui;
};
