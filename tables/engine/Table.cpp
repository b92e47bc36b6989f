// The in-memory table: the dataset's states (browse, edit, insert), its current record and
// the edit buffer, over a cell store (CellStore) and its orders and search (OrderIndex).
#include "tables/engine/Table.h"

#include "tables/engine/Cp1251.h"
#include "tables/engine/TableFile.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace kel {

Table::Table(std::string name) : name_(std::move(name)) {}

Table::~Table() { dropBuffer(); }

// Each value is overwritten before the buffer lets go of it; clear() alone would free the texts
// with their bytes intact.
void Table::dropBuffer() {
    for (Value& v : buffer_)
        wipeValue(v);
    buffer_.clear();
}

// ---- helpers --------------------------------------------------------------------------

void Table::fail(const std::string& textUtf8, int field) const {
    throw TableError(name_ + ": " + textUtf8, field);
}

void Table::requireOpen() const {
    if (state_ == State::Closed)
        fail("Cannot perform this operation on a closed dataset");
}

void Table::changed() {
    if (observer_)
        observer_->DataChanged();
}

int Table::currentId() const { return state_ == State::Inserting ? -1 : idAtRow(current_); }

// ---- files ----------------------------------------------------------------------------

void Table::Load(const std::string& fileName) {
    Close();
    left_ = {};
    bool wasSealed = false;
    tablefile::Seen seen;
    openLoaded(tablefile::loadTable(fileName, &wasSealed, &seen), true);
    sealed_ = wasSealed;
    seen_ = std::move(seen);
}

bool Table::ChangedOnDisk(const std::string& fileName) const {
    return state_ != State::Closed && tablefile::changedSince(fileName, seen_) &&
           (!left_.known || tablefile::changedSince(fileName, left_));
}

void Table::LeaveVersionOnDisk(const std::string& fileName) { left_ = tablefile::look(fileName); }

void Table::Reload(const std::string& fileName) {
    requireOpen();
    bool wasSealed = false;
    tablefile::Seen seen;
    LoadedTable t;
    try {
        t = tablefile::loadTable(fileName, &wasSealed, &seen, sealed_);
    } catch (const tablefile::UnsealedRefused& e) {
        // Kept beside the file and not shown: what stands there now is accounted for, and
        // the next save replaces it (sealed) without keeping it a second time.
        seen_ = std::move(seen);
        refusedUnsealed_ = e.keptAs();
        return;
    }
    // What the user looks at, by name and by key: the rows themselves are new.
    const std::string order = indexName_;
    const int activeField = index_.activeField();
    const std::string orderField =
        activeField >= 0 ? data_.schema.fields[size_t(activeField)].name : std::string();
    const int id = currentId();
    const std::string key =
        id >= 0 ? std::string(cells_.text(id, data_.schema.keyField)) : std::string();
    openLoaded(std::move(t), true);
    sealed_ = sealed_ || wasSealed;
    seen_ = std::move(seen);
    left_ = {};
    if (!order.empty() && FieldNamed(orderField) >= 0) {
        AddOrder(order, orderField, ixCaseInsensitive, "", "", 0);
        SetIndexName(order);
    }
    if (!key.empty()) {
        const int found = index_.findHeldKey(key, -1);
        if (found >= 0)
            MoveTo(index_.placeOf(found));
    }
}

void Table::Save(const std::string& fileName, Format) {
    requireOpen();
    // Records in the initial order, each text written from where it lies.
    RecordSource records;
    records.schema = &data_.schema;
    records.records = index_.initial().size();
    records.context = this;
    records.cell = [](const void* self, size_t record, size_t field) {
        const Table& t = *static_cast<const Table*>(self);
        return t.cells_.text(t.index_.initial()[record], int(field));
    };
    records.run = [](const void* self, size_t record) {
        const Table& t = *static_cast<const Table*>(self);
        return t.cells_.run(t.index_.initial()[record]);
    };
    const bool seal = sealed_ || tablefile::sealedByName(fileName);
    kept_.clear();
    try {
        tablefile::save(fileName, records, seal, &seen_, &kept_);
    } catch (const tablefile::SavedNotConfirmed&) {
        sealed_ = seal; // the file holds what was written
        throw;
    }
    sealed_ = seal;
}

