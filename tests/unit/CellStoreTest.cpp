// The table's two parts below its states: the cell store (records where they were loaded,
// bytes of its own only for a changed record, ids given back and reused) and the order index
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

std::string u32(std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A cell as the file lays it out; "" is no value.
std::string cellBytes(const std::string& t) {
    return t.empty() ? u32(kNoValue) : u32(std::uint32_t(t.size())) + t;
}

// One field per record, the records laid end to end in one block; "" is no value.
void openTexts(CellStore& store, const std::vector<std::string>& texts) {
    std::string all;
    std::vector<std::uint32_t> starts;
    for (const std::string& t : texts) {
        starts.push_back(std::uint32_t(all.size()));
        all += cellBytes(t);
    }
    store.open(bytesOf(all), std::move(starts), 1);
}

std::vector<std::string> column(const CellStore& store, const std::vector<int>& ids) {
    std::vector<std::string> out;
    for (int id : ids)
        out.emplace_back(store.text(id, 0));
    return out;
}

} // namespace

TEST(CellStore, RecordsInsideTheBytes) {
    // Two fields a record.
    const std::string two = cellBytes("ab") + cellBytes(""); // 10 bytes
    struct Case {
        const char* name;
        std::string bytes;
        std::vector<std::uint32_t> starts;
        bool inside;
    };
    const Case cases[] = {
        {"none", "", {}, true},
        {"endsAtTheEnd", two + two, {0, 10}, true},
        {"noValueAnywhere", u32(kNoValue) + u32(kNoValue), {0}, true},
        {"lastCellPastTheEnd", two.substr(0, 9), {0}, false},
        {"textPastTheEnd", u32(3) + "ab" + u32(kNoValue), {0}, false},
        {"lengthPastTheEnd", cellBytes("ab"), {0}, false},
        {"startPastTheEnd", two, {11}, false},
        {"markOfAChangedRecord", two, {0x80000000u}, false},
        {"hugeLength", u32(0xFFFFFFF0u) + two, {0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CellStore::recordsInside(c.starts, bytesOf(c.bytes), 2), c.inside) << c.name;
}

TEST(CellStore, OnlyAChangedRecordGetsBytesOfItsOwn) {
    CellStore store;
    // Two records of two fields: ("alpha", no value), ("beta", "x").
    const std::string all = cellBytes("alpha") + cellBytes("") + cellBytes("beta") + cellBytes("x");
    TextBytes bytes = bytesOf(all);
    const char* const loaded = bytes.data();
    store.open(std::move(bytes), {0, 13}, 2);
    EXPECT_EQ(store.text(1, 0), "beta");
    EXPECT_EQ(store.text(1, 1), "x");
    EXPECT_EQ(store.value(0, 1), std::nullopt);
    EXPECT_EQ(store.run(1), std::string_view(loaded + 13, 13)); // written as it lies

    EXPECT_FALSE(store.store(0, 0, Value("alpha"))); // the same text keeps its place
    EXPECT_EQ(store.text(0, 0).data(), loaded + 4);
    EXPECT_FALSE(store.store(0, 1, std::nullopt));
    EXPECT_FALSE(store.store(1, 1, Value("x")));
    EXPECT_EQ(store.text(1, 1).data(), loaded + 13 + 12);

    EXPECT_TRUE(store.store(0, 1, Value("gamma")));
    EXPECT_EQ(store.text(0, 1), "gamma");
    EXPECT_EQ(store.text(0, 0), "alpha"); // the record's other cell moved with it
    EXPECT_NE(store.text(0, 0).data(), loaded + 4);
    EXPECT_EQ(store.run(0), cellBytes("alpha") + cellBytes("gamma"));
    EXPECT_EQ(store.value(1, 0), Value("beta")); // the other record is untouched
    EXPECT_EQ(store.text(1, 0).data(), loaded + 17);

    EXPECT_TRUE(store.store(1, 0, Value(""))); // an empty text is no value
    EXPECT_EQ(store.value(1, 0), std::nullopt);
    EXPECT_EQ(store.run(1), cellBytes("") + cellBytes("x"));
    EXPECT_TRUE(store.store(1, 1, std::nullopt)); // no value left at all
    EXPECT_TRUE(store.run(1).empty());
    EXPECT_TRUE(store.store(0, 1, Value("delta"))); // a changed record changed again
    EXPECT_EQ(store.text(0, 1), "delta");
    EXPECT_EQ(store.text(0, 0), "alpha");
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
