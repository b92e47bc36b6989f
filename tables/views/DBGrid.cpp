#include "tables/views/DBGrid.h"

#include "platform/DesktopServices.h"
#include "widgets/Guard.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QProxyStyle>
#include <QScopedValueRollback>
#include <QTimer>

#include <optional>
#include <utility>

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

bool isCtrlDelete(const QKeyEvent* key) {
    return key->key() == Qt::Key_Delete &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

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

void confirmAndDelete(QWidget* owner, TableModel* model) {
    // The question takes the keyboard from the editor, which would then try its text on its
    // own and bring a second box: the edit is settled first.
    model->updateData();
    const QPointer<QWidget> window = owner ? owner->window() : nullptr;
    const QPointer<TableModel> target = model;
    // From now until the answer has been applied, the record asked about stays the current
    // one: a change of the file noticed meanwhile is read only afterwards.
    TableModel::Hold hold = model->holdForAnswer();
    later(qApp, [window, target, hold] {
        if (!window || !target || !DesktopServices::installed())
            return;
        DesktopServices::instance().messageBox(
            window, QStringLiteral("Delete record?"), QStringLiteral("Confirm"),
            DesktopServices::Icon::Question, DesktopServices::Buttons::OkCancel,
            [window, target, hold](ModalResult answer) {
                // The window (and its table) may have gone while the question was open.
                if (answer == ModalResult::Ok && window && target)
                    target->deleteRecord(); // the answer comes guarded
            });
    });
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
        editor->setAccessibleName(model->title(index.column())); // what a screen reader says
        setMasked(editor, model->isMasked(index.column()));
        if (const int width = model->fieldWidth(index.column()); width > 0)
            editor->setMaxLength(width);
    }
    grid_->editorOpened(editor, index);
    return editor;
}

bool GridDelegate::eventFilter(QObject* object, QEvent* event) {
    auto* editor = qobject_cast<QLineEdit*>(object);
    if (!editor || !grid_->isEditor(editor))
        return QStyledItemDelegate::eventFilter(object, event);

    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        // Ctrl+Delete deletes the record also while a cell is being edited.
        if (isCtrlDelete(key)) {
            if (grid_->canDelete())
                guarded([this] { confirmAndDelete(grid_, grid_->tableModel()); });
            return true;
        }
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab:
        case Qt::Key_Enter:
        case Qt::Key_Return: {
            QString error;
            if (!grid_->commitEditor(&error)) {
                showErrorBox(error);
                return true; // the key is spent; the editor keeps the text
            }
            break;
        }
        default: break;
        }
    } else if (event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Another window (a box, a menu) came up: the edit waits for the user's return.
        if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason ||
            reason == Qt::MenuBarFocusReason)
            return false;
        // A press on the grid itself: the grid decides what becomes of the edit.
        QWidget* to = QApplication::focusWidget();
        if (to && (to == grid_ || grid_->isAncestorOf(to)))
            return false;
        QString error;
        if (!grid_->commitEditor(&error)) {
            showErrorBox(error);
            grid_->refocusEditorLater();
            return false;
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

void GridDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                const QModelIndex& index) const {
    if (!grid_->isEditor(editor) || !grid_->editorHasNewText())
        return;
    if (model->setData(index, static_cast<QLineEdit*>(editor)->text(), Qt::EditRole))
        grid_->editorTextTaken();
}

void GridDelegate::destroyEditor(QWidget* editor, const QModelIndex& index) const {
    grid_->editorGoing(editor);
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

    connectGuarded(qApp, &QApplication::focusChanged, this, &DBGrid::focusLeaving);
}

void DBGrid::detachTable() {
    if (!model_)
        return;
    disconnect(followConnection_); // only ours: the view keeps its own to the model
    model_ = nullptr;
}

