// The Qt side of a Table: the grid's item model. Text crosses between the engine's cp1251
// bytes and QString here and nowhere else.
#pragma once

#include "tables/engine/Table.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kel {

struct GridColumn {
    QString title;  // the field's name: a column has no title text of its own
    int width = 64; // pixels
};

QString fromCp1251(std::string_view bytes);
// Throws TableError naming the characters cp1251 cannot hold; text is never altered.
std::string toCp1251(const QString& text);
// The same for the text of a masked column: the message names no character, since those
// characters are part of a password.
std::string secretToCp1251(const QString& text);
QString notStorableMessage(const QString& characters);
// The text in cp1251 into `out`; false (and `out` empty) when cp1251 cannot hold all of it.
bool tryToCp1251(const QString& text, std::string& out);

class TableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // What the row indicator shows for a row (vertical header, IndicatorRole).
    enum Indicator { NoIndicator = 0, CurrentRecord, EditingRecord, InsertingRecord };
    static constexpr int IndicatorRole = Qt::UserRole + 1;

    TableModel(Table& table, QList<GridColumn> columns, QStringList maskedColumns,
               QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

    // The table, to read. What a view does to it goes through the record operations below.
    const Table& table() const { return table_; }
    const QList<GridColumn>& columns() const { return columns_; }
    QString title(int column) const;
    // The table's field behind a column, or -1 when the table lacks it (or is closed).
    int fieldOf(int column) const;
    int columnOfField(int field) const;
    bool isMasked(int column) const;
    int fieldWidth(int column) const;

    // The record operations a view issues (the grid's keys and editor, the navigator's
    // buttons, the question before a delete). A move or an insert finishes a pending edit
    // first; a refusal is thrown as the table's TableError.
    void first() { table_.First(); }
    void prior() { table_.Prior(); }
    void next() { table_.Next(); }
    void last() { table_.Last(); }
    void moveTo(int row) { table_.MoveTo(row); }
    void insert() { table_.Insert(); }
    void append() { table_.Append(); }
    void edit() { table_.Edit(); }
    void post() { table_.Post(); }
    void cancel() { table_.Cancel(); }
    void deleteRecord() { table_.Delete(); }
    // The text still being typed in a view's in-place editor goes into the record, as
    // before every post (throws when the table refuses it).
    void updateData();

    // The row of the record the table is at (the one a cell editor may write into).
    int currentRow() const;
    // Why the last setData was refused (text cp1251 cannot hold, a closed table, a row that
    // is not the current record's), and forgets it; empty when it was not.
    QString takeError();

    // A question about the table's current record, or a box about the table, is open (Delete
    // record?): until it has been answered, and the answer applied, nothing from outside
    // changes the records under it (a change of the file is read afterwards). Held for as
    // long as a returned hold lives; `answered` comes from the event loop once the last one
    // has gone.
    using Hold = std::shared_ptr<void>;
    Hold holdForAnswer();
    bool awaitingAnswer() const { return holds_ > 0; }

    // The table says that what it shows may have changed.
    void refresh();
    // Whether the rows are being brought up to date with the table: what the view does to
    // its current cell meanwhile follows the table, it does not move it.
    bool refreshing() const { return refreshing_; }

signals:
    void tableChanged();
    void answered();

private:
    int liveRows() const;

    Table& table_;
    QList<GridColumn> columns_;
    QStringList masked_;
    int shownRows_ = 0;
    bool refreshing_ = false;
    int holds_ = 0;
    QString error_;
};

} // namespace kel
