// The help window and the about box as built from their form descriptions: every line of
// the help text with its place and style, the controls, the keys, and the link lines.
#include "app/WebAddresses.h"
#include "info/Unit6.h"
#include "info/Unit7.h"
#include "tests/gui/InfoModalHarness.h"

#include <QDir>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QtTest>

using namespace Qt::Literals::StringLiterals;

namespace {

// The four looks a line of the help text can have. lookOf turns a style into font and colour, and
// helpLines also uses it to choose the pixel check: a Link line must draw blue and nothing dark,
// while the other three must draw no blue at all.
enum class Style { Body, Bold, LargeBold, Link };

// One expected label of the help window. The name is the label's object name, used both to find it
// and as the tag of its test row. The fields put top before left, the reverse of QPoint: the entry
// with 752, 95 is expected at QPoint(95, 752).
struct Line {
    const char* name;
    int top;
    int left;
    Style style;
    QString text;
};

// Shared by the two separator lines, StaticText35 and StaticText40. It has to stand before the
// table: objects at namespace scope in one source file are initialised from top to bottom, and the
// table's entries are built from this string.
const QString kSeparator = QString(89, u'-');

// The help text in display order.
const Line kHelpLines[] = {
    {"StaticText1", 16, 8, Style::Bold, u"Назначение:"_s},
    {"StaticText11", 40, 8, Style::Body,
     u"Программа Kelvarin v1.0 предназначена для упрощения работы c"_s},
    {"StaticText4", 56, 8, Style::Body,
     u"часто используемыми строками символов, паролями, адресами интернет и E-mail."_s},
    {"StaticText5", 80, 8, Style::Body,
     u"Облегчает заполнение веб-форм и регистрацию на сайтах. Упрощает работу с сайтами "_s},
    {"StaticText6", 96, 8, Style::Body,
     u"путем формирования базы данных ссылок на сервера и соответствующих логинов, "_s},
    {"StaticText7", 112, 8, Style::Body,
     u"паролей для входа. Одним щелчком мышки можно запустить сайт, где Вы "_s},
    {"StaticText15", 128, 8, Style::Body,
     u"зарегистрировались, через ваш браузер или войти в свой аккаунт на сервере. Программа "_s},
    {"StaticText8", 144, 8, Style::Body,
     u"особенно полезна для лиц, производящих регистрацию сайтов, программ и т.п. на многих "_s},
    {"StaticText9", 160, 8, Style::Body,
     u"интернет-серверах, или активным пользователям веб-сервисов и интернет-магазинов,  "_s},
    {"StaticText12", 176, 7, Style::Body,
     u"т.к. в сформированной базе данных аккаунтов реализованы функции поиска и сортировки. "_s},
    {"StaticText13", 200, 7, Style::Body,
     u"Работа программы основана на сохранении многократно используемых фрагментов текста "_s},
    {"StaticText14", 216, 7, Style::Body,
     u"в базе данных с возможностью их быстрого копирования в буфер обмена для "_s},
    {"StaticText16", 232, 7, Style::Body,
     u"последующей вставки в окна формы, редактируемый текст и т.д."_s},
    {"StaticText17", 256, 7, Style::Body,
     u"Строки заносятся в ячейки таблицы, и после выбора нужной строки щелчком мышки "_s},
    {"StaticText18", 272, 7, Style::Body,
     u"содержимое ячейки помещается в буфер обмена, которое можно использовать для "_s},
    {"StaticText10", 288, 7, Style::Body, u"вставки. "_s},
    {"StaticText2", 312, 7, Style::Body,
     u"Kelvarin позволяет сохранять и манипулировать строковыми данными "_s},
    {"StaticText3", 328, 7, Style::Body,
     u"различных предметных областей. Обеспечено быстрое перемещение по базе данных "_s},
    {"StaticText20", 344, 7, Style::Body,
     u"благодаря сортировке по тематическим категориям ( разделам, подразделам ) и поиска "_s},
    {"StaticText21", 360, 7, Style::Body, u"по начальным символам строки."_s},
    {"StaticText22", 392, 7, Style::Body,
     u"Программа позволяет открывать файлы и папки на Вашем компьютере."_s},
    {"StaticText23", 416, 7, Style::Body,
     u"При запуске программа помещается в трэй и открывается после двойного нажатия на ее "_s},
    {"StaticText24", 432, 7, Style::Body,
     u"иконку. Или щелчком правой кнопки мыши по иконке пользователь получает доступ к "_s},
    {"StaticText25", 448, 7, Style::Body, u"трэй-меню. "_s},
    {"StaticText27", 488, 7, Style::Bold, u"Управление:"_s},
    {"StaticText26", 520, 7, Style::Body, u"Существует два режима работы с данными:"_s},
    {"StaticText28", 544, 7, Style::Body, u"1) Ввод данных"_s},
    {"StaticText19", 560, 7, Style::Body, u"2) Копирование в буфер"_s},
    {"StaticText29", 584, 7, Style::Body,
     u"Рекомендуется переключатель в нижнем левом углу формы ставить в "_s},
    {"StaticText30", 600, 7, Style::Body,
     u"положение \"ввод данных\" при занесении данных в ячейки таблицы, но можно и не "_s},
    {"StaticText31", 616, 7, Style::Body,
     u"ставить - в этом случае при вводе данных возможны некоторые неудобства."_s},
    {"StaticText32", 640, 7, Style::Body,
     u"Когда установлен режим \"копирование в буфер\", тогда становятся активными"_s},
    {"StaticText33", 656, 7, Style::Body,
     u"поля \"Файл\" и  поля \"Вход в аккаунт\", \"Вход1\", \"Вход2\", \"Вход3\" (форма \"Пароли\"); и "_s},
    {"StaticText34", 672, 7, Style::Body,
     u"при щелчке мыши на ячейку таблицы раскладка клавиатуры переключается на \"Русский\"."_s},
    {"StaticText35", 704, 87, Style::Body, kSeparator},
    {"StaticText37", 728, 191, Style::LargeBold, u"Подробное описание:"_s},
    {"StaticText36", 752, 95, Style::Link, QString::fromUtf8(kel::web::kProductHelp)},
    {"StaticText38", 768, 199, Style::LargeBold, u" "_s},
    {"StaticText40", 776, 87, Style::Body, kSeparator},
    {"StaticText39", 808, 199, Style::Link, QString::fromUtf8(kel::web::kMakerHost)},
};

// What a style means in numbers. The size is compared with QFont::pixelSize(), which gives -1 for
// a font set in points, so a label whose font was set that way fails the comparison even if it
// looks the same on screen.
struct Look {
    int pixelSize;
    bool bold;
    bool underline;
    QColor colour;
};

// The text colour is taken from the application's palette at the moment of the call, so the three
// plain styles follow whatever palette the test runs under. Link is a fixed pure blue that no
// palette changes.
Look lookOf(Style style) {
    const QColor text = QApplication::palette().color(QPalette::WindowText);
    switch (style) {
    case Style::Body: return {12, false, false, text};
    case Style::Bold: return {12, true, false, text};
    case Style::LargeBold: return {13, true, false, text};
    case Style::Link: return {13, true, true, QColor(0, 0, 255)};
    }
    // Not reached for the four styles above. A style added to the enum without a case would end up
    // here, with a pixel size of 0 and an invalid colour, and its rows would fail in helpLines.
    return {};
}

// The search goes through all levels below the form, so labels deep inside the scroll box are
// found from the top. A control that has the name but is not a T also counts as missing. The form
// keeps ownership of the result. Where a caller uses the pointer without checking it, the warning
// is what names the control.
template <class T>
T* child(QWidget* form, const char* name) {
    T* w = form->findChild<T*>(QString::fromLatin1(name));
    if (!w)
        qWarning("no control %s", name);
    return w;
}

// Pictures are written only when KELVARIN_SHOTS names a directory; an ordinary run leaves the disk
// alone. The outcome of saving is not looked at, so a picture that cannot be written does not fail
// a test.
void saveShot(QWidget* w, const QString& name) {
    const QString dir = qEnvironmentVariable("KELVARIN_SHOTS");
    if (dir.isEmpty())
        return;
    // Creates missing parent directories as well, and is content if the directory already exists,
    // so both calls in one test can share it.
    QDir().mkpath(dir);
    w->grab().save(dir + u'/' + name);
}

// The keys tried on the help and about boxes, and whether each closes the box.
void addKeyRows() {
    // Keys travel as int and are turned back with Qt::Key(key) in the tests. The column names are
    // the link to the tests: QFETCH looks them up as key and closes, so renaming one means
    // renaming it in helpKeys and aboutKeys too.
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Return") << int(Qt::Key_Return) << true;
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << true;
    QTest::newRow("Space") << int(Qt::Key_Space) << true;
    // The one row that must leave the box open. The tests then have to close it themselves, or the
    // modal run would have nothing to end it.
    QTest::newRow("Escape") << int(Qt::Key_Escape) << false;
}

} // namespace