void DBGrid::setTableModel(TableModel* model) {
    model_ = model;
    setModel(model);
    for (int c = 0; c < model->columnCount(); ++c)
        setColumnWidth(c, model->columns()[c].width);
    followConnection_ =
        connectGuarded(model, &TableModel::tableChanged, this, &DBGrid::followTable);
    lastState_ = model->table().GetState();
    followTable();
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

// Ours from its creation to its destruction: the view may let go of an editor without
// closing it (it leaves its editing state when rows are removed), and an editor still on
// screen with the keyboard is open whatever the view thinks.
QLineEdit* DBGrid::openEditor() const { return editorIndex_.isValid() ? editor_.data() : nullptr; }

int DBGrid::editorRow() const {
    return openEditor() && editorIndex_.isValid() ? editorIndex_.row() : -1;
}

bool DBGrid::canDelete() const {
    return model_ && model_->table().Active() && model_->table().RowCount() > 0;
}

void DBGrid::editorOpened(QLineEdit* editor, const QModelIndex& index) {
    editor_ = editor;
    editorIndex_ = index;
    editorDirty_ = false;
    connectGuarded(editor, &QLineEdit::textEdited, this, &DBGrid::editorEdited);
}

void DBGrid::editorGoing(const QWidget* editor) {
    if (!isEditor(editor))
        return;
    editor_ = nullptr;
    editorIndex_ = QPersistentModelIndex();
    editorDirty_ = false;
}

void DBGrid::editorEdited() {
    editorDirty_ = true;
    // Typing into a cell starts editing the record, as the indicator then shows.
    if (model_ && model_->table().GetState() == Table::State::Browsing) {
        const QScopedValueRollback writing(editorWriting_, true);
        model_->edit();
    }
}

bool DBGrid::commitEditor(QString* error) {
    if (!model_ || !editor_ || !editorDirty_)
        return true;
    {
        const QScopedValueRollback writing(editorWriting_, true);
        itemDelegate()->setModelData(editor_, model_, editorIndex_);
    }
    const QString refused = model_->takeError();
    if (editorDirty_ && !refused.isEmpty()) {
        if (error)
            *error = refused;
        return false;
    }
    return true;
}

void DBGrid::updateData() {
    QString error;
    if (!commitEditor(&error))
        throw TableError(error.toStdString()); // the caller's operation stops
}

void DBGrid::refocusEditorLater() {
    later(this, [this] {
        if (editor_)
            editor_->setFocus(Qt::OtherFocusReason);
    });
}

void DBGrid::commitData(QWidget* editor) {
    // Qt's own commits (the editor closing) come here; ours have been made before, so this
    // only hands over what is still unsaid, and tells a refusal once.
    if (editor != editor_)
        return;
    guarded([this] {
        QString error;
        if (!commitEditor(&error))
            showErrorBox(error);
    });
}

void DBGrid::closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) {
    QTableView::closeEditor(editor, hint);
    // Escape in the editor: the edit of the record is cancelled.
    if (hint == QAbstractItemDelegate::RevertModelCache && model_) {
        const auto state = model_->table().GetState();
        if (state == Table::State::Editing || state == Table::State::Inserting)
            guarded([this] { model_->cancel(); });
    }
}

QModelIndex DBGrid::tableCell(int column) const {
    if (!model_ || model_->rowCount() == 0)
        return {};
    return model_->index(model_->currentRow(), std::clamp(column, 0, model_->columnCount() - 1));
}

bool DBGrid::moveTableTo(int row) {
    if (!model_)
        return false;
    if (!model_->table().Active())
        return true;
    if (row == model_->currentRow()) {
        // Another cell of the same record: the text typed so far goes into the record.
        QString error;
        if (!commitEditor(&error)) {
            showErrorBox(error);
            return false;
        }
        return true;
    }
    // The table finishes the pending edit (taking the editor's text) and goes to the record
    // shown at `row`, wherever the post puts the rows.
    bool moved = false;
    guarded([&] {
        model_->moveTo(row);
        moved = true;
    });
    return moved;
}

void DBGrid::focusField(int field) {
    if (!model_)
        return;
    const int column = model_->columnOfField(field);
    const QModelIndex target = tableCell(column);
    if (column < 0 || !target.isValid())
        return;
    if (openEditor() && editorIndex_ != target)
        closeOpenEditor();
    setCurrentQuietly(target);
    if (!openEditor()) {
        setFocus(Qt::OtherFocusReason);
        edit(target, QAbstractItemView::AllEditTriggers, nullptr);
    }
    // The field the user must fill in has the keyboard: the next key goes into its editor
    // (on the grid it would be a search by first letters, moving elsewhere).
    if (QLineEdit* open = openEditor())
        open->setFocus(Qt::OtherFocusReason);
    else
        setFocus(Qt::OtherFocusReason);
}

void DBGrid::closeOpenEditor() {
    if (QLineEdit* open = openEditor())
        QTableView::closeEditor(open, QAbstractItemDelegate::NoHint);
}

