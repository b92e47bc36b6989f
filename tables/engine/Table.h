// The in-memory table behind every table window (the component "ClientDataSet1").
// Standard library only. All text in and out is cp1251 bytes, except error messages (UTF-8).
#pragma once

#include "tables/engine/CellStore.h"
#include "tables/engine/OrderIndex.h"
#include "tables/engine/TableData.h"
#include "tables/engine/TableFile.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

// What a table tells of itself as it changes. Each does nothing unless overridden.
class TableObserver {
public:
    // Anything a view shows may have changed (rows, order, current row or state).
    virtual void DataChanged() {}
    // Before a post or before finishing a pending edit, so a grid can hand over the text
    // still being typed in its in-place editor.
    virtual void UpdateData() {}
    // Before a post fails on an empty required field, with that field.
    virtual void FocusField(int /*field*/) {}
    virtual void AfterPost() {}
    virtual void AfterDelete() {}
    virtual ~TableObserver() = default;
};

class Table {
public:
    enum class State { Closed, Browsing, Editing, Inserting };
    enum class Format { Binary };

    // SeekPrefix options (the windows always pass both).
    enum SeekOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
    // AddOrder options (the windows always pass ixCaseInsensitive only).
    enum IndexOption : unsigned {
        ixPrimary = 1,
        ixUnique = 2,
        ixDescending = 4,
        ixCaseInsensitive = 8
    };

    explicit Table(std::string name = "ClientDataSet1");
    // Changed texts and the edit buffer are wiped: a table may hold passwords.
    ~Table();
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;

    const std::string& Name() const { return name_; }

    // ---- files ----------------------------------------------------------------------
    // Reads `fileName` (resolved against the current directory). On failure the table
    // stays closed and the TableError carries the exact message.
    void Load(const std::string& fileName);
    // Writes schema and records durably: sealed when the table was read sealed or the name
    // is the passwords file. Changes nothing in the table. When the file holds a version
    // this table has not seen, that version is kept beside it first (KeptVersion).
    void Save(const std::string& fileName, Format format = Format::Binary);
    // Whether the file holds a version other than the one this table last read or wrote (and
    // other than one LeaveVersionOnDisk left alone). Reads the file's header at most.
    bool ChangedOnDisk(const std::string& fileName) const;
    // Reads the file again into an open, browsing table. On failure the table stays as it
    // was. The active added order (re-added) and the current record (by its key) are kept
    // where they still exist. A table read sealed never shows a file that is not sealed:
    // that file is kept beside the table instead (TakeRefusedUnsealed), the table stays as it
    // was, and its next save writes sealed over it.
    void Reload(const std::string& fileName);
    // The version now in the file is not to be read again (a reload failed on it for good):
    // ChangedOnDisk answers false for it until the file changes once more. The next save
    // still keeps it beside the file, as any version this table has not read.
    void LeaveVersionOnDisk(const std::string& fileName);
    // The other version the last save kept beside the file, once; empty when none.
    std::string TakeKeptVersion() { return std::exchange(kept_, std::string()); }
    // Where the last Reload kept a file that is not sealed, which it refused to show in a
    // table read sealed, once; empty when none.
    std::string TakeRefusedUnsealed() { return std::exchange(refusedUnsealed_, std::string()); }
    // Whether the table is written sealed whatever its file's name.
    bool Sealed() const { return sealed_; }
    // Opens the table over the given content, exactly as a successful Load would.
    void Open(TableData data);
    // The same over a table as read from its file; its text bytes are kept, not copied.
    void Open(LoadedTable table);
    // Closes without posting: a pending edit is dropped.
    void Close();
    // Schema and posted records, records in the initial order.
    TableData Data() const;

    // ---- schema ---------------------------------------------------------------------
    bool Active() const { return state_ != State::Closed; }
    State GetState() const { return state_; }
    bool Modified() const { return modified_; }
    const Schema& GetSchema() const { return data_.schema; }
    int FieldCount() const;
    // The field whose name equals `name` with letter case ignored, or -1. Never throws;
    // a closed table has no fields.
    int FieldNamed(std::string_view name) const;