void Table::Open(TableData data) {
    Close();
    seen_ = {}; // content of no file
    sealed_ = false;
    const size_t fieldCount = data.schema.fields.size();
    if (fieldCount == 0 || data.schema.keyField < 0 || size_t(data.schema.keyField) >= fieldCount)
        throw TableError("Схема таблицы неверна: нет полей или ключевого поля");
    for (const Record& r : data.records)
        if (r.size() != fieldCount)
            throw TableError("Запись таблицы не совпадает со схемой");
    // The records go into one block, laid out as a loaded table's lie in the bytes read.
    size_t total = 0;
    for (const Record& r : data.records)
        for (const Value& v : r)
            total += 4 + (v ? v->size() : 0);
    if (total >= CellStore::kLargestText)
        throw TableError("Таблица слишком велика");
    LoadedTable t;
    t.schema = std::move(data.schema);
    t.text = TextBytes(total, false);
    t.records = data.records.size();
    t.starts.resize(t.records);
    char* p = t.text.data();
    for (size_t i = 0; i < data.records.size(); ++i) {
        t.starts[i] = static_cast<std::uint32_t>(p - t.text.data());
        for (size_t f = 0; f < fieldCount; ++f) {
            const Value& v = data.records[i][f];
            const std::uint32_t n =
                v && !v->empty() ? static_cast<std::uint32_t>(v->size()) : kNoValue;
            for (int b = 0; b < 4; ++b)
                *p++ = static_cast<char>(n >> (8 * b));
            if (n != kNoValue) {
                std::memcpy(p, v->data(), v->size());
                p += v->size();
            }
        }
    }
    openLoaded(std::move(t), true);
}

// These spans come from the caller, so `checked` is false and they are tested against the text
// size.
void Table::Open(LoadedTable t) {
    seen_ = {};
    sealed_ = false;
    openLoaded(std::move(t), false);
}

// `checked`: every record is known to lie inside the text bytes (the file parser and
// Open(TableData) make them so), and the pass over every record is spared.
void Table::openLoaded(LoadedTable t, bool checked) {
    Close();
    const Schema& schema = t.schema;
    const size_t fieldCount = schema.fields.size();
    if (fieldCount == 0 || schema.keyField < 0 || size_t(schema.keyField) >= fieldCount)
        throw TableError("Схема таблицы неверна: нет полей или ключевого поля");
    const size_t records = t.records;
    if (t.starts.size() != records)
        throw TableError("Запись таблицы не совпадает со схемой");
    if (records > size_t(std::numeric_limits<int>::max()) - 1)
        throw TableError("Таблица слишком велика");
    const int n = static_cast<int>(records);
    // Every record must lie inside the bytes.
    if (!checked && !CellStore::recordsInside(t.starts, t.text, fieldCount))
        throw TableError("Запись таблицы не совпадает со схемой");

    data_.schema = std::move(t.schema);
    cells_.open(std::move(t.text), std::move(t.starts), fieldCount);
    index_.open(data_.schema.keyField, n, t.inKeyOrder, cells_);
    indexName_.clear();
    state_ = State::Browsing;
    modified_ = false;
    current_ = n > 0 ? 0 : -1;
    changed();
}

void Table::Close() {
    // Listeners are told only when something was open, and last, so they see the emptied table.
    // The second Close on the way through Load is therefore silent.
    const bool wasOpen = state_ != State::Closed;
    state_ = State::Closed;
    modified_ = false;
    data_ = TableData{};
    index_.clear();
    cells_.clear();
    indexName_.clear();
    current_ = -1;
    editId_ = -1;
    dropBuffer();
    if (wasOpen)
        changed();
}

// Gives posted records in the initial order, whatever order is active; the edit buffer is left
// out.
TableData Table::Data() const {
    TableData out;
    out.schema = data_.schema;
    if (state_ == State::Closed)
        return out;
    const size_t fieldCount = cells_.fieldCount();
    out.records.reserve(index_.initial().size());
    for (int id : index_.initial()) {
        Record r;
        r.reserve(fieldCount);
        for (size_t f = 0; f < fieldCount; ++f)
            r.push_back(cells_.value(id, int(f)));
        out.records.push_back(std::move(r));
    }
    return out;
}

// ---- schema -----------------------------------------------------------------------------

int Table::FieldCount() const { return static_cast<int>(data_.schema.fields.size()); }

int Table::FieldNamed(std::string_view name) const {
    const auto& fields = data_.schema.fields;
    for (size_t i = 0; i < fields.size(); ++i)
        if (cp1251::equalsCaseless(fields[i].name, name))
            return static_cast<int>(i);
    return -1;
}

// ---- rows -----------------------------------------------------------------------------

int Table::RowCount() const {
    if (state_ == State::Closed)
        return 0;
    // The record being inserted counts as a row before it is posted.
    return recordCount() + (state_ == State::Inserting ? 1 : 0);
}

int Table::CurrentRow() const { return current_; }

Value Table::CellValue(int row, int field) const {
    // Out of range answers no value instead of throwing, so a caller may ask for a row that has
    // just gone.
    if (field < 0 || field >= FieldCount() || row < 0 || row >= RowCount())
        return std::nullopt;
    // Outside browsing the current row shows the buffer, not the stored record.
    if (state_ != State::Browsing && row == current_)
        return buffer_[field];
    const int id = idAtRow(row);
    return id >= 0 ? cells_.value(id, field) : std::nullopt;
}

