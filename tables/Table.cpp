// The in-memory table. Records are kept column by column, indexed by a record id; each
// order is a vector of ids kept sorted, so a post or a delete moves one id by binary search
// instead of sorting again, and a search walks one column in the active order.
#include "tables/Table.h"

#include "tables/Cp1251.h"
#include "tables/TableFile.h"

#include <algorithm>
#include <numeric>

namespace kel {

namespace {

// No value sorts before any text.
int compareValues(const Value& a, const Value& b) {
    // With one side missing this gives -1 or 1, and 0 when both are, so neither is dereferenced
    // below without a value.
    if (!a || !b) return int(bool(a)) - int(bool(b));
    return cp1251::compareCaseless(*a, *b);
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

constexpr size_t kHeadBytes = 7;

// The search word of a text: bytes 0..6 hold its first letters upper-cased, byte 7 its
// length capped at 255. Values are never empty, so 0 means no value.
std::uint64_t headOf(std::string_view text) {
    // For "abc" the length gives 3 << 56 and the letters A, B, C fill bytes 0 to 2, so the word is
    // 0x0300000000434241.
    std::uint64_t h = std::min<std::uint64_t>(text.size(), 255) << 56;
    for (size_t i = 0; i < std::min(text.size(), kHeadBytes); ++i)
        h |= std::uint64_t(cp1251::upper(static_cast<unsigned char>(text[i]))) << (8 * i);
    return h;
}

std::uint64_t headOfValue(const Value& v) {
    return v ? headOf(*v) : 0;
}

} // namespace

Table::Table(std::string name) : name_(std::move(name)) {}

// ---- helpers --------------------------------------------------------------------------

void Table::fail(const std::string& textUtf8, int field) const {
    // The table name goes in front of the text. The field number travels with the exception, so a
    // caller can tell which column is at fault.
    throw TableError(name_ + ": " + textUtf8, field);
}

void Table::requireOpen() const {
    if (state_ == State::Closed)
        fail("Cannot perform this operation on a closed dataset");
}

void Table::changed() {
    if (DataChanged) DataChanged();
}

// Compares keys without case, then byte for byte, then by id. The last step means two different
// records never tie, and placeOf depends on that to find one exact id by binary search.
bool Table::initialLess(int a, int b) const {
    const int key = data_.schema.keyField;
    const Value& va = value(a, key);
    const Value& vb = value(b, key);
    if (int c = compareValues(va, vb)) return c < 0;
    if (va && vb) {
        if (int c = va->compare(*vb)) return c < 0;
    }
    return a < b;
}

// The order must be an element of orders_ itself, since its address tells whether it is the
// initial one; a copy would be taken for an added order. Ties on an added order's field fall back
// to the initial order, so the ranking stays total.
bool Table::orderLess(const Order& order, int a, int b) const {
    if (&order != &orders_[0]) {
        if (int c = compareValues(value(a, order.field), value(b, order.field))) return c < 0;
    }
    return initialLess(a, b);
}

// The record's values must already be in columns_, because the comparison reads them there by id.
void Table::insertInto(Order& order, int id) {
    auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                               [&](int x, int y) { return orderLess(order, x, y); });
    order.ids.insert(it, id);
}

// Call this while the record still holds the values it was sorted by. Once they change, the binary
// search can land on another id, and that one would be erased.
void Table::removeFrom(Order& order, int id) {
    order.ids.erase(order.ids.begin() + placeOf(order, id));
}

// Expects the id to be present in the order. For one that is not, the result is the row where it
// would be inserted, not a failure.
int Table::placeOf(const Order& order, int id) const {
    auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                               [&](int x, int y) { return orderLess(order, x, y); });
    return static_cast<int>(it - order.ids.begin());
}

// While inserting, the new row sits at current_ without an id and pushes later records down by
// one. With current_ 2, row 2 gives -1 and row 4 gives ids[3]. Rows out of range also give -1.
int Table::idAtRow(int row) const {
    const auto& ids = active().ids;
    if (state_ == State::Inserting) {
        if (row == current_) return -1;
        if (row > current_) --row;
    }
    return row >= 0 && row < static_cast<int>(ids.size()) ? ids[row] : -1;
}

int Table::currentId() const {
    return state_ == State::Inserting ? -1 : idAtRow(current_);
}

