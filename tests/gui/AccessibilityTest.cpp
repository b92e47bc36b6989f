// What assistive technology sees of the real window set (on an X server, the accessibility
// bus up): every window a frame or dialog named by its caption, every control a user can
// reach named in Russian, and a masked value never in any name, description, text, value or
// accessibility event.
#include "TableTestSupport.h"
#include "app/Application.h"
#include "app/Unit1.h"
#include "app/WindowSet.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "platform/RecordingDesktopServices.h"
#include "platform/x11/SecretAccessibility.h"
#include "platform/x11/TrayIcon.h"
#include "tables/views/DBNavigator.h"

#include <QAccessible>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString kPassword = u"Qz7-пароль"_s;
const QString kTyped = u"w9Ж"_s;

// Every text an accessibility event carried, with the object it came from.
struct Heard {
    QObject* object;
    QAccessible::Event type;
    QString text;
};
QList<Heard> heard;

void record(QAccessibleEvent* event) {
    QString text;
    switch (event->type()) {
    case QAccessible::TextInserted:
        text = static_cast<QAccessibleTextInsertEvent*>(event)->textInserted();
        break;
    case QAccessible::TextRemoved:
        text = static_cast<QAccessibleTextRemoveEvent*>(event)->textRemoved();
        break;
    case QAccessible::TextUpdated: {
        auto* e = static_cast<QAccessibleTextUpdateEvent*>(event);
        text = e->textRemoved() + u'|' + e->textInserted();
        break;
    }
    case QAccessible::ValueChanged:
        text = static_cast<QAccessibleValueChangeEvent*>(event)->value().toString();
        break;
    default: return;
    }
    heard.append({event->object(), event->type(), text});
}

bool interactive(QAccessible::Role role) {
    switch (role) {
    case QAccessible::PushButton:
    case QAccessible::RadioButton:
    case QAccessible::CheckBox:
    case QAccessible::EditableText:
    case QAccessible::Table:
    case QAccessible::ComboBox:
    case QAccessible::MenuItem:
    case QAccessible::ScrollBar:
    case QAccessible::ButtonMenu:
    case QAccessible::SpinBox:
    case QAccessible::Link: return true;
    default: return false;
    }
}

// Everything an assistive technology can read of one node.
QStringList readable(QAccessibleInterface* iface) {
    QStringList texts{iface->text(QAccessible::Name), iface->text(QAccessible::Description),
                      iface->text(QAccessible::Value), iface->text(QAccessible::Help)};
    if (QAccessibleTextInterface* t = iface->textInterface())
        texts << t->text(0, t->characterCount());
    if (QAccessibleValueInterface* v = iface->valueInterface())
        texts << v->currentValue().toString();
    return texts;
}

struct Walk {
    int named = 0;
    QStringList unnamed; // role and object name of each interactive control without a name
    QStringList texts;   // all that can be read
};

void walk(QAccessibleInterface* iface, Walk& w, int depth = 0) {
    if (!iface || !iface->isValid() || depth > 40)
        return;
    w.texts << readable(iface);
    if (interactive(iface->role()) && !iface->state().invisible) {
        if (iface->text(QAccessible::Name).trimmed().isEmpty()) {
            QObject* o = iface->object();
            w.unnamed << QStringLiteral("%1 %2")
                             .arg(int(iface->role()))
                             .arg(o ? o->objectName() + u' ' +
                                          QString::fromLatin1(o->metaObject()->className())
                                    : QString());
        } else {
            ++w.named;
        }
    }
    for (int i = 0; i < iface->childCount(); ++i)
        walk(iface->child(i), w, depth + 1);
}

Walk walkWindow(QWidget* window) {
    Walk w;
    walk(QAccessible::queryAccessibleInterface(window), w);
    return w;
}

} // namespace

class AccessibilityTest : public QObject {
    Q_OBJECT
    kel::test::Sandbox* sandbox = nullptr;

