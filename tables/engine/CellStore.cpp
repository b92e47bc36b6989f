/*
 * Keeps a table's cells as spans into the loaded bytes and moves a cell to a wiped string of its
 * own once it changes. Freed ids and string slots are kept in lists and used again.
 */
#include "tables/engine/CellStore.h"

#include <algorithm>
#include <utility>

namespace kel {

// One pass without branches per cell: a large table has millions.
bool CellStore::spansInside(const std::vector<TextSpan>& cells, std::uint64_t textSize) {
    std::uint64_t furthest = 0;
    for (const TextSpan c : cells) {
        // Summed in 64 bits so it cannot wrap; an empty cell counts as 0 whatever its offset. In
        // 10 bytes, offset 6 with length 4 fits, offset 7 does not. A set kOwned bit becomes bit
        // 63, beyond any real size.
        const std::uint64_t reach = (std::uint64_t(c.offset) + c.length) * (c.length != 0);
        furthest =
            std::max(furthest, reach | ((c.offset & kOwned) * std::uint64_t(c.length != 0)) << 32);
    }
    return furthest <= textSize;
}

void CellStore::open(TextBytes text, std::vector<TextSpan> cells, std::size_t fieldCount) {
    clear();
    text_ = std::move(text);
    cells_ = std::move(cells);
    fieldCount_ = fieldCount;
}

void CellStore::clear() {
    cells_.clear();
    fieldCount_ = 0;
    for (SecretText& s : owned_)
        wipeText(s);
    owned_.clear();
    freeOwned_.clear();
    text_.release();
    freeIds_.clear();
}

void CellStore::renumber(const std::vector<int>& ids) {
    // The ids have to name each record once; freeIds_ is not renumbered, so it must still be
    // empty.
    std::vector<TextSpan> sorted(cells_.size());
    for (size_t i = 0; i < ids.size(); ++i)
        std::copy_n(cells_.begin() + std::ptrdiff_t(size_t(ids[i]) * fieldCount_), fieldCount_,
                    sorted.begin() + std::ptrdiff_t(i * fieldCount_));
    cells_ = std::move(sorted);
}

int CellStore::add() {
    if (!freeIds_.empty()) {
        const int id = freeIds_.back();
        freeIds_.pop_back();
        return id;
    }
    const int id = idCount();
    cells_.resize(cells_.size() + fieldCount_);
    return id;
}

bool CellStore::store(int id, int field, Value v) {
    TextSpan& cell = cells_[size_t(id) * fieldCount_ + size_t(field)];
    const std::string_view now = text(id, field);
    if (v && v->empty())
        v.reset();
    if (v ? *v == now : now.empty()) { // an unchanged cell keeps its place
        wipeValue(v);
        return false;
    }
    // `now` may point into this string, so it is wiped only after the comparison. The freed slot
    // is the next one taken: slot 3 is reused at once as 0x80000003.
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
    return true;
}

} // namespace kel
