// Modal showing of the help window and the about box: the modal result of each way out,
// the other windows of the set disabled while it runs and enabled after, one modal window
// at a time, and nothing reset between showings.
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "tests/gui/InfoModalHarness.h"
#include "widgets/Form.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

#include <memory>

using namespace Qt::Literals::StringLiterals;

namespace {

// Runs both forms, and some bare kel::Form windows, through kel::showModal and checks the state
// around the nested loop. The rows name a form and sometimes a way to end it; make builds the form
// and buttonOf finds its closing button. Inside runModal the actions copy the state into locals
// before ending the loop, because the same state is different once showModal has returned. The
// assertions then compare those locals, the modal result and the windows left behind.
enum class Which { Help, About };
enum class WayOut { Button, CloseBox, EndModal };

// The caller owns the form, which has no parent, and handles both kinds through their common base.
std::unique_ptr<kel::Form> make(Which which) {
    if (which == Which::Help)
        return std::make_unique<TForm6>();
    return std::make_unique<TAboutBox>();
}

// The two forms name their closing button differently, so the help window's name is tried first.
// The result is null when neither name is found.
QPushButton* buttonOf(QWidget* w) {
    auto* b = w->findChild<QPushButton*>(u"Button1"_s);
    return b ? b : w->findChild<QPushButton*>(u"OKButton"_s);
}

} // namespace

// The macro must be used at global scope, hence its place after the unnamed namespace closes. It
// lets the enums serve as test columns.
Q_DECLARE_METATYPE(Which)
Q_DECLARE_METATYPE(WayOut)

class InfoModalTest : public QObject {
    Q_OBJECT

    kel::RecordingDesktopServices desktop;

private slots:
    // No recorder reset between tests is needed here, since none of these slots reads the opened
    // addresses.
    void initTestCase() { kel::test::setUpInfoEnvironment(desktop); }

    void wayOut_data();
    void wayOut();
    void otherWindowsDisabled_data();
    void otherWindowsDisabled();
    void minimisedStaysModal();
    void oneModalAtATime();
    void destroyedWindowEndsShowing();
    void keptBetweenShowings_data();
    void keptBetweenShowings();
};

// Five of the six rows expect Cancel. Only the about box's own button reports Ok.
void InfoModalTest::wayOut_data() {
    QTest::addColumn<Which>("which");
    QTest::addColumn<WayOut>("way");
    QTest::addColumn<int>("result");
    QTest::newRow("help: Ok") << Which::Help << WayOut::Button << int(kel::ModalResult::Cancel);
    QTest::newRow("help: close box")
        << Which::Help << WayOut::CloseBox << int(kel::ModalResult::Cancel);
    QTest::newRow("help: tray ends it")
        << Which::Help << WayOut::EndModal << int(kel::ModalResult::Cancel);
    QTest::newRow("about: OK") << Which::About << WayOut::Button << int(kel::ModalResult::Ok);
    QTest::newRow("about: close box")
        << Which::About << WayOut::CloseBox << int(kel::ModalResult::Cancel);
    QTest::newRow("about: tray ends it")
        << Which::About << WayOut::EndModal << int(kel::ModalResult::Cancel);
}

void InfoModalTest::wayOut() {
    QFETCH(Which, which);
    QFETCH(WayOut, way);
    QFETCH(int, result);
    auto window = make(which);
    // Makes sure that no showing is left over from an earlier row, which would make the checks
    // below meaningless.
    QVERIFY(!kel::isModalShowing());
    bool modalWhileShown = false;
    const auto out = kel::test::runModal(window.get(), [&] {
        modalWhileShown = kel::isModalShowing();
        switch (way) {
        case WayOut::Button: kel::test::clickOn(buttonOf(window.get())); break;
        // Closes the native window, so the form receives a close event as it would from its title
        // bar.
        case WayOut::CloseBox: window->windowHandle()->close(); break;
        case WayOut::EndModal: kel::endModal(); break;
        }
    });
    QVERIFY(out.actionsRan);
    QVERIFY(!out.watchdogFired);
    QVERIFY(modalWhileShown);
    QCOMPARE(out.result, result);
    QVERIFY(window->isHidden());
    QVERIFY(!kel::isModalShowing());
}

