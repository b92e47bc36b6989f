// The desktop backend for tests: records every request and answers message boxes from a
// queue (Ok when the queue is empty). As on the desktop, the answer comes from the event
// loop, never from inside the call that showed the box. A test that needs boxes as the user
// meets them (a window of their own that takes the keyboard and keeps its owner from input)
// sets `shows` to the program's own backend: boxes are then recorded and shown by it, and
// the test answers them as the user does.
#pragma once

#include "platform/DesktopServices.h"
#include "widgets/Guard.h"

#include <QCoreApplication>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QWidget>

#include <utility>

namespace kel {

class RecordingDesktopServices : public DesktopServices {
public:
    struct Box {
        QPointer<QWidget> owner;
        bool hadOwner = false;
        QString text;
        QString caption;
        Icon icon = Icon::Stop;
        Buttons buttons = Buttons::Ok;
    };
    // One entry per request, in order: "open:<target>", "russian", "box:<caption>",
    // "front:<window title>".
    QStringList calls;
    QStringList opened;
    int russianSwitches = 0;
    QList<Box> boxes;
    QList<ModalResult> answers; // next answers for message boxes
    QList<QWidget*> keptOffTaskbar;
    QList<QPointer<QWidget>> broughtToFront;
    DesktopServices* shows = nullptr;

    void open(QWidget*, const QString& target) override {
        opened << target;
        calls << QStringLiteral("open:") + target;
    }
    void switchToRussian() override {
        ++russianSwitches;
        calls << QStringLiteral("russian");
    }
    void messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon,
                    Buttons buttons, AnswerHandler done) override {
        boxes.append(Box{owner, owner != nullptr, text, caption, icon, buttons});
        calls << QStringLiteral("box:") + caption;
        if (shows) {
            shows->messageBox(owner, text, caption, icon, buttons, std::move(done));
            return;
        }
        const ModalResult answer = answers.isEmpty() ? ModalResult::Ok : answers.takeFirst();
        if (done)
            later(qApp, [done, answer] { done(answer); });
    }
    void keepOffTaskbar(QWidget* window) override { keptOffTaskbar << window; }
    void bringToFront(QWidget* window) override {
        broughtToFront << window;
        calls << QStringLiteral("front:") + (window ? window->windowTitle() : QString());
    }

    void clear() {
        calls.clear();
        opened.clear();
        russianSwitches = 0;
        boxes.clear();
        answers.clear();
        broughtToFront.clear();
    }
};

} // namespace kel
