/*
 * Runs the find-as-you-type window: a list model turns a typed query into result lines, and the
 * window around it steers that list from the keyboard while the focus stays in the edit box. Text
 * goes from the box through the model to the matcher, whose hits carry a source number that also
 * indexes the model's tables and chosen fields, so the three must stay in the same order. A change
 * in a table marks the model stale, and the next refresh rebuilds the sources before repeating the
 * query. After a search, a move or a new choice, the window updates its hint line to match.
 */
#include "find/QuickFind.h"

#include "platform/Clipboard.h"
#include "platform/DesktopServices.h"
#include "tables/views/TableAccessibility.h"
#include "tables/views/TableModel.h"
#include "tables/views/TableWindow.h"
#include "widgets/Guard.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QScreen>
#include <QVBoxLayout>

namespace kel {

namespace {

// What Enter copies first: the password in the passwords table, the string elsewhere.
const QString kFirstChoices[] = {QStringLiteral("Пароль"), QStringLiteral("Строка символов")};

// Masking keeps the length: a six-character value shows as six asterisks.
QString shownValue(const QString& text, bool masked) {
    return masked ? QString(text.size(), QLatin1Char('*')) : text;
}

} // namespace

// ---- the results ----------------------------------------------------------------------

QuickFindModel::QuickFindModel(QObject* parent) : QAbstractListModel(parent) {}

// Rebuilds the matcher's sources from the table windows. It can be run again on its own list,
// since field indexes are looked up afresh by column position each time. Choices fall back to
// their defaults here, so a caller that wants to keep them must save them first, as refresh()
// does.
void QuickFindModel::setTables(QList<Table> tables) {
    beginResetModel();
    tables_ = std::move(tables);
    std::vector<find::Source> sources;
    for (Table& t : tables_) {
        find::Source s;
        if (t.window) {
            // A table closed at start may be open by now (its key came late).
            for (int i = 0; i < t.fields.size(); ++i)
                t.fields[i] = t.window->model()->fieldOf(i);
            const kel::Table& table = t.window->ClientDataSet1;
            s.table = &table;
            // The schema is read only for an active table; a closed one has no key field to rank
            // by.
            s.keyField = table.Active() ? table.GetSchema().keyField : -1;
            // Masked columns and columns without a field are left out of the search, but they stay
            // in t.fields, so a column's position still matches its title and mask.
            for (int i = 0; i < t.fields.size(); ++i)
                if (!t.masked[i] && t.fields[i] >= 0)
                    s.fields.push_back(t.fields[i]);
        }
        // A table whose window is gone still adds an empty source. Skipping it would shift the
        // later ones, and a hit's source would then point at the wrong table.
        sources.push_back(std::move(s));
    }
    matcher_.setSources(std::move(sources));
    // The old hits hold rows of the previous sources. An empty query clears them before the reset
    // ends, so the view can't ask for a row that no longer fits.
    matcher_.search({});
    resetChoices();
    endResetModel();
}

void QuickFindModel::resetChoices() {
    chosen_.clear();
    for (const Table& t : tables_)
        chosen_ << t.chosenDefault;
}

// The whole list is replaced inside a model reset, which also drops the view's current index;
// showChoice() relies on that to start again at the first result.
void QuickFindModel::search(const QString& query) {
    beginResetModel();
    query_ = query;
    matcher_.searchUtf8(query.toUtf8().toStdString());
    endResetModel();
}

void QuickFindModel::tableChanged(int table) {
    matcher_.tableChanged(table);
    stale_ = true;
}

// The saved choices go back after setTables() has reset them, so an edit in a table doesn't move
// the user's chosen field. The query is run again even when nothing was stale.
void QuickFindModel::refresh() {
    if (stale_) {
        const QList<int> chosen = chosen_;
        setTables(tables_);
        chosen_ = chosen;
        stale_ = false;
    }
    search(query_);
}

int QuickFindModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(matcher_.hits().size());
}

// Gives null for a row out of range, including the -1 of an invalid index, so callers can pass the
// current row unchecked. The pointer leads into the matcher's own list: use it before the next
// search.
const find::Hit* QuickFindModel::hit(int row) const {
    const auto& hits = matcher_.hits();
    return row >= 0 && static_cast<std::size_t>(row) < hits.size() ? &hits[std::size_t(row)]
                                                                   : nullptr;
}

QVariant QuickFindModel::data(const QModelIndex& index, int role) const {
    const find::Hit* h = hit(index.row());
    if (!h || (role != Qt::DisplayRole && role != Qt::ToolTipRole))
        return {};
    const Table& t = tables_[h->source];
    if (!t.window)
        return {};
    const kel::Table& table = t.window->ClientDataSet1;
    QStringList parts;
    const int chosen = chosen_.value(h->source);
    for (int i = 0; i < t.fields.size(); ++i) {
        const QString text = fromCp1251(table.CellText(h->row, t.fields[i]));
        // Empty fields are skipped to keep the line short, except the chosen one: its brackets
        // must show what Enter refers to even when there is nothing in it.
        if (text.isEmpty() && i != chosen)
            continue;
        const QString part = t.titles[i] + QStringLiteral(": ") + shownValue(text, t.masked[i]);
        parts << (i == chosen ? QStringLiteral("[") + part + QStringLiteral("]") : part);
    }
    return t.name + QStringLiteral(" — ") + parts.join(QStringLiteral(" · "));
}