void InfoModalTest::otherWindowsDisabled_data() {
    QTest::addColumn<Which>("which");
    QTest::newRow("help") << Which::Help;
    QTest::newRow("about") << Which::About;
}

// Covers each case the modal loop has to tell apart: shown forms, a form never shown, a form
// already disabled, and a window that is not a kel::Form.
void InfoModalTest::otherWindowsDisabled() {
    QFETCH(Which, which);
    kel::Form main;
    kel::Form other;
    kel::Form hidden;
    kel::Form disabledBefore;
    QWidget notOfTheSet(nullptr, Qt::Tool); // stands for the tray's own windows
    // The form called hidden is left out on purpose, so it exists but is not visible when the
    // showing starts.
    for (QWidget* w : {static_cast<QWidget*>(&main), static_cast<QWidget*>(&other),
                       static_cast<QWidget*>(&disabledBefore), &notOfTheSet}) {
        w->resize(100, 80);
        w->show();
    }
    disabledBefore.setEnabled(false);
    auto window = make(which);

    // The flags are taken while the loop runs. The braces in the lambda fill them by position, so
    // both lists must keep the same order.
    struct Seen {
        bool main, other, hidden, disabledBefore, notOfTheSet, modal;
    } seen{};
    const auto out = kel::test::runModal(window.get(), [&] {
        seen = {main.isEnabled(),           other.isEnabled(),       hidden.isEnabled(),
                disabledBefore.isEnabled(), notOfTheSet.isEnabled(), window->isEnabled()};
        buttonOf(window.get())->click();
    });
    QVERIFY(out.actionsRan);
    QVERIFY(!seen.main);
    QVERIFY(!seen.other);
    QVERIFY(!seen.disabledBefore);
    // A form that is not visible is left enabled.
    QVERIFY(seen.hidden);
    QVERIFY(seen.notOfTheSet);
    QVERIFY(seen.modal);
    // Afterwards every window is as it was.
    QVERIFY(main.isEnabled());
    QVERIFY(other.isEnabled());
    QVERIFY(hidden.isEnabled());
    // Restoring must not enable a window that was disabled before the showing began.
    QVERIFY(!disabledBefore.isEnabled());
    QVERIFY(notOfTheSet.isEnabled());
}

// A hide event must not be taken for the end of the showing when the window is merely minimised.
void InfoModalTest::minimisedStaysModal() {
    kel::Form main;
    main.resize(100, 80);
    main.show();
    TForm6 help;
    bool modalWhileMinimised = false;
    bool minimised = false;
    bool restored = false;
    bool loopWentOn = false;
    QTimer next; // runs on the modal loop's next turn, if it takes one
    next.setSingleShot(true);
    // If the hide event had ended the loop, this would not see a modal showing and loopWentOn
    // would stay false. It also closes the window, which ends the test normally.
    connect(&next, &QTimer::timeout, &help, [&] {
        loopWentOn = kel::isModalShowing();
        buttonOf(&help)->click();
    });
    const auto out = kel::test::runModal(&help, [&] {
        // Iconified the way a window manager does it: the state changes and the window
        // gets a hide event while it stays shown.
        help.setWindowState(Qt::WindowMinimized);
        QHideEvent iconified;
        // sendEvent delivers at once, so the state can be read on the next lines.
        QCoreApplication::sendEvent(&help, &iconified);
        minimised = help.isMinimized();
        modalWhileMinimised = kel::isModalShowing() && !main.isEnabled();
        // Turning to the disabled main window brings the help window back.
        QEvent activate(QEvent::WindowActivate);
        QCoreApplication::sendEvent(&main, &activate);
        restored = !help.isMinimized() && help.isVisible();
        // Started last, so it can fire only after the states above have been stored and the
        // actions have returned.
        next.start(0);
    });
    QVERIFY(out.actionsRan);
    QVERIFY(minimised);
    QVERIFY(modalWhileMinimised);
    QVERIFY(loopWentOn);
    QVERIFY(restored);
    QCOMPARE(out.result, int(kel::ModalResult::Cancel));
    QVERIFY(main.isEnabled());
}

