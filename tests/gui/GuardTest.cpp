// Every handler of the window set runs because its control is wired to it, and only through
// the error guard: the test walks each window's buttons, menu items, link lines, grids and
// the tray icon, and compares what Qt counts as connected with what connectGuarded noted.
// A handler that throws ends in the error box and the program goes on, for every kind of
// control.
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

// What Qt itself connects to a signal: a menu, a menu bar or a tool button listens to each
// of its actions (the menu bar's overflow button to its menu), and a table view to its
// corner button (which selects all).
int qtOwnReceivers(const QObject* sender, const QMetaMethod& signal) {
    if (sender->inherits("QTableCornerButton") && signal == kClicked) {
        static const int corner = [] {
            QTableView view;
            for (auto* b : view.findChildren<QAbstractButton*>())
                if (b->inherits("QTableCornerButton"))
                    return Receivers::of(b, kClicked);
            return -1;
        }();
        return corner;
    }
    const auto* action = qobject_cast<const QAction*>(sender);
    if (!action || signal != kTriggered)
        return 0;
    // Measured on a fresh widget of each kind that shows actions.
    const auto measure = [](QWidget* w) {
        auto* a = new QAction(u"x"_s, w);
        w->addAction(a);
        return Receivers::of(a, kTriggered);
    };
    static const int perMenu = [&] {
        QMenu m;
        return measure(&m);
    }();
    static const int perBar = [&] {
        QMenuBar b;
        return measure(&b);
    }();
    static const int perToolButton = [&] {
        QToolButton b;
        return measure(&b);
    }();
    int n = 0;
    for (QObject* o : action->associatedObjects())
        n += qobject_cast<QMenu*>(o)         ? perMenu
             : qobject_cast<QMenuBar*>(o)    ? perBar
             : qobject_cast<QToolButton*>(o) ? perToolButton
                                             : 0;
    return n;
}

// A control of a window that reports a user's click, with the signal that reports it.
struct Clickable {
    QObject* sender;
    QMetaMethod signal;
};

QList<Clickable> clickablesOf(QObject* window) {
    QList<Clickable> out;
    for (auto* b : window->findChildren<QAbstractButton*>())
        out.append({b, kClicked});
    for (auto* a : window->findChildren<QAction*>())
        out.append({a, kTriggered});
    for (auto* s : window->findChildren<ClickSource*>())
        out.append({s, kLinkClicked});
    for (auto* g : window->findChildren<DBGrid*>())
        out.append({g, kCellClicked});
    for (auto* t : window->findChildren<TrayIcon*>()) {
        out.append({t, kRestore});
        out.append({t, kMenuOpens});
        out.append({t, kPressed});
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

QList<std::pair<QString, QObject*>> windowSet() {
    return {{u"Form1"_s, Form1}, {u"Form2"_s, Form2}, {u"Form3"_s, Form3},      {u"Form4"_s, Form4},
            {u"Form5"_s, Form5}, {u"Form6"_s, Form6}, {u"AboutBox"_s, AboutBox}};
}

void addWindowRows() {
    QTest::addColumn<QObject*>("window");
    for (const auto& [name, w] : windowSet())
        QTest::newRow(qPrintable(name)) << w;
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
        for (kel::Form* w :
             std::initializer_list<kel::Form*>{Form1, Form2, Form3, Form4, Form5, Form6, AboutBox})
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

    // Nothing else: no control of the window reaches code of ours past the guard, and no
    // control is wired to a handler of the window that its form description does not give.
    void nothingWiredPastTheGuard_data() { addWindowRows(); }
    void nothingWiredPastTheGuard() {
        QFETCH(QObject*, window);
        QVERIFY(window);
        const QList<Wire> expected = expectedWires(window);
        const QList<Clickable> clickables = clickablesOf(window);
        QVERIFY(clickables.size() >= expected.size());
        for (const Clickable& c : clickables) {
            const QString what = nameOf(c.sender) + u"."_s + QString::fromLatin1(c.signal.name());
            const auto guardedCount = guardedConnections(c.sender, c.signal).size();
            QVERIFY2(Receivers::of(c.sender, c.signal) ==
                         qtOwnReceivers(c.sender, c.signal) + guardedCount,
                     qPrintable(what + u": connected past the guard"_s));
            const QList<HandlerKey> handlers = handlersIn(window, c.sender, c.signal);
            if (handlers.isEmpty())
                continue;
            const bool known = std::any_of(expected.begin(), expected.end(), [&](const Wire& w) {
                return w.sender == c.sender && w.signal == c.signal;
            });
            QVERIFY2(known, qPrintable(what + u": a handler the window does not give it"_s));
        }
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
