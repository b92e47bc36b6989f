// The desktop backend for tests: records every request and answers message boxes from a
// queue (Ok when the queue is empty), so no test ever blocks on a box.
#pragma once

#include "platform/DesktopServices.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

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
    // One entry per request, in order: "open:<target>", "russian", "box:<caption>".
    QStringList calls;
    QStringList opened;
    int russianSwitches = 0;
    QList<Box> boxes;
    QList<Answer> answers;   // next answers for message boxes
    QList<QWidget*> keptOffTaskbar;

    void open(QWidget*, const QString& target) override {
        opened << target;
        calls << QStringLiteral("open:") + target;
    }
    void switchToRussian() override {
        ++russianSwitches;
        calls << QStringLiteral("russian");
    }
    Answer messageBox(QWidget* owner, const QString& text, const QString& caption, Icon icon,
                      Buttons buttons) override {
        boxes.append(Box{owner, owner != nullptr, text, caption, icon, buttons});
        calls << QStringLiteral("box:") + caption;
        return answers.isEmpty() ? Ok : answers.takeFirst();
    }
    void keepOffTaskbar(QWidget* window) override { keptOffTaskbar << window; }

    void clear() {
        calls.clear();
        opened.clear();
        russianSwitches = 0;
        boxes.clear();
        answers.clear();
    }
};

} // namespace kel