// One recording of desktop calls serves the whole class. It is handed to the environment once,
// before the first test, and as a member it outlives each form, since every test builds its own
// form on the stack.
class InfoFormsTest : public QObject {
    Q_OBJECT

    kel::RecordingDesktopServices desktop;

private slots:
    void initTestCase() { kel::test::setUpInfoEnvironment(desktop); }
    // Qt Test calls this before every data row, not just once per test function. The link tests
    // compare the whole list of opened addresses, so an address left from an earlier row would
    // make the next one fail.
    void init() { desktop.clear(); }

    void helpLines_data();
    void helpLines();
    void helpWindow();
    void helpKeys_data();
    void helpKeys();
    void helpLinks_data();
    void helpLinks();
    void aboutBox();
    void aboutKeys_data();
    void aboutKeys();
    void aboutLink_data();
    void aboutLink();
};

// A row carries only an index into kHelpLines, and its tag is the label's name, so a failure
// report says which line of the help text is wrong.
void InfoFormsTest::helpLines_data() {
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(kHelpLines)); ++i)
        QTest::newRow(kHelpLines[i].name) << i;
}

// Checks one label in two ways: first the properties it was given, then the pixels it really
// draws. The second part catches a colour that is set in the palette but does not reach the
// screen.
void InfoFormsTest::helpLines() {
    QFETCH(int, index);
    const Line& expected = kHelpLines[index];
    TForm6 form;
    // The controls, as the window's first showing makes them.
    form.ensureContents();
    auto* box = child<QScrollArea>(&form, "ScrollBox1");
    auto* line = child<QLabel>(&form, expected.name);
    QVERIFY(box && line);
    // The label must sit directly in the scrolled content, because the positions in the table are
    // relative to it. That is why StaticText39 can have a top of 808 although the scroll box is
    // only 321 high.
    QCOMPARE(line->parentWidget(), box->widget());
    QCOMPARE(line->text(), expected.text);
    QCOMPARE(line->pos(), QPoint(expected.left, expected.top));

    const Look look = lookOf(expected.style);
    const QFont f = line->font();
    QCOMPARE(f.family(), u"Arial"_s);
    QCOMPARE(f.pixelSize(), look.pixelSize);
    QCOMPARE(f.bold(), look.bold);
    QCOMPARE(f.underline(), look.underline);
    QCOMPARE(f.italic(), false);
    QCOMPARE(line->palette().color(QPalette::WindowText), look.colour);

    // One plain line, left-aligned, wide enough for its whole text, never focused.
    QCOMPARE(line->textFormat(), Qt::PlainText);
    QVERIFY(!line->wordWrap());
    QVERIFY(line->alignment() & Qt::AlignLeft);
    QCOMPARE(line->focusPolicy(), Qt::NoFocus);
    // Measured with the label's own font and the full expected text, trailing spaces included.
    QVERIFY(line->width() >= QFontMetrics(f).horizontalAdvance(expected.text));

    // The colour as drawn: the line's solid pixels are blue on a link line and dark on any
    // other (the blank line draws none).
    const QImage drawn = line->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    int blue = 0, dark = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb p = drawn.pixel(x, y);
            if (qAlpha(p) < 200)
                continue;
            // Only near-pure colours are counted. A solid link pixel (0, 0, 255) is blue and (0,
            // 0, 0) is dark, but a smoothed edge such as (128, 128, 255) has too much red and
            // green for either class and is ignored. The dark class also means that the palette's
            // text colour must be close to black for the plain lines to pass.
            if (qBlue(p) > 200 && qRed(p) < 60 && qGreen(p) < 60)
                ++blue;
            else if (qBlue(p) < 60 && qRed(p) < 60 && qGreen(p) < 60)
                ++dark;
        }
    // StaticText38 holds a single space, which trims to nothing, so for it the comparison below
    // demands no dark pixel. The separators are hyphens and count as text.
    const bool drawsText = !expected.text.trimmed().isEmpty();
    if (expected.style == Style::Link) {
        QVERIFY2(blue > 20, qPrintable(u"blue pixels: %1"_s.arg(blue)));
        QCOMPARE(dark, 0);
    } else {
        QCOMPARE(blue, 0);
        QCOMPARE(dark > 0, drawsText);
    }
}

