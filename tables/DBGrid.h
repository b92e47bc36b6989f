// The data-aware grid: a table view over a TableModel that behaves like a record grid.
// A press on a cell makes it current (moving the table's record); a press on the current
// cell opens its in-place editor instead; a release over the cell made current by the
// press reports a cell click. Keyboard moves, title and indicator clicks report nothing.
#pragma once

#include "tables/TableModel.h"

#include <QLineEdit>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QTableView>

class QStyle;

namespace kel {

// A style whose password character is '*', for every box that masks a value.
QStyle* asteriskStyle();
// Puts a line edit into (or out of) masking: one asterisk per character.
void setMasked(QLineEdit* edit, bool masked);

class DBGrid;

class GridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit GridDelegate(DBGrid* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    DBGrid* grid_;
};

class DBGrid : public QTableView {
    Q_OBJECT
public:
    explicit DBGrid(QWidget* parent = nullptr);

    // Binds the grid to its model and takes the table's UpdateData and FocusField events.
    void setTableModel(TableModel* model);
    TableModel* tableModel() const { return model_; }
    // Lets go of the table (its window is going away).
    void detachTable();

    // The field bound to the current column, or -1 (no current cell, or the table lacks
    // that column's field).
    int selectedField() const;
    int currentColumn() const;

    // The in-place editor when one is open.
    QLineEdit* openEditor() const;
    // Hands the text still being typed in the in-place editor to the table (throws
    // TableError when the table refuses it).
    void updateData();
    // Makes the field's column current and opens its editor (a required field is empty).
    void focusField(int field);

signals:
    void cellClicked(int column);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

protected slots:
    void commitData(QWidget* editor) override;
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override;

private:
    friend class GridDelegate;
    void syncWithTable();
    void setCurrentQuietly(const QModelIndex& index);
    void focusLeaving(QWidget* from, QWidget* to);
    void editorOpened(QLineEdit* editor, int column);
    void editorEdited();
    void deleteWithConfirmation();

    TableModel* model_ = nullptr;
    QPointer<QLineEdit> editor_;
    int editorColumn_ = -1;
    bool editorDirty_ = false;
    bool commitFailed_ = false;
    bool syncing_ = false;
    bool moving_ = false;
    bool syncPending_ = false;
    int lastColumn_ = 0;
    Table::State lastState_ = Table::State::Closed;
    QPersistentModelIndex pendingClick_;
};

} // namespace kel
