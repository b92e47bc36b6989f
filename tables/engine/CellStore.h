// The records of a table, column by column, each numbered by an id. A loaded table's texts stay
// in the bytes read from its file: a cell is an offset and a length into them, and only a
// changed cell gets a string of its own, wiped when it is dropped (a table may hold passwords).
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
    // Changed texts are wiped.
    ~CellStore() { clear(); }
    CellStore(const CellStore&) = delete;
    CellStore& operator=(const CellStore&) = delete;

    // Whether every text of `cells` lies inside `textSize` bytes, and none claims the mark of
    // a changed cell (the table reads only the bytes it was given).
    static bool spansInside(const std::vector<TextSpan>& cells, std::uint64_t textSize);
    // At most this many bytes of text: a span's offset keeps its top bit for changed cells.
    static constexpr std::uint64_t kLargestText = 0x80000000u;

    // Takes over a table's texts and cells ([id * fieldCount + field], id = record).
    void open(TextBytes text, std::vector<TextSpan> cells, std::size_t fieldCount);
    // Wipes changed texts and drops everything.
    void clear();
    // Renumbers the records: record ids[i] becomes record i (right after open only).
    void renumber(const std::vector<int>& ids);

    std::size_t fieldCount() const { return fieldCount_; }
    // Ids handed out so far, in use or free.
    int idCount() const { return fieldCount_ ? static_cast<int>(cells_.size() / fieldCount_) : 0; }

    // A cell's text; empty for no value.
    std::string_view text(int id, int field) const {
        const TextSpan c = cells_[std::size_t(id) * fieldCount_ + std::size_t(field)];
        if (c.length == 0)
            return {};
        if (c.offset & kOwned)
            return owned_[c.offset & ~kOwned];
        return {text_.data() + c.offset, c.length};
    }
    Value value(int id, int field) const {
        const std::string_view t = text(id, field);
        return t.empty() ? Value() : Value(std::string(t));
    }

    // An id for a new record, every cell no value: one given back before, else a new one.
    int add();
    // Gives back a record's id; its cells must be no value already.
    void release(int id) { freeIds_.push_back(id); }
    // Sets a cell (an empty text is no value) and wipes `v`. Answers whether the cell's text
    // changed: an unchanged cell keeps its place, in the loaded bytes or in its own string.
    bool store(int id, int field, Value v);

private:
    // A changed cell's offset numbers its string in owned_, with this bit set.
    static constexpr std::uint32_t kOwned = 0x80000000u;

    TextBytes text_; // the texts as loaded
    std::size_t fieldCount_ = 0;
    std::vector<TextSpan> cells_; // [id * fieldCount_ + field]
    // Texts of changed cells. Wiped when freed: short ones lie in the vector's own block.
    std::vector<SecretText, WipingAllocator<SecretText>> owned_;
    std::vector<std::uint32_t> freeOwned_;
    std::vector<int> freeIds_;
};

} // namespace kel