// Checks the window as a whole, first as built and then as shown. The order matters: the scroll
// bar, the focus and the scrolled position are meaningful only after the window is exposed.
void InfoFormsTest::helpWindow() {
    TForm6 form;
    form.ensureContents();
    QCOMPARE(form.windowTitle(), u" Помощь"_s);
    QCOMPARE(form.size(), QSize(577, 377));
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(flags & Qt::WindowMaximizeButtonHint);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QCOMPARE(form.minimumSize(), QSize(0, 0));
    QCOMPARE(form.font().family(), u"MS Sans Serif"_s);
    QCOMPARE(form.font().pixelSize(), 11);

    auto* bevel = child<QWidget>(&form, "Bevel1");
    auto* box = child<QScrollArea>(&form, "ScrollBox1");
    auto* button = child<QPushButton>(&form, "Button1");
    QVERIFY(bevel && box && button);
    QCOMPARE(bevel->geometry(), QRect(0, 0, 577, 377));
    QCOMPARE(box->geometry(), QRect(8, 8, 561, 321));
    QCOMPARE(box->frameShadow(), QFrame::Sunken);
    QCOMPARE(box->focusPolicy(), Qt::NoFocus);
    QCOMPARE(button->geometry(), QRect(248, 344, 75, 25));
    QCOMPARE(button->text(), u"Ok"_s);
    // Return still closes the window in helpKeys although this is no default button; that test
    // makes sure the button has the focus before it sends the key.
    QVERIFY(!button->isDefault());
    QCOMPARE(button->font().pixelSize(), 11);

    // Exactly the forty lines, and the content ends with the lowest one.
    QWidget* content = box->widget();
    // helpLines finds each expected label by name and would not notice an extra one. Counting them
    // here closes that gap: the table has 40 entries, so a forty-first label fails.
    int lines = 0;
    for (QLabel* l : content->findChildren<QLabel*>()) {
        QVERIFY2(l->objectName().startsWith(u"StaticText"_s), qPrintable(l->objectName()));
        ++lines;
        QVERIFY(content->rect().contains(l->geometry()));
    }
    QCOMPARE(lines, 40);
    // The lowest line starts at 808, which leaves it 20 pixels of height. With the containment
    // check in the loop, a taller label there would fail as well.
    QCOMPARE(content->height(), 828);
    QCOMPARE(content->palette().color(content->backgroundRole()), QColor(Qt::white));

    // Shown, the box scrolls vertically, and resizing the window moves nothing.
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTRY_VERIFY(box->verticalScrollBar()->isVisible());
    // The scroll range is the part of the content that does not fit. With a viewport 317 pixels
    // high, for example, it would be 828 - 317 = 511, and scrolling there brings the last content
    // row to the bottom edge.
    QCOMPARE(box->verticalScrollBar()->maximum(), 828 - box->viewport()->height());
    QCOMPARE(form.focusWidget(), button);
    // The bevel is an etched frame round the client area: shadow outside, light inside.
    const QImage frame = bevel->grab().toImage();
    // The picture is 577 by 377 pixels, so x = 0 and 1 are the two columns of the left edge, and y
    // = 376 is the last row. These coordinates assume a device pixel ratio of 1, because the
    // grabbed image is measured in device pixels.
    QCOMPARE(frame.pixel(0, 200), bevel->palette().color(QPalette::Dark).rgb());
    QCOMPARE(frame.pixel(1, 200), bevel->palette().color(QPalette::Light).rgb());
    QCOMPARE(frame.pixel(300, 0), bevel->palette().color(QPalette::Dark).rgb());
    QCOMPARE(frame.pixel(300, 376), bevel->palette().color(QPalette::Light).rgb());
    saveShot(&form, u"info-help-top.png"_s);
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
    // The label's geometry is in content coordinates. Scrolling moves the content to a negative
    // position, so adding that position gives the place in the viewport: scrolled by 511, a top of
    // 808 becomes 297.
    QTRY_VERIFY(box->viewport()->rect().contains(
        child<QLabel>(&form, "StaticText39")->geometry().translated(content->pos())));
    saveShot(&form, u"info-help-end.png"_s);
    form.resize(800, 560);
    QCOMPARE(box->geometry(), QRect(8, 8, 561, 321));
    QCOMPARE(button->geometry(), QRect(248, 344, 75, 25));
    form.hide();
}

