// Message boxes as the program's own desktop backend shows them (offscreen): a box blocks
// its owner window alone, an ownerless box blocks nothing, the tray menu works during every
// box (the start-up ones included), and windows kept from input refuse the window
// manager's close.
#include "InfoModalHarness.h"
#include "TableTestSupport.h"

#include "app/Application.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/x11/TrayIcon.h"
#include "platform/x11/X11DesktopServices.h"
#include "tables/views/DBNavigator.h"

#include <QCloseEvent>
#include <QMenu>
#include <QMessageBox>

using namespace kel;
using namespace kel::test;
using namespace Qt::StringLiterals;

namespace {

int shownBoxes() {
    int n = 0;
    for (QWidget* w : QApplication::topLevelWidgets())
        n += qobject_cast<QMessageBox*>(w) && w->isVisible();
    return n;
}

// The close box, the system menu or Alt+F4: the window manager asks the window to close,
// which comes to it as a spontaneous close event. Answers whether the window went.
bool closedByWindowManager(QWidget* w) {
    w->windowHandle()->close();
    return !w->isVisible();
}

// Picks a tray menu item the way a user does: the menu opens, the item is clicked in it.
void chooseFromTray(QAction* item) {
    QMenu* menu = Form1->PopupMenu1;
    menu->popup(QPoint(40, 40));
    QTRY_VERIFY(menu->isVisible());
    QTest::mouseClick(menu->windowHandle(), Qt::LeftButton, {},
                      menu->actionGeometry(item).center());
}

void writeTables() {
    const Rows rows{{"1", "2", "3", "4", "5", "6", "7", "8", "9", "10", "11"}};
    for (const char* f : {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"}) {
        const Schema s = schemas::forFile(f);
        Rows r{rows[0].mid(0, int(s.fields.size()))};
        writeTable(QString::fromLatin1(f), r);
    }
}

} // namespace

class BoxTest : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QString oldDir;
    X11DesktopServices* services = nullptr;

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        oldDir = QDir::currentPath();
        QDir::setCurrent(dir.path());
        qputenv("XDG_DATA_HOME", dir.filePath(u"xdg"_s).toUtf8());
        QApplication::setQuitOnLastWindowClosed(false);
        services = new X11DesktopServices;
        DesktopServices::setInstance(services);
        TrayIcon::setTrayProbe([] { return true; }, 0);
    }
    void cleanupTestCase() {
        destroyWindowSet();
        delete services;
        DesktopServices::setInstance(nullptr);
        QDir::setCurrent(oldDir);
    }

    void boxesBlockOnlyTheirOwner_data();
    void boxesBlockOnlyTheirOwner();
    void modalWindowKeepsOthersFromClosing();
    void startupBoxLeavesTheTrayUsable(); // last: it ends the program
};

// What stays usable while each kind of box is up: the owner (if any) is kept from input
// and from closing; every other window and the tray menu take input as usual.
void BoxTest::boxesBlockOnlyTheirOwner_data() {
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("owned");
    QTest::newRow("Delete record? (owned by its window)") << "delete" << true;
    QTest::newRow("empty-column warning (no owner)") << "warning" << false;
    QTest::newRow("error box (no owner)") << "error" << false;
}