// The choice belongs to the table, not to one record, so every result of that table moves its
// brackets together.
void QuickFindModel::choose(int table, int step) {
    if (table < 0 || table >= tables_.size() || tables_[table].fields.isEmpty())
        return;
    const int n = static_cast<int>(tables_[table].fields.size());
    // Wraps at both ends. With 3 fields, a step of -1 from field 0 gives -1 % 3 = -1, then +3 and
    // % 3 gives 2; a step of 1 from field 2 gives 0. The check above keeps n from being zero.
    chosen_[table] = ((chosen_[table] + step) % n + n) % n;
    if (rowCount() > 0)
        emit dataChanged(index(0), index(rowCount() - 1), {Qt::DisplayRole});
}

QString QuickFindModel::chosenText(int row, bool* masked) const {
    *masked = false;
    const find::Hit* h = hit(row);
    if (!h || !tables_[h->source].window)
        return {};
    const Table& t = tables_[h->source];
    const int i = chosen_.value(h->source);
    if (i < 0 || i >= t.fields.size())
        return {};
    *masked = t.masked[i];
    // This is the real text, not the asterisks; the caller must heed the masked flag.
    return fromCp1251(t.window->ClientDataSet1.CellText(h->row, t.fields[i]));
}

QString QuickFindModel::chosenTitle(int row) const {
    const find::Hit* h = hit(row);
    if (!h)
        return {};
    const Table& t = tables_[h->source];
    return t.titles.value(chosen_.value(h->source));
}

// ---- the window -------------------------------------------------------------------------

QuickFind::QuickFind(const QList<TableWindow*>& windows, QWidget* parent)
    : Form(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint) {
    setWindowTitle(QStringLiteral("Быстрый поиск"));
    resize(720, 420);
    Edit1 = new QLineEdit(this);
    Edit1->setAccessibleName(QStringLiteral("Что искать"));
    Edit1->setPlaceholderText(QStringLiteral("Начните набирать: слово или начало слова"));
    ListBox1 = new QListView(this);
    ListBox1->setAccessibleName(QStringLiteral("Найденные записи"));
    // Lets the view measure one row and use that height for the rest.
    ListBox1->setUniformItemSizes(true);   // the list may hold every record of the tables
    ListBox1->setFocusPolicy(Qt::NoFocus); // the keys stay with the box
    ListBox1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Label1 = new QLabel(this);
    Label1->setWordWrap(true);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(Edit1);
    layout->addWidget(ListBox1, 1);
    layout->addWidget(Label1);

    model_ = new QuickFindModel(this);
    QList<QuickFindModel::Table> tables;
    for (TableWindow* w : windows) {
        QuickFindModel::Table t;
        t.window = w;
        if (w) {
            const WindowSettings& s = w->settings();
            QString name = accessibleTableName(s);
            if (!name.isEmpty())
                name[0] = name[0].toUpper();
            t.name = name;
            for (const GridColumn& c : s.columns) {
                t.titles << c.title;
                t.masked << s.maskedColumns.contains(c.title);
                t.fields << -1; // looked up by setTables
            }
            // The order of the choices decides: the first title found wins, and a table with
            // neither keeps field 0.
            for (const QString& first : kFirstChoices)
                if (const auto at = t.titles.indexOf(first); at >= 0) {
                    t.chosenDefault = static_cast<int>(at);
                    break;
                }
            // Taken before the table is appended, so it equals the position this table is about to
            // get. A null window also takes a place in the list, which keeps the numbers aligned.
            const int index = static_cast<int>(tables.size());
            // What the grid shows changed: so do the results, if the window is up.
            connectGuarded(w->model(), &TableModel::tableChanged, this, [this, index] {
                model_->tableChanged(index);
                // A hidden window is only marked stale; showFind() refreshes it before it appears.
                if (isVisible()) {
                    model_->refresh();
                    showChoice();
                }
            });
        }
        tables << t;
    }
    model_->setTables(tables);
    ListBox1->setModel(model_);

    connectGuarded(Edit1, &QLineEdit::textChanged, this, &QuickFind::Edit1Change);
    connectGuarded(ListBox1, &QListView::doubleClicked, this, &QuickFind::ListBox1DblClick);
    Edit1->installEventFilter(this);
    showChoice();
}