void InfoFormsTest::helpKeys_data() { addKeyRows(); }

// The lambda works on the window while it is modal and records in openAfterKey whether the key
// left it open. The verdict comes after runModal has returned, when the result and the hidden
// window can be checked too.
void InfoFormsTest::helpKeys() {
    QFETCH(int, key);
    QFETCH(bool, closes);
    TForm6 form;
    form.ensureContents();
    bool openAfterKey = false;
    const auto out = kel::test::runModal(&form, [&] {
        // Clicking around the text leaves the focus on the button.
        auto* box = form.findChild<QScrollArea*>();
        kel::test::clickOn(child<QLabel>(&form, "StaticText1"));
        kel::test::clickOn(box->viewport());
        kel::test::clickOn(box->verticalScrollBar());
        QCOMPARE(form.focusWidget(), child<QWidget>(&form, "Button1"));
        kel::test::pressKey(&form, Qt::Key(key));
        QCoreApplication::processEvents();
        openAfterKey = form.isVisible() && kel::isModalShowing();
        // Taken only when the key did not close the window. Clicking the button ends the modal
        // run, so the checks below are reached on every row.
        if (openAfterKey)
            child<QPushButton>(&form, "Button1")->click();
    });
    QVERIFY(out.actionsRan);
    QVERIFY(!out.watchdogFired);
    QCOMPARE(openAfterKey, !closes);
    // The same result is expected on every row, whether the key or the click closed the window.
    // The button reads Ok, yet this window ends with Cancel, unlike the about box.
    QCOMPARE(out.result, int(kel::ModalResult::Cancel));
    QVERIFY(form.isHidden());
    QVERIFY(desktop.opened.isEmpty());
}

