// The in-memory table. Records are kept column by column, indexed by a record id; each
// order is a vector of ids kept sorted, so a post or a delete moves one id by binary search
// instead of sorting again, and a search walks one column in the active order. A loaded
// table's texts stay in the bytes read from its file: a cell is an offset and a length into
// them, and only a changed cell gets a string of its own.
#include "tables/engine/Table.h"

#include "tables/engine/Cp1251.h"
#include "tables/engine/TableFile.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <numeric>

namespace kel {

namespace {

// Texts are never empty: an empty view is no value, which sorts before any text. Equal bytes
// weigh the same, so the letter-case comparison starts where the bytes first differ.
int compareValues(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty()) return int(!a.empty()) - int(!b.empty());
    const size_t i = cp1251::sharedPrefix(a, b);
    return cp1251::compareCaseless(a.substr(i), b.substr(i));
}

bool startsWith(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

constexpr size_t kHeadBytes = 7;

// The search word of a text: bytes 0..6 hold its first letters upper-cased, byte 7 its
// length capped at 255. Values are never empty, so 0 means no value.
std::uint64_t headOf(std::string_view text) {
    std::uint64_t h = std::min<std::uint64_t>(text.size(), 255) << 56;
    for (size_t i = 0; i < std::min(text.size(), kHeadBytes); ++i)
        h |= std::uint64_t(cp1251::upper(static_cast<unsigned char>(text[i]))) << (8 * i);
    return h;
}

} // namespace

Table::Table(std::string name) : name_(std::move(name)) {}

Table::~Table() {
    dropBuffer();
    for (SecretText& s : owned_) wipeText(s);
}

void Table::dropBuffer() {
    for (Value& v : buffer_) wipeValue(v);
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
    if (DataChanged) DataChanged();
}

bool Table::initialLess(int a, int b) const {
    const int key = data_.schema.keyField;
    if (int c = cp1251::compareKeys(text(a, key), text(b, key))) return c < 0;
    return a < b;
}

bool Table::orderLess(const Order& order, int a, int b) const {
    if (&order != &orders_[0]) {
        if (int c = compareValues(text(a, order.field), text(b, order.field))) return c < 0;
    }
    return initialLess(a, b);
}

void Table::insertInto(Order& order, int id) {
    auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                               [&](int x, int y) { return orderLess(order, x, y); });
    order.ids.insert(it, id);
}

void Table::removeFrom(Order& order, int id) {
    order.ids.erase(order.ids.begin() + placeOf(order, id));
}

int Table::placeOf(const Order& order, int id) const {
    auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                               [&](int x, int y) { return orderLess(order, x, y); });
    return static_cast<int>(it - order.ids.begin());
}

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
    const int keyField = data_.schema.keyField;
    const auto& ids = orders_[0].ids;
    auto it = std::lower_bound(ids.begin(), ids.end(), 0, [&](int x, int) {
        return cp1251::compareKeys(text(x, keyField), key) < 0;
    });
    for (; it != ids.end(); ++it) {
        const std::string_view v = text(*it, keyField);
        if (v.empty() || v != key) break;
        if (*it != except) return *it;
    }
    return -1;
}

// ---- files ----------------------------------------------------------------------------

void Table::Load(const std::string& fileName) {
    Close();
    bool wasSealed = false;
    tablefile::Seen seen;
    openLoaded(tablefile::loadTable(fileName, &wasSealed, &seen), true);
    sealed_ = wasSealed;
    seen_ = std::move(seen);
}

bool Table::ChangedOnDisk(const std::string& fileName) const {
    return state_ != State::Closed && tablefile::changedSince(fileName, seen_);
}

void Table::Reload(const std::string& fileName) {
    requireOpen();
    bool wasSealed = false;
    tablefile::Seen seen;
    LoadedTable t = tablefile::loadTable(fileName, &wasSealed, &seen);
    // What the user looks at, by name and by key: the rows themselves are new.
    const std::string order = indexName_;
    const std::string orderField =
        activeOrder_ != 0 ? data_.schema.fields[size_t(active().field)].name : std::string();
    const int id = currentId();
    const std::string key = id >= 0 ? std::string(text(id, data_.schema.keyField)) : std::string();
    openLoaded(std::move(t), true);
    sealed_ = sealed_ || wasSealed;
    seen_ = std::move(seen);
    if (!order.empty() && FieldNamed(orderField) >= 0) {
        AddOrder(order, orderField, ixCaseInsensitive, "", "", 0);
        SetIndexName(order);
    }
    if (!key.empty()) {
        const int found = findHeldKey(key, -1);
        if (found >= 0) MoveTo(placeOf(active(), found));
    }
}