void BoxTest::boxesBlockOnlyTheirOwner() {
    QFETCH(QString, box);
    QFETCH(bool, owned);
    writeTables();
    if (!Form1)
        QVERIFY(createWindowSet());
    Form2->showAndRaise();
    Form3->showAndRaise();
    QVERIFY(QTest::qWaitForWindowExposed(Form3));
    TableWindow* source = box == "warning" ? static_cast<TableWindow*>(Form2) : Form3;
    const int records = source->ClientDataSet1.RowCount();

    if (box == "delete") {
        Form3->DBNavigator2->BtnClick(DBNavigator::nbDelete);
    } else if (box == "warning") {
        Form2->Edit2->clear();
        QTest::mouseClick(Form2->Button1, Qt::LeftButton);
    } else {
        Form3->Edit2->setText(u"Нет такого поля"_s);
        QTest::mouseClick(Form3->Button1, Qt::LeftButton);
    }
    QTRY_VERIFY(shownBox());
    QMessageBox* shown = shownBox();
    QCOMPARE(shown->windowModality(), Qt::NonModal);
    QVERIFY(!QApplication::activeModalWidget());

    // The owner alone takes no input and refuses to close; the others are as usual.
    QCOMPARE(source->isEnabled(), !owned);
    QCOMPARE(closedByWindowManager(source), !owned);
    if (!owned)
        source->showAndRaise(); // closing hid it
    for (QWidget* other : QList<QWidget*>{Form2, Form3, Form4, Form5})
        if (other != source)
            QVERIFY(other->isEnabled());
    // The tray menu works: "Форма" shows the forms window.
    Form5->setVisible(false);
    chooseFromTray(Form1->N8);
    QTRY_VERIFY(Form5->isVisible());
    // Another window's cell still copies.
    const int column = Form5->DBGrid1->currentColumn() == 1 ? 2 : 1;
    clickCell(Form5->DBGrid1, 0, column);
    QCOMPARE(clipboardText(), QString::number(column + 1));

    QTest::mouseClick(shown->button(QMessageBox::Ok), Qt::LeftButton);
    QTRY_VERIFY(!shownBox());
    QVERIFY(source->isEnabled());
    QTRY_COMPARE(source->ClientDataSet1.RowCount(), box == "delete" ? records - 1 : records);
    for (QWidget* w : QList<QWidget*>{Form2, Form3, Form4, Form5})
        w->setVisible(false);
}

// While the help window is modal, the other windows take no input and the window
// manager's close does nothing to them; the modal window itself closes.
void BoxTest::modalWindowKeepsOthersFromClosing() {
    writeTables();
    if (!Form1)
        QVERIFY(createWindowSet());
    Form2->showAndRaise();
    Form3->showAndRaise();
    bool othersRefused = false;
    const ModalOutcome out = runModal(Form6, [&] {
        othersRefused = !Form2->isEnabled() && !Form3->isEnabled() &&
                        !closedByWindowManager(Form2) && !closedByWindowManager(Form3) &&
                        Form2->isVisible() && Form3->isVisible();
        closedByWindowManager(Form6);
    });
    QVERIFY(out.actionsRan);
    QVERIFY(!out.watchdogFired);
    QVERIFY(othersRefused);
    QCOMPARE(out.result, int(ModalResult::Cancel));
    QVERIFY(Form2->isEnabled() && Form3->isEnabled());
    Form2->setVisible(false);
    Form3->setVisible(false);
}

// The start-up error boxes come one after the other, and the tray works meanwhile: "Выход"
// during the first ends the program there, with no further window made or table read.
void BoxTest::startupBoxLeavesTheTrayUsable() {
    destroyWindowSet();
    for (const char* f : {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds"})
        QFile::remove(QString::fromLatin1(f));
    int boxesSeen = 0;
    bool trayUsed = false;
    // A broken start-up would wait for its box for ever: end it, failing the test below.
    QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    QTimer::singleShot(0, [&] {
        QTRY_VERIFY(shownBox());
        boxesSeen = shownBoxes();
        QVERIFY(shownBox()->text().contains(u"clip.cds"_s));
        QVERIFY(!QApplication::activeModalWidget());
        chooseFromTray(Form1->N4);
        trayUsed = true;
    });
    const bool created = createWindowSet();
    QVERIFY(trayUsed);
    QCOMPARE(boxesSeen, 1);
    QVERIFY(created);
    QVERIFY(TForm1::exitRequested());
    QVERIFY(Form1 && Form2);
    QVERIFY(!Form3 && !Form4 && !Form5 && !Form6 && !AboutBox);
    destroyWindowSet();
    services->closeBoxes();
    QCOMPARE(shownBoxes(), 0);
}

QTEST_MAIN(BoxTest)
#include "BoxTest.moc"
