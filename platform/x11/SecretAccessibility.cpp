#include "platform/x11/SecretAccessibility.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QLineEdit>
#include <QScrollBar>
#include <QWidget>

namespace kel::a11y {

namespace {

const char* const kSecretProperty = "kelSecretText";

QAccessible::UpdateHandler previousHandler = nullptr;

void filterEvent(QAccessibleEvent* event);

// Hands an event on to whoever would have had it without us.
void forward(QAccessibleEvent* event) {
    if (previousHandler) {
        previousHandler(event);
        return;
    }
    // Qt has already brought a table's cell cache up to date before calling us; sending
    // the event through again would shift that cache twice. The bridge does nothing else
    // with these events.
    if (event->type() == QAccessible::TableModelChanged)
        return;
    // Without a handler Qt gives the event to the platform's bridge itself.
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&filterEvent);
}

QString stars(qsizetype count) { return QString(count, QLatin1Char('*')); }

void filterEvent(QAccessibleEvent* event) {
    if (!carriesSecret(event->object())) {
        forward(event);
        return;
    }
    // The same change as the user sees it: one asterisk per character.
    QObject* object = event->object();
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* e = static_cast<QAccessibleTextInsertEvent*>(event);
        QAccessibleTextInsertEvent masked(object, e->changePosition(),
                                          stars(e->textInserted().size()));
        masked.setCursorPosition(e->cursorPosition());
        forward(&masked);
        return;
    }
    case QAccessible::TextRemoved: {
        auto* e = static_cast<QAccessibleTextRemoveEvent*>(event);
        QAccessibleTextRemoveEvent masked(object, e->changePosition(),
                                          stars(e->textRemoved().size()));
        masked.setCursorPosition(e->cursorPosition());
        forward(&masked);
        return;
    }
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        QAccessibleTextUpdateEvent masked(object, e->changePosition(),
                                          stars(e->textRemoved().size()),
                                          stars(e->textInserted().size()));
        masked.setCursorPosition(e->cursorPosition());
        forward(&masked);
        return;
    }
    case QAccessible::ValueChanged: {
        auto* e = static_cast<QAccessibleValueChangeEvent*>(event);
        QAccessibleValueChangeEvent masked(object, stars(e->value().toString().size()));
        forward(&masked);
        return;
    }
    default:
        // Focus, caret, selection and state events carry no text.
        forward(event);
        return;
    }
}

// Our windows are plain widgets, which Qt presents as "filler": a screen reader would not
// announce them as windows, nor read their captions as titles.
class WindowAccessible : public QAccessibleWidget {
public:
    explicit WindowAccessible(QWidget* window) : QAccessibleWidget(window, QAccessible::Window) {}
    QAccessible::Role role() const override {
        return widget()->windowType() == Qt::Dialog ? QAccessible::Dialog : QAccessible::Window;
    }
};

QAccessibleInterface* windowFactory(const QString& className, QObject* object) {
    if (className != QLatin1String("kel::Form") || !object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (!widget->isWindow())
        return nullptr;
    return new WindowAccessible(widget);
}

} // namespace

void install() {
    static const bool installed = [] {
        QAccessible::installFactory(&windowFactory);
        previousHandler = QAccessible::installUpdateHandler(&filterEvent);
        return true;
    }();
    (void)installed;
}

void markSecret(QLineEdit* edit) {
    if (edit)
        edit->setProperty(kSecretProperty, true);
}

bool carriesSecret(const QObject* object) {
    const auto* edit = qobject_cast<const QLineEdit*>(object);
    if (!edit)
        return false;
    return edit->echoMode() != QLineEdit::Normal || edit->property(kSecretProperty).toBool();
}

void nameScrollBars(QWidget* window) {
    if (!window)
        return;
    for (QScrollBar* bar : window->findChildren<QScrollBar*>()) {
        if (!bar->accessibleName().isEmpty())
            continue;
        bar->setAccessibleName(bar->orientation() == Qt::Vertical
                                   ? QStringLiteral("Вертикальная прокрутка")
                                   : QStringLiteral("Горизонтальная прокрутка"));
    }
}

} // namespace kel::a11y