// A record other than `except` whose key equals `key` byte for byte, or -1.
int Table::findHeldKey(const std::string& key, int except) const {
    // The initial order sorts by key, first without case and then by bytes, so equal keys lie side
    // by side and a binary search finds the first. The 0 handed to lower_bound is a dummy the
    // comparison ignores.
    const int keyField = data_.schema.keyField;
    const auto& ids = orders_[0].ids;
    auto it = std::lower_bound(ids.begin(), ids.end(), 0, [&](int x, int) {
        const Value& v = value(x, keyField);
        // Records without a key stand at the front of the order, so they count as less than the
        // key sought.
        if (!v) return true;
        if (int c = cp1251::compareCaseless(*v, key)) return c < 0;
        return v->compare(key) < 0;
    });
    for (; it != ids.end(); ++it) {
        const Value& v = value(*it, keyField);
        if (!v || *v != key) break;
        // The record being edited may keep its own key; the walk steps over it and looks at the
        // next equal one.
        if (*it != except) return *it;
    }
    return -1;
}

// ---- files ----------------------------------------------------------------------------

void Table::Load(const std::string& fileName) {
    // The old table is closed before the file is read, so a failed load leaves the table closed
    // rather than with its former contents.
    Close();
    Open(tablefile::load(fileName));
}

void Table::Save(const std::string& fileName, Format) {
    requireOpen();
    // Only stored records are written: Data() does not look at the edit buffer, so an unposted
    // edit is left out. The file name decides about sealing, and the format argument is ignored.
    tablefile::save(fileName, Data(), tablefile::sealedByName(fileName));
}

// Checks the schema and every record's width before filling anything, so a throw leaves the table
// closed. The records are taken apart into columns_; data_ keeps only the schema.
void Table::Open(TableData data) {
    Close();
    const Schema& schema = data.schema;
    const size_t fieldCount = schema.fields.size();
    if (fieldCount == 0 || schema.keyField < 0 || size_t(schema.keyField) >= fieldCount)
        throw TableError("Схема таблицы неверна: нет полей или ключевого поля");
    for (const Record& r : data.records)
        if (r.size() != fieldCount)
            throw TableError("Запись таблицы не совпадает со схемой");

    // The schema and the columns must be in place before the sort below, which reads the key field
    // and its values through initialLess.
    data_.schema = schema;
    const int n = static_cast<int>(data.records.size());
    columns_.assign(fieldCount, std::vector<Value>(n));
    for (int i = 0; i < n; ++i)
        for (size_t f = 0; f < fieldCount; ++f) {
            Value& v = data.records[i][f];
            // Empty texts are dropped here, which keeps the rule that a stored value has at least
            // one byte; headOf needs it to tell a value from none.
            if (v && !v->empty()) columns_[f][i] = std::move(v);
        }

    // Renumber the records in the initial order, so that walking that order (the one
    // every load starts in) walks the columns front to back; the texts are copied afresh
    // in that order too, so they also lie in the heap roughly in the order they are read.
    std::vector<int> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    std::sort(ids.begin(), ids.end(), [&](int a, int b) { return initialLess(a, b); });
    heads_.assign(fieldCount, std::vector<std::uint64_t>(n));
    for (size_t f = 0; f < fieldCount; ++f) {
        std::vector<Value> sorted(n);
        for (int i = 0; i < n; ++i) {
            // Position i takes the record that sorted to place i. If ids is {2, 0, 1}, old record
            // 2 becomes record 0.
            if (const Value& v = columns_[f][ids[i]]) sorted[i].emplace(*v);
            heads_[f][i] = headOfValue(sorted[i]);
        }
        columns_[f] = std::move(sorted);
    }
    // After the renumbering the initial order is simply 0, 1, 2 and so on.
    std::iota(ids.begin(), ids.end(), 0);

    orders_.clear();
    // The initial order is always element 0 and has an empty name, so SetIndexName("") returns to
    // it.
    orders_.push_back(Order{"", schema.keyField, std::move(ids)});
    activeOrder_ = 0;
    indexName_.clear();
    state_ = State::Browsing;
    modified_ = false;
    current_ = n > 0 ? 0 : -1;
    changed();
}

void Table::Close() {
    // Listeners are told only when something was open, and only after the fields are reset, so
    // they see an empty table.
    const bool wasOpen = state_ != State::Closed;
    state_ = State::Closed;
    modified_ = false;
    data_ = TableData{};
    columns_.clear();
    heads_.clear();
    freeIds_.clear();
    orders_.clear();
    activeOrder_ = 0;
    indexName_.clear();
    current_ = -1;
    editId_ = -1;
    buffer_.clear();
    if (wasOpen) changed();
}

