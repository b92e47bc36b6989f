// The table's two parts below its states: the cell store (texts where they were loaded, a
// string of its own only for a changed cell, ids given back and reused) and the order index
// (records renumbered in key order, added orders, the search, keys held).
#include "tables/engine/CellStore.h"
#include "tables/engine/OrderIndex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace kel;

namespace {

TextBytes bytesOf(const std::string& s) {
    TextBytes b(s.size(), false);
    std::memcpy(b.data(), s.data(), s.size());
    return b;
}

// One field per record, the texts laid end to end in one block; "" is no value.
void openTexts(CellStore& store, const std::vector<std::string>& texts) {
    std::string all;
    std::vector<TextSpan> cells;
    for (const std::string& t : texts) {
        cells.push_back(t.empty() ? TextSpan{}
                                  : TextSpan{std::uint32_t(all.size()), std::uint32_t(t.size())});
        all += t;
    }
    store.open(bytesOf(all), std::move(cells), 1);
}

std::vector<std::string> column(const CellStore& store, const std::vector<int>& ids) {
    std::vector<std::string> out;
    for (int id : ids)
        out.emplace_back(store.text(id, 0));
    return out;
}

} // namespace

TEST(CellStore, SpansInsideTheBytes) {
    struct Case {
        const char* name;
        std::vector<TextSpan> cells;
        std::uint64_t size;
        bool inside;
    };
    const Case cases[] = {
        {"none", {}, 0, true},
        {"endsAtTheEnd", {{0, 4}, {4, 6}}, 10, true},
        {"onePastTheEnd", {{0, 4}, {4, 7}}, 10, false},
        {"noValueAnywhere", {{0xFFFFFFF0u, 0}}, 10, true},
        {"offsetPastTheEnd", {{11, 1}}, 10, false},
        {"markOfAChangedCell", {{0x80000000u | 1, 1}}, 10, false},
        {"sumPast32Bits", {{0x7FFFFFFFu, 0xFFFFFFFFu}}, 0xFFFFFFFFull, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellStore::spansInside(c.cells, c.size), c.inside) << c.name;
}

TEST(CellStore, OnlyAChangedCellGetsItsOwnText) {
    CellStore store;
    TextBytes bytes = bytesOf("alphabeta");
    const char* const loaded = bytes.data();
    store.open(std::move(bytes), {{0, 5}, {5, 4}}, 1);
    EXPECT_EQ(store.text(1, 0), "beta");

    EXPECT_FALSE(store.store(0, 0, Value("alpha"))); // the same text keeps its place
    EXPECT_EQ(store.text(0, 0).data(), loaded);
    EXPECT_FALSE(store.store(1, 0, Value("beta")));
    EXPECT_EQ(store.text(1, 0).data(), loaded + 5);

    EXPECT_TRUE(store.store(0, 0, Value("gamma")));
    EXPECT_EQ(store.text(0, 0), "gamma");
    EXPECT_NE(store.text(0, 0).data(), loaded);
    EXPECT_EQ(store.value(1, 0), Value("beta")); // the other cell is untouched

    EXPECT_TRUE(store.store(1, 0, Value(""))); // an empty text is no value
    EXPECT_EQ(store.value(1, 0), std::nullopt);
    EXPECT_FALSE(store.store(1, 0, std::nullopt));
    EXPECT_TRUE(store.store(0, 0, Value("delta"))); // a changed cell changed again
    EXPECT_EQ(store.text(0, 0), "delta");
}

TEST(CellStore, GivenBackIdsAreReused) {
    CellStore store;
    openTexts(store, {"a", "b"});
    EXPECT_EQ(store.idCount(), 2);
    const int fresh = store.add();
    EXPECT_EQ(fresh, 2);
    EXPECT_EQ(store.idCount(), 3);
    EXPECT_EQ(store.value(fresh, 0), std::nullopt);

    EXPECT_TRUE(store.store(0, 0, std::nullopt));
    store.release(0);
    EXPECT_EQ(store.add(), 0);
    EXPECT_EQ(store.idCount(), 3);
    EXPECT_EQ(store.add(), 3);
}

TEST(OrderIndex, OpenRenumbersInKeyOrder) {
    CellStore store;
    openTexts(store, {"b", "A", "", "a", "C"});
    OrderIndex index(store);
    index.open(0, 5, false, store);
    // No value first, letter case ignored, equal ones by their bytes; ids now follow that order.
    EXPECT_EQ(index.initial(), (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(column(store, index.initial()), (std::vector<std::string>{"", "A", "a", "b", "C"}));
    EXPECT_EQ(index.findHeldKey("a", -1), 2);
    EXPECT_EQ(index.findHeldKey("a", 2), -1);
    EXPECT_EQ(index.findHeldKey("B", -1), -1); // held keys are exact
}

TEST(OrderIndex, PostedRecordsKeepEveryOrderSorted) {
    CellStore store;
    openTexts(store, {"delta", "alpha", "charlie"});
    OrderIndex index(store);
    index.open(0, 3, false, store);
    index.addOrder("ByKey", 0);
    EXPECT_EQ(index.orderNamed("bykey"), 1);
    EXPECT_EQ(index.orderNamed("other"), -1);

    const int id = store.add();
    index.recordAdded(id);
    store.store(id, 0, Value("bravo"));
    index.insert(id);
    index.select(1);
    EXPECT_EQ(column(store, index.active()),
              (std::vector<std::string>{"alpha", "bravo", "charlie", "delta"}));
    EXPECT_EQ(index.placeOf(id), 1);
    EXPECT_EQ(index.seek(0, "CH", true, true), 2);
    EXPECT_EQ(index.seek(0, "CH", false, true), -1); // case counts when asked to

    // A changed key: out of the orders under the old text, back in under the new one, and
    // the search sees the new text.
    index.remove(id);
    if (store.store(id, 0, Value("echo")))
        index.cellChanged(id, 0);
    index.insert(id);
    EXPECT_EQ(column(store, index.active()),
              (std::vector<std::string>{"alpha", "charlie", "delta", "echo"}));
    EXPECT_EQ(index.seek(0, "ech", true, true), 3);
    EXPECT_EQ(index.seek(0, "bra", true, true), -1);
}
