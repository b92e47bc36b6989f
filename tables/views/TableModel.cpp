#include "tables/views/TableModel.h"

#include "tables/engine/Cp1251.h"
#include "tables/engine/SecretText.h"
#include "widgets/Guard.h"

#include <QByteArray>

#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <algorithm>
#include <utility>

namespace kel {

QString fromCp1251(std::string_view bytes) {
    const auto& table = cp1251::unicodeTable();
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    for (unsigned char c : bytes)
        out.append(QChar(table[c]));
    return out;
}

namespace {

// The row indicator's glyphs: a triangle at the current record, an I-beam while it is
// edited and an asterisk while it is a new record.
QPixmap indicatorGlyph(int kind) {
    QPixmap pm(8, 10);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setPen(Qt::black);
    p.setBrush(Qt::black);
    switch (kind) {
    case TableModel::CurrentRecord: {
        const QPoint tri[3] = {{2, 1}, {2, 9}, {6, 5}};
        p.drawPolygon(tri, 3);
        break;
    }
    case TableModel::EditingRecord:
        p.drawLine(4, 1, 4, 8);
        p.drawLine(2, 0, 6, 0);
        p.drawLine(2, 9, 6, 9);
        break;
    case TableModel::InsertingRecord:
        p.drawLine(4, 1, 4, 8);
        p.drawLine(1, 3, 7, 6);
        p.drawLine(1, 6, 7, 3);
        break;
    }
    return pm;
}

} // namespace

QString notStorableMessage(const QString& characters) {
    return QStringLiteral("Эти символы нельзя сохранить в таблице (кодировка Windows-1251): %1")
        .arg(characters);
}

bool tryToCp1251(const QString& text, std::string& out) {
    QByteArray utf8 = text.toUtf8(); // a lone surrogate becomes U+FFFD, which cp1251 lacks
    const bool ok = cp1251::fromUtf8(std::string_view(utf8.constData(), size_t(utf8.size())), out);
    // The text may be a password: neither passing copy outlives the conversion.
    sodium_memzero(utf8.data(), size_t(utf8.size()));
    if (!ok)
        wipeText(out);
    return ok;
}

std::string toCp1251(const QString& text) {
    std::string out;
    if (tryToCp1251(text, out))
        return out;
    // The characters cp1251 cannot hold, each once, in the order they come (a pair of
    // surrogates is one character).
    QStringList bad;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype n =
            text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()
                ? 2
                : 1;
        const QString ch = text.mid(i, n);
        i += n - 1;
        std::string one;
        if (!bad.contains(ch) && !tryToCp1251(ch, one))
            bad << ch;
    }
    QStringList quoted;
    for (const QString& b : bad)
        quoted << QStringLiteral("«%1» (U+%2)")
                      .arg(b)
                      .arg(QString::number(QStringView(b).toUcs4().value(0), 16)
                               .toUpper()
                               .rightJustified(4, QLatin1Char('0')));
    throw TableError(notStorableMessage(quoted.join(QStringLiteral(", "))).toStdString());
}

std::string secretToCp1251(const QString& text) {
    std::string out;
    if (!tryToCp1251(text, out))
        throw TableError(QStringLiteral("В скрытом поле есть символы, которые нельзя сохранить в "
                                        "таблице (кодировка Windows-1251)")
                             .toStdString());
    return out;
}

TableModel::TableModel(Table& table, QList<GridColumn> columns, QStringList maskedColumns,
                       QObject* parent)
    : QAbstractTableModel(parent),
      table_(table),
      columns_(std::move(columns)),
      masked_(std::move(maskedColumns)) {
    shownRows_ = liveRows();
}

// An open table without records still shows one empty row, so the user can type the first
// record into it (typing there starts an insert).
int TableModel::liveRows() const {
    if (!table_.Active())
        return 0;
    const int n = table_.RowCount();
    return n > 0 ? n : 1;
}

int TableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shownRows_;
}

int TableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QString TableModel::title(int column) const {
    return column >= 0 && column < columns_.size() ? columns_[column].title : QString();
}

int TableModel::fieldOf(int column) const {
    if (column < 0 || column >= columns_.size() || !table_.Active())
        return -1;
    // A title cp1251 cannot hold names no field.
    std::string name;
    return tryToCp1251(columns_[column].title, name) ? table_.FieldNamed(name) : -1;
}

int TableModel::columnOfField(int field) const {
    for (int c = 0; c < columns_.size(); ++c)
        if (fieldOf(c) == field)
            return c;
    return -1;
}

bool TableModel::isMasked(int column) const { return masked_.contains(title(column)); }

