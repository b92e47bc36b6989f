// Shared fixture for the table window tests: a temporary current directory with table
// files, the recording desktop backend, and helpers to click cells like a user.
#pragma once

#include "platform/RecordingDesktopServices.h"
#include "platform/x11/X11DesktopServices.h"
#include "tables/Unit2.h"
#include "tables/Unit3.h"
#include "tables/Unit4.h"
#include "tables/Unit5.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/TableFile.h"
#include "tables/views/DBGrid.h"
#include "tables/views/TableModel.h"
#include "tables/views/TableWindow.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>

namespace kel::test {

using Rows = QList<QStringList>; // one record per entry, fields in schema order

inline Record recordOf(const QStringList& fields) {
    Record r;
    for (const QString& f : fields)
        r.push_back(f.isEmpty() ? Value() : Value(toCp1251(f)));
    return r;
}

inline void writeTable(const QString& file, const Rows& rows, Schema schema) {
    TableData data{std::move(schema), {}};
    for (const QStringList& row : rows)
        data.records.push_back(recordOf(row));
    tablefile::save(file.toStdString(), data, tablefile::sealedByName(file.toStdString()));
}

inline void writeTable(const QString& file, const Rows& rows) {
    writeTable(file, rows, schemas::forFile(file.toStdString()));
}

// The records of a table file, as text, in the file's own order.
inline Rows readTable(const QString& file) {
    const TableData data = tablefile::load(file.toStdString());
    Rows rows;
    for (const Record& r : data.records) {
        QStringList fields;
        for (const Value& v : r)
            fields << (v ? fromCp1251(*v) : QString());
        rows << fields;
    }
    return rows;
}

// Another program's version of `file`, written beside it and renamed over it, the way
// file-sync tools replace a file.
inline void renameOver(const QString& file, const Rows& rows, bool seal = false) {
    TableData data{schemas::forFile(QFileInfo(file).fileName().toStdString()), {}};
    for (const QStringList& row : rows)
        data.records.push_back(recordOf(row));
    const QString theirs = file + QStringLiteral(".theirs");
    tablefile::save(theirs.toStdString(), data, seal);
    QVERIFY(std::rename(theirs.toLocal8Bit().constData(), file.toLocal8Bit().constData()) == 0);
}

// One field's values over a file's records, sorted (the file's own order is not ours).
inline QStringList fieldValues(const QString& file, int field) {
    QStringList values;
    for (const QStringList& r : readTable(file))
        values << r.value(field);
    values.sort();
    return values;
}

// Boxes, the answers to them and what follows an answer come from the event loop, as on
// the desktop: this lets everything already on its way happen.
inline void settle() {
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
}

// One test's world: a fresh current directory (also holding the sealing key) and the
// recording desktop.
class Sandbox {
public:
    Sandbox() {
        QVERIFY2(dir_.isValid(), "temporary directory");
        previous_ = QDir::currentPath();
        QDir::setCurrent(dir_.path());
        qputenv("XDG_DATA_HOME", dir_.filePath(QStringLiteral("xdg")).toUtf8());
        DesktopServices::setInstance(&services);
    }
    ~Sandbox() {
        settle(); // what the test set going ends here, not in the next test
        DesktopServices::setInstance(nullptr);
        QDir::setCurrent(previous_);
    }
    RecordingDesktopServices services;

private:
    QTemporaryDir dir_;
    QString previous_;
};

template <class W>
std::unique_ptr<W> makeWindow() {
    auto w = std::make_unique<W>();
    w->FormCreate();
    w->show();
    if (!QTest::qWaitForWindowExposed(w.get()))
        qWarning("window not exposed");
    return w;
}

// The table window of form `n`: 2 main, 3 passwords, 4 registrations, 5 forms.
inline std::unique_ptr<TableWindow> makeForm(int n) {
    switch (n) {
    case 2: return makeWindow<TForm2>();
    case 3: return makeWindow<TForm3>();
    case 4: return makeWindow<TForm4>();
    default: return makeWindow<TForm5>();
    }
}

inline int columnOf(const TableWindow& w, const QString& title) {
    const auto& cols = w.settings().columns;
    for (int c = 0; c < cols.size(); ++c)
        if (cols[c].title == title)
            return c;
    return -1;
}

inline QPoint cellCentre(DBGrid* grid, int row, int column) {
    const QModelIndex index = grid->model()->index(row, column);
    grid->scrollTo(index);
    return grid->visualRect(index).center();
}

inline void clickCell(DBGrid* grid, int row, int column) {
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cellCentre(grid, row, column));
}