void Table::Save(const std::string& fileName, Format) {
    requireOpen();
    // Records in the initial order, each text written from where it lies.
    RecordSource records;
    records.schema = &data_.schema;
    records.records = orders_[0].ids.size();
    records.context = this;
    records.cell = [](const void* self, size_t record, size_t field) {
        const Table& t = *static_cast<const Table*>(self);
        return t.text(t.orders_[0].ids[record], int(field));
    };
    const bool seal = sealed_ || tablefile::sealedByName(fileName);
    kept_.clear();
    try {
        tablefile::save(fileName, records, seal, &seen_, &kept_);
    } catch (const tablefile::SavedNotConfirmed&) {
        sealed_ = seal;   // the file holds what was written
        throw;
    }
    sealed_ = seal;
}

void Table::Open(TableData data) {
    Close();
    seen_ = {};       // content of no file
    sealed_ = false;
    const size_t fieldCount = data.schema.fields.size();
    if (fieldCount == 0 || data.schema.keyField < 0 || size_t(data.schema.keyField) >= fieldCount)
        throw TableError("Схема таблицы неверна: нет полей или ключевого поля");
    for (const Record& r : data.records)
        if (r.size() != fieldCount)
            throw TableError("Запись таблицы не совпадает со схемой");
    // The texts go into one block, as a loaded table's lie in the bytes read.
    size_t total = 0;
    for (const Record& r : data.records)
        for (const Value& v : r)
            if (v) total += v->size();
    if (total >= kOwned)
        throw TableError("Таблица слишком велика");
    LoadedTable t;
    t.schema = std::move(data.schema);
    t.text = TextBytes(total, false);
    t.records = data.records.size();
    t.cells.resize(t.records * fieldCount);
    std::uint32_t at = 0;
    for (size_t i = 0; i < data.records.size(); ++i)
        for (size_t f = 0; f < fieldCount; ++f) {
            const Value& v = data.records[i][f];
            if (!v || v->empty()) continue;
            std::memcpy(t.text.data() + at, v->data(), v->size());
            t.cells[i * fieldCount + f] = TextSpan{at, static_cast<std::uint32_t>(v->size())};
            at += static_cast<std::uint32_t>(v->size());
        }
    openLoaded(std::move(t), true);
}

void Table::Open(LoadedTable t) {
    seen_ = {};
    sealed_ = false;
    openLoaded(std::move(t), false);
}

// `checked`: every span is known to lie inside the text bytes (the file parser and
// Open(TableData) make them so), and the pass over every cell is spared.
void Table::openLoaded(LoadedTable t, bool checked) {
    Close();
    const Schema& schema = t.schema;
    const size_t fieldCount = schema.fields.size();
    if (fieldCount == 0 || schema.keyField < 0 || size_t(schema.keyField) >= fieldCount)
        throw TableError("Схема таблицы неверна: нет полей или ключевого поля");
    const size_t records = t.records;
    if (t.cells.size() / fieldCount != records || t.cells.size() % fieldCount != 0)
        throw TableError("Запись таблицы не совпадает со схемой");
    if (records > size_t(std::numeric_limits<int>::max()) - 1)
        throw TableError("Таблица слишком велика");
    const int n = static_cast<int>(records);
    const std::uint64_t textSize = t.text.size();
    // Every text must lie inside the bytes: one pass without branches per cell.
    std::uint64_t furthest = 0;
    if (!checked)
        for (const TextSpan c : t.cells) {
            const std::uint64_t reach = (std::uint64_t(c.offset) + c.length) * (c.length != 0);
            furthest = std::max(furthest, reach | ((c.offset & kOwned) * std::uint64_t(c.length != 0)) << 32);
        }
    if (furthest > textSize)
        throw TableError("Запись таблицы не совпадает со схемой");

    data_.schema = std::move(t.schema);
    text_ = std::move(t.text);
    fieldCount_ = fieldCount;
    cells_ = std::move(t.cells);

    // Renumber the records in the initial order, so that walking that order (the one every
    // load starts in) walks the columns front to back. A saved file already stands in it.
    std::vector<int> ids(n);
    std::iota(ids.begin(), ids.end(), 0);
    auto less = [&](int a, int b) { return initialLess(a, b); };
    if (!t.inKeyOrder && !std::is_sorted(ids.begin(), ids.end(), less)) {
        std::sort(ids.begin(), ids.end(), less);
        std::vector<TextSpan> sorted(cells_.size());
        for (int i = 0; i < n; ++i)
            std::copy_n(cells_.begin() + std::ptrdiff_t(size_t(ids[i]) * fieldCount),
                        fieldCount, sorted.begin() + std::ptrdiff_t(size_t(i) * fieldCount));
        cells_ = std::move(sorted);
        std::iota(ids.begin(), ids.end(), 0);
    }
    heads_.assign(fieldCount, {});
    headsMade_.assign(fieldCount, 0);

    orders_.clear();
    orders_.push_back(Order{"", data_.schema.keyField, std::move(ids)});
    activeOrder_ = 0;
    indexName_.clear();
    state_ = State::Browsing;
    modified_ = false;
    current_ = n > 0 ? 0 : -1;
    changed();
}