    QList<std::pair<QWidget*, QAccessible::Role>> windows() const {
        return {{Form2, QAccessible::Window}, {Form3, QAccessible::Window},
                {Form4, QAccessible::Window}, {Form5, QAccessible::Window},
                {Form6, QAccessible::Window}, {AboutBox, QAccessible::Dialog}};
    }

private slots:
    void initTestCase() {
        // Heard before our filter is installed: it then hands every event on to us, as it
        // would to the platform's bridge.
        QAccessible::installUpdateHandler(&record);
        // Qt tells accessibility events only while its bridge is on: the test runs on an X
        // server with the accessibility bus up (with-accessibility-bus.sh), as with a screen
        // reader; the bridge comes on once it has found the bus.
        QTRY_VERIFY_WITH_TIMEOUT(QAccessible::isActive(), 20000);
        sandbox = new kel::test::Sandbox;
        kel::TrayIcon::setTrayProbe([] { return true; }, 0);
        using kel::test::writeTable;
        writeTable(u"clip.cds"_s, {{u"строка"_s, u"комментарий"_s, u""_s, u""_s, u""_s}});
        writeTable(u"clip1.cds"_s, {{u"почта"_s, kPassword, u"личное"_s, u""_s, u""_s, u""_s, u""_s,
                                     u""_s, u""_s, u""_s, u""_s}});
        writeTable(u"clip2.cds"_s, {{u"программа"_s, u"ключ"_s, u""_s, u""_s, u""_s}});
        writeTable(u"clip3.cds"_s, {{u"форма"_s, u""_s, u""_s, u""_s}});
        QVERIFY(kel::createWindowSet());
        QVERIFY2(sandbox->services.boxes.isEmpty(),
                 qPrintable(sandbox->services.boxes.value(0).text));
        for (const auto& [window, role] : windows()) {
            window->show();
            QVERIFY(QTest::qWaitForWindowExposed(window));
        }
    }
    void cleanupTestCase() {
        kel::destroyWindowSet();
        delete sandbox;
        QAccessible::installUpdateHandler(nullptr);
    }