// A click where a cell is on screen, delivered to the window as the pointer's is: it lands on
// whatever is on top there (the cell's open editor, for one), and what it sets going in the
// event loop has happened when this returns.
inline void pointerClickCell(DBGrid* grid, int row, int column) {
    QWidget* window = grid->window();
    QTest::mouseClick(window->windowHandle(), Qt::LeftButton, {},
                      grid->viewport()->mapTo(window, cellCentre(grid, row, column)));
}

// Clicks a cell twice, as a user opens it for editing (the second click lands on the current
// cell); answers the grid's open editor, or null when none opened.
inline QLineEdit* editCell(DBGrid* grid, int row, int column) {
    clickCell(grid, row, column);
    clickCell(grid, row, column);
    return grid->openEditor();
}

// What the system delivers for a double click: press, release, double-click press, release.
inline void doubleClickCell(DBGrid* grid, int row, int column) {
    const QPoint at = cellCentre(grid, row, column);
    QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
    QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, at);
}

// Types text as the keyboard does, Cyrillic and other non-ASCII characters included.
inline void typeText(QWidget* widget, const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(ch), Qt::NoModifier);
}

// Keys as the keyboard sends them: to the window that has the keyboard, and there to its focus
// widget, wherever that is.
inline void typeOnKeyboard(const QString& text) {
    for (const QChar ch : text)
        QTest::sendKeyEvent(QTest::Click, QGuiApplication::focusWindow(), Qt::Key_unknown,
                            QString(ch), Qt::NoModifier);
}

inline void pressOnKeyboard(Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
    QTest::keyClick(QGuiApplication::focusWindow(), key, modifiers);
}

// The message box on screen, or null.
inline QMessageBox* shownBox() {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible())
            return box;
    return nullptr;
}

// For as long as it lives, boxes are shown as the program shows them (a window of their own
// that takes the keyboard and keeps its owner from input) and are answered by answerBox.
class ShownBoxes {
public:
    explicit ShownBoxes(RecordingDesktopServices& services) : services_(services) {
        services_.shows = &shown_;
        previous() = qInstallMessageHandler(quiet);
    }
    ~ShownBoxes() {
        shown_.closeBoxes();
        services_.shows = nullptr;
        qInstallMessageHandler(previous());
    }
    ShownBoxes(const ShownBoxes&) = delete;
    ShownBoxes& operator=(const ShownBoxes&) = delete;

private:
    static QtMessageHandler& previous() {
        static QtMessageHandler handler = nullptr;
        return handler;
    }
    // The offscreen platform can neither size nor raise a box, and says so for every one.
    static void quiet(QtMsgType type, const QMessageLogContext& context, const QString& message) {
        if (message.startsWith(QLatin1String("This plugin does not support ")))
            return;
        if (previous())
            previous()(type, context, message);
    }

    RecordingDesktopServices& services_;
    X11DesktopServices shown_;
};

// Answers the box on screen with a click on its button, as the user does; then, as a window
// manager does when a box goes, `back` (the window the user was in) has the keyboard again.
// False when no box came or `back` did not become active.
inline bool answerBox(ModalResult answer, QWidget* back) {
    if (!QTest::qWaitFor([] { return shownBox() != nullptr; }, 5000))
        return false;
    const QPointer<QMessageBox> box = shownBox();
    QAbstractButton* button =
        box->button(answer == ModalResult::Ok ? QMessageBox::Ok : QMessageBox::Cancel);
    if (!button)
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    if (!QTest::qWaitFor([&box] { return !box || !box->isVisible(); }, 5000))
        return false;
    if (back && !back->isActiveWindow())
        back->activateWindow();
    const bool active = !back || QTest::qWaitFor([back] { return back->isActiveWindow(); }, 5000);
    settle(); // the answer comes from the event loop
    return active;
}

// "Свернуть" and then "Восстановить" from the tray, as the window system delivers them: the
// tray menu, closing, hands the keyboard back to the window it came from, and that arrives
// once the window is hidden; the user goes on in another program's window (`elsewhere`, shown);
// the window is shown again and made active. False when it did not become active.
inline bool hideAndShowFromTheTray(QWidget* window, QWidget* elsewhere) {
    window->setVisible(false);
    QApplication::setActiveWindow(window); // the late notice
    elsewhere->activateWindow();
    QApplication::setActiveWindow(elsewhere);
    window->setVisible(true);
    window->activateWindow();
    QApplication::setActiveWindow(window);
    return QTest::qWaitFor([window] {
        return QApplication::activeWindow() == window &&
               QGuiApplication::focusWindow() == window->windowHandle();
    });
}

inline QString cellText(DBGrid* grid, int row, int column) {
    return grid->model()->index(row, column).data(Qt::DisplayRole).toString();
}

inline void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

inline QString clipboardText() { return QGuiApplication::clipboard()->text(); }

} // namespace kel::test