// An empty address marks a line that must open nothing. Besides the two links, the rows take their
// close neighbours, such as the heading and the blank line around StaticText36, so a click area
// that is too large shows up.
void InfoFormsTest::helpLinks_data() {
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("opens");
    QTest::newRow("product help link")
        << u"StaticText36"_s << QString::fromUtf8(kel::web::kProductHelp);
    // The text on this line and the address it opens are different constants: the label shows
    // kMakerHost, while the click must open kMakerHome. The product link uses one constant for
    // both.
    QTest::newRow("maker link") << u"StaticText39"_s << QString::fromUtf8(kel::web::kMakerHome);
    QTest::newRow("heading") << u"StaticText37"_s << QString();
    QTest::newRow("blank line") << u"StaticText38"_s << QString();
    QTest::newRow("separator above") << u"StaticText35"_s << QString();
    QTest::newRow("separator below") << u"StaticText40"_s << QString();
    QTest::newRow("body line") << u"StaticText34"_s << QString();
    QTest::newRow("first line") << u"StaticText1"_s << QString();
}

void InfoFormsTest::helpLinks() {
    QFETCH(QString, line);
    QFETCH(QString, opens);
    TForm6 form;
    form.ensureContents();
    auto* box = form.findChild<QScrollArea*>();
    auto* label = form.findChild<QLabel*>(line);
    QVERIFY(box && label);
    bool stillModal = false;
    const auto out = kel::test::runModal(&form, [&] {
        // Most of the rows lie below the first 321 pixels of the content and must be scrolled into
        // view before a click can land on them.
        box->ensureWidgetVisible(label);
        // Two clicks, so that a link has to work again after its first use. The expected list
        // holds the address twice, and the exact comparison also fails if one click opens it more
        // than once.
        for (int i = 0; i < 2; ++i)
            kel::test::clickOn(label);
        QCoreApplication::processEvents();
        // Has to be read before the button is clicked, since that click ends the modal state. It
        // shows that clicking a line, link or not, does not close the window.
        stillModal = form.isVisible() && kel::isModalShowing();
        QCOMPARE(form.focusWidget(), child<QWidget>(&form, "Button1"));
        child<QPushButton>(&form, "Button1")->click();
    });
    QVERIFY(out.actionsRan);
    QVERIFY(stillModal);
    const QStringList expected = opens.isEmpty() ? QStringList() : QStringList{opens, opens};
    QCOMPARE(desktop.opened, expected);
}