void QuickFind::showFind() {
    // Centred on the screen the pointer is on: where the user looks.
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    // There is no screen under the pointer when it lies outside all of them.
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Goes before the refresh, which carries the present choices over.
    model_->resetChoices();
    model_->refresh();
    showChoice();
    setVisible(true);
    if (screen) {
        const QRect area = screen->availableGeometry();
        move(area.center() - QPoint(width() / 2, height() / 2));
    }
    Edit1->selectAll();
    Edit1->setFocus(Qt::ShortcutFocusReason);
    DesktopServices::instance().bringToFront(this);
}

void QuickFind::Edit1Change() {
    model_->search(Edit1->text());
    showChoice();
}

void QuickFind::ListBox1DblClick() { copyChosen(); }

// Takes the navigation keys before the edit box sees them. Returning true swallows the key, so a
// plain Left or Right changes the field instead of moving the text cursor; other keys pass on as
// typing.
bool QuickFind::eventFilter(QObject* watched, QEvent* event) {
    if (watched == Edit1 && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        switch (key->key()) {
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape: break;
        case Qt::Key_Left:
        case Qt::Key_Right:
            // With Ctrl or Shift the box keeps its own word steps and selection.
            if (key->modifiers() & (Qt::ControlModifier | Qt::ShiftModifier))
                return false;
            break;
        default: return false;
        }
        const int k = key->key();
        const Qt::KeyboardModifiers m = key->modifiers();
        guarded([&] { Edit1KeyDown(k, m); });
        return true;
    }
    return Form::eventFilter(watched, event);
}

void QuickFind::Edit1KeyDown(int key, Qt::KeyboardModifiers modifiers) {
    // A page is one row less than fits, so a row of the old page stays in sight: 300 pixels of
    // 20-pixel rows give 15 - 1 = 14. The inner max guards the division when an empty list reports
    // a height of -1, the outer one keeps the step at 1 or more.
    const int page =
        std::max(1, ListBox1->viewport()->height() / std::max(1, ListBox1->sizeHintForRow(0)) - 1);
    switch (key) {
    case Qt::Key_Up: moveBy(-1); break;
    case Qt::Key_Down: moveBy(1); break;
    case Qt::Key_PageUp: moveBy(-page); break;
    case Qt::Key_PageDown: moveBy(page); break;
    case Qt::Key_Left:
    case Qt::Key_Right:
        if (const find::Hit* h = model_->hit(ListBox1->currentIndex().row()))
            model_->choose(h->source, key == Qt::Key_Left ? -1 : 1);
        showChoice();
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (modifiers & Qt::AltModifier)
            openChosen();
        else
            copyChosen();
        break;
    case Qt::Key_Escape: hide(); break;
    }
}

void QuickFind::moveBy(int rows) {
    const int n = model_->rowCount();
    // With no rows the upper bound below would be -1, and std::clamp needs its bounds in order.
    if (n == 0)
        return;
    // Stops at the ends without wrapping: from row 3, a step of -14 lands on row 0.
    const int row = std::clamp(ListBox1->currentIndex().row() + rows, 0, n - 1);
    ListBox1->setCurrentIndex(model_->index(row));
    ListBox1->scrollTo(model_->index(row));
    showChoice();
}

// The current result (the first after every search) and what Enter does with it.
void QuickFind::showChoice() {
    const int n = model_->rowCount();
    // Only a missing current index is replaced, so moving or changing the field keeps the user's
    // row.
    if (n > 0 && !ListBox1->currentIndex().isValid())
        ListBox1->setCurrentIndex(model_->index(0));
    const int row = ListBox1->currentIndex().row();
    const QString keys =
        QStringLiteral("↑↓ — запись, ←→ — поле, Alt+Enter — открыть, Esc — закрыть");
    // A box holding nothing but blanks counts as empty and asks for input rather than reporting
    // that nothing was found.
    if (n == 0 || row < 0) {
        Label1->setText((Edit1->text().trimmed().isEmpty() ? QStringLiteral("Наберите, что искать.")
                                                           : QStringLiteral("Ничего не найдено.")) +
                        QStringLiteral("  Esc — закрыть"));
        return;
    }
    Label1->setText(QStringLiteral("Найдено: %1. Enter — копировать поле «%2»; ")
                        .arg(n)
                        .arg(model_->chosenTitle(row)) +
                    keys);
}

void QuickFind::copyChosen() {
    bool masked = false;
    const QString text = model_->chosenText(ListBox1->currentIndex().row(), &masked);
    if (text.isEmpty())
        return; // nothing to copy: the window stays for another choice
    // The masked flag goes along with the text, so the clipboard code knows the value came from a
    // masked column.
    clipboard::copy(text, masked);
    hide();
}

void QuickFind::openChosen() {
    bool masked = false;
    const QString text = model_->chosenText(ListBox1->currentIndex().row(), &masked);
    // A password is never handed to another program.
    if (masked || text.isEmpty())
        return;
    DesktopServices::instance().open(this, text);
    hide();
}

} // namespace kel
