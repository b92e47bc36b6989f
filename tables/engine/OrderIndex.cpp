/*
 * Keeps several sorted lists of the same record ids, all compared through the texts in the cell
 * store. A change to a record takes its id out of the lists while the old texts still stand, then
 * puts it back once the new ones are stored, because both steps find the place by binary search on
 * those texts. Searches walk the active list and reject rows on one-word summaries of a column,
 * which are built on first use and refreshed as cells change.
 */
#include "tables/engine/OrderIndex.h"

#include "tables/engine/Cp1251.h"

#include <algorithm>
#include <numeric>

namespace kel {

namespace {

// Texts are never empty: an empty view is no value, which sorts before any text. Equal bytes
// weigh the same, so the letter-case comparison starts where the bytes first differ.
int compareValues(std::string_view a, std::string_view b) {
    // Only `a` empty gives 0 - 1 = -1, only `b` empty gives 1, both empty give 0.
    if (a.empty() || b.empty())
        return int(!a.empty()) - int(!b.empty());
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
    // "Ab" becomes 0x0200000000004241: length 2 in the top byte, 'A' in the lowest, 'B' in the
    // next, and zeros where there are no letters.
    std::uint64_t h = std::min<std::uint64_t>(text.size(), 255) << 56;
    for (size_t i = 0; i < std::min(text.size(), kHeadBytes); ++i)
        h |= std::uint64_t(cp1251::upper(static_cast<unsigned char>(text[i]))) << (8 * i);
    return h;
}

} // namespace

bool OrderIndex::initialLess(int a, int b) const {
    // The comparison is 0 only for equal bytes, as with two records that have no key; the id then
    // keeps the order strict.
    if (int c = cp1251::compareKeys(cells_.text(a, keyField_), cells_.text(b, keyField_)))
        return c < 0;
    return a < b;
}

bool OrderIndex::orderLess(const Order& order, int a, int b) const {
    // The initial order is recognised by its address, so callers must pass the element of orders_
    // itself, not a copy.
    if (&order != &orders_[0]) {
        if (int c = compareValues(cells_.text(a, order.field), cells_.text(b, order.field)))
            return c < 0;
    }
    return initialLess(a, b);
}

// `id` must be in the order and its texts must be those it was sorted by. In a strict total order
// the first element not less than `id` is then `id` itself.
int OrderIndex::placeIn(const Order& order, int id) const {
    auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                               [&](int x, int y) { return orderLess(order, x, y); });
    return static_cast<int>(it - order.ids.begin());
}

// `cells` must be the store that cells_ refers to, as the sort reads through cells_. After
// renumbering, the record first in key order has id 0, so the ids become 0..n-1 again.
void OrderIndex::open(int keyField, int records, bool inKeyOrder, CellStore& cells) {
    clear();
    keyField_ = keyField;
    std::vector<int> ids(static_cast<size_t>(records));
    std::iota(ids.begin(), ids.end(), 0);
    auto less = [&](int a, int b) { return initialLess(a, b); };
    if (!inKeyOrder && !std::is_sorted(ids.begin(), ids.end(), less)) {
        std::sort(ids.begin(), ids.end(), less);
        cells.renumber(ids);
        std::iota(ids.begin(), ids.end(), 0);
    }
    heads_.assign(cells.fieldCount(), {});
    headsMade_.assign(cells.fieldCount(), 0);
    orders_.push_back(Order{"", keyField, std::move(ids)});
}

void OrderIndex::clear() {
    orders_.clear();
    active_ = 0;
    keyField_ = 0;
    heads_.clear();
    headsMade_.clear();
}

void OrderIndex::insert(int id) {
    for (Order& order : orders_) {
        auto it = std::lower_bound(order.ids.begin(), order.ids.end(), id,
                                   [&](int x, int y) { return orderLess(order, x, y); });
        order.ids.insert(it, id);
    }
}

void OrderIndex::remove(int id) {
    for (Order& order : orders_)
        order.ids.erase(order.ids.begin() + placeIn(order, id));
}