    void windowsAreFramesAndDialogsNamedByTheirCaptions() {
        for (const auto& [window, role] : windows()) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(window);
            QVERIFY(iface);
            QCOMPARE(iface->role(), role);
            QVERIFY(!window->windowTitle().trimmed().isEmpty());
            QCOMPARE(iface->text(QAccessible::Name), window->windowTitle());
        }
        // Message boxes: dialogs (alerts) named by their captions.
        QMessageBox box(QMessageBox::Warning, u"Для поиска необходимо:"_s, u"текст"_s,
                        QMessageBox::Ok, Form2);
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(&box);
        QVERIFY(iface->role() == QAccessible::Dialog || iface->role() == QAccessible::AlertMessage);
        QCOMPARE(iface->text(QAccessible::Name), u"Для поиска необходимо:"_s);
    }

    void everyControlHasARussianName() {
        int total = 0;
        for (const auto& [window, role] : windows()) {
            const Walk w = walkWindow(window);
            QVERIFY2(w.unnamed.isEmpty(),
                     qPrintable(window->objectName() + u": "_s + w.unnamed.join(u", "_s)));
            total += w.named;
        }
        qInfo("named interactive controls over the six windows: %d", total);
        QVERIFY(total > 60);

        // The tables and their controls by name.
        const QStringList tables{u"основные строки"_s, u"пароли"_s, u"регистрация"_s, u"формы"_s};
        const QList<kel::TableWindow*> tableWindows{Form2, Form3, Form4, Form5};
        const QStringList buttons{
            u"Первая запись"_s,    u"Предыдущая запись"_s, u"Следующая запись"_s,
            u"Последняя запись"_s, u"Вставить запись"_s,   u"Удалить запись"_s,
            u"Изменить запись"_s,  u"Сохранить запись"_s,  u"Отменить изменения"_s};
        for (int i = 0; i < tableWindows.size(); ++i) {
            const kel::TableControls& c = tableWindows[i]->controls();
            QCOMPARE(QAccessible::queryAccessibleInterface(c.grid)->text(QAccessible::Name),
                     u"Таблица: "_s + tables[i]);
            QCOMPARE(QAccessible::queryAccessibleInterface(c.columnBox)->text(QAccessible::Name),
                     u"Заголовок колонки"_s);
            QCOMPARE(QAccessible::queryAccessibleInterface(c.cellBox)->text(QAccessible::Name),
                     tableWindows[i]->settings().cellBoxHint);
            QStringList spoken;
            for (QToolButton* b : c.navigator->findChildren<QToolButton*>())
                spoken << QAccessible::queryAccessibleInterface(b)->text(QAccessible::Name);
            QCOMPARE(spoken, buttons);
        }

        // Menus: captions without the access-letter mark; the tray menu too.
        QList<QMenu*> menus = Form2->MainMenu1->findChildren<QMenu*>();
        menus << Form1->PopupMenu1;
        int items = 0;
        for (QMenu* menu : menus) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
            for (int i = 0; i < iface->childCount(); ++i) {
                QAccessibleInterface* item = iface->child(i);
                if (item->role() == QAccessible::Separator)
                    continue;
                const QString name = item->text(QAccessible::Name);
                QVERIFY2(!name.isEmpty() && !name.contains(u'&'), qPrintable(name));
                ++items;
            }
        }
        QVERIFY(items >= 7);
    }

    // A password clicked, opened in the masked editor, typed into and searched for: no event
    // and nothing readable ever holds it, while the column box's text is heard as usual.
    void maskedValueNeverReachesAssistiveTechnology() {
        using namespace kel::test;
        const kel::TableControls& c = Form3->controls();
        const int column = columnOf(*Form3, u"Пароль"_s);
        QVERIFY(column >= 0);
        heard.clear();

        clickCell(c.grid, 0, column); // the cell box and the copy carrier get the password
        QCOMPARE(c.cellBox->text(), kPassword);
        QCOMPARE(c.carrier->text(), kPassword);
        QCOMPARE(clipboardText(), kPassword);
        QLineEdit* editor = editCell(c.grid, 0, column);
        QVERIFY(editor);
        QCOMPARE(editor->text(), kPassword);
        QTest::keyClick(editor, Qt::Key_End);
        typeText(editor, kTyped);
        typeText(c.cellBox, kTyped);

        // The masked cell reads as asterisks, the editor open over it.
        QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(c.grid);
        QAccessibleInterface* cell = grid->tableInterface()->cellAt(0, column);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QString(kPassword.size(), u'*'));

        QStringList readableTexts;
        for (const auto& [window, role] : windows())
            readableTexts << walkWindow(window).texts;
        readableTexts << readable(QAccessible::queryAccessibleInterface(editor))
                      << readable(QAccessible::queryAccessibleInterface(c.carrier));
        for (const QString& t : readableTexts) {
            QVERIFY2(!t.contains(kPassword) && !t.contains(kTyped), qPrintable(t));
            QVERIFY2(!t.contains(u"Qz7"_s), qPrintable(t));
        }

        bool maskedHeard = false;
        bool columnHeard = false;
        for (const Heard& h : heard) {
            QVERIFY2(!h.text.contains(u"Qz7"_s) && !h.text.contains(kTyped) &&
                         !h.text.contains(u"пароль"_s),
                     qPrintable(h.text));
            if ((h.object == c.cellBox || h.object == c.carrier || h.object == editor) &&
                h.text.contains(u'*'))
                maskedHeard = true;
            if (h.object == c.columnBox && h.text.contains(u"Пароль"_s))
                columnHeard = true;
        }
        // The changes were told, as asterisks; what is no secret is told as it is.
        QVERIFY(maskedHeard);
        QVERIFY(columnHeard);
        QTest::keyClick(editor, Qt::Key_Escape);
    }

    // The carrier keeps its secret mark after it stops masking: a password it held earlier
    // leaves it without being told, whatever the next copy is.
    void carrierNeverTellsTheTextItReplaces() {
        using namespace kel::test;
        const kel::TableControls& c = Form3->controls();
        const int password = columnOf(*Form3, u"Пароль"_s);
        const int name = columnOf(*Form3, u"Имя"_s);
        clickCell(c.grid, 0, password);
        heard.clear();
        clickCell(c.grid, 0, name);
        QCOMPARE(c.carrier->text(), u"почта"_s);
        QVERIFY(kel::a11y::carriesSecret(c.carrier));
        for (const Heard& h : heard)
            QVERIFY2(!h.text.contains(u"Qz7"_s), qPrintable(h.text));
    }
};

QTEST_MAIN(AccessibilityTest)
#include "AccessibilityTest.moc"
