#include "info/Unit6.h"

#include "ui_Unit6.h"

#include "app/WebAddresses.h"
#include "platform/DesktopServices.h"
#include "widgets/Guard.h"
#include "widgets/InfoForms.h"

#include <QPalette>

#include <algorithm>

TForm6::TForm6(QWidget* parent)
    : kel::Form(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint) {}

void TForm6::makeContents() {
    ui = std::make_unique<Ui::TForm6>();
    ui->setupUi(this);
    kel::useLayoutPixelFonts(this);

    // The link lines show what the handlers open; the addresses live in one header.
    ui->StaticText36->setText(QString::fromUtf8(kel::web::kProductHelp));
    ui->StaticText39->setText(QString::fromUtf8(kel::web::kMakerHost));

    // The scroll box is white like an edit field, and its scroll range follows the lines:
    // each line is as wide as its text, and the content ends at the lowest line.
    ui->ScrollBox1->viewport()->setBackgroundRole(QPalette::Base);
    ui->ScrollBox1->viewport()->setAutoFillBackground(true);
    QWidget* content = ui->ScrollBox1Contents;
    content->setBackgroundRole(QPalette::Base);
    content->setAutoFillBackground(true);
    int right = 0;
    int bottom = 0;
    const auto lines = content->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* line : lines) {
        // On the white box a label would write in the Text colour; each line keeps the
        // colour it was given (the link lines are blue).
        line->setForegroundRole(QPalette::WindowText);
        line->resize(line->sizeHint().width(), line->height());
        right = std::max(right, line->geometry().right() + 1);
        bottom = std::max(bottom, line->geometry().bottom() + 1);
    }
    content->resize(right, bottom);

    kel::connectGuarded(ui->Button1, &QPushButton::clicked, this, &TForm6::Button1Click);
    kel::connectGuarded(kel::clicks(ui->StaticText36), &kel::ClickSource::clicked, this,
                        &TForm6::StaticText36Click);
    kel::connectGuarded(kel::clicks(ui->StaticText39), &kel::ClickSource::clicked, this,
                        &TForm6::StaticText39Click);
    ui->Button1->setFocus();
}

TForm6::~TForm6() = default;

void TForm6::showEvent(QShowEvent* event) {
    kel::Form::showEvent(event);
    // The button is the only control that takes the focus, so Enter and Space always
    // reach it.
    ui->Button1->setFocus();
}

void TForm6::Button1Click() { close(); }

void TForm6::StaticText36Click() {
    kel::DesktopServices::instance().open(this, QString::fromUtf8(kel::web::kProductHelp));
}

void TForm6::StaticText39Click() {
    kel::DesktopServices::instance().open(this, QString::fromUtf8(kel::web::kMakerHome));
}
