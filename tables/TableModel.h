// The Qt side of a Table: the grid's item model. Text crosses between the engine's cp1251
// bytes and QString here and nowhere else.
#pragma once

#include "tables/Table.h"

#include <QAbstractTableModel>
#include <QList>
#include <QString>
#include <QStringList>

#include <string>
#include <string_view>

namespace kel {

struct GridColumn {
    QString title;   // the field's name: a column has no title text of its own
    int width = 64;  // pixels
};

QString fromCp1251(std::string_view bytes);
// Throws TableError naming the characters cp1251 cannot hold; text is never altered.
std::string toCp1251(const QString& text);
// The same for the text of a masked column: the message names no character, since those
// characters are part of a password.
std::string secretToCp1251(const QString& text);
QString notStorableMessage(const QString& characters);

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

    Table& table() const { return table_; }
    const QList<GridColumn>& columns() const { return columns_; }
    QString title(int column) const;
    // The table's field behind a column, or -1 when the table lacks it (or is closed).
    int fieldOf(int column) const;
    int columnOfField(int field) const;
    bool isMasked(int column) const;
    int fieldWidth(int column) const;

    // Stores text typed into a cell of the current record; throws TableError when cp1251
    // cannot hold it or the table refuses it.
    void storeText(int column, const QString& text);

    // The table says that what it shows may have changed.
    void refresh();

signals:
    void tableChanged();

private:
    int liveRows() const;

    Table& table_;
    QList<GridColumn> columns_;
    QStringList masked_;
    int shownRows_ = 0;
};

} // namespace kel