void DBGrid::setCurrentQuietly(const QModelIndex& index) {
    if (!index.isValid())
        return;
    const bool was = following_;
    following_ = true;
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    following_ = was;
}

// The mouse goes to the cell under it, through the table. That cell is in view: scrolling
// meanwhile would move it away from under the pointer before the release. Only when a post
// has moved the record out of view does the grid scroll to it.
bool DBGrid::goToCellUnderPointer(const QModelIndex& index) {
    const bool scrolls = hasAutoScroll();
    setAutoScroll(false);
    const bool moved = moveTableTo(index.row());
    const QModelIndex target = tableCell(index.column());
    if (moved)
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    setAutoScroll(scrolls);
    if (moved && target.isValid() && !viewport()->rect().intersects(visualRect(target)))
        scrollTo(target);
    return moved && currentIndex() == target;
}

// An editor belongs to the record and the state it was opened for. It stays while the table
// changes only by what the editor itself hands over, and when the record it shows begins to
// be edited (typing, the navigator's Edit). Any other change (an insert, a post, a cancel, a
// delete, a move, an order, a search, a reload) closes it: what is typed afterwards must not
// go into a record other than the one whose text the editor showed.
bool DBGrid::editorFits(Table::State was) const {
    if (state() != QAbstractItemView::EditingState)
        return false; // the view has let go of it
    if (editorIndex_.row() != model_->currentRow())
        return false;
    if (editorWriting_)
        return true;
    return was == Table::State::Browsing && model_->table().GetState() == Table::State::Editing;
}

void DBGrid::followTable() {
    if (!model_)
        return;
    const Table::State was = std::exchange(lastState_, model_->table().GetState());
    if (openEditor() && !editorFits(was))
        closeOpenEditor();
    if (model_->rowCount() == 0)
        return;
    int column = currentColumn();
    if (column < 0)
        column = lastColumn_;
    const QModelIndex target = tableCell(column);
    if (currentIndex() != target)
        setCurrentQuietly(target);
    viewport()->update();
    verticalHeader()->viewport()->update();
}

void DBGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous); // closes an editor left behind
    if (current.isValid())
        lastColumn_ = current.column();
    if (following_ || !model_ || !current.isValid() || model_->refreshing())
        return;
    // A move that did not come through our own handling (Qt's): the table goes first, and
    // the grid shows where it went.
    if (current.row() != model_->currentRow())
        moveTableTo(current.row());
    const QModelIndex target = tableCell(current.column());
    if (currentIndex() != target)
        setCurrentQuietly(target);
}

QModelIndex DBGrid::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const QModelIndex target = QTableView::moveCursor(action, modifiers);
    if (!model_ || !target.isValid() || target == currentIndex())
        return target;
    // Keys and Tab in the editor: the table moves (posting an edit moves rows), and the cell
    // wanted is the target column of the record the table is at afterwards.
    if (!moveTableTo(target.row()))
        return currentIndex();
    return tableCell(target.column());
}

void DBGrid::mousePressEvent(QMouseEvent* event) {
    pressMadeCurrent_ = false;
    const QModelIndex index = indexAt(event->position().toPoint());
    if (!model_ || !index.isValid()) {
        QTableView::mousePressEvent(event);
        return;
    }
    setFocus(Qt::MouseFocusReason);
    event->accept();
    // Only the left button moves the current cell (which may post a pending edit).
    if (event->button() != Qt::LeftButton)
        return;
    if (index == currentIndex()) {
        // A press on the current cell opens its editor; that is no cell click.
        if (state() != QAbstractItemView::EditingState)
            edit(index, QAbstractItemView::AllEditTriggers, nullptr);
        return;
    }
    // The record pressed on becomes the table's current one, wherever a post puts it.
    const QRect pressed = visualRect(index);
    pressMadeCurrent_ = goToCellUnderPointer(index);
    if (pressMadeCurrent_)
        pressedCell_ = pressed;
    else
        refocusEditorLater();
}

void DBGrid::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) {
        QTableView::mouseMoveEvent(event);
        return;
    }
    // Dragging with the button held takes the current cell along, through the table, once
    // the pointer has left the cell it made current (whatever rows have moved under it).
    if (!pressMadeCurrent_)
        return;
    const QPoint at = event->position().toPoint();
    const QModelIndex index = indexAt(at);
    if (!index.isValid() || index == currentIndex() || pressedCell_.contains(at))
        return;
    const QRect over = visualRect(index);
    pressMadeCurrent_ = goToCellUnderPointer(index);
    if (pressMadeCurrent_)
        pressedCell_ = over;
}

