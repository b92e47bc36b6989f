// A table's orders and its search: each order is a vector of record ids kept sorted, so a
// post or a delete moves one id by binary search instead of sorting again, and a search walks
// one column in the active order.
#pragma once

#include "tables/engine/CellStore.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

class OrderIndex {
public:
    // The records' texts are read from `cells`, which outlives the index.
    explicit OrderIndex(const CellStore& cells) : cells_(cells) {}
    OrderIndex(const OrderIndex&) = delete;
    OrderIndex& operator=(const OrderIndex&) = delete;

    // Records 0..records-1 of `cells`, keyed by `keyField`, in the initial order: renumbered
    // in that order first when they do not stand in it, so that walking that order (the one
    // every load starts in) walks the columns front to back. `inKeyOrder`: known to stand in
    // it already (a saved file does), and the check is spared.
    void open(int keyField, int records, bool inKeyOrder, CellStore& cells);
    void clear();

    int count() const { return static_cast<int>(orders_.empty() ? 0 : orders_[0].ids.size()); }
    // Record ids in the initial order and in the active order.
    const std::vector<int>& initial() const { return orders_[0].ids; }
    const std::vector<int>& active() const { return orders_[active_].ids; }
    // The field the active added order sorts by, or -1 for the initial order.
    int activeField() const { return active_ != 0 ? orders_[active_].field : -1; }
    // A record's row in the active order.
    int placeOf(int id) const { return placeIn(orders_[active_], id); }

    // A posted or changed record into every order, or out of every order (before a change).
    void insert(int id);
    void remove(int id);
    // A record other than `except` whose key equals `key` byte for byte, or -1.
    int findHeldKey(std::string_view key, int except) const;

    // The order whose name equals `name` with letter case ignored, or -1.
    int orderNamed(std::string_view name) const;
    // An added order by one field (ascending, letter case ignored, ties in the initial order).
    void addOrder(const std::string& name, int field);
    const std::string& orderName(int order) const { return orders_[size_t(order)].name; }
    void select(int order) { active_ = order; }

    // The first row of the active order whose `field` starts with (`partial`) or equals
    // `text`, letter case ignored when `caseless`; -1 when none.
    int seek(int field, std::string_view text, bool caseless, bool partial);

    // A cell's text changed; a new id was handed out.
    void cellChanged(int id, int field);
    void recordAdded(int id);

private:
    // Every order is a strict total order: an added order sorts by its field and breaks ties
    // by the initial order, which sorts by the key and breaks ties by the exact bytes and
    // finally by the id. So a record's place in any order is found by binary search.
    struct Order {
        std::string name; // cp1251; "" for the initial order
        int field = 0;    // the field sorted by
        std::vector<int> ids;
    };

    bool initialLess(int a, int b) const;
    bool orderLess(const Order& order, int a, int b) const;
    int placeIn(const Order& order, int id) const;
    const std::vector<std::uint64_t>& headsOf(int field);

    const CellStore& cells_;
    int keyField_ = 0;
    std::vector<Order> orders_; // [0] is the initial order
    int active_ = 0;
    // [field][id]: the first 7 bytes upper-cased and the length (capped at 255) in one word,
    // 0 for no value. A search rejects almost every record on this word alone, without
    // reaching the text itself. Made for a field by its first search, kept up to date after.
    std::vector<std::vector<std::uint64_t>> heads_;
    std::vector<char> headsMade_;
};

} // namespace kel