void Table::Close() {
    const bool wasOpen = state_ != State::Closed;
    state_ = State::Closed;
    modified_ = false;
    data_ = TableData{};
    cells_.clear();
    fieldCount_ = 0;
    for (SecretText& s : owned_) wipeText(s);
    owned_.clear();
    freeOwned_.clear();
    text_.release();
    heads_.clear();
    headsMade_.clear();
    freeIds_.clear();
    orders_.clear();
    activeOrder_ = 0;
    indexName_.clear();
    current_ = -1;
    editId_ = -1;
    dropBuffer();
    if (wasOpen) changed();
}

TableData Table::Data() const {
    TableData out;
    out.schema = data_.schema;
    if (orders_.empty()) return out;
    out.records.reserve(orders_[0].ids.size());
    for (int id : orders_[0].ids) {
        Record r;
        r.reserve(fieldCount_);
        for (size_t f = 0; f < fieldCount_; ++f) r.push_back(value(id, int(f)));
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
    return recordCount() + (state_ == State::Inserting ? 1 : 0);
}

int Table::CurrentRow() const {
    return current_;
}

Value Table::CellValue(int row, int field) const {
    if (field < 0 || field >= FieldCount() || row < 0 || row >= RowCount()) return std::nullopt;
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
    current_ = recordCount() - 1;
    changed();
}

void Table::Next() {
    requireOpen();
    CheckBrowseMode();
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
    current_ = placeOf(active(), target);
    changed();
}

void Table::startInsert(int row) {
    state_ = State::Inserting;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    buffer_.assign(fieldCount_, std::nullopt);
    current_ = row;
    changed();
}

void Table::Insert() {
    requireOpen();
    CheckBrowseMode();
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
    if (recordCount() == 0) {
        startInsert(0);
        return;
    }
    state_ = State::Editing;
    modified_ = false;
    editId_ = currentId();
    dropBuffer();
    buffer_.resize(fieldCount_);
    for (size_t f = 0; f < fieldCount_; ++f) buffer_[f] = value(editId_, int(f));
    changed();
}

void Table::SetFieldText(int field, std::string_view text) {
    requireOpen();
    if (field < 0 || field >= FieldCount())
        fail("Field index out of range");
    if (state_ == State::Browsing) Edit();
    const std::uint32_t width = data_.schema.fields[field].width;
    if (width > 0 && text.size() > width) text = text.substr(0, width);
    wipeValue(buffer_[field]);
    buffer_[field] = text.empty() ? Value() : Value(std::string(text));
    modified_ = true;
    changed();
}

void Table::Post() {
    requireOpen();
    if (state_ == State::Browsing) return;
    if (UpdateData) UpdateData();
    postImpl();
}

void Table::postImpl() {
    const Schema& schema = data_.schema;
    const int key = schema.keyField;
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
        for (Order& order : orders_) removeFrom(order, id);
    } else if (!freeIds_.empty()) {
        id = freeIds_.back();
        freeIds_.pop_back();
    } else {
        id = static_cast<int>(cells_.size() / fieldCount_);
        cells_.resize(cells_.size() + fieldCount_);
        for (size_t f = 0; f < heads_.size(); ++f)
            if (headsMade_[f]) heads_[f].push_back(0);
    }
    for (size_t f = 0; f < fieldCount_; ++f) store(id, int(f), std::move(buffer_[f]));
    for (Order& order : orders_) insertInto(order, id);

    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    current_ = placeOf(active(), id);
    changed();
    if (AfterPost) AfterPost();
}

