/*
 * Prepares a built form in three independent ways: converting its fonts to pixel sizes, turning
 * mouse events on plain widgets into a clicked signal, and wiring buttons to setModalResult. The
 * font and button passes walk the children present at the call, so they must run after the form is
 * populated.
 */
#include "widgets/InfoForms.h"

#include "widgets/Guard.h"
#include "widgets/Modal.h"

#include <QAbstractButton>
#include <QEvent>
#include <QMouseEvent>
#include <QPointer>
#include <QWidget>

#include <cmath>

namespace kel {

namespace {

void setPixelFont(QWidget* w) {
    QFont f = w->font();
    const qreal points = f.pointSizeF();
    // Qt reports -1 points for a font sized in pixels, so a repeated call changes nothing.
    if (points <= 0)
        return; // already in pixels
    f.setPixelSize(static_cast<int>(std::lround(points * 96.0 / 72.0)));
    w->setFont(f);
}

} // namespace

void useLayoutPixelFonts(QWidget* form) {
    // The form first, so controls without a font of their own inherit its pixel size.
    setPixelFont(form);
    const auto children = form->findChildren<QWidget*>();
    for (QWidget* w : children) {
        // Setting a font on the other children would stop them following the form's.
        if (w->testAttribute(Qt::WA_SetFont))
            setPixelFont(w);
    }
}

ClickSource::ClickSource(QWidget* control) : QObject(control) { control->installEventFilter(this); }

bool ClickSource::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // A quick second click counts as a click of its own.
        if (static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            pressed_ = true;
        break;
    case QEvent::MouseButtonRelease: {
        auto* me = static_cast<QMouseEvent*>(event);
        if (me->button() != Qt::LeftButton || !pressed_)
            break;
        // Cleared before the signal, so a release outside also disarms it and a slot running a
        // nested loop starts fresh.
        pressed_ = false;
        auto* control = static_cast<QWidget*>(watched);
        if (control->rect().contains(me->position().toPoint()))
            emit clicked();
        break;
    }
    default: break;
    }
    // The control still handles every event itself.
    return false;
}

ClickSource* clicks(QWidget* control) {
    // Direct children only, otherwise a nested control's source could be returned.
    if (auto* source = control->findChild<ClickSource*>(QString(), Qt::FindDirectChildrenOnly))
        return source;
    return new ClickSource(control);
}

void connectModalResults(QWidget* form) {
    const auto buttons = form->findChildren<QAbstractButton*>();
    for (QAbstractButton* b : buttons) {
        // A missing property reads as 0.
        const auto result = ModalResult(b->property("modalResult").toInt());
        if (result == ModalResult::None)
            continue;
        connectGuarded(b, &QAbstractButton::clicked, form, &setModalResult, form, result);
    }
}

} // namespace kel