void DBGrid::mouseDoubleClickEvent(QMouseEvent* event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !index.isValid()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    // The second press of a double click opens no editor: it is one more cell click.
    if (index == currentIndex())
        pressMadeCurrent_ = true;
    else
        mousePressEvent(event);
}

void DBGrid::mouseReleaseEvent(QMouseEvent* event) {
    QTableView::mouseReleaseEvent(event);
    if (event->button() != Qt::LeftButton || !pressMadeCurrent_)
        return;
    pressMadeCurrent_ = false;
    // The click is on the cell the press (and a drag after it) made current: the record the
    // user pressed on, even when a post or a dropped new row has moved it to another row, or
    // out from under the pointer, meanwhile.
    const QPoint at = event->position().toPoint();
    if ((pressedCell_.contains(at) || indexAt(at).isValid()) && currentIndex().isValid())
        emit cellClicked(currentIndex().column());
}

void DBGrid::keyPressEvent(QKeyEvent* event) {
    if (model_ && (recordKey(event) || movingKey(event)))
        return;
    QTableView::keyPressEvent(event);
}

bool DBGrid::recordKey(QKeyEvent* event) {
    const Table& table = model_->table();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (isCtrlDelete(event)) {
        // As the navigator's delete button: nothing to ask about without a record.
        if (canDelete())
            guarded([this] { confirmAndDelete(this, model_); });
        event->accept();
        return true;
    }
    if (event->key() == Qt::Key_Insert && mods == Qt::NoModifier) {
        if (table.Active())
            guarded([this] { model_->insert(); });
        return true;
    }
    if (event->key() == Qt::Key_Down && mods == Qt::NoModifier && table.Active() &&
        currentIndex().isValid() && currentIndex().row() == model_->rowCount() - 1) {
        // Down past the last row starts a new record, unless the last row already is an
        // untouched new one.
        const bool untouchedNew = table.GetState() == Table::State::Inserting && !table.Modified();
        if (!untouchedNew)
            guarded([this] { model_->append(); });
        return true;
    }
    if (event->key() == Qt::Key_Escape && mods == Qt::NoModifier) {
        const auto state = table.GetState();
        if (state == Table::State::Editing || state == Table::State::Inserting)
            guarded([this] { model_->cancel(); });
        return true;
    }
    return false;
}

std::optional<QAbstractItemView::CursorAction> DBGrid::movingAction(int key) {
    switch (key) {
    case Qt::Key_Up: return MoveUp;
    case Qt::Key_Down: return MoveDown;
    case Qt::Key_Left: return MoveLeft;
    case Qt::Key_Right: return MoveRight;
    case Qt::Key_Home: return MoveHome;
    case Qt::Key_End: return MoveEnd;
    case Qt::Key_PageUp: return MovePageUp;
    case Qt::Key_PageDown: return MovePageDown;
    case Qt::Key_Tab: return MoveNext;
    case Qt::Key_Backtab: return MovePrevious;
    default: return std::nullopt;
    }
}

// The moving keys: the table moves first (moveCursor), then the grid shows its cell.
// Handled here, so that a move the table refused is not taken for a key to type.
bool DBGrid::movingKey(QKeyEvent* event) {
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    const std::optional<CursorAction> action = movingAction(event->key());
    if (!action || (mods & ~Qt::ShiftModifier) != Qt::NoModifier)
        return false;
    const QModelIndex target = moveCursor(*action, event->modifiers());
    if (target.isValid() && target != currentIndex())
        selectionModel()->setCurrentIndex(target, QItemSelectionModel::ClearAndSelect);
    event->accept();
    return true;
}

void DBGrid::focusLeaving(QWidget* from, QWidget* to) {
    if (!model_ || !from || !to || to->window() != window())
        return;
    const bool fromGrid = from == this || isAncestorOf(from);
    const bool toGrid = to == this || isAncestorOf(to);
    if (!fromGrid || toGrid)
        return;
    const Table& table = model_->table();
    // Leaving the grid drops a new record nobody has typed into.
    if (table.GetState() == Table::State::Inserting && !table.Modified() && !editorDirty_)
        model_->cancel();
}

} // namespace kel
