/*
 * Builds the about box's contents from its form description, fits the window and labels to the
 * text, and wires the link and the closing buttons, so a click on the link goes out through
 * DesktopServices.
 */
#include "info/Unit7.h"

#include "ui_Unit7.h"

#include "app/WebAddresses.h"
#include "platform/DesktopServices.h"
#include "widgets/Guard.h"
#include "widgets/InfoForms.h"

TAboutBox::TAboutBox(QWidget* parent)
    : kel::Form(parent, Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                            Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint) {}

void TAboutBox::makeContents() {
    ui = std::make_unique<Ui::TAboutBox>();
    ui->setupUi(this);
    kel::useLayoutPixelFonts(this);
    setFixedSize(size());

    // The link shows the host; the handler opens the full address from the same header.
    ui->Label2->setText(QString::fromUtf8(kel::web::kMakerHost));
    // Measured only after the link's text is set, since a size hint taken earlier would belong to
    // the old text.
    const auto labels = ui->Panel1->findChildren<QLabel*>(Qt::FindDirectChildrenOnly);
    for (QLabel* label : labels)
        label->resize(label->sizeHint());

    kel::connectModalResults(this);
    kel::connectGuarded(kel::clicks(ui->Label2), &kel::ClickSource::clicked, this,
                        &TAboutBox::Label2Click);
    ui->OKButton->setFocus();
}

// Defined here because deleting the form needs the complete Ui::TAboutBox, which the header only
// declares.
TAboutBox::~TAboutBox() = default;

void TAboutBox::showEvent(QShowEvent* event) {
    kel::Form::showEvent(event);
    // Repeated at each showing, as the focus may have moved since the contents were made.
    ui->OKButton->setFocus();
}

void TAboutBox::Label2Click() {
    kel::DesktopServices::instance().open(this, QString::fromUtf8(kel::web::kMakerHome));
}
