// Shared fixture for the table window tests: a temporary current directory with table
// files, the recording desktop backend, and helpers to click cells like a user.
#pragma once

#include "platform/RecordingDesktopServices.h"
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
#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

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

inline QString cellText(DBGrid* grid, int row, int column) {
    return grid->model()->index(row, column).data(Qt::DisplayRole).toString();
}

inline void setClipboardText(const QString& text) { QGuiApplication::clipboard()->setText(text); }

inline QString clipboardText() { return QGuiApplication::clipboard()->text(); }

} // namespace kel::test
