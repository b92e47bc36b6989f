#include "widgets/Bevel.h"

#include <QPainter>

namespace kel {

Bevel::Bevel(QWidget* parent) : QWidget(parent) {
    // Purely decorative: clicks go to whatever lies beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
}

void Bevel::setShape(Shape shape) {
    shape_ = shape;
    update();
}

void Bevel::setDepth(Depth depth) {
    depth_ = depth;
    update();
}

void Bevel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    const QColor shadow = palette().color(QPalette::Dark);
    const QColor light = palette().color(QPalette::Light);
    // A lowered edge is a shadow line with a light line just inside it; raised is the
    // other way round.
    const QColor first = depth_ == Lowered ? shadow : light;
    const QColor second = depth_ == Lowered ? light : shadow;
    const int w = width();
    const int h = height();
    if (shape_ == TopLine) {
        p.setPen(first);
        p.drawLine(0, 0, w - 1, 0);
        p.setPen(second);
        p.drawLine(0, 1, w - 1, 1);
        return;
    }
    if (w < 2 || h < 2)
        return;
    p.setPen(second);
    p.drawRect(1, 1, w - 2, h - 2);
    p.setPen(first);
    p.drawRect(0, 0, w - 2, h - 2);
}

} // namespace kel