int TableModel::fieldWidth(int column) const {
    const int field = fieldOf(column);
    if (field < 0)
        return 0;
    return static_cast<int>(table_.GetSchema().fields.at(static_cast<size_t>(field)).width);
}

QVariant TableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    const int field = fieldOf(index.column());
    if (field < 0 || index.row() >= table_.RowCount())
        return QString();
    const Value value = table_.CellValue(index.row(), field);
    const QString text = value ? fromCp1251(*value) : QString();
    // A masked value is never displayed: one asterisk per character. The editor gets the
    // real text and masks it itself.
    if (role == Qt::DisplayRole && isMasked(index.column()))
        return QString(text.size(), QLatin1Char('*'));
    return text;
}

QVariant TableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation == Qt::Horizontal) {
        if (role == Qt::DisplayRole)
            return title(section);
        return {};
    }
    if (role == Qt::DecorationRole) {
        const int kind = headerData(section, orientation, IndicatorRole).toInt();
        if (kind == NoIndicator)
            return {};
        static const QPixmap glyphs[] = {QPixmap(), indicatorGlyph(CurrentRecord),
                                         indicatorGlyph(EditingRecord),
                                         indicatorGlyph(InsertingRecord)};
        return glyphs[kind];
    }
    if (role == IndicatorRole) {
        if (!table_.Active())
            return NoIndicator;
        const int current = table_.CurrentRow() < 0 ? 0 : table_.CurrentRow();
        if (section != current)
            return NoIndicator;
        switch (table_.GetState()) {
        case Table::State::Editing: return EditingRecord;
        case Table::State::Inserting: return InsertingRecord;
        default: return table_.RowCount() > 0 ? CurrentRecord : NoIndicator;
        }
    }
    if (role == Qt::DisplayRole)
        return QString();
    return {};
}

Qt::ItemFlags TableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (fieldOf(index.column()) >= 0)
        f |= Qt::ItemIsEditable;
    return f;
}

void TableModel::updateData() {
    if (TableObserver* observer = table_.Observer())
        observer->UpdateData();
}

int TableModel::currentRow() const { return std::max(0, table_.CurrentRow()); }

QString TableModel::takeError() { return std::exchange(error_, QString()); }

// The only way typed text reaches the table. Only the current record's row takes text: the
// grid keeps its editor there, and anything else would write into a record the user does
// not see. A refusal leaves the record as it was and says why (takeError); the view tells
// the user.
bool TableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    error_.clear();
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int field = fieldOf(index.column());
    if (field < 0)
        return false;
    if (index.row() != currentRow()) {
        error_ = QStringLiteral("Эта строка сейчас не редактируется: выберите её ещё раз");
        return false;
    }
    // Called from the delegate inside Qt's own editor handling: the refusal is kept, not
    // shown, and no failure leaves here.
    const std::exception_ptr refused = attempt([&] {
        const QString text = value.toString();
        std::string bytes = isMasked(index.column()) ? secretToCp1251(text) : toCp1251(text);
        // The table keeps its own copy; a password's passing copy goes as soon as it is stored.
        struct Wipe {
            std::string& s;
            ~Wipe() { wipeText(s); }
        } wipe{bytes};
        table_.SetFieldText(field, bytes);
    });
    if (refused) {
        error_ = messageOf(refused);
        return false;
    }
    // The table's own notice has refreshed every row already.
    return true;
}

TableModel::Hold TableModel::holdForAnswer() {
    ++holds_;
    const QPointer<TableModel> self = this;
    return Hold(nullptr, [self](void*) {
        // Released where the answer was applied, often inside a box's own handling: what
        // waited for it runs from the event loop.
        if (self && --self->holds_ == 0)
            later(self, [self] {
                if (self && self->holds_ == 0)
                    emit self->answered();
            });
    });
}

void TableModel::refresh() {
    const bool was = refreshing_;
    refreshing_ = true;
    const int rows = liveRows();
    // Rows are added or taken at the end and then every row is refreshed: the table has
    // already changed, and a model reset would also reset the grid's column widths.
    if (rows > shownRows_) {
        beginInsertRows(QModelIndex(), shownRows_, rows - 1);
        shownRows_ = rows;
        endInsertRows();
    } else if (rows < shownRows_) {
        beginRemoveRows(QModelIndex(), rows, shownRows_ - 1);
        shownRows_ = rows;
        endRemoveRows();
    }
    if (rows > 0) {
        emit dataChanged(index(0, 0), index(rows - 1, columnCount() - 1),
                         {Qt::DisplayRole, Qt::EditRole});
        emit headerDataChanged(Qt::Vertical, 0, rows - 1);
    }
    refreshing_ = was;
    emit tableChanged();
}

} // namespace kel