// Builds full records in the initial order, whichever order is active. Freed ids stand in no
// order, so deleted records do not come out.
TableData Table::Data() const {
    TableData out;
    out.schema = data_.schema;
    if (orders_.empty()) return out;
    out.records.reserve(orders_[0].ids.size());
    for (int id : orders_[0].ids) {
        Record r;
        r.reserve(columns_.size());
        for (const auto& column : columns_) r.push_back(column[id]);
        out.records.push_back(std::move(r));
    }
    return out;
}

// ---- schema -----------------------------------------------------------------------------

int Table::FieldCount() const {
    return static_cast<int>(data_.schema.fields.size());
}

int Table::FieldNamed(std::string_view name) const {
    const auto& fields = data_.schema.fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (cp1251::equalsCaseless(fields[i].name, name)) return static_cast<int>(i);
    return -1;
}

// ---- rows -----------------------------------------------------------------------------

int Table::RowCount() const {
    if (state_ == State::Closed) return 0;
    // A record being inserted counts as a row although it has no id yet.
    return recordCount() + (state_ == State::Inserting ? 1 : 0);
}

int Table::CurrentRow() const {
    return current_;
}

Value Table::CellValue(int row, int field) const {
    if (field < 0 || field >= FieldCount() || row < 0 || row >= RowCount()) return std::nullopt;
    // While editing or inserting, the current row shows the buffer, so typed text is visible
    // before it is posted. Other rows read the columns.
    if (state_ != State::Browsing && row == current_) return buffer_[field];
    const int id = idAtRow(row);
    return id >= 0 ? value(id, field) : std::nullopt;
}

std::string Table::FieldText(int field) const {
    if (current_ < 0) return {};
    Value v = CellValue(current_, field);
    return v ? *v : std::string();
}

// Before the first row: nowhere to go back to. An empty table is at both ends.
bool Table::Bof() const {
    return current_ <= 0;
}

bool Table::Eof() const {
    // A row being inserted counts here too, so an appended row is the last one.
    return current_ < 0 || current_ >= RowCount() - 1;
}

// ---- record operations ----------------------------------------------------------------

void Table::First() {
    requireOpen();
    CheckBrowseMode();
    current_ = recordCount() > 0 ? 0 : -1;
    changed();
}

void Table::Last() {
    requireOpen();
    CheckBrowseMode();
    // Gives -1 on an empty table, the mark for no current row.
    current_ = recordCount() - 1;
    changed();
}

void Table::Next() {
    requireOpen();
    CheckBrowseMode();
    // Counted from where CheckBrowseMode left the cursor: posting an edit may have moved the
    // record to another row.
    if (current_ < recordCount() - 1) ++current_;
    changed();
}

void Table::Prior() {
    requireOpen();
    CheckBrowseMode();
    if (current_ > 0) --current_;
    changed();
}

void Table::MoveTo(int row) {
    requireOpen();
    if (row == current_ || row < 0 || row >= RowCount()) return;
    // Remember the record, not the row: finishing the edit may move rows about.
    const int target = idAtRow(row);
    CheckBrowseMode();
    // If the finished edit moved its record from above the target to below it, the target now
    // stands one row higher, so its place is looked up again.
    current_ = placeOf(active(), target);
    changed();
}

// Nothing is added to the columns or orders yet; the new row exists only as buffer_ and current_
// until postImpl stores it. That makes cancelling cheap.
void Table::startInsert(int row) {
    state_ = State::Inserting;
    modified_ = false;
    editId_ = -1;
    buffer_.assign(columns_.size(), std::nullopt);
    current_ = row;
    changed();
}

void Table::Insert() {
    requireOpen();
    CheckBrowseMode();
    // The new row takes the current row's place and pushes it down; on an empty table current_ is
    // -1 and the row becomes 0. After posting, the sort order decides where it stands.
    startInsert(std::max(current_, 0));
}

void Table::Append() {
    requireOpen();
    CheckBrowseMode();
    startInsert(recordCount());
}

void Table::Edit() {
    requireOpen();
    if (state_ != State::Browsing) return;
    // With no record to edit, editing begins a new one instead, so typing into an empty table
    // works.
    if (recordCount() == 0) {
        startInsert(0);
        return;
    }
    state_ = State::Editing;
    modified_ = false;
    editId_ = currentId();
    buffer_.resize(columns_.size());
    // The edit works on a copy. The columns keep the old values until posting, and postImpl needs
    // those to find the record in each order.
    for (size_t f = 0; f < columns_.size(); ++f) buffer_[f] = columns_[f][editId_];
    changed();
}

