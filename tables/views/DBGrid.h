// The data-aware grid: a table view over a TableModel that behaves like a record grid.
//
// The table's current record is the one position: the grid never keeps a row of its own.
// Every move the user asks for (a press on a cell, a drag, a key, Tab in the cell editor) is
// handed to the table first, which finishes a pending edit and may move rows about (a posted
// record goes to its place); the grid then shows the cell where the table says the record
// now is. Every change of the table (post, cancel, delete, insert, order, search, reload)
// brings the grid's current cell, its highlight and its editor to the table's record.
//
// A press on a cell makes it current; a press on the current cell opens its in-place editor
// instead; the release of a press that made a cell current reports a cell click on it.
// Keyboard moves, title and indicator clicks report nothing.
#pragma once

#include "tables/views/TableModel.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

#include <optional>

class QStyle;

namespace kel {

// A style whose password character is '*', for every box that masks a value.
QStyle* asteriskStyle();
// Puts a line edit into (or out of) masking: one asterisk per character.
void setMasked(QLineEdit* edit, bool masked);

// Asks "Delete record?" with `owner` kept from input meanwhile, and deletes the table's
// current record when the answer is OK. The text still being typed in the grid goes into the
// record first, as before every move: when the table refuses it, that refusal is thrown and
// nothing is asked (one action, one box). Otherwise returns at once; the question comes up
// from the event loop, so it may be asked from a key handler, and the table's record is held
// for the answer (TableModel::holdForAnswer).
void confirmAndDelete(QWidget* owner, TableModel* model);

class DBGrid;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(DBGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    // Typed text goes to the model (and so to the table) only when the user changed it.
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    // Keys and focus changes that would end the edit hand the text over first; text the
    // table refuses keeps the editor open with it, and the refusal is told once the key or
    // focus handling is over.
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DBGrid* grid_;
};

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    // Binds the grid to its model. Its window hands the table's UpdateData and FocusField
    // events on to updateData and focusField.
    void setTableModel(TableModel* model);
    TableModel* tableModel() const { return model_; }
    // Lets go of the table (its window is going away).
    void detachTable();

    // The field bound to the current column, or -1 (no current cell, or the table lacks
    // that column's field).
    int selectedField() const;
    int currentColumn() const;

    // The in-place editor when one is open, and the row it stands on (-1 when none).
    QLineEdit* openEditor() const;
    int editorRow() const;
    // Whether the open editor holds text not yet handed to the table.
    bool editorModified() const { return openEditor() && editorDirty_; }
    // Hands the text still being typed in the in-place editor to the table (throws
    // TableError when the table refuses it).
    void updateData();
    // Makes the field's column current and opens its editor (a required field is empty).
    void focusField(int field);
    // Whether Ctrl+Delete may ask to delete: a record is there to delete.
    bool canDelete() const;

    // ---- the in-place editor's life, as its delegate tells it ----------------------------
    // The delegate made `editor` for the cell at `index`; the grid keeps it from now on.
    void editorOpened(QLineEdit* editor, const QModelIndex& index);
    // The editor is about to be destroyed.
    void editorGoing(const QWidget* editor);
    // Whether `object` is the grid's editor (open, or let go of by the view but not gone).
    bool isEditor(const QObject* object) const { return object && object == editor_; }
    // Whether the editor holds text the table has not taken yet, and that it has taken it.
    bool editorHasNewText() const { return editorDirty_; }
    void editorTextTaken() { editorDirty_ = false; }
    // Hands the editor's changed text to the table through the model; false (with the
    // reason) when refused, the editor then keeps the text.
    bool commitEditor(QString* error);
    // Back into the editor once a refusal has been told.
    void refocusEditorLater();

signals:
    void cellClicked(int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

    // Qt's own slots, which its view connects to the delegate: the overrides are reached
    // from Qt's frames and run what of ours may fail in the guard.
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    // The keys that act on the record (Ctrl+Delete, Insert, Down past the last row, Escape)
    // and the keys that move; true when the key was one of them.
    bool recordKey(QKeyEvent* event);
    bool movingKey(QKeyEvent* event);
    static std::optional<CursorAction> movingAction(int key);
    // The table goes to the record shown at `row`, finishing a pending edit first (the
    // editor's text goes in). False when that was refused: the position stays and the
    // refusal is on its way to the user.
    bool moveTableTo(int row);
    // The cell of the table's current record in `column`.
    QModelIndex tableCell(int column) const;
    // The grid shows the table's position: current cell, highlight, editor.
    void followTable();
    // Whether the open editor may stay over the table as it now is, the table having gone
    // from state `was` to its state now.
    bool editorFits(Table::State was) const;
    void closeOpenEditor();
    void setCurrentQuietly(const QModelIndex& index);
    bool goToCellUnderPointer(const QModelIndex& index);
    void focusLeaving(QWidget* from, QWidget* to);
    void editorEdited();

    TableModel* model_ = nullptr;
    QMetaObject::Connection followConnection_;
    QPointer<QLineEdit> editor_;
    QPersistentModelIndex editorIndex_;
    bool editorDirty_ = false;
    bool editorWriting_ = false;    // the editor's own text or edit is going to the table
    bool following_ = false;        // the current cell is being set from the table
    bool pressMadeCurrent_ = false; // the left button's press made a cell current
    // Where the cell the press (or a drag after it) made current was when the pointer came
    // to it, before the table moved any rows: the pointer is on that record while it is there.
    QRect pressedCell_;
    int lastColumn_ = 0;
    Table::State lastState_ = Table::State::Closed;
};

} // namespace kel