void Table::store(int id, int field, Value v) {
    TextSpan& cell = cells_[size_t(id) * fieldCount_ + size_t(field)];
    const std::string_view now = text(id, field);
    if (v && v->empty()) v.reset();
    if (v ? *v == now : now.empty()) {   // an unchanged cell keeps its place
        wipeValue(v);
        return;
    }
    if (cell.length != 0 && (cell.offset & kOwned)) {
        const std::uint32_t slot = cell.offset & ~kOwned;
        wipeText(owned_[slot]);
        freeOwned_.push_back(slot);
    }
    cell = TextSpan{};
    if (v) {
        std::uint32_t slot;
        if (!freeOwned_.empty()) {
            slot = freeOwned_.back();
            freeOwned_.pop_back();
            owned_[slot].assign(v->data(), v->size());
        } else {
            slot = static_cast<std::uint32_t>(owned_.size());
            owned_.emplace_back(v->data(), v->size());
        }
        wipeValue(v);
        cell = TextSpan{kOwned | slot, static_cast<std::uint32_t>(owned_[slot].size())};
    }
    if (headsMade_[field]) heads_[field][id] = headOf(text(id, field));
}

const std::vector<std::uint64_t>& Table::headsOf(int field) {
    if (!headsMade_[field]) {
        const size_t n = cells_.size() / fieldCount_;
        heads_[field].resize(n);
        for (size_t id = 0; id < n; ++id) heads_[field][id] = headOf(text(int(id), field));
        headsMade_[field] = 1;
    }
    return heads_[field];
}

void Table::Cancel() {
    if (state_ != State::Editing && state_ != State::Inserting) return;
    if (state_ == State::Inserting && current_ >= recordCount()) current_ = recordCount() - 1;
    state_ = State::Browsing;
    modified_ = false;
    editId_ = -1;
    dropBuffer();
    changed();
}

void Table::CheckBrowseMode() {
    if (state_ != State::Editing && state_ != State::Inserting) return;
    if (UpdateData) UpdateData();
    if (modified_) postImpl();
    else Cancel();
}

void Table::Delete() {
    requireOpen();
    if (state_ == State::Inserting) {
        Cancel();
        return;
    }
    if (recordCount() == 0)
        fail("Cannot perform this operation on an empty dataset");
    if (state_ == State::Editing) Cancel();

    const int id = currentId();
    for (Order& order : orders_) removeFrom(order, id);
    for (size_t f = 0; f < fieldCount_; ++f) store(id, int(f), std::nullopt);
    freeIds_.push_back(id);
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
    const auto& heads = headsOf(field);
    const auto& ids = active().ids;

    // A record can only match when its search word agrees with the text's on the text's
    // first letters and is at least as long; a short caseless prefix is then settled.
    const std::uint64_t want = headOf(text);
    const size_t k = std::min(text.size(), kHeadBytes);
    const std::uint64_t lettersMask = k == 0 ? 0 : (~std::uint64_t(0) >> (64 - 8 * k));
    const std::uint64_t needLength = want >> 56;
    const bool settledByHead = caseless && partial && text.size() <= kHeadBytes;

    for (size_t row = 0; row < ids.size(); ++row) {
        const std::uint64_t h = heads[ids[row]];
        if ((h >> 56) == 0 || (h >> 56) < needLength || ((h ^ want) & lettersMask) != 0) continue;
        bool match = settledByHead;
        if (!match) {
            const std::string_view v = this->text(ids[row], field);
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
    for (const Order& order : orders_)
        if (cp1251::equalsCaseless(order.name, name)) return;   // kept as it is
    const int field = FieldNamed(fields);
    if (field < 0)
        fail("Field '" + cp1251::toUtf8(fields) + "' not found");
    // Only what the windows ask for is built: one field, ascending, letter case ignored.
    if ((options & ~unsigned(ixCaseInsensitive)) != 0 || !descFields.empty() ||
        (!caseInsFields.empty() && FieldNamed(caseInsFields) != field) || groupingLevel != 0)
        fail("Такой порядок не поддерживается: только по одному полю, по возрастанию, без учёта регистра");

    Order order{name, field, orders_[0].ids};
    std::stable_sort(order.ids.begin(), order.ids.end(),
                     [&](int a, int b) { return compareValues(text(a, field), text(b, field)) < 0; });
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
    const int id = currentId();
    activeOrder_ = found;
    indexName_ = orders_[found].name;
    current_ = id >= 0 ? placeOf(active(), id) : -1;
    changed();
}

} // namespace kel