// Binary search finds the first key not below `key`. The walk goes on past `except`, which may
// stand first among equal keys, and stops at an empty key, so records without a key never count as
// repeats.
int OrderIndex::findHeldKey(std::string_view key, int except) const {
    const auto& ids = orders_[0].ids;
    auto it = std::lower_bound(ids.begin(), ids.end(), 0, [&](int x, int) {
        return cp1251::compareKeys(cells_.text(x, keyField_), key) < 0;
    });
    for (; it != ids.end(); ++it) {
        const std::string_view v = cells_.text(*it, keyField_);
        if (v.empty() || v != key)
            break;
        if (*it != except)
            return *it;
    }
    return -1;
}

int OrderIndex::orderNamed(std::string_view name) const {
    int found = -1;
    for (size_t i = 0; i < orders_.size(); ++i)
        if (cp1251::equalsCaseless(orders_[i].name, name))
            found = static_cast<int>(i);
    return found;
}

void OrderIndex::addOrder(const std::string& name, int field) {
    // Starting from the initial order and sorting stably leaves ties in that order, just as
    // orderLess breaks them; binary search on this list depends on the two agreeing.
    Order order{name, field, orders_[0].ids};
    std::stable_sort(order.ids.begin(), order.ids.end(), [&](int a, int b) {
        return compareValues(cells_.text(a, field), cells_.text(b, field)) < 0;
    });
    orders_.push_back(std::move(order));
}

int OrderIndex::seek(int field, std::string_view text, bool caseless, bool partial) {
    const auto& heads = headsOf(field);
    const auto& ids = orders_[active_].ids;

    // A record can only match when its search word agrees with the text's on the text's
    // first letters and is at least as long; a short caseless prefix is then settled.
    const std::uint64_t want = headOf(text);
    const size_t k = std::min(text.size(), kHeadBytes);
    // Three letters give a shift of 40 and the mask 0xFFFFFF. No letters are handled apart, since
    // a shift by 64 is undefined.
    const std::uint64_t lettersMask = k == 0 ? 0 : (~std::uint64_t(0) >> (64 - 8 * k));
    const std::uint64_t needLength = want >> 56;
    const bool settledByHead = caseless && partial && text.size() <= kHeadBytes;

    for (size_t row = 0; row < ids.size(); ++row) {
        const std::uint64_t h = heads[ids[row]];
        // The words hold upper-cased letters, so this also serves a search that minds case: "ABC"
        // passes for "abc" here and is turned down by the exact comparison below. The cap at 255
        // only lets more rows through.
        if ((h >> 56) == 0 || (h >> 56) < needLength || ((h ^ want) & lettersMask) != 0)
            continue;
        bool match = settledByHead;
        if (!match) {
            const std::string_view v = cells_.text(ids[row], field);
            match = partial ? (caseless ? cp1251::startsWithCaseless(v, text) : startsWith(v, text))
                            : (caseless ? cp1251::equalsCaseless(v, text) : v == text);
        }
        if (match)
            return static_cast<int>(row);
    }
    return -1;
}

const std::vector<std::uint64_t>& OrderIndex::headsOf(int field) {
    if (!headsMade_[field]) {
        const size_t n = size_t(cells_.idCount());
        heads_[field].resize(n);
        for (size_t id = 0; id < n; ++id)
            heads_[field][id] = headOf(cells_.text(int(id), field));
        headsMade_[field] = 1;
    }
    return heads_[field];
}

void OrderIndex::cellChanged(int id, int field) {
    // A field not searched yet has no words to refresh; headsOf will build them from the texts of
    // that time.
    if (headsMade_[field])
        heads_[field][size_t(id)] = headOf(cells_.text(id, field));
}

void OrderIndex::recordAdded(int id) {
    // Only an id past the end needs room, and its word starts at 0, no value, until cellChanged
    // fills it.
    for (size_t f = 0; f < heads_.size(); ++f)
        if (headsMade_[f] && heads_[f].size() <= size_t(id))
            heads_[f].resize(size_t(id) + 1, 0);
}

} // namespace kel