std::string Table::FieldText(int field) const {
    if (current_ < 0)
        return {};
    Value v = CellValue(current_, field);
    return v ? *v : std::string();
}

// Before the first row: nowhere to go back to. An empty table is at both ends.
bool Table::Bof() const { return current_ <= 0; }

// With 3 rows, row 2 is the end. An insert at the bottom counts too: its row 3 of 4 is then the
// last.
bool Table::Eof() const { return current_ < 0 || current_ >= RowCount() - 1; }

// ---- record operations ----------------------------------------------------------------

void Table::First() {
    requireOpen();
    // This may post or cancel an edit and so change the number of records; the count must be read
    // after it. The other moves below keep the same order.
    CheckBrowseMode();
    current_ = recordCount() > 0 ? 0 : -1;
    changed();
}

void Table::Last() {
    requireOpen();
    CheckBrowseMode();
    // With no records this gives -1, which stands for no current row.
    current_ = recordCount() - 1;
    changed();
}

void Table::Next() {
    requireOpen();
    CheckBrowseMode();
    // Moves on from wherever posting put the record, which may differ from the row where the edit
    // began.
    if (current_ < recordCount() - 1)
        ++current_;
    changed();
}

void Table::Prior() {
    requireOpen();
    CheckBrowseMode();
    if (current_ > 0)
        --current_;
    changed();
}

void Table::MoveTo(int row) {
    requireOpen();
    // Asking for the current row does nothing and does not end an edit. It also means the target
    // below is never the unposted record, which has no id.
    if (row == current_ || row < 0 || row >= RowCount())
        return;
    // Remember the record, not the row: finishing the edit may move rows about.
    const int target = idAtRow(row);
    CheckBrowseMode();
    current_ = index_.placeOf(target);
    changed();
}

// `row` is only where the blank row shows; the orders decide its place once it is posted. editId_
// of -1 makes the repeated-key check exclude no record.
void Table::startInsert(int row) {
    state_ = State::Inserting;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    buffer_.assign(cells_.fieldCount(), std::nullopt);
    current_ = row;
    changed();
}

void Table::Insert() {
    requireOpen();
    CheckBrowseMode();
    // An empty table has row -1, and the new record must stand at 0.
    startInsert(std::max(current_, 0));
}

void Table::Append() {
    requireOpen();
    CheckBrowseMode();
    startInsert(recordCount());
}

void Table::Edit() {
    requireOpen();
    if (state_ != State::Browsing)
        return;
    // With nothing to edit, editing an empty table begins a new record.
    if (recordCount() == 0) {
        startInsert(0);
        return;
    }
    state_ = State::Editing;
    modified_ = false;
    editId_ = currentId();
    dropBuffer();
    buffer_.resize(cells_.fieldCount());
    // The buffer holds copies, so the cells and orders keep the old texts until the post, and
    // Cancel has nothing to undo in them.
    for (size_t f = 0; f < buffer_.size(); ++f)
        buffer_[f] = cells_.value(editId_, int(f));
    changed();
}

void Table::SetFieldText(int field, std::string_view text) {
    requireOpen();
    if (field < 0 || field >= FieldCount())
        fail("Field index out of range");
    // The buffer is filled only outside browsing, so the first write starts an edit.
    if (state_ == State::Browsing)
        Edit();
    const std::uint32_t width = data_.schema.fields[field].width;
    // Width 0 means no limit. At width 255 a text of 300 bytes keeps its first 255; in a one-byte
    // code page the cut cannot split a character.
    if (width > 0 && text.size() > width)
        text = text.substr(0, width);
    // The old text is overwritten first, since assignment may free or reuse its memory without
    // doing so.
    wipeValue(buffer_[field]);
    buffer_[field] = text.empty() ? Value() : Value(std::string(text));
    modified_ = true;
    changed();
}

void Table::Post() {
    requireOpen();
    if (state_ == State::Browsing)
        return;
    if (observer_)
        observer_->UpdateData();
    postImpl();
}

