// The in-memory table behind every table window (the component "ClientDataSet1").
// Standard library only. All text in and out is cp1251 bytes, except error messages (UTF-8).
#pragma once

#include "tables/engine/SecretText.h"
#include "tables/engine/TableData.h"
#include "tables/engine/TableFile.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kel {

class Table {
public:
    enum class State { Closed, Browsing, Editing, Inserting };
    enum class Format { Binary };

    // SeekPrefix options (the windows always pass both).
    enum SeekOption : unsigned { loCaseInsensitive = 1, loPartialKey = 2 };
    // AddOrder options (the windows always pass ixCaseInsensitive only).
    enum IndexOption : unsigned { ixPrimary = 1, ixUnique = 2, ixDescending = 4, ixCaseInsensitive = 8 };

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
    // Whether the file holds a version other than the one this table last read or wrote.
    bool ChangedOnDisk(const std::string& fileName) const;
    // Reads the file again into an open, browsing table. On failure the table stays as it
    // was. The active added order (re-added) and the current record (by its key) are kept
    // where they still exist.
    void Reload(const std::string& fileName);
    // The other version the last save kept beside the file, once; empty when none.
    std::string TakeKeptVersion() { return std::exchange(kept_, std::string()); }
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
    int CurrentRow() const;                      // -1 when there is none
    Value CellValue(int row, int field) const;   // the current row shows the edit buffer
    std::string FieldText(int field) const;      // current record's text, "" for no value
    bool Bof() const;
    bool Eof() const;

    // ---- record operations (a move or an insert finishes a pending edit first) --------
    void First();
    void Prior();
    void Next();
    void Last();
    void MoveTo(int row);
    void Insert();   // a new record at the current row
    void Append();   // a new record after the last row
    void Edit();     // editing the current record; inserting when the table is empty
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
    std::function<void()> AfterPost;
    std::function<void()> AfterDelete;
    // Called before a post or before finishing a pending edit, so a grid can hand over
    // the text still being typed in its in-place editor.
    std::function<void()> UpdateData;
    // Called before a post fails on an empty required field, with that field.
    std::function<void(int field)> FocusField;
    // Anything a view shows may have changed (rows, order, current row or state).
    std::function<void()> DataChanged;

private:
    // One sorted list of record ids. Every order is a strict total order: an added order
    // sorts by its field and breaks ties by the initial order, which sorts by the key and
    // breaks ties by the exact bytes and finally by the id. So a record's place in any
    // order is found by binary search.
    struct Order {
        std::string name;      // cp1251; "" for the initial order
        int field = 0;         // the field sorted by
        std::vector<int> ids;
    };

    // A cell: where its text lies, in the loaded bytes or, once the cell was changed, in a
    // string of its own (kOwned set, the offset then numbers the string). Length 0 is no value.
    static constexpr std::uint32_t kOwned = 0x80000000u;

    [[noreturn]] void fail(const std::string& textUtf8, int field = -1) const;
    void requireOpen() const;
    void changed();
    std::string_view text(int id, int field) const {
        const TextSpan c = cells_[size_t(id) * fieldCount_ + size_t(field)];
        if (c.length == 0) return {};
        if (c.offset & kOwned) return owned_[c.offset & ~kOwned];
        return {text_.data() + c.offset, c.length};
    }
    Value value(int id, int field) const {
        const std::string_view t = text(id, field);
        return t.empty() ? Value() : Value(std::string(t));
    }
    bool initialLess(int a, int b) const;
    bool orderLess(const Order& order, int a, int b) const;
    void insertInto(Order& order, int id);
    void removeFrom(Order& order, int id);
    int placeOf(const Order& order, int id) const;
    Order& active() { return orders_[activeOrder_]; }
    const Order& active() const { return orders_[activeOrder_]; }
    int recordCount() const { return static_cast<int>(orders_.empty() ? 0 : orders_[0].ids.size()); }
    int idAtRow(int row) const;       // the posted record shown at `row`, or -1
    int currentId() const;            // the posted record that is current, or -1
    int findHeldKey(const std::string& key, int except) const;
    void postImpl();
    void startInsert(int row);
    void store(int id, int field, Value v);
    void dropBuffer();                // wipes and empties the edit buffer
    const std::vector<std::uint64_t>& headsOf(int field);
    void openLoaded(LoadedTable t, bool checked);

    std::string name_;
    tablefile::Seen seen_;            // the file as this table last read or wrote it
    bool sealed_ = false;             // read sealed: written sealed under any name
    std::string kept_;                // the other version the last save kept
    TableData data_;                  // only the schema is kept here; records are in cells_
    State state_ = State::Closed;
    bool modified_ = false;
    std::string indexName_;

    TextBytes text_;                            // the texts as loaded
    size_t fieldCount_ = 0;
    std::vector<TextSpan> cells_;               // [id * fieldCount_ + field]
    // Texts of changed cells. Wiped when freed: short ones lie in the vector's own block.
    std::vector<SecretText, WipingAllocator<SecretText>> owned_;
    std::vector<std::uint32_t> freeOwned_;
    // [field][id]: the first 7 bytes upper-cased and the length (capped at 255) in one word,
    // 0 for no value. A search rejects almost every record on this word alone, without
    // reaching the text itself. Made for a field by its first search, kept up to date after.
    std::vector<std::vector<std::uint64_t>> heads_;
    std::vector<char> headsMade_;
    std::vector<int> freeIds_;
    std::vector<Order> orders_;                 // [0] is the initial order
    int activeOrder_ = 0;
    int current_ = -1;                          // current row; the new record's row while inserting
    int editId_ = -1;                           // the record being edited
    Record buffer_;                             // the edited or new record
};

} // namespace kel