// Checks the about box as built and then as drawn. Equal minimum and maximum sizes mean that it
// cannot be resized, so the positions need no second check after a resize as in helpWindow.
void InfoFormsTest::aboutBox() {
    TAboutBox box;
    box.ensureContents();
    QCOMPARE(box.windowTitle(), u"О программе "_s);
    QCOMPARE(box.size(), QSize(280, 213));
    QCOMPARE(box.minimumSize(), QSize(280, 213));
    QCOMPARE(box.maximumSize(), QSize(280, 213));
    const Qt::WindowFlags flags = box.windowFlags();
    // Qt's window types share bits: Qt::Dialog contains the bit of Qt::Window. Testing with a
    // plain & would therefore accept an ordinary window too, so the whole type field is cut out
    // and compared.
    QCOMPARE(flags & Qt::WindowType_Mask, Qt::Dialog);
    QVERIFY(flags & Qt::WindowCloseButtonHint);
    QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));

    auto* panel = child<QFrame>(&box, "Panel1");
    auto* ok = child<QPushButton>(&box, "OKButton");
    auto* rule = child<QWidget>(&box, "Bevel1");
    QVERIFY(panel && ok && rule);
    QCOMPARE(panel->geometry(), QRect(8, 8, 265, 161));
    QCOMPARE(panel->frameShadow(), QFrame::Sunken);
    QCOMPARE(ok->geometry(), QRect(111, 180, 75, 25));
    QCOMPARE(ok->text(), u"OK"_s);
    QVERIFY(ok->isDefault());
    QCOMPARE(ok->font().pixelSize(), 11);
    QCOMPARE(rule->parentWidget(), panel);
    QCOMPARE(rule->geometry(), QRect(32, 128, 209, 17));

    struct Label {
        const char* name;
        QPoint pos;
        QString text; // null: a notice line of our own
        bool link;
    };
    const Label labels[] = {
        {"Label3", {64, 16}, u"Kelvarin"_s, false},
        {"Version", {176, 16}, u"v1.0"_s, false},
        {"Copyright", {40, 40}, QString(), false},
        {"Label1", {83, 64}, QString(), false},
        {"Label2", {83, 94}, QString::fromUtf8(kel::web::kMakerHost), true},
        {"Label4", {115, 136}, u"Freeware"_s, false},
    };
    for (const Label& expected : labels) {
        auto* l = child<QLabel>(&box, expected.name);
        QVERIFY(l);
        QCOMPARE(l->parentWidget(), panel);
        QCOMPARE(l->pos(), expected.pos);
        if (expected.text.isNull())
            QVERIFY(!l->text().trimmed().isEmpty());
        else
            QCOMPARE(l->text(), expected.text);
        QCOMPARE(l->font().family(), u"Times New Roman"_s);
        QCOMPARE(l->font().pixelSize(), 13);
        QCOMPARE(l->font().bold(), false);
        QCOMPARE(l->font().underline(), expected.link);
        // Both colours are fixed here, black or blue, while the plain lines of the help window
        // take theirs from the application's palette.
        QCOMPARE(l->palette().color(QPalette::WindowText),
                 expected.link ? QColor(0, 0, 255) : QColor(0, 0, 0));
        QCOMPARE(l->focusPolicy(), Qt::NoFocus);
        // Each label stays inside the panel's frame.
        QVERIFY(l->geometry().right() < panel->width() - 2);
    }
    // Name and version on one line, the name ending before the version begins.
    QVERIFY(child<QLabel>(&box, "Label3")->geometry().right() < 176);

    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(box.focusWidget(), ok);
    // The rule is one sunken line along the top of its rectangle, nothing below it.
    const QImage ruleImage = rule->grab().toImage();
    QCOMPARE(ruleImage.pixel(100, 0), rule->palette().color(QPalette::Dark).rgb());
    QCOMPARE(ruleImage.pixel(100, 1), rule->palette().color(QPalette::Light).rgb());
    // Row 8 is the middle of the 17 rows. A frame drawn round the rectangle would pass here too,
    // but a filled one would not.
    QCOMPARE(ruleImage.pixel(100, 8), rule->palette().color(QPalette::Window).rgb());
    saveShot(&box, u"info-about.png"_s);
    box.hide();
}

