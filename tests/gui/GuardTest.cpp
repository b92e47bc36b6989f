// Every handler of the window set runs because its control is wired to it, and only through
// the error guard: the test walks every signal of every object of each window (the tray icon
// and its menu with the main window), and every connection into them, as Qt itself keeps
// them, and compares the connections that run code of this program with what connectGuarded
// noted. A handler that throws ends in the error box and the program goes on, for every kind
// of control.
#include "widgets/Guard.h"
#include "TableTestSupport.h"
#include "app/Application.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/x11/TrayIcon.h"
#include "widgets/InfoForms.h"
#include "widgets/Modal.h"

#include <QAbstractButton>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QTableView>
#include <QTest>
#include <QToolButton>

#include <QtCore/private/qmetaobject_p.h>
#include <QtCore/private/qobject_p_p.h>

#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>

using namespace kel;
using namespace kel::test;
using namespace Qt::StringLiterals;

namespace {

// QObject::receivers is protected; a pointer to it named through a class of our own may be
// called on any object.
struct Receivers : QObject {
    static int of(const QObject* sender, const QMetaMethod& signal) {
        int (QObject::*count)(const char*) const = &Receivers::receivers;
        const QByteArray name = QByteArray::number(QSIGNAL_CODE) + signal.methodSignature();
        return (sender->*count)(name.constData());
    }
};

const QMetaMethod kClicked = QMetaMethod::fromSignal(&QAbstractButton::clicked);
const QMetaMethod kTriggered = QMetaMethod::fromSignal(&QAction::triggered);
const QMetaMethod kLinkClicked = QMetaMethod::fromSignal(&ClickSource::clicked);
const QMetaMethod kCellClicked = QMetaMethod::fromSignal(&DBGrid::cellClicked);
const QMetaMethod kRestore = QMetaMethod::fromSignal(&TrayIcon::restore);
const QMetaMethod kMenuOpens = QMetaMethod::fromSignal(&TrayIcon::aboutToOpenMenu);
const QMetaMethod kPressed = QMetaMethod::fromSignal(&TrayIcon::pressed);
// The signals by which a control reports a user's action: these go to the handler the
// form description names, and to no other handler of the window.
const QList<QMetaMethod> kUserActions = {kClicked, kTriggered, kLinkClicked, kCellClicked,
                                         kRestore, kMenuOpens, kPressed};

// ---- every connection, as Qt keeps it ----------------------------------------------------
//
// Qt lists an object's connections itself (its private connection data); the walk reads them
// so that no kind of signal is left out. Which of them run code of ours: the code a
// connection runs is either compiled into this program (a lambda, a functor, the guard's own
// call, a member of a class of ours, a trampoline our code instantiated) or lies in one of
// Qt's libraries (a widget's connections to its own children and actions, made inside Qt).
// The address of that code tells which: a functor connection's call function, a method
// connection's declaring class (its meta-object is defined where the class is compiled).

using Connection = QObjectPrivate::Connection;

template <class P>
const void* addressOf(P pointer) {
    static_assert(sizeof pointer == sizeof(const void*));
    const void* address;
    std::memcpy(&address, &pointer, sizeof address);
    return address;
}

bool inThisProgram(const void* address) {
    Dl_info here{}, there{};
    static const void* self = addressOf(&inThisProgram);
    return dladdr(self, &here) && dladdr(address, &there) && here.dli_fbase == there.dli_fbase;
}

// QSlotObjectBase keeps its call function private; its layout is a count and that pointer.
struct SlotObjectLayout {
    QAtomicInt ref;
    void (*impl)(int, QtPrivate::QSlotObjectBase*, QObject*, void**, bool*);
};
static_assert(sizeof(SlotObjectLayout) == sizeof(QtPrivate::QSlotObjectBase));

bool runsOurCode(const Connection* c) {
    if (c->isSlotObject) {
        SlotObjectLayout layout;
        // The bytes Qt keeps, read as the layout above (checked by its size).
        // NOLINTNEXTLINE(bugprone-undefined-memory-manipulation)
        std::memcpy(static_cast<void*>(&layout), c->slotObj, sizeof layout);
        return inThisProgram(addressOf(layout.impl));
    }
    const QMetaObject* declaring = c->receiver.loadRelaxed()->metaObject();
    while (declaring && declaring->methodOffset() > c->method())
        declaring = declaring->superClass();
    return declaring && inThisProgram(declaring);
}

QObjectPrivate::ConnectionData* connectionData(const QObject* o) {
    return QObjectPrivate::get(const_cast<QObject*>(o))->connections.loadRelaxed();
}

// The connections that hold from the signal numbered `signal` (Qt's numbering of signals).
QList<const Connection*> outgoing(const QObject* sender, int signal) {
    QList<const Connection*> out;
    const auto* data = connectionData(sender);
    const auto* vector = data ? data->signalVector.loadRelaxed() : nullptr;
    if (!vector || signal >= vector->count())
        return out;
    for (const Connection* c = vector->at(signal).first.loadRelaxed(); c;
         c = c->nextConnectionList.loadRelaxed())
        if (c->receiver.loadRelaxed())
            out.append(c);
    return out;
}

// Every signal of `objects`, and every signal of another object connected to one of them.
QList<std::pair<const QObject*, int>> signalsAround(const QObjectList& objects) {
    QList<std::pair<const QObject*, int>> out;
    const auto add = [&](const QObject* sender, int signal) {
        if (!out.contains(std::pair{sender, signal}))
            out.append({sender, signal});
    };
    for (const QObject* o : objects) {
        // A signal's form without its defaulted arguments is no signal of its own: Qt keeps
        // its connections with the full form.
        for (int s = 0; s < QMetaObjectPrivate::absoluteSignalCount(o->metaObject()); ++s)
            if (!(QMetaObjectPrivate::signal(o->metaObject(), s).attributes() &
                  QMetaMethod::Cloned))
                add(o, s);
        if (const auto* data = connectionData(o))
            for (const Connection* c = data->senders; c; c = c->next)
                if (c->receiver.loadRelaxed())
                    add(c->sender, c->signal_index);
    }
    return out;
}

QString nameOf(const QObject* sender) {
    if (!sender)
        return u"(missing)"_s;
    if (qobject_cast<const ClickSource*>(sender))
        return sender->parent()->objectName() + u" (click)"_s;
    return sender->objectName().isEmpty() ? QString::fromLatin1(sender->metaObject()->className())
                                          : sender->objectName();
}

// The handlers a window's control is wired to, in the order they run.
struct Wire {
    QObject* sender;
    QMetaMethod signal;
    QList<HandlerKey> handlers;
    QStringList names;
};

QObject* control(QObject* window, const char* name) {
    return window->findChild<QObject*>(QString::fromLatin1(name));
}
QObject* linkOf(QObject* window, const char* name) {
    QObject* label = control(window, name);
    return label ? label->findChild<ClickSource*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

template <class H>
Wire wire(QObject* sender, const QMetaMethod& signal, H handler, const char* name) {
    return {sender, signal, {handlerKey(handler)}, {QString::fromLatin1(name)}};
}

// What each window of the set wires, by its form description and its handler names.
QList<Wire> expectedWires(QObject* window) {
    if (window == Form1) {
        return {
            wire(control(Form1, "WEB1"), kTriggered, &TForm1::WEB1Click, "WEB1Click"),
            wire(control(Form1, "N8"), kTriggered, &TForm1::N8Click, "N8Click"),
            wire(control(Form1, "N6"), kTriggered, &TForm1::N6Click, "N6Click"),
            wire(control(Form1, "N5"), kTriggered, &TForm1::N5Click, "N5Click"),
            wire(control(Form1, "N1"), kTriggered, &TForm1::N1Click, "N1Click"),
            wire(control(Form1, "N3"), kTriggered, &TForm1::N3Click, "N3Click"),
            wire(control(Form1, "N4"), kTriggered, &TForm1::N4Click, "N4Click"),
            // The program comes forward first, then the window's own step.
            {Form1->TrayIcon1,
             kRestore,
             {handlerKey(&TForm1::bringProgramToForegroundOnRestore),
              handlerKey(&TForm1::TrayIcon1Restore)},
             {u"bringProgramToForegroundOnRestore"_s, u"TrayIcon1Restore"_s}},
            wire(Form1->TrayIcon1, kMenuOpens, &TForm1::bringProgramToForeground,
                 "bringProgramToForeground"),
            wire(Form1->TrayIcon1, kPressed, &TForm1::TrayIcon1MouseDown, "TrayIcon1MouseDown")};
    }
    if (window == Form2) {
        return {wire(Form2->DBGrid2, kCellClicked, &TForm2::DBGrid2CellClick, "DBGrid2CellClick"),
                wire(Form2->Button1, kClicked, &TForm2::Button1Click, "Button1Click"),
                wire(Form2->Button5, kClicked, &TForm2::Button5Click, "Button5Click"),
                wire(Form2->Button2, kClicked, &TForm2::Button2Click, "Button2Click"),
                wire(Form2->Button3, kClicked, &TForm2::Button3Click, "Button3Click"),
                wire(Form2->Button4, kClicked, &TForm2::Button4Click, "Button4Click"),
                wire(control(Form2, "N11"), kTriggered, &TForm2::N11Click, "N11Click"),
                wire(control(Form2, "N21"), kTriggered, &TForm2::N21Click, "N21Click"),
                wire(control(Form2, "N31"), kTriggered, &TForm2::N31Click, "N31Click"),
                wire(control(Form2, "N9"), kTriggered, &TForm2::N9Click, "N9Click"),
                wire(control(Form2, "N2"), kTriggered, &TForm2::N2Click, "N2Click"),
                wire(control(Form2, "N3"), kTriggered, &TForm2::N3Click, "N3Click"),
                wire(control(Form2, "N12"), kTriggered, &TForm2::N12Click, "N12Click")};
    }
    if (window == Form3)
        return {wire(Form3->DBGrid1, kCellClicked, &TForm3::DBGrid1CellClick, "DBGrid1CellClick"),
                wire(Form3->Button1, kClicked, &TForm3::Button1Click, "Button1Click"),
                wire(Form3->Button2, kClicked, &TForm3::Button2Click, "Button2Click")};
    if (window == Form4)
        return {wire(Form4->DBGrid1, kCellClicked, &TForm4::DBGrid1CellClick, "DBGrid1CellClick"),
                wire(Form4->Button1, kClicked, &TForm4::Button1Click, "Button1Click"),
                wire(Form4->Button2, kClicked, &TForm4::Button2Click, "Button2Click")};
    if (window == Form5)
        return {wire(Form5->DBGrid1, kCellClicked, &TForm5::DBGrid1CellClick, "DBGrid1CellClick"),
                wire(Form5->Button1, kClicked, &TForm5::Button1Click, "Button1Click"),
                wire(Form5->Button2, kClicked, &TForm5::Button2Click, "Button2Click")};
    if (window == Form6)
        return {wire(control(Form6, "Button1"), kClicked, &TForm6::Button1Click, "Button1Click"),
                wire(linkOf(Form6, "StaticText36"), kLinkClicked, &TForm6::StaticText36Click,
                     "StaticText36Click"),
                wire(linkOf(Form6, "StaticText39"), kLinkClicked, &TForm6::StaticText39Click,
                     "StaticText39Click")};
    // OK has no handler: it carries the modal result.
    return {wire(linkOf(AboutBox, "Label2"), kLinkClicked, &TAboutBox::Label2Click, "Label2Click"),
            wire(control(AboutBox, "OKButton"), kClicked, &setModalResult, "modal result")};
}

using kel::windowSet;

void addWindowRows() {
    QTest::addColumn<QObject*>("window");
    for (const auto& [name, w] : windowSet())
        QTest::newRow(qPrintable(name)) << static_cast<QObject*>(w);
}

// The guarded connections from a control to the window itself, as handler keys in order.
QList<HandlerKey> handlersIn(QObject* window, const QObject* sender, const QMetaMethod& signal) {
    QList<HandlerKey> out;
    for (const GuardedConnection& c : guardedConnections(sender, signal))
        if (c.receiver == window)
            out.append(c.handler);
    return out;
}

struct NotAnException {};

// A handler that fails, and one connected after it that shows the delivery went on.
class Thrower : public QObject {
public:
    int calls = 0;
    int later = 0;
    int column = -1;
    void fail() {
        ++calls;
        throw std::runtime_error("Обработчик не справился");
    }
    void failAt(int clicked) {
        ++calls;
        column = clicked;
        throw NotAnException{};
    }
};

enum Kind { Button, MenuItem, LinkLine, Grid, Tray };

QList<RecordingDesktopServices::Box> errorBoxes(const RecordingDesktopServices& s) {
    QList<RecordingDesktopServices::Box> out;
    for (const auto& b : s.boxes)
        if (b.caption == u"Kelvarin v1.0"_s)
            out.append(b);
    return out;
}

} // namespace

class GuardTest : public QObject {
    Q_OBJECT
    std::unique_ptr<Sandbox> sandbox;

private slots:
    void initTestCase() {
        sandbox = std::make_unique<Sandbox>();
        for (const char* f : {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"}) {
            Rows rows;
            for (int i = 1; i <= 2; ++i) {
                QStringList fields;
                for (const FieldDef& d : schemas::forFile(f).fields)
                    fields << u"%1 %2"_s.arg(i).arg(fromCp1251(d.name));
                rows << fields;
            }
            writeTable(QString::fromLatin1(f), rows);
        }
        TrayIcon::setTrayProbe([] { return true; }, 0);
        QVERIFY(createWindowSet());
        settle();
        QVERIFY(errorBoxes(sandbox->services).isEmpty());
        // Every window's controls, as its first showing makes them.
        for (const auto& [name, w] : windowSet())
            w->ensureContents();
    }
    void cleanupTestCase() {
        destroyWindowSet();
        sandbox.reset();
    }
    void init() { sandbox->services.clear(); }

    // Each control the form description gives a handler is wired to that handler, of its
    // own window, through the guard.
    void handlersWiredThroughTheGuard_data() { addWindowRows(); }
    void handlersWiredThroughTheGuard() {
        QFETCH(QObject*, window);
        QVERIFY(window);
        for (const Wire& w : expectedWires(window)) {
            const QString what = nameOf(w.sender) + u" → "_s + w.names.join(u", "_s);
            QVERIFY2(w.sender, qPrintable(what));
            QVERIFY2(handlersIn(window, w.sender, w.signal) == w.handlers, qPrintable(what));
        }
    }

    // Nothing else: no connection of the window's objects, nor one into them, reaches code
    // of ours past the guard, and no control that reports a user's action is wired to a
    // handler of the window that its form description does not give.
    void nothingWiredPastTheGuard_data() { addWindowRows(); }
    void nothingWiredPastTheGuard() {
        QFETCH(QObject*, window);
        QVERIFY(window);
        const QList<Wire> expected = expectedWires(window);
        QObjectList objects = window->findChildren<QObject*>();
        objects.prepend(window);
        int ours = 0;
        for (const auto& around : signalsAround(objects)) {
            const QObject* const sender = around.first; // named, not bound: lambdas take it
            const int index = around.second;
            const QMetaMethod signal = QMetaObjectPrivate::signal(sender->metaObject(), index);
            const QString what = nameOf(sender) + u"."_s + QString::fromLatin1(signal.name());
            const QList<const Connection*> connections = outgoing(sender, index);
            // The walk sees every connection Qt counts.
            QVERIFY2(connections.size() == Receivers::of(sender, signal), qPrintable(what));
            const auto toUs = std::count_if(connections.begin(), connections.end(), runsOurCode);
            QVERIFY2(toUs == guardedConnections(sender, signal).size(),
                     qPrintable(what + u": connected past the guard"_s));
            ours += int(toUs);
            if (!kUserActions.contains(signal) || handlersIn(window, sender, signal).isEmpty())
                continue;
            const bool known = std::any_of(expected.begin(), expected.end(), [&](const Wire& w) {
                return w.sender == sender && w.signal == signal;
            });
            QVERIFY2(known, qPrintable(what + u": a handler the window does not give it"_s));
        }
        QVERIFY(ours >= expected.size());
    }

    // A handler that throws, on each kind of control: the box comes once the handler has
    // returned, the connections after it still run, and the next click works the same.
    void throwingHandlerEndsInErrorBox_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("button") << int(Button);
        QTest::newRow("menu item") << int(MenuItem);
        QTest::newRow("link line") << int(LinkLine);
        QTest::newRow("grid, not an std exception") << int(Grid);
        QTest::newRow("tray icon") << int(Tray);
    }
    void throwingHandlerEndsInErrorBox() {
        QFETCH(int, kind);
        Thrower thrower;
        const auto later = [&thrower] { ++thrower.later; };
        std::function<void()> click;
        QString message = u"Обработчик не справился."_s;
        switch (Kind(kind)) {
        case Button:
            connectGuarded(Form3->Button2, &QPushButton::clicked, &thrower, &Thrower::fail);
            QObject::connect(Form3->Button2, &QPushButton::clicked, &thrower, later);
            click = [] { QTest::mouseClick(Form3->Button2, Qt::LeftButton); };
            break;
        case MenuItem: {
            auto* item = Form2->findChild<QAction*>(u"N11"_s);
            connectGuarded(item, &QAction::triggered, &thrower, &Thrower::fail);
            QObject::connect(item, &QAction::triggered, &thrower, later);
            click = [item] { item->trigger(); };
            break;
        }
        case LinkLine: {
            auto* label = AboutBox->findChild<QLabel*>(u"Label2"_s);
            connectGuarded(clicks(label), &ClickSource::clicked, &thrower, &Thrower::fail);
            QObject::connect(clicks(label), &ClickSource::clicked, &thrower, later);
            click = [label] { QTest::mouseClick(label, Qt::LeftButton); };
            break;
        }
        case Grid:
            Form5->show();
            QVERIFY(QTest::qWaitForWindowExposed(Form5));
            connectGuarded(Form5->DBGrid1, &DBGrid::cellClicked, &thrower, &Thrower::failAt);
            QObject::connect(Form5->DBGrid1, &DBGrid::cellClicked, &thrower, later);
            // Another cell each time: a press on the current cell opens its editor instead.
            click = [&thrower] { clickCell(Form5->DBGrid1, thrower.calls % 2, 1); };
            message.clear();
            break;
        case Tray:
            connectGuarded(Form1->TrayIcon1, &TrayIcon::restore, &thrower, &Thrower::fail);
            QObject::connect(Form1->TrayIcon1, &TrayIcon::restore, &thrower, later);
            click = [] { emit Form1->TrayIcon1->restore(); };
            break;
        }

        for (int round = 1; round <= 2; ++round) {
            click();
            QCOMPARE(thrower.calls, round);
            QCOMPARE(thrower.later, round); // the program went on past the failure
            QCOMPARE(errorBoxes(sandbox->services).size(), round - 1);
            QTRY_COMPARE(errorBoxes(sandbox->services).size(), round);
            QCOMPARE(errorBoxes(sandbox->services).last().text, message);
        }
        if (kind == Grid)
            QCOMPARE(thrower.column, 1); // the signal's argument reached the handler
        settle();
        for (QWidget* w : {static_cast<QWidget*>(Form2), static_cast<QWidget*>(Form3),
                           static_cast<QWidget*>(Form4), static_cast<QWidget*>(Form5)})
            w->hide();
    }

    // A handler of the set that fails for real: sorting by a column title the table cannot
    // hold. The box names the characters, and the window goes on copying cells.
    void realHandlerFailureIsShown() {
        Form4->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form4));
        Form4->Edit2->setText(u"漢"_s);
        QTest::mouseClick(Form4->Button2, Qt::LeftButton);
        QTRY_COMPARE(errorBoxes(sandbox->services).size(), 1);
        QVERIFY2(errorBoxes(sandbox->services).first().text.contains(u"«漢»"_s),
                 qPrintable(errorBoxes(sandbox->services).first().text));

        setClipboardText(u"before"_s);
        clickCell(Form4->DBGrid1, 1, 0);
        QCOMPARE(clipboardText(), Form4->Edit3->text());
        QVERIFY(clipboardText() != u"before"_s);
        Form4->hide();
    }
};

QTEST_MAIN(GuardTest)
#include "GuardTest.moc"
