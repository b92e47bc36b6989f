// "Быстрый поиск": a window of its own, outside the window set, that finds a record of any of
// the four tables as the user types and copies one of its fields with the keyboard alone.
// It reads the tables through their windows (what the grid shows is what it searches), and
// copies the way a cell click does (platform/Clipboard.h), without the layout switch.
#pragma once

#include "find/Matcher.h"
#include "widgets/Form.h"

#include <QAbstractListModel>
#include <QList>
#include <QPointer>

#include <vector>

class QLabel;
class QLineEdit;
class QListView;

namespace kel {

class TableWindow;

// The results as the list shows them: one line per record, its table's name, its fields
// (masked ones as asterisks) and, marked, the field Enter copies.
class QuickFindModel : public QAbstractListModel {
    Q_OBJECT
public:
    struct Table {
        QPointer<TableWindow> window;
        QString name;
        QList<int> fields;     // the table's fields in the grid's column order
        QStringList titles;    // their titles
        QList<bool> masked;    // never shown, never searched
        int chosenDefault = 0; // index into fields: what Enter copies at first
    };

    explicit QuickFindModel(QObject* parent = nullptr);
    void setTables(QList<Table> tables);
    const QList<Table>& tables() const { return tables_; }

    // Searches the query as typed; the first result becomes the current one.
    void search(const QString& query);
    // A table has changed: the next refresh searches what it holds now.
    void tableChanged(int table);
    // The query again, over the tables as they are now.
    void refresh();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    const find::Hit* hit(int row) const;
    // The chosen field of a table (index into its fields), and a step to the next or the
    // previous one.
    int chosen(int table) const { return chosen_.value(table); }
    void choose(int table, int step);
    void resetChoices();
    // The text of the chosen field of result `row` and whether it is masked.
    QString chosenText(int row, bool* masked) const;
    QString chosenTitle(int row) const;

private:
    QList<Table> tables_;
    find::Matcher matcher_;
    QString query_;
    QList<int> chosen_;
    bool stale_ = false;
};

class QuickFind : public Form {
    Q_OBJECT
public:
    // Over the four table windows, in window order.
    explicit QuickFind(const QList<TableWindow*>& windows, QWidget* parent = nullptr);

    QLineEdit* Edit1 = nullptr;    // what to find
    QListView* ListBox1 = nullptr; // what was found
    QLabel* Label1 = nullptr;      // the keys, and what Enter copies
    QuickFindModel* model() const { return model_; }

    // Shows the window centred on the screen with the pointer, in front and focused, the
    // last query selected so that typing replaces it.
    void showFind();

    // The handlers: typing, the keys of the box, a double click on a result.
    void Edit1Change();
    void Edit1KeyDown(int key, Qt::KeyboardModifiers modifiers);
    void ListBox1DblClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void copyChosen();
    void openChosen();
    void moveBy(int rows);
    void showChoice();

    QuickFindModel* model_ = nullptr;
};

} // namespace kel