void Table::SetFieldText(int field, std::string_view text) {
    requireOpen();
    if (field < 0 || field >= FieldCount())
        fail("Field index out of range");
    // Typing in browse mode starts an edit by itself, or an insert when the table is empty, so
    // buffer_ is filled before it is written to.
    if (state_ == State::Browsing) Edit();
    const std::uint32_t width = data_.schema.fields[field].width;
    // Longer text is cut without an error: with width 3, "abcd" becomes "abc". Width 0 means no
    // limit.
    if (width > 0 && text.size() > width) text = text.substr(0, width);
    buffer_[field] = text.empty() ? Value() : Value(std::string(text));
    modified_ = true;
    changed();
}

// Stores the buffer even when nothing was modified, unlike CheckBrowseMode, which drops an
// untouched edit.
void Table::Post() {
    requireOpen();
    if (state_ == State::Browsing) return;
    if (UpdateData) UpdateData();
    postImpl();
}

void Table::postImpl() {
    const Schema& schema = data_.schema;
    const int key = schema.keyField;
    // Both key checks come before any change to columns or orders. When one throws, the state and
    // the buffer stay as they were and the user can correct the value and post again.
    if (schema.keyRequired && !buffer_[key]) {
        if (FocusField) FocusField(key);
        throw TableError("Field '" + cp1251::toUtf8(schema.fields[key].name) + "' must have a value",
                         key);
    }
    if (schema.keyUnique && buffer_[key] && findHeldKey(*buffer_[key], editId_) >= 0)
        throw TableError("Запись с таким же значением поля '" + cp1251::toUtf8(schema.fields[key].name) +
                             "' уже есть: совпадения не допускаются",
                         key);

    int id = editId_;
    if (state_ == State::Editing) {
        // Must run before store(), while the columns still hold the values the orders were sorted
        // by.
        for (Order& order : orders_) removeFrom(order, id);
    } else if (!freeIds_.empty()) {
        // Ids of deleted records are used again, so the columns do not grow with each delete and
        // insert.
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = static_cast<int>(columns_[0].size());
        for (auto& column : columns_) column.emplace_back();
        for (auto& heads : heads_) heads.push_back(0);
    }
    for (size_t f = 0; f < columns_.size(); ++f) store(id, int(f), std::move(buffer_[f]));
    // Every order gets the id only after all fields are stored, since an order may compare its own
    // field and the key.
    for (Order& order : orders_) insertInto(order, id);

    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    buffer_.clear();
    // The cursor follows the record to its sorted row. The listeners are called last, when the
    // table is back in browse mode and consistent.
    current_ = placeOf(active(), id);
    changed();
    if (AfterPost) AfterPost();
}

// The one place where a single cell is written after loading. The search word is taken before the
// value is moved away and must change together with it, or SeekPrefix would skip or wrongly accept
// the record.
void Table::store(int id, int field, Value v) {
    heads_[field][id] = headOfValue(v);
    columns_[field][id] = std::move(v);
}

void Table::Cancel() {
    if (state_ != State::Editing && state_ != State::Inserting) return;
    // An appended row disappears, so the cursor goes back to the last record, or to -1 if there is
    // none. Cancelling an insert higher up leaves it on the record that had been pushed down.
    if (state_ == State::Inserting && current_ >= recordCount()) current_ = recordCount() - 1;
    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    buffer_.clear();
    changed();
}

// Ends a pending edit before the cursor, the order or the search moves on. It may throw from the
// key checks, and the caller's operation then does not happen.
void Table::CheckBrowseMode() {
    if (state_ != State::Editing && state_ != State::Inserting) return;
    // Called before modified_ is read, so text that a listener hands over through SetFieldText at
    // this point still counts as a change.
    if (UpdateData) UpdateData();
    if (modified_) postImpl();
    else Cancel();
}

void Table::Delete() {
    requireOpen();
    // A new row that was never stored is only discarded; AfterDelete is not called for it.
    if (state_ == State::Inserting) {
        Cancel();
        return;
    }
    if (recordCount() == 0)
        fail("Cannot perform this operation on an empty dataset");
    if (state_ == State::Editing) Cancel();

    const int id = currentId();
    // The same sequence as in postImpl: out of the orders first, then the values are cleared. Only
    // then is the id free for another record.
    for (Order& order : orders_) removeFrom(order, id);
    for (size_t f = 0; f < columns_.size(); ++f) store(id, int(f), std::nullopt);
    freeIds_.push_back(id);
    // The record below moves up under the cursor. Deleting row 2 of 3 leaves two records and puts
    // the cursor on row 1; deleting the only one gives -1.
    if (current_ >= recordCount()) current_ = recordCount() - 1;
    state_ = State::Browsing;
    changed();
    if (AfterDelete) AfterDelete();
}

