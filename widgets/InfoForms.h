// What the help window and the about box share beyond kel::Form: fonts at the pixel sizes
// the forms were laid out for, clicks on static texts, and buttons that end a modal showing
// with their modal result.
#pragma once

#include <QObject>

class QWidget;

namespace kel {

// The form descriptions give font sizes in points for a 96 dpi screen and place every
// control in pixels, so each font becomes the pixel height it had there (8 pt -> 11 px,
// 9 pt -> 12 px, 10 pt -> 13 px) whatever the real screen's resolution.
void useLayoutPixelFonts(QWidget* form);

// A static text has no click of its own: this reports one when the left button is pressed
// on the control and released over it. Made a child of the control, once per control.
class ClickSource : public QObject {
    Q_OBJECT
public:
    explicit ClickSource(QWidget* control);

signals:
    void clicked();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool pressed_ = false;
};

// The click source of `control`, made on first use.
ClickSource* clicks(QWidget* control);

// Buttons carrying a "modalResult" property end the form's modal showing with that result
// when clicked.
void connectModalResults(QWidget* form);

} // namespace kel