void InfoFormsTest::aboutKeys_data() { addKeyRows(); }

// Built like helpKeys, but here the way of closing can be told from the result, because the button
// and the close box end the run with different values.
void InfoFormsTest::aboutKeys() {
    QFETCH(int, key);
    QFETCH(bool, closes);
    TAboutBox box;
    box.ensureContents();
    bool openAfterKey = false;
    const auto out = kel::test::runModal(&box, [&] {
        // A label does not take the focus, so after this click the key must still go to the OK
        // button.
        kel::test::clickOn(child<QWidget>(&box, "Label3"));
        QCOMPARE(box.focusWidget(), child<QWidget>(&box, "OKButton"));
        kel::test::pressKey(&box, Qt::Key(key));
        QCoreApplication::processEvents();
        openAfterKey = box.isVisible() && kel::isModalShowing();
        // Closes through the window itself, not through the button, which would end with Ok and
        // make the Escape row look like the others. The native window handle exists by now because
        // the box has been shown.
        if (openAfterKey)
            box.windowHandle()->close(); // the close box
    });
    QVERIFY(out.actionsRan);
    QVERIFY(!out.watchdogFired);
    QCOMPARE(openAfterKey, !closes);
    // OK ends with 1; the close box with 2.
    QCOMPARE(out.result, closes ? int(kel::ModalResult::Ok) : int(kel::ModalResult::Cancel));
    QVERIFY(box.isHidden());
}

void InfoFormsTest::aboutLink_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<bool>("opens");
    QTest::newRow("link") << u"Label2"_s << true;
    QTest::newRow("product name") << u"Label3"_s << false;
    QTest::newRow("version") << u"Version"_s << false;
    QTest::newRow("notice") << u"Label1"_s << false;
    QTest::newRow("Freeware") << u"Label4"_s << false;
    QTest::newRow("panel") << u"Panel1"_s << false;
}

// The target is looked up as a plain QWidget since one row names the panel, which is not a label.
// OK ends every run, so the result is Ok whether or not an address was opened.
void InfoFormsTest::aboutLink() {
    QFETCH(QString, control);
    QFETCH(bool, opens);
    TAboutBox box;
    box.ensureContents();
    auto* target = box.findChild<QWidget*>(control);
    QVERIFY(target);
    bool stillModal = false;
    const auto out = kel::test::runModal(&box, [&] {
        kel::test::clickOn(target);
        QCoreApplication::processEvents();
        stillModal = box.isVisible() && kel::isModalShowing();
        child<QPushButton>(&box, "OKButton")->click();
    });
    QVERIFY(out.actionsRan);
    QVERIFY(stillModal);
    QCOMPARE(out.result, int(kel::ModalResult::Ok));
    // One click must give exactly one address, and it is kMakerHome, not the kMakerHost text that
    // the label shows.
    QCOMPARE(desktop.opened,
             opens ? QStringList{QString::fromUtf8(kel::web::kMakerHome)} : QStringList());
}

// Supplies main(), creates the application object that widgets need, and runs the private slots in
// the order they are declared.
QTEST_MAIN(InfoFormsTest)
#include "InfoFormsTest.moc"