    // ---- rows as the grid shows them ------------------------------------------------
    // Rows are the records in the active order; while inserting, the new record is one
    // more row at its place.
    int RowCount() const;
    int CurrentRow() const;                    // -1 when there is none
    Value CellValue(int row, int field) const; // the current row shows the edit buffer
    // The same text without a copy ("" for no value), for a reader that walks every cell
    // (the quick find). Valid until the table next changes.
    std::string_view CellText(int row, int field) const {
        if (state_ == State::Closed || field < 0 ||
            static_cast<std::size_t>(field) >= cells_.fieldCount() || row < 0)
            return {};
        if (state_ != State::Browsing && row == current_) {
            const Value& v = buffer_[static_cast<std::size_t>(field)];
            return v ? std::string_view(*v) : std::string_view();
        }
        const int id = idAtRow(row);
        return id >= 0 ? cells_.text(id, field) : std::string_view();
    }
    // Every record by its cells, for a reader that walks them all in the order they lie (the
    // quick find): ids run from 0 to RecordIds() - 1, and RecordCells(id) is where a posted
    // record's cells lie, laid out as in the file (cellOfRecord reads them), or null (an id
    // not in use, or a record with no value at all). Valid until the table next changes.
    int RecordIds() const { return cells_.idCount(); }
    const char* RecordCells(int id) const { return cells_.cells(id); }
    // The posted record whose cells `row` shows; -1 for a row that shows the edit buffer (the
    // record being edited or inserted: CellText reads it) and for no row at all.
    int RecordAtRow(int row) const {
        if (state_ == State::Closed || row < 0 || (state_ != State::Browsing && row == current_))
            return -1;
        return idAtRow(row);
    }
    std::string FieldText(int field) const; // current record's text, "" for no value
    bool Bof() const;
    bool Eof() const;

    // ---- record operations (a move or an insert finishes a pending edit first) --------
    void First();
    void Prior();
    void Next();
    void Last();
    void MoveTo(int row);
    void Insert(); // a new record at the current row
    void Append(); // a new record after the last row
    void Edit();   // editing the current record; inserting when the table is empty
    // Sets a field of the current record, starting an edit when browsing. An empty text
    // is no value; a longer text than the field's width is cut to the width.
    void SetFieldText(int field, std::string_view text);
    void Post();
    void Cancel();
    void Delete();
    // Finishing a pending edit: post when modified, else cancel.
    void CheckBrowseMode();

    // ---- search and orders ------------------------------------------------------------
    bool SeekPrefix(std::string_view fieldName, std::string_view text,
                    unsigned options = loCaseInsensitive | loPartialKey);
    // What SeekPrefix answers for a text no value can begin with (one the table's code page
    // cannot hold): the same checks and the pending edit finished, then not found.
    bool SeekNone(std::string_view fieldName);
    void AddOrder(const std::string& name, const std::string& fields, unsigned options,
                  const std::string& descFields, const std::string& caseInsFields,
                  int groupingLevel);
    void SetIndexName(const std::string& name);
    const std::string& IndexName() const { return indexName_; }

    // ---- events -----------------------------------------------------------------------
    // The one who shows and saves the table hears of it here; one observer at a time
    // (nullptr: none). What an observer throws goes on to the caller of the operation.
    void SetObserver(TableObserver* observer) { observer_ = observer; }
    TableObserver* Observer() const { return observer_; }

private:
    [[noreturn]] void fail(const std::string& textUtf8, int field = -1) const;
    void requireOpen() const;
    void changed();
    int recordCount() const { return index_.count(); }
    // The posted record shown at `row`, or -1.
    int idAtRow(int row) const {
        const auto& ids = index_.active();
        if (state_ == State::Inserting) {
            if (row == current_)
                return -1;
            if (row > current_)
                --row;
        }
        return row >= 0 && row < static_cast<int>(ids.size()) ? ids[std::size_t(row)] : -1;
    }
    int currentId() const; // the posted record that is current, or -1
    void postImpl();
    void startInsert(int row);
    void store(int id, int field, Value v);
    void dropBuffer(); // wipes and empties the edit buffer
    void openLoaded(LoadedTable t, bool checked);

    std::string name_;
    tablefile::Seen seen_;        // the file as this table last read or wrote it
    bool sealed_ = false;         // read sealed: written sealed under any name
    std::string kept_;            // the other version the last save kept
    tablefile::Seen left_;        // a version in the file that Reload is not to try again
    std::string refusedUnsealed_; // where a file not sealed that Reload refused was kept
    TableData data_;              // only the schema is kept here; records are in cells_
    State state_ = State::Closed;
    bool modified_ = false;
    std::string indexName_;

    CellStore cells_;          // the posted records, by id
    OrderIndex index_{cells_}; // their orders and the search over them
    int current_ = -1;         // current row; the new record's row while inserting
    int editId_ = -1;          // the record being edited
    Record buffer_;            // the edited or new record
    TableObserver* observer_ = nullptr;
};

} // namespace kel