void InfoModalTest::oneModalAtATime() {
    TForm6 help;
    TAboutBox about;
    // The starting values are those of a failure, so a lambda that does not run cannot pass the
    // test.
    int second = -1;
    bool aboutShown = true;
    bool firstStillModal = false;
    const auto out = kel::test::runModal(&help, [&] {
        // Called while the first loop is running. It must return at once with Cancel and leave the
        // about box unshown.
        second = int(kel::showModal(&about));
        aboutShown = about.isVisible();
        firstStillModal = kel::isModalShowing() && help.isVisible();
        buttonOf(&help)->click();
    });
    QVERIFY(out.actionsRan);
    QCOMPARE(second, int(kel::ModalResult::Cancel));
    QVERIFY(!aboutShown);
    QVERIFY(firstStillModal);
    QCOMPARE(out.result, int(kel::ModalResult::Cancel));
    // Once it is over, the next showing works.
    const auto again = kel::test::runModal(&about, [&] { buttonOf(&about)->click(); });
    // A refused showing would give Cancel, so Ok proves that the about box really ran this time.
    QCOMPARE(again.result, int(kel::ModalResult::Ok));
}

void InfoModalTest::destroyedWindowEndsShowing() {
    kel::Form main;
    main.show();
    // A raw pointer, because the actions delete the window during its own showing; a smart pointer
    // would delete it a second time.
    auto* window = new kel::Form;
    window->resize(120, 90);
    const auto out = kel::test::runModal(window, [&] { delete window; });
    QVERIFY(out.actionsRan);
    QVERIFY(!out.watchdogFired);
    QCOMPARE(out.result, int(kel::ModalResult::Cancel));
    QVERIFY(!kel::isModalShowing());
    QVERIFY(main.isEnabled());
}

void InfoModalTest::keptBetweenShowings_data() {
    QTest::addColumn<Which>("which");
    QTest::newRow("help") << Which::Help;
    QTest::newRow("about") << Which::About;
}

// Shows the same object twice. The first run moves and scrolls it, and the second must find it as
// it was left.
void InfoModalTest::keptBetweenShowings() {
    QFETCH(Which, which);
    auto window = make(which);
    // Null when the form has no scroll area, in which case the scrolling checks are skipped.
    auto* box = window->findChild<QScrollArea*>();
    const QPoint centre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QPoint firstCentre;
    const QPoint moved(31, 42);
    auto first = kel::test::runModal(window.get(), [&] {
        firstCentre = window->geometry().center();
        window->move(moved);
        if (box)
            box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
        buttonOf(window.get())->click();
    });
    QVERIFY(first.actionsRan);
    // Centred up to the window frame, which the window manager adds around the client area.
    const QSize frame = window->frameGeometry().size() - window->size();
    // The distance is |dx| + |dy|. With a frame adding 8 pixels in width and 30 in height, up to 8
    // + 30 + 2 = 40 is accepted.
    QVERIFY2((firstCentre - centre).manhattanLength() <= frame.width() + frame.height() + 2,
             qPrintable(u"%1,%2 vs %3,%4"_s.arg(firstCentre.x())
                            .arg(firstCentre.y())
                            .arg(centre.x())
                            .arg(centre.y())));

    QPoint secondPos;
    int scroll = -1;
    auto second = kel::test::runModal(window.get(), [&] {
        secondPos = window->pos();
        if (box)
            scroll = box->verticalScrollBar()->value();
        buttonOf(window.get())->click();
    });
    QVERIFY(second.actionsRan);
    QCOMPARE(secondPos, moved);
    if (box) {
        // With a range of zero the comparison below would hold even if the position had been
        // reset.
        QVERIFY(box->verticalScrollBar()->maximum() > 0);
        QCOMPARE(scroll, box->verticalScrollBar()->maximum());
    }
}

QTEST_MAIN(InfoModalTest)
#include "InfoModalTest.moc"