void Table::postImpl() {
    const Schema& schema = data_.schema;
    const int key = schema.keyField;
    if (schema.keyRequired && !buffer_[key]) {
        if (observer_)
            observer_->FocusField(key);
        throw TableError(
            "Field '" + cp1251::toUtf8(schema.fields[key].name) + "' must have a value", key);
    }
    if (schema.keyUnique && buffer_[key] && index_.findHeldKey(*buffer_[key], editId_) >= 0)
        throw TableError("Запись с таким же значением поля '" +
                             cp1251::toUtf8(schema.fields[key].name) +
                             "' уже есть: совпадения не допускаются",
                         key);

    int id = editId_;
    if (state_ == State::Editing) {
        index_.remove(id); // out of every order while its texts are still the old ones
    } else {
        id = cells_.add();
        index_.recordAdded(id);
    }
    for (size_t f = 0; f < buffer_.size(); ++f)
        store(id, int(f), std::move(buffer_[f]));
    index_.insert(id);

    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    current_ = index_.placeOf(id);
    changed();
    if (observer_)
        observer_->AfterPost();
}

void Table::store(int id, int field, Value v) {
    // The search word is redone only when the cell store answers true, and only after the text is
    // in place.
    if (cells_.store(id, field, std::move(v)))
        index_.cellChanged(id, field);
}

void Table::Cancel() {
    if (state_ != State::Editing && state_ != State::Inserting)
        return;
    // An insert below the last of 3 records stood at row 3 and falls back to 2; in an empty table
    // 0 becomes -1. An insert higher up keeps its row, where the record it pushed down now stands
    // again.
    if (state_ == State::Inserting && current_ >= recordCount())
        current_ = recordCount() - 1;
    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    changed();
}

void Table::CheckBrowseMode() {
    if (state_ != State::Editing && state_ != State::Inserting)
        return;
    if (observer_)
        observer_->UpdateData();
    if (modified_)
        postImpl();
    else
        Cancel();
}

void Table::Delete() {
    requireOpen();
    if (state_ == State::Inserting) {
        Cancel();
        return;
    }
    if (recordCount() == 0)
        fail("Cannot perform this operation on an empty dataset");
    if (state_ == State::Editing)
        Cancel();

    const int id = currentId();
    index_.remove(id);
    for (size_t f = 0; f < cells_.fieldCount(); ++f)
        store(id, int(f), std::nullopt);
    cells_.release(id);
    if (current_ >= recordCount())
        current_ = recordCount() - 1;
    state_ = State::Browsing;
    changed();
    if (observer_)
        observer_->AfterDelete();
}

// ---- search and orders ----------------------------------------------------------------

bool Table::SeekPrefix(std::string_view fieldName, std::string_view text, unsigned options) {
    requireOpen();
    CheckBrowseMode();
    if (fieldName.empty())
        return false;
    const int field = FieldNamed(fieldName);
    if (field < 0)
        fail("Field '" + cp1251::toUtf8(fieldName) + "' not found");

    const int row = index_.seek(field, text, options & loCaseInsensitive, options & loPartialKey);
    // Nothing found leaves the current row alone and sends no notice.
    if (row < 0)
        return false;
    current_ = row;
    changed();
    return true;
}

// Finds nothing by design: it ends an edit and checks the field name as SeekPrefix does, then
// answers false without moving.
bool Table::SeekNone(std::string_view fieldName) {
    requireOpen();
    CheckBrowseMode();
    if (!fieldName.empty() && FieldNamed(fieldName) < 0)
        fail("Field '" + cp1251::toUtf8(fieldName) + "' not found");
    return false;
}

void Table::AddOrder(const std::string& name, const std::string& fields, unsigned options,
                     const std::string& descFields, const std::string& caseInsFields,
                     int groupingLevel) {
    requireOpen();
    CheckBrowseMode();
    if (name.empty())
        fail("Порядку нужно имя");
    if (index_.orderNamed(name) >= 0)
        return; // kept as it is
    const int field = FieldNamed(fields);
    if (field < 0)
        fail("Field '" + cp1251::toUtf8(fields) + "' not found");
    // Only what the windows ask for is built: one field, ascending, letter case ignored.
    if ((options & ~unsigned(ixCaseInsensitive)) != 0 || !descFields.empty() ||
        (!caseInsFields.empty() && FieldNamed(caseInsFields) != field) || groupingLevel != 0)
        fail("Такой порядок не поддерживается: только по одному полю, по возрастанию, без учёта "
             "регистра");

    // The order is only added; the active order and the current row stay until SetIndexName
    // selects it.
    index_.addOrder(name, field);
}

void Table::SetIndexName(const std::string& name) {
    requireOpen();
    CheckBrowseMode();
    if (cp1251::equalsCaseless(name, indexName_))
        return;
    const int found = index_.orderNamed(name);
    if (found < 0)
        fail("Index '" + cp1251::toUtf8(name) + "' not found");
    // The record is noted before the switch, because current_ is a row of the old order and the
    // same record may stand elsewhere in the new one.
    const int id = currentId();
    index_.select(found);
    indexName_ = index_.orderName(found);
    current_ = id >= 0 ? index_.placeOf(id) : -1;
    changed();
}

} // namespace kel
