#include "widgets/Modal.h"

#include "widgets/Form.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QList>
#include <QPointer>
#include <QWidget>

namespace kel {

namespace {

// One modal showing in progress: its window, its nested loop and the result set so far.
class ModalRun : public QObject {
public:
    explicit ModalRun(QWidget* w) : window(w) {}

    QPointer<QWidget> window;
    QEventLoop loop;
    ModalResult result = ModalResult::None;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!window)
            return false;
        if (watched == window) {
            // A minimised window gets a hide event too but stays shown as far as the
            // program is concerned; only a real hide (close box, Button1, "Свернуть") ends
            // the loop.
            if (event->type() == QEvent::Hide && window->isHidden())
                loop.quit();
        } else if (event->type() == QEvent::WindowActivate && window->isVisible()) {
            // The user turned to one of the disabled windows: bring the modal window
            // forward, also out of its minimised state, since it has no taskbar button to
            // be found by.
            if (window->isMinimized())
                window->showNormal();
            window->raise();
            window->activateWindow();
        }
        return false;
    }
};

ModalRun* current = nullptr;

} // namespace

ModalResult showModal(QWidget* window) {
    // One modal window at a time: the windows that could ask for a second one are disabled
    // while the first is up, so a second request is refused rather than nested.
    if (!window || current)
        return ModalResult::Cancel;

    ModalRun run(window);
    current = &run;
    const QPointer<QWidget> previouslyActive = QApplication::activeWindow();

    // Disable the other windows of the set that are on screen. The tray icon and its menu
    // are not windows of the set and stay usable, so the user can still hide everything or
    // quit.
    QList<QPointer<QWidget>> disabled;
    const auto windows = QApplication::topLevelWidgets();
    for (QWidget* w : windows) {
        if (w == window || !qobject_cast<Form*>(w) || !w->isVisible() || !w->isEnabled())
            continue;
        w->setEnabled(false);
        w->installEventFilter(&run);
        disabled.append(w);
    }
    // A window owned by one of them would have been disabled along with it.
    window->setEnabled(true);

    window->installEventFilter(&run);
    QObject::connect(window, &QObject::destroyed, &run.loop, &QEventLoop::quit);
    if (auto* form = qobject_cast<Form*>(window)) {
        form->showAndRaise();
    } else {
        window->show();
        window->raise();
        window->activateWindow();
    }
    if (!window->isHidden())
        run.loop.exec(QEventLoop::DialogExec);

    // The loop also ends when the application quits; the window is hidden in every case.
    current = nullptr;
    if (run.window) {
        run.window->removeEventFilter(&run);
        if (!run.window->isHidden())
            run.window->hide();
    }
    for (const QPointer<QWidget>& w : disabled) {
        if (w) {
            w->removeEventFilter(&run);
            w->setEnabled(true);
        }
    }
    if (previouslyActive && previouslyActive->isVisible())
        previouslyActive->activateWindow();
    return run.result == ModalResult::None ? ModalResult::Cancel : run.result;
}

void setModalResult(QWidget* window, ModalResult result) {
    if (!window)
        return;
    if (current && current->window == window) {
        current->result = result;
        current->loop.quit();
    }
    window->hide();
}

void endModal() {
    if (!current)
        return;
    if (current->window)
        setModalResult(current->window, ModalResult::Cancel);
    else
        current->loop.quit();
}

bool isModalShowing() { return current != nullptr; }

} // namespace kel
