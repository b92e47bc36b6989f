#include "tables/engine/CellStore.h"

#include "tables/engine/LittleEndian.h"

#include <algorithm>
#include <utility>

namespace kel {

bool CellStore::recordsInside(const std::vector<std::uint32_t>& starts, const TextBytes& text,
                              std::size_t fieldCount) {
    const std::uint64_t size = text.size();
    for (const std::uint32_t start : starts) {
        if (start & kOwned)
            return false;
        std::uint64_t at = start;
        for (std::size_t f = 0; f < fieldCount; ++f) {
            if (at + 4 > size)
                return false;
            const std::uint32_t n = le::getU32(text.data() + at);
            at += 4 + (n == kNoValue ? 0 : std::uint64_t(n));
            if (at > size)
                return false;
        }
    }
    return true;
}

void CellStore::open(TextBytes text, std::vector<std::uint32_t> starts, std::size_t fieldCount) {
    clear();
    text_ = std::move(text);
    records_ = std::move(starts);
    fieldCount_ = fieldCount;
}

void CellStore::clear() {
    records_.clear();
    fieldCount_ = 0;
    for (SecretText& s : owned_)
        wipeText(s);
    owned_.clear();
    freeOwned_.clear();
    text_.release();
    freeIds_.clear();
}

void CellStore::renumber(const std::vector<int>& ids) {
    std::vector<std::uint32_t> sorted(records_.size());
    for (size_t i = 0; i < ids.size(); ++i)
        sorted[i] = records_[size_t(ids[i])];
    records_ = std::move(sorted);
}

std::string_view CellStore::run(int id) const {
    const char* const start = first(id);
    if (!start)
        return {};
    const char* p = start;
    for (std::size_t f = 0; f < fieldCount_; ++f) {
        const std::uint32_t n = le::getU32(p);
        p += 4 + (n == kNoValue ? 0 : n);
    }
    return {start, std::size_t(p - start)};
}

int CellStore::add() {
    if (!freeIds_.empty()) {
        const int id = freeIds_.back();
        freeIds_.pop_back();
        return id;
    }
    records_.push_back(kEmpty);
    return idCount() - 1;
}

bool CellStore::store(int id, int field, Value v) {
    if (v && v->empty())
        v.reset();
    const std::string_view now = text(id, field);
    if (v ? *v == now : now.empty()) { // an unchanged cell keeps its place
        wipeValue(v);
        return false;
    }
    // The record's cells anew, in bytes of its own, before the old ones go (they may be read).
    SecretText cells;
    bool any = false;
    for (std::size_t f = 0; f < fieldCount_; ++f) {
        const std::string_view t =
            f == std::size_t(field) ? (v ? std::string_view(*v) : "") : text(id, int(f));
        char len[4];
        const std::uint32_t n = t.empty() ? kNoValue : static_cast<std::uint32_t>(t.size());
        for (int i = 0; i < 4; ++i)
            len[i] = static_cast<char>(n >> (8 * i));
        cells.append(len, 4);
        cells.append(t.data(), t.size());
        any = any || !t.empty();
    }
    wipeValue(v);
    std::uint32_t& at = records_[std::size_t(id)];
    if (at != kEmpty && (at & kOwned)) {
        const std::uint32_t slot = at & ~kOwned;
        wipeText(owned_[slot]);
        freeOwned_.push_back(slot);
    }
    at = kEmpty;
    if (any) {
        std::uint32_t slot;
        if (!freeOwned_.empty()) {
            slot = freeOwned_.back();
            freeOwned_.pop_back();
            owned_[slot] = std::move(cells);
        } else {
            slot = static_cast<std::uint32_t>(owned_.size());
            owned_.push_back(std::move(cells));
        }
        at = kOwned | slot;
    }
    wipeText(cells); // what a move left behind, if anything
    return true;
}

} // namespace kel