// ---- search and orders ----------------------------------------------------------------

bool Table::SeekPrefix(std::string_view fieldName, std::string_view text, unsigned options) {
    requireOpen();
    CheckBrowseMode();
    if (fieldName.empty()) return false;
    const int field = FieldNamed(fieldName);
    if (field < 0)
        fail("Field '" + cp1251::toUtf8(fieldName) + "' not found");

    const bool caseless = options & loCaseInsensitive;
    const bool partial = options & loPartialKey;
    const auto& column = columns_[field];
    const auto& heads = heads_[field];
    const auto& ids = active().ids;

    // A record can only match when its search word agrees with the text's on the text's
    // first letters and is at least as long; a short caseless prefix is then settled.
    const std::uint64_t want = headOf(text);
    const size_t k = std::min(text.size(), kHeadBytes);
    // Covers the low k bytes: 2 letters give 0xFFFF. An empty text is handled apart, because a
    // shift by 64 bits is undefined.
    const std::uint64_t lettersMask = k == 0 ? 0 : (~std::uint64_t(0) >> (64 - 8 * k));
    const std::uint64_t needLength = want >> 56;
    const bool settledByHead = caseless && partial && text.size() <= kHeadBytes;

    for (size_t row = 0; row < ids.size(); ++row) {
        const std::uint64_t h = heads[ids[row]];
        // Skips records without a value, shorter than the text, or differing in the first letters.
        // Lengths stop at 255 on both sides, so a longer text is not ruled out wrongly; the full
        // comparison below decides.
        if ((h >> 56) == 0 || (h >> 56) < needLength || ((h ^ want) & lettersMask) != 0) continue;
        bool match = settledByHead;
        if (!match) {
            const std::string& v = *column[ids[row]];
            match = partial ? (caseless ? cp1251::startsWithCaseless(v, text) : startsWith(v, text))
                            : (caseless ? cp1251::equalsCaseless(v, text) : v == text);
        }
        if (match) {
            current_ = static_cast<int>(row);
            changed();
            return true;
        }
    }
    return false;
}

void Table::AddOrder(const std::string& name, const std::string& fields, unsigned options,
                     const std::string& descFields, const std::string& caseInsFields,
                     int groupingLevel) {
    requireOpen();
    CheckBrowseMode();
    if (name.empty())
        fail("Порядку нужно имя");
    for (const Order& order : orders_)
        if (cp1251::equalsCaseless(order.name, name)) return;   // kept as it is
    const int field = FieldNamed(fields);
    if (field < 0)
        fail("Field '" + cp1251::toUtf8(fields) + "' not found");
    // Only what the windows ask for is built: one field, ascending, letter case ignored.
    if ((options & ~unsigned(ixCaseInsensitive)) != 0 || !descFields.empty() ||
        (!caseInsFields.empty() && FieldNamed(caseInsFields) != field) || groupingLevel != 0)
        fail("Такой порядок не поддерживается: только по одному полю, по возрастанию, без учёта регистра");

    // Starts from the initial order, and the stable sort keeps it among equal values. That is the
    // ranking orderLess defines, so later binary searches in this order find their records.
    Order order{name, field, orders_[0].ids};
    const auto& column = columns_[field];
    std::stable_sort(order.ids.begin(), order.ids.end(),
                     [&](int a, int b) { return compareValues(column[a], column[b]) < 0; });
    // This may move the elements of orders_ in memory; activeOrder_ is an index and stays valid.
    // The new order is not made active here.
    orders_.push_back(std::move(order));
}

void Table::SetIndexName(const std::string& name) {
    requireOpen();
    CheckBrowseMode();
    if (cp1251::equalsCaseless(name, indexName_)) return;
    int found = -1;
    for (size_t i = 0; i < orders_.size(); ++i)
        if (cp1251::equalsCaseless(orders_[i].name, name)) found = static_cast<int>(i);
    if (found < 0)
        fail("Index '" + cp1251::toUtf8(name) + "' not found");
    // The record is noted before the switch, so the cursor stays on it while its row number
    // changes.
    const int id = currentId();
    activeOrder_ = found;
    indexName_ = orders_[found].name;
    current_ = id >= 0 ? placeOf(active(), id) : -1;
    changed();
}

} // namespace kel
