#include "tables/DBGrid.h"

#include "app/Guard.h"
#include "platform/DesktopServices.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>

namespace kel {

namespace {

class AsteriskStyle : public QProxyStyle {
public:
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                  QStyleHintReturn* returnData) const override {
        if (hint == SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

} // namespace

QStyle* asteriskStyle() {
    static QStyle* style = [] {
        auto* s = new AsteriskStyle;
        s->setParent(qApp);
        return s;
    }();
    return style;
}

void setMasked(QLineEdit* edit, bool masked) {
    if (masked) {
        edit->setStyle(asteriskStyle());
        edit->setEchoMode(QLineEdit::Password);
    } else {
        edit->setEchoMode(QLineEdit::Normal);
    }
}

// ---- delegate ---------------------------------------------------------------------------

GridDelegate::GridDelegate(DBGrid* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* GridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                    const QModelIndex& index) const {
    auto* editor = new QLineEdit(parent);
    editor->setFrame(false);
    editor->setFont(grid_->font());
    TableModel* model = grid_->tableModel();
    if (model) {
        editor->setAccessibleName(model->title(index.column()));   // what a screen reader says
        setMasked(editor, model->isMasked(index.column()));
        if (const int width = model->fieldWidth(index.column()); width > 0)
            editor->setMaxLength(width);
    }
    grid_->editorOpened(editor, index.column());
    QObject::connect(editor, &QLineEdit::textEdited, grid_, [g = grid_] { g->editorEdited(); });
    return editor;
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    // Ctrl+Delete deletes the record also while a cell is being edited.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Delete &&
            (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier) {
            grid_->deleteWithConfirmation();
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void GridDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
    // Only when the editor opens: the text being typed is never replaced under the user.
    auto* line = static_cast<QLineEdit*>(editor);
    if (line->property("kelFilled").toBool())
        return;
    line->setProperty("kelFilled", true);
    line->setText(index.data(Qt::EditRole).toString());
    line->selectAll();
}

void GridDelegate::setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const {
    // The grid hands typed text over itself (DBGrid::commitData / updateData).
}

void GridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    if (grid_->editor_ == editor) {
        grid_->editor_ = nullptr;
        grid_->editorColumn_ = -1;
        grid_->editorDirty_ = false;
    }
    QStyledItemDelegate::destroyEditor(editor, index);
}

// ---- grid -------------------------------------------------------------------------------

DBGrid::DBGrid(QWidget* parent) : QTableView(parent) {
    setItemDelegate(new GridDelegate(this));
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    // The editor opens on a press on the current cell (below), on F2 and on typing.
    setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    setTabKeyNavigation(true);
    setShowGrid(true);
    setWordWrap(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    horizontalHeader()->setSectionsClickable(false);
    horizontalHeader()->setSectionsMovable(true);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    verticalHeader()->setSectionsClickable(false);
    verticalHeader()->setHighlightSections(false);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    verticalHeader()->setFixedWidth(12);
    verticalHeader()->setDefaultSectionSize(18);
    horizontalHeader()->setFixedHeight(19);

    connect(qApp, &QApplication::focusChanged, this,
            [this](QWidget* from, QWidget* to) { focusLeaving(from, to); });
}

void DBGrid::detachTable() {
    if (!model_)
        return;
    model_->table().UpdateData = nullptr;
    model_->table().FocusField = nullptr;
    model_ = nullptr;
}

void DBGrid::setTableModel(TableModel* model) {
    model_ = model;
    setModel(model);
    for (int c = 0; c < model->columnCount(); ++c)
        setColumnWidth(c, model->columns()[c].width);
    Table& table = model->table();
    table.UpdateData = [this] { updateData(); };
    table.FocusField = [this](int field) { focusField(field); };
    connect(model, &TableModel::tableChanged, this, [this] { syncWithTable(); });
    lastState_ = table.GetState();
    syncWithTable();
}

int DBGrid::currentColumn() const {
    const QModelIndex current = currentIndex();
    return current.isValid() ? current.column() : -1;
}

int DBGrid::selectedField() const {
    if (!model_)
        return -1;
    return model_->fieldOf(currentColumn());
}

QLineEdit* DBGrid::openEditor() const {
    return state() == QAbstractItemView::EditingState ? editor_.data() : nullptr;
}

void DBGrid::editorOpened(QLineEdit* editor, int column) {
    editor_ = editor;
    editorColumn_ = column;
    editorDirty_ = false;
}

void DBGrid::editorEdited() {
    editorDirty_ = true;
    // Typing into a cell starts editing the record, as the indicator then shows.
    if (model_ && model_->table().GetState() == Table::State::Browsing)
        guarded([this] { model_->table().Edit(); });
}

void DBGrid::updateData() {
    if (!model_ || !editor_ || !editorDirty_)
        return;
    const QString text = editor_->text();
    const int column = editorColumn_;
    model_->storeText(column, text);   // may throw: the caller's operation stops
    editorDirty_ = false;
}

void DBGrid::commitData(QWidget* editor) {
    if (editor != editor_)
        return;
    commitFailed_ = false;
    bool ok = false;
    guarded([&] {
        updateData();
        ok = true;
    });
    commitFailed_ = !ok;
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableView::closeEditor(editor, hint);
    // Escape in the editor: the edit of the record is cancelled.
    if (hint == QAbstractItemDelegate::RevertModelCache && model_) {
        const auto state = model_->table().GetState();
        if (state == Table::State::Editing || state == Table::State::Inserting)
            guarded([this] { model_->table().Cancel(); });
    }
}

void DBGrid::focusField(int field) {
    if (!model_)
        return;
    const int column = model_->columnOfField(field);
    if (column < 0)
        return;
    const int row = std::max(0, model_->table().CurrentRow());
    const QModelIndex target = model_->index(row, column);
    if (!target.isValid())
        return;
    if (QLineEdit* open = openEditor(); open && currentIndex() != target)
        QTableView::closeEditor(open, QAbstractItemDelegate::NoHint);
    setCurrentQuietly(target);
    setFocus(Qt::OtherFocusReason);
    if (state() != QAbstractItemView::EditingState)
        edit(target);
}

void DBGrid::setCurrentQuietly(const QModelIndex& index) {
    const bool was = syncing_;
    syncing_ = true;
    if (index.isValid())
        selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    syncing_ = was;
}

void DBGrid::syncWithTable() {
    if (!model_)
        return;
    if (moving_) {
        syncPending_ = true;
        return;
    }
    Table& table = model_->table();
    const Table::State state = table.GetState();
    const bool leftEditing = (lastState_ == Table::State::Editing ||
                              lastState_ == Table::State::Inserting) &&
                             state != Table::State::Editing && state != Table::State::Inserting;
    lastState_ = state;
    if (model_->rowCount() == 0)
        return;
    int column = currentColumn();
    if (column < 0)
        column = std::min(lastColumn_, model_->columnCount() - 1);
    const int row = std::max(0, table.CurrentRow());
    const QModelIndex target = model_->index(row, column);
    QLineEdit* open = openEditor();
    // An editor nobody has typed into shows the record as it was: after any change while
    // browsing it may stand over another record, so it goes.
    if (open && (leftEditing || state == Table::State::Browsing || currentIndex() != target))
        QTableView::closeEditor(open, QAbstractItemDelegate::NoHint);
    if (currentIndex() != target)
        setCurrentQuietly(target);
    viewport()->update();
    verticalHeader()->viewport()->update();
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    // While the view changes its current cell, the table's notices wait: following them
    // half-way would move the current cell under the view's own feet.
    const bool wasMoving = moving_;
    moving_ = true;
    QTableView::currentChanged(current, previous);   // commits and closes an open editor
    if (current.isValid())
        lastColumn_ = current.column();
    bool handled = syncing_ || !model_ || !current.isValid();
    if (!handled && commitFailed_) {
        // The typed text was refused: stay where the user was typing.
        commitFailed_ = false;
        setCurrentQuietly(previous);
        handled = true;
    }
    if (!handled) {
        Table& table = model_->table();
        if (table.Active() && table.RowCount() > 0 && current.row() != table.CurrentRow()) {
            bool moved = false;
            guarded([&] {
                table.MoveTo(current.row());
                moved = true;
            });
            // A pending edit that could not be posted keeps the user on its record (in the
            // column of a required field when the table asked for it).
            const int row = std::max(0, table.CurrentRow());
            if (!moved && currentIndex().row() != row)
                setCurrentQuietly(model_->index(row, previous.isValid() ? previous.column()
                                                                        : current.column()));
        }
    }
    moving_ = wasMoving;
    if (!moving_ && syncPending_) {
        syncPending_ = false;
        syncWithTable();
    }
}

void DBGrid::mousePressEvent(QMouseEvent* event) {
    pendingClick_ = QPersistentModelIndex();
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton && index.isValid()) {
        // Only the left button moves the current cell (which may post a pending edit).
        setFocus(Qt::MouseFocusReason);
        event->accept();
        return;
    }
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    if (index == currentIndex()) {
        // A press on the current cell opens its editor; that is no cell click.
        setFocus(Qt::MouseFocusReason);
        if (state() != QAbstractItemView::EditingState)
            edit(index);
        return;
    }
    QTableView::mousePressEvent(event);
    if (currentIndex() == index)
        pendingClick_ = index;
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    // The second press of a double click opens no editor: it is one more cell click.
    if (index == currentIndex())
        pendingClick_ = index;
    else
        mousePressEvent(event);
}

void DBGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pendingClick_.isValid())
        return;
    pendingClick_ = QPersistentModelIndex();
    // A press dragged over other cells has taken the current cell along: the click is the
    // cell released over.
    const QModelIndex released = indexAt(event->position().toPoint());
    if (released.isValid())
        emit cellClicked(released.column());
}

void DBGrid::deleteWithConfirmation() {
    if (!model_)
        return;
    guarded([this] {
        const auto answer = DesktopServices::instance().messageBox(
            window(), QStringLiteral("Delete record?"), QStringLiteral("Confirm"),
            DesktopServices::Icon::Question, DesktopServices::Buttons::OkCancel);
        if (answer == DesktopServices::Ok)
            model_->table().Delete();
    });
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    if (!model_) {
        QTableView::keyPressEvent(event);
        return;
    }
    Table& table = model_->table();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Delete && mods == Qt::ControlModifier) {
        deleteWithConfirmation();
        return;
    }
    if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (table.Active())
            guarded([&] { table.Insert(); });
        return;
    }
    if (event->key() == Qt::Key_Down && mods == Qt::NoModifier && table.Active() &&
        currentIndex().isValid() && currentIndex().row() == model_->rowCount() - 1) {
        // Down past the last row starts a new record, unless the last row already is an
        // untouched new one.
        const bool untouchedNew = table.GetState() == Table::State::Inserting && !table.Modified();
        if (!untouchedNew)
            guarded([&] { table.Append(); });
        return;
    }
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        const auto state = table.GetState();
        if (state == Table::State::Editing || state == Table::State::Inserting)
            guarded([&] { table.Cancel(); });
        return;
    }
    QTableView::keyPressEvent(event);
}

void DBGrid::focusLeaving(QWidget* from, QWidget* to) {
    if (!model_ || !from || !to || to->window() != window())
        return;
    const bool fromGrid = from == this || isAncestorOf(from);
    const bool toGrid = to == this || isAncestorOf(to);
    if (!fromGrid || toGrid)
        return;
    Table& table = model_->table();
    // Leaving the grid drops a new record nobody has typed into.
    if (table.GetState() == Table::State::Inserting && !table.Modified() && !editorDirty_)
        guarded([&] { table.Cancel(); });
}

} // namespace kel
