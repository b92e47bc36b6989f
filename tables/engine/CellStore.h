// The records of a table, each numbered by an id. A loaded table's texts stay in the bytes read
// from its file, laid out as the file lays them out: a record is the offset of its first cell
// there (4 bytes a record, whatever its field count). Only a changed record gets bytes of its
// own, in the same layout, wiped when they are dropped (a table may hold passwords).
#pragma once

#include "tables/engine/SecretText.h"
#include "tables/engine/TableData.h"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace kel {

class CellStore {
public:
    CellStore() = default;
    // Changed records are wiped.
    ~CellStore() { clear(); }
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;

    // Whether every record at `starts` has `fieldCount` cells that lie inside `text`, and no
    // start claims the mark of a changed record (the table reads only the bytes it was given).
    static bool recordsInside(const std::vector<std::uint32_t>& starts, const TextBytes& text,
                              std::size_t fieldCount);
    // At most this many bytes of text: an offset keeps its top bit for changed records.
    static constexpr std::uint64_t kLargestText = 0x80000000u;

    // Takes over a table's texts and its records' starts (id = record).
    void open(TextBytes text, std::vector<std::uint32_t> starts, std::size_t fieldCount);
    // Wipes changed records and drops everything.
    void clear();
    // Renumbers the records: record ids[i] becomes record i (right after open only).
    void renumber(const std::vector<int>& ids);

    std::size_t fieldCount() const { return fieldCount_; }
    // Ids handed out so far, in use or free.
    int idCount() const { return static_cast<int>(records_.size()); }

    // A cell's text; empty for no value. Valid until the record is changed.
    std::string_view text(int id, int field) const {
        const char* p = first(id);
        return p ? cellOfRecord(p, std::size_t(field)) : std::string_view();
    }
    Value value(int id, int field) const {
        const std::string_view t = text(id, field);
        return t.empty() ? Value() : Value(std::string(t));
    }
    // A record's cells as the file lays them out; empty when it has no value at all.
    std::string_view run(int id) const;
    // Where they begin; null when it has no value at all (or the id is not in use).
    const char* cells(int id) const { return first(id); }

    // An id for a new record, every cell no value: one given back before, else a new one.
    int add();
    // Gives back a record's id; its cells must be no value already.
    void release(int id) { freeIds_.push_back(id); }
    // Sets a cell (an empty text is no value) and wipes `v`. Answers whether the cell's text
    // changed: an unchanged cell leaves its record where it lies, loaded or changed before.
    bool store(int id, int field, Value v);

private:
    // A changed record's start numbers its bytes in owned_, with this bit set.
    static constexpr std::uint32_t kOwned = 0x80000000u;
    // A record with no value in any cell.
    static constexpr std::uint32_t kEmpty = 0xFFFFFFFFu;

    const char* first(int id) const {
        const std::uint32_t at = records_[std::size_t(id)];
        if (at == kEmpty)
            return nullptr;
        return at & kOwned ? owned_[at & ~kOwned].data() : text_.data() + at;
    }

    TextBytes text_; // the texts as loaded
    std::size_t fieldCount_ = 0;
    std::vector<std::uint32_t> records_; // [id]
    // Cells of changed records. Wiped when freed: short ones lie in the vector's own block.
    std::vector<SecretText, WipingAllocator<SecretText>> owned_;
    std::vector<std::uint32_t> freeOwned_;
    std::vector<int> freeIds_;
};

} // namespace kel
