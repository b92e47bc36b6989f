// The in-memory table: orders, states, finishing a pending edit, post/delete rules,
// search and orders, events.
#include "tables/engine/Table.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tests/unit/Cp1251TestSupport.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

using namespace kel;
using kel::testing::cp;

namespace {

// The main table's schema: 0 "Строка символов" (key), 1 "Комментарии", 2 "Файл",
// 3 "Раздел", 4 "Подраздел".
constexpr int kKey = 0;
constexpr int kComment = 1;
const std::string kKeyName = "Строка символов";
const std::string kCommentName = "Комментарии";

// Records as {key, comment}; "" stands for no value.
TableData mainData(const std::vector<std::pair<std::string, std::string>>& rows) {
    TableData d;
    d.schema = schemas::forFile("clip.cds");
    for (const auto& [key, comment] : rows) {
        // Sized by the schema, since Open refuses a record with another number of cells. All five
        // cells start without a value and at most the first two are filled.
        Record r(d.schema.fields.size());
        if (!key.empty())
            r[kKey] = cp(key);
        if (!comment.empty())
            r[kComment] = cp(comment);
        d.records.push_back(r);
    }
    return d;
}

// Counts every event the table raises; `updateData` answers the grid's one, when set.
struct Events : TableObserver {
    // Totals since attach. A test that needs the effect of one step notes the count before it and
    // compares.
    int afterPost = 0, afterDelete = 0, dataChanged = 0;
    // The fields the table asked to focus, in order; an empty list means that it asked for none.
    std::vector<int> focused;
    std::function<void()> updateData;
    void attach(Table& t) { t.SetObserver(this); }
    void AfterPost() override { ++afterPost; }
    void AfterDelete() override { ++afterDelete; }
    void DataChanged() override { ++dataChanged; }
    void FocusField(int f) override { focused.push_back(f); }
    // The table calls this while it finishes an edit, so that text still in an editor gets into
    // the record before the post. A test sets `updateData` to play that editor.
    void UpdateData() override {
        if (updateData)
            updateData();
    }
};

// The values of a field in row order, as UTF-8, "" for no value.
std::vector<std::string> column(const Table& t, int field) {
    std::vector<std::string> out;
    for (int row = 0; row < t.RowCount(); ++row) {
        // A row being inserted is counted as well, so a new record without a key shows up as "" at
        // its place.
        Value v = t.CellValue(row, field);
        out.push_back(v ? cp1251::toUtf8(*v) : "");
    }
    return out;
}

// With no current record, as in an emptied table, this gives "".
std::string current(const Table& t, int field = kKey) { return cp1251::toUtf8(t.FieldText(field)); }

// On a table that is browsing, setting a text starts the edit by itself, so tests need no call of
// Edit before it.
void setText(Table& t, int field, const std::string& utf8) { t.SetFieldText(field, cp(utf8)); }

// In the tables' own encoding, as the field names are, so it can be compared with IndexName
// directly.
std::string orderName() { return cp(kCommentName + "Index"); }

// Only adds the order; a test sorts by it with SetIndexName(orderName()). Adding also finishes a
// pending edit first, which is why this is one of kOperations.
void addCommentOrder(Table& t) {
    t.AddOrder(orderName(), cp(kCommentName), Table::ixCaseInsensitive, "", "", 0);
}

using Strings = std::vector<std::string>;

class TableTest : public ::testing::Test {
protected:
    void open(const std::vector<std::pair<std::string, std::string>>& rows) {
        t.Open(mainData(rows));
        // Attached after Open, so the events of the opening itself are not counted and the tests
        // start from zero.
        ev.attach(t);
    }
    Table t;
    Events ev;
};

} // namespace

// ---- opening and the initial order ----------------------------------------------------

TEST_F(TableTest, InitialOrderIsCaselessAlphabeticalWithExactBytesBreakingTies) {
    open({{"ж", ""},
          {"Ёж", ""},
          {"b", ""},
          {"Еж", ""},
          {"10", ""},
          {"А", ""},
          {"B", ""},
          {"a1", ""},
          {"2", ""}});
    // Compared as text, so "10" comes before "2". "B" and "b" are equal without case, and the
    // smaller byte goes first. Ё follows Е here, though its byte in cp1251 is lower than that of
    // А, so sorting by plain bytes would put "Ёж" before "А".
    EXPECT_EQ(column(t, kKey), (Strings{"10", "2", "a1", "B", "b", "А", "Еж", "Ёж", "ж"}));
    EXPECT_EQ(t.GetState(), Table::State::Browsing);
    EXPECT_EQ(t.CurrentRow(), 0);
    EXPECT_EQ(t.IndexName(), "");
    // Data() hands the posted records back in the initial order, whatever order is active.
    addCommentOrder(t);
    t.SetIndexName(orderName());
    auto data = t.Data();
    // Asserted, because the lines below index records 0 and 8.
    ASSERT_EQ(data.records.size(), 9u);
    EXPECT_EQ(cp1251::toUtf8(*data.records[0][kKey]), "10");
    EXPECT_EQ(cp1251::toUtf8(*data.records[8][kKey]), "ж");
    EXPECT_EQ(data.schema.fields.size(), 5u);
}

TEST_F(TableTest, OpenStoresEmptyTextAsNoValueAndRefusesBadContent) {
    TableData d = mainData({{"a", ""}});
    // A value that is present but empty, which mainData does not make: it leaves such a cell
    // without a value.
    d.records[0][kComment] = std::string();
    t.Open(d);
    EXPECT_FALSE(t.Data().records[0][kComment].has_value());

    TableData bad = mainData({{"a", ""}});
    // One cell fewer than the schema has fields. Open throws, and the table that was open with "a"
    // ends up closed instead of keeping its old content.
    bad.records[0].pop_back();
    EXPECT_THROW(t.Open(bad), TableError);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_EQ(t.RowCount(), 0);
}

TEST_F(TableTest, FailedLoadLeavesTheTableClosed) {
    open({{"a", ""}});
    // The records opened before do not survive the failed load. On the closed table the calls
    // below answer with -1, zero or an empty list and do not throw.
    EXPECT_THROW(t.Load("/nonexistent-folder/clip.cds"), TableError);
    EXPECT_FALSE(t.Active());
    EXPECT_EQ(t.FieldCount(), 0);
    EXPECT_EQ(t.FieldNamed(cp(kKeyName)), -1);
    EXPECT_EQ(t.Data().records.size(), 0u);
}

TEST_F(TableTest, FieldNamedIgnoresCase) {
    EXPECT_EQ(t.FieldNamed(cp(kKeyName)), -1); // closed: no fields
    open({});
    EXPECT_EQ(t.FieldNamed(cp("СТРОКА СИМВОЛОВ")), kKey);
    EXPECT_EQ(t.FieldNamed(cp("подРАЗДЕЛ")), 4);
    // The whole name has to match: this is just the beginning of field 0.
    EXPECT_EQ(t.FieldNamed(cp("Строка")), -1);
    EXPECT_EQ(t.FieldNamed(""), -1);
}

// ---- rows while inserting ---------------------------------------------------------------

TEST_F(TableTest, InsertMakesARowAtTheCurrentRowAndAppendAfterTheLast) {
    open({{"a", ""}, {"b", ""}, {"c", ""}});
    t.MoveTo(1);
    // The new row takes row 1 and pushes "b" down to row 2. Cancel removes it, and "b" is current
    // at row 1 again.
    t.Insert();
    EXPECT_EQ(t.GetState(), Table::State::Inserting);
    EXPECT_EQ(column(t, kKey), (Strings{"a", "", "b", "c"}));
    EXPECT_EQ(t.CurrentRow(), 1);
    t.Cancel();
    EXPECT_EQ(column(t, kKey), (Strings{"a", "b", "c"}));
    EXPECT_EQ(current(t), "b");

    t.Append();
    EXPECT_EQ(column(t, kKey), (Strings{"a", "b", "c", ""}));
    EXPECT_EQ(t.CurrentRow(), 3);
    t.Cancel();
    // Cancelling an Append leaves the last record current, not the "b" that was current before it.
    EXPECT_EQ(current(t), "c");
    EXPECT_EQ(ev.afterPost, 0);
}

TEST_F(TableTest, EditOnAnEmptyTableInserts) {
    open({});
    // -1 stands for no current record. With nothing to edit, Edit starts a new record instead.
    EXPECT_EQ(t.CurrentRow(), -1);
    t.Edit();
    EXPECT_EQ(t.GetState(), Table::State::Inserting);
    setText(t, kKey, "x");
    EXPECT_TRUE(t.Modified());
    t.Post();
    EXPECT_EQ(column(t, kKey), (Strings{"x"}));
    EXPECT_EQ(ev.afterPost, 1);
}

TEST_F(TableTest, PostingAnUntouchedEditStillPosts) {
    open({{"a", ""}});
    t.Edit();
    EXPECT_FALSE(t.Modified());
    // An explicit Post raises AfterPost even with nothing changed. That differs from an untouched
    // new record, which moving away just drops.
    t.Post();
    EXPECT_EQ(t.GetState(), Table::State::Browsing);
    EXPECT_EQ(ev.afterPost, 1);
}

TEST_F(TableTest, NewRecordMovesToItsPlaceOnPost) {
    open({{"a", ""}, {"c", ""}, {"e", ""}});
    t.Insert(); // at row 0
    // Typed at row 0, the record belongs between "c" and "e". Post moves it to row 2, and the
    // current row goes with it.
    setText(t, kKey, "d");
    t.Post();
    EXPECT_EQ(column(t, kKey), (Strings{"a", "c", "d", "e"}));
    EXPECT_EQ(t.CurrentRow(), 2);
    EXPECT_EQ(current(t), "d");
}

TEST_F(TableTest, TextLongerThanTheWidthIsCut) {
    // `typed` and `stored` are lengths in bytes, which in cp1251 are also characters. The key and
    // field 3 hold 255, the comment and field 2 hold 1024. A text of exactly the width is kept
    // whole, and one byte more is cut: 256 becomes 255.
    struct Case {
        int field;
        size_t typed;
        size_t stored;
    };
    const Case cases[] = {
        {kKey, 300, 255}, {kKey, 255, 255}, {kComment, 1500, 1024}, {3, 256, 255}, {2, 1024, 1024}};
    open({{"a", ""}});
    for (const Case& c : cases) {
        t.SetFieldText(c.field, std::string(c.typed, 'x'));
        EXPECT_EQ(t.FieldText(c.field).size(), c.stored) << c.field << " " << c.typed;
        // Drops the edit, so that the next case starts from the posted record.
        t.Cancel();
    }
    // An empty text reads back as no value, the same as a cell that was not set.
    setText(t, kComment, "");
    EXPECT_FALSE(t.CellValue(0, kComment).has_value());
}

// ---- finishing a pending edit -------------------------------------------------------------

namespace {

// One call that must finish a pending edit before doing its own work. The FinishEdit tests run
// each of them against an untouched, a changed and an unpostable record.
struct Operation {
    const char* name;
    std::function<void(Table&)> run;
    bool leavesInserting; // the operation itself starts a new record
};

// MoveTo picks a row other than the current one, because moving to the current row does nothing
// and would leave the edit pending. SetIndexName("") names the order that is already active, and
// even so has to finish the edit.
const Operation kOperations[] = {
    {"First", [](Table& t) { t.First(); }, false},
    {"Prior", [](Table& t) { t.Prior(); }, false},
    {"Next", [](Table& t) { t.Next(); }, false},
    {"Last", [](Table& t) { t.Last(); }, false},
    {"MoveTo", [](Table& t) { t.MoveTo(t.CurrentRow() == 0 ? 2 : 0); }, false},
    {"Insert", [](Table& t) { t.Insert(); }, true},
    {"Append", [](Table& t) { t.Append(); }, true},
    {"SeekPrefix", [](Table& t) { t.SeekPrefix(cp(kKeyName), cp("c")); }, false},
    {"AddOrder", [](Table& t) { addCommentOrder(t); }, false},
    {"SetIndexName", [](Table& t) { t.SetIndexName(""); }, false},
    {"CheckBrowseMode", [](Table& t) { t.CheckBrowseMode(); }, false},
};

// Joins the fixture with the parameter, so the tests have `t`, `ev` and open() beside GetParam().
class FinishEdit : public TableTest, public ::testing::WithParamInterface<Operation> {};

} // namespace

TEST_P(FinishEdit, UntouchedNewRecordDisappears) {
    open({{"a", ""}, {"b", ""}, {"c", ""}});
    t.MoveTo(1);
    t.Insert();
    GetParam().run(t);
    EXPECT_EQ(ev.afterPost, 0);
    // Data() holds posted records only, so it has three for every operation. RowCount also counts
    // the new row that Insert and Append start, hence four for those two.
    EXPECT_EQ(t.Data().records.size(), 3u);
    EXPECT_EQ(t.GetState(),
              GetParam().leavesInserting ? Table::State::Inserting : Table::State::Browsing);
    EXPECT_EQ(t.RowCount(), GetParam().leavesInserting ? 4 : 3);
}

TEST_P(FinishEdit, ModifiedRecordIsPostedTakingTheEditorTextFirst) {
    open({{"a", ""}, {"b", ""}, {"c", ""}});
    int updates = 0;
    ev.updateData = [&] {
        ++updates;
        // The check of the state is needed: the table may also ask while it is browsing, and
        // setting a text then would start another edit.
        if (t.GetState() != Table::State::Browsing)
            setText(t, kComment, "typed");
    };
    t.MoveTo(1);
    t.Insert();
    // Only the key is set here. The comment "typed" can get into the record through UpdateData
    // alone, so finding it below proves that the table asked before it posted.
    setText(t, kKey, "bb");
    GetParam().run(t);
    EXPECT_EQ(ev.afterPost, 1);
    // How often the table asks is left open; once is enough. The post above must happen exactly
    // once.
    EXPECT_GE(updates, 1);
    auto data = t.Data();
    ASSERT_EQ(data.records.size(), 4u);
    // "bb" sorts between "b" and "c", hence index 2 of the four.
    EXPECT_EQ(cp1251::toUtf8(*data.records[2][kKey]), "bb");
    EXPECT_EQ(cp1251::toUtf8(data.records[2][kComment].value_or("")), "typed");
}

TEST_P(FinishEdit, FailedPostStopsTheOperation) {
    open({{"a", ""}, {"b", ""}, {"c", ""}});
    t.MoveTo(1);
    t.Edit();
    setText(t, kKey, ""); // the key emptied: the post must fail
    setText(t, kComment, "kept");
    const int rows = t.RowCount();
    // The error of the post must come out of the operation, and the operation must not have done
    // any of its own work: same state, row, row count and active order, with the unposted comment
    // kept.
    EXPECT_THROW(GetParam().run(t), TableError);
    EXPECT_EQ(t.GetState(), Table::State::Editing);
    EXPECT_EQ(t.CurrentRow(), 1);
    EXPECT_EQ(t.RowCount(), rows);
    EXPECT_EQ(current(t, kComment), "kept");
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_EQ(ev.afterPost, 0);
    EXPECT_EQ(ev.focused, std::vector<int>{kKey});
    // The order was not added either: selecting it fails.
    t.Cancel();
    // The edit has to be cancelled before this. SetIndexName finishes a pending edit too, and the
    // failing post would then throw here and hide whether the order exists.
    EXPECT_THROW(t.SetIndexName(orderName()), TableError);
}

// Names each test after its operation, so the names in kOperations must be unique and made of
// letters, digits or underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(Operations, FinishEdit, ::testing::ValuesIn(kOperations),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(TableTest, MoveToAnotherRowWhileInsertingLandsOnTheRecordClicked) {
    open({{"a", ""}, {"c", ""}, {"e", ""}});
    // The new row pushes the others down by one: "", "a", "c", "e". Once posted, "d" moves to row
    // 2 and "e" is at row 3.
    t.Insert(); // new row 0; "e" is shown at row 3
    setText(t, kKey, "d");
    t.MoveTo(3);
    EXPECT_EQ(column(t, kKey), (Strings{"a", "c", "d", "e"}));
    EXPECT_EQ(current(t), "e");
    t.MoveTo(3); // the current row: nothing happens
    // One post, from the first MoveTo. The second one, to the row already current, adds none.
    EXPECT_EQ(ev.afterPost, 1);
}

// ---- post errors ------------------------------------------------------------------------

// The tables of cases make a Table of their own for each case: they need no fixture.
TEST(TableCaseTables, PostRules) {
    struct Case {
        const char* key;
        bool ok;
        const char* message; // expected, when not ok ("" = any, checked for not echoing)
    };
    const Case cases[] = {
        {"", false, "Field 'Строка символов' must have a value"},
        {"Пароль", false, ""}, // held by another record
        {"пароль", true, ""},  // differs only in case: a different key
        {"ПАРОЛЬ ", true, ""},
        {"new", true, ""},
    };
    for (const Case& c : cases) {
        // A table for each case, so a key posted by one case cannot be a duplicate in the next.
        Table t;
        Events ev;
        t.Open(mainData({{"Пароль", ""}, {"x", ""}}));
        ev.attach(t);
        t.Append();
        setText(t, kKey, c.key);
        setText(t, kComment, "note");
        // A key is compared with the others by its exact bytes: "пароль" may stand beside
        // "Пароль", and so may "ПАРОЛЬ " with a blank at its end.
        if (c.ok) {
            t.Post();
            EXPECT_EQ(t.GetState(), Table::State::Browsing) << c.key;
            EXPECT_EQ(current(t), c.key);
            EXPECT_EQ(ev.afterPost, 1);
            continue;
        }
        try {
            t.Post();
            ADD_FAILURE() << "posted " << c.key;
        } catch (const TableError& e) {
            const std::string msg = e.what();
            if (*c.message) {
                EXPECT_EQ(msg, c.message);
            }
            // The message must not show the refused key. An empty key would be found in any text
            // at position 0, so a character that the message does not hold is looked for in its
            // place.
            EXPECT_EQ(msg.find(c.key[0] ? c.key : "\x01"), std::string::npos) << msg;
            EXPECT_EQ(msg.find("ClientDataSet1"), std::string::npos) << msg;
            EXPECT_EQ(e.field(), kKey);
        }
        // A refused post loses nothing: the record stays pending with its comment, and the posted
        // records are still the two from the start.
        EXPECT_EQ(t.GetState(), Table::State::Inserting) << c.key;
        EXPECT_EQ(current(t, kComment), "note");
        EXPECT_EQ(t.Data().records.size(), 2u);
        EXPECT_EQ(ev.afterPost, 0);
        // The focus is asked for when the key has no value, but not when another record holds it.
        // The error names the key field in both cases.
        EXPECT_EQ(ev.focused, c.key[0] ? std::vector<int>{} : std::vector<int>{kKey});
    }
}

TEST_F(TableTest, EditingARecordMayKeepItsOwnKeyButNotTakeAnother) {
    open({{"a", ""}, {"b", ""}});
    setText(t, kComment, "c"); // starts editing "a"
    EXPECT_EQ(t.GetState(), Table::State::Editing);
    // The key "a" is unchanged, so the post must not take the record for a duplicate of itself.
    t.Post();
    EXPECT_EQ(current(t, kComment), "c");
    // Renames "a" to the key of the other record. The post fails, the edit stays open, and Cancel
    // brings "a" back.
    setText(t, kKey, "b");
    EXPECT_THROW(t.Post(), TableError);
    EXPECT_EQ(t.GetState(), Table::State::Editing);
    t.Cancel();
    EXPECT_EQ(column(t, kKey), (Strings{"a", "b"}));
    EXPECT_EQ(ev.afterPost, 1);
}

// ---- delete -----------------------------------------------------------------------------

TEST(TableCaseTables, DeleteCases) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> rows;
        // Brings the table into the state in which Delete is called. The observer is attached
        // before it, so a post made by the setup would be counted.
        std::function<void(Table&)> setup;
        Strings after;
        std::string current;
        int afterDelete;
    };
    // With "b" deleted at row 1, "c" takes its row; with the last row gone, the one before it
    // becomes current. While inserting, Delete only drops the new record and raises no
    // AfterDelete. While editing "a" as "zz", the new text is dropped and the record itself is
    // deleted.
    const Case cases[] = {
        {"middle: the next one",
         {{"a", ""}, {"b", ""}, {"c", ""}},
         [](Table& t) { t.MoveTo(1); },
         {"a", "c"},
         "c",
         1},
        {"last: the previous one",
         {{"a", ""}, {"b", ""}, {"c", ""}},
         [](Table& t) { t.Last(); },
         {"a", "b"},
         "b",
         1},
        {"the only record", {{"a", ""}}, [](Table&) {}, {}, "", 1},
        {"while inserting: cancel only",
         {{"a", ""}, {"b", ""}},
         [](Table& t) {
             t.Insert();
             setText(t, kKey, "z");
         },
         {"a", "b"},
         "a",
         0},
        {"while editing: the edit is dropped",
         {{"a", ""}, {"b", ""}},
         [](Table& t) { setText(t, kKey, "zz"); },
         {"b"},
         "b",
         1},
    };
    for (const Case& c : cases) {
        Table t;
        Events ev;
        t.Open(mainData(c.rows));
        ev.attach(t);
        c.setup(t);
        t.Delete();
        EXPECT_EQ(column(t, kKey), c.after) << c.name;
        EXPECT_EQ(current(t), c.current) << c.name;
        if (c.after.empty()) {
            EXPECT_EQ(t.CurrentRow(), -1) << c.name;
        }
        EXPECT_EQ(t.GetState(), Table::State::Browsing) << c.name;
        EXPECT_EQ(ev.afterDelete, c.afterDelete) << c.name;
        EXPECT_EQ(ev.afterPost, 0) << c.name;
    }
}

TEST_F(TableTest, DeleteInAnEmptyTableFails) {
    open({});
    try {
        t.Delete();
        ADD_FAILURE();
    } catch (const TableError& e) {
        // The whole text is compared, with the component's name at its start, which the errors of
        // Post are not to carry.
        EXPECT_STREQ(e.what(), "ClientDataSet1: Cannot perform this operation on an empty dataset");
    }
    EXPECT_EQ(ev.afterDelete, 0);
    // After the last record goes, the table takes new records again.
    t.Append();
    setText(t, kKey, "x");
    t.Post();
    t.Delete();
    EXPECT_EQ(t.RowCount(), 0);
    t.Append();
    setText(t, kKey, "y");
    t.Post();
    EXPECT_EQ(column(t, kKey), (Strings{"y"}));
}

// ---- search -----------------------------------------------------------------------------

TEST(TableCaseTables, SeekPrefixCases) {
    struct Case {
        const char* name;
        std::string field;
        std::string text;
        bool sorted; // search in the comments order
        bool found;
        // After a failed search this is "рис", the record made current before it.
        std::string current; // key of the current record afterwards
    };
    // Initial order: "a*b", "ab", "o'brien", "obrien", "Пар ok", "пароль1", "Пароль2", "рис"
    const Case cases[] = {
        {"upper text finds lower value", kKeyName, "ПАР", false, true, "Пар ok"},
        {"from the first record, not the current", kKeyName, "п", false, true, "Пар ok"},
        {"blank is literal", kKeyName, "пар ", false, true, "Пар ok"},
        {"longer prefix", kKeyName, "ПАРОЛЬ2", false, true, "Пароль2"},
        {"apostrophe is literal", kKeyName, "O'", false, true, "o'brien"},
        {"asterisk is literal", kKeyName, "a*", false, true, "a*b"},
        {"asterisk is no wildcard", kKeyName, "*", false, false, "рис"},
        {"not found keeps current", kKeyName, "zz", false, false, "рис"},
        {"field name case ignored", "строка СИМВОЛОВ", "ab", false, true, "ab"},
        {"no-value records match nothing", kCommentName, "в", false, true, "obrien"},
        {"empty text: first record holding a value", kCommentName, "", false, true, "o'brien"},
        {"empty field name: not found", "", "a", false, false, "рис"},
        {"after a sort: first in that order", kCommentName, "", true, true, "Пароль2"},
        {"after a sort: prefix", kCommentName, "В", true, true, "obrien"},
    };
    for (const Case& c : cases) {
        Table t;
        Events ev;
        t.Open(mainData({{"пароль1", ""},
                         {"Пароль2", "альфа"},
                         {"Пар ok", ""},
                         {"рис", "бета"},
                         {"o'brien", "гамма"},
                         {"obrien", "в"},
                         {"a*b", ""},
                         {"ab", ""}}));
        ev.attach(t);
        if (c.sorted) {
            addCommentOrder(t);
            t.SetIndexName(orderName());
        }
        // Makes "рис" current, the last in the initial order. In the comments order the last is
        // "o'brien", whose comment "гамма" sorts highest, so there "рис" is reached by its key.
        t.Last();
        if (c.sorted)
            t.SeekPrefix(cp(kKeyName), cp("р"));
        ASSERT_EQ(current(t), "рис") << c.name;
        // The search starts at the first row of the active order. So "п" finds "Пар ok" although
        // the current "рис" is further down. Empty text takes the first record with a comment:
        // "o'brien" in the initial order, since "a*b" and "ab" have none, and "Пароль2" with
        // "альфа" in the comments order.
        EXPECT_EQ(t.SeekPrefix(cp(c.field), cp(c.text)), c.found) << c.name;
        EXPECT_EQ(current(t), c.current) << c.name;
        EXPECT_EQ(ev.afterPost + ev.afterDelete, 0) << c.name;
    }
}

TEST(TableCaseTables, SeekPrefixLongTextsAndOtherOptions) {
    // 603 letters, of which the last three differ from the rest. A search for 600 of "q" and then
    // "e" must match, and one with "x" there must not, so the comparison has to reach letter 601.
    const std::string longComment = std::string(600, 'q') + "end";
    struct Case {
        std::string field;
        std::string text;
        // Without loPartialKey the text must equal the whole value: "абвгдеё" is found and
        // "абвгде" is not. Without loCaseInsensitive the case counts: "АБВ" passes over "абвгдеё",
        // which comes first, and finds "АБВГДЕЁЖЗ-2".
        unsigned options;
        bool found;
        std::string current;
    };
    const unsigned both = Table::loCaseInsensitive | Table::loPartialKey;
    const Case cases[] = {
        {kKeyName, "абвгдеёжз", both, true, "АБВГДЕЁЖЗ-2"}, // first 7 letters shared by three
        {kKeyName, "АБВГДЕЁЖИ", both, true, "абвгдеёжи"},
        {kKeyName, "абвгдеёж", both, true, "АБВГДЕЁЖЗ-2"},
        {kKeyName, "абвгдеё", both, true, "абвгдеё"}, // exactly the head's length
        {kKeyName, "абвгдеёжз-1", both, false, "абвгдеёжи"},
        {kKeyName, "абвгдеёи", both, false, "абвгдеёжи"},            // differs on the 8th letter
        {kKeyName, "АБВ", Table::loPartialKey, true, "АБВГДЕЁЖЗ-2"}, // case counts
        {kKeyName, "абвгдеёжи", Table::loPartialKey, true, "абвгдеёжи"},
        {kKeyName, "абвгдеёжИ", Table::loPartialKey, false, "абвгдеёжи"},
        {kKeyName, "абвгдеё", Table::loCaseInsensitive, true, "абвгдеё"}, // whole value
        {kKeyName, "абвгде", Table::loCaseInsensitive, false, "абвгдеёжи"},
        {kCommentName, std::string(300, 'Q'), both, true, "абвгдеё"}, // beyond 255 letters
        {kCommentName, std::string(600, 'q') + "e", both, true, "абвгдеё"},
        {kCommentName, std::string(600, 'q') + "x", both, false, "абвгдеёжи"},
    };
    // Initial order: "zz", "абвгдеё", "АБВГДЕЁЖЗ-2", "абвгдеёжи"; the last one is current.
    for (const Case& c : cases) {
        Table t;
        t.Open(mainData(
            {{"абвгдеё", longComment}, {"абвгдеёжи", "x"}, {"АБВГДЕЁЖЗ-2", ""}, {"zz", ""}}));
        // The current record is also the answer of some searches, such as "АБВГДЕЁЖИ". For those
        // the returned bool alone tells a hit from a failed search.
        t.Last();
        EXPECT_EQ(t.SeekPrefix(cp(c.field), cp(c.text), c.options), c.found) << c.text;
        EXPECT_EQ(current(t), c.current) << c.text;
    }
}

TEST(TableCaseTables, SeekPrefixErrors) {
    struct Case {
        bool closed;
        std::string field;
        const char* message;
    };
    const Case cases[] = {
        {true, kKeyName, "ClientDataSet1: Cannot perform this operation on a closed dataset"},
        {true, "", "ClientDataSet1: Cannot perform this operation on a closed dataset"},
        {false, "Нет такого", "ClientDataSet1: Field 'Нет такого' not found"},
    };
    for (const Case& c : cases) {
        Table t;
        // The closed table is checked before the field name. An empty name is therefore an error
        // here, while in an open table it just finds nothing.
        if (!c.closed) {
            t.Open(mainData({{"a", ""}, {"b", ""}}));
            t.Last();
        }
        try {
            t.SeekPrefix(cp(c.field), cp("a"));
            ADD_FAILURE() << c.message;
        } catch (const TableError& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
        // No error moves the current record: it is still row 1, the last of the two, or -1 for the
        // closed table.
        EXPECT_EQ(t.CurrentRow(), c.closed ? -1 : 1);
    }
}

// ---- orders -------------------------------------------------------------------------------

TEST_F(TableTest, AddedOrderSortsCaselessWithTiesInInitialOrderAndNoValuesFirst) {
    open({{"d", "Beta"},
          {"a", "beta"},
          {"c", ""},
          {"b", "ALPHA"},
          {"e", "alpha"},
          {"f", "Ёлка"},
          {"g", "ель"}});
    t.MoveTo(2); // "c"
    // Taken before the order is added, so the comparison further down covers adding and selecting
    // together.
    const int changes = ev.dataChanged;
    addCommentOrder(t);
    // Adding does not select it, nor move the current record.
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_EQ(column(t, kKey), (Strings{"a", "b", "c", "d", "e", "f", "g"}));
    EXPECT_EQ(current(t), "c");
    t.SetIndexName(orderName());
    EXPECT_GT(ev.dataChanged, changes);
    EXPECT_EQ(t.IndexName(), orderName());
    // "c" has no comment and goes first. "ALPHA" and "alpha" tie, and so do "beta" and "Beta";
    // each pair is in the order of its keys, "b" before "e" and "a" before "d". "ель" comes before
    // "Ёлка", as Е sorts before Ё.
    EXPECT_EQ(column(t, kKey), (Strings{"c", "b", "e", "a", "d", "g", "f"}));
    EXPECT_EQ(current(t), "c");
    // Selecting the active order again does nothing.
    const int before = ev.dataChanged;
    t.SetIndexName(orderName());
    EXPECT_EQ(ev.dataChanged, before);
    // Back to the initial order; the current record stays the same record.
    t.MoveTo(3); // "a"
    t.SetIndexName("");
    // Row 3 of the comments order is row 0 of the initial one: it is the record that is kept, not
    // the row number.
    EXPECT_EQ(current(t), "a");
    EXPECT_EQ(t.CurrentRow(), 0);
    // Orders are no save points.
    EXPECT_EQ(ev.afterPost + ev.afterDelete, 0);
}

TEST_F(TableTest, SecondAddOrderWithTheSameNameKeepsTheOrder) {
    // The comments run against the keys, so the two orders give different rows: "b", "a" by
    // comment and "a", "b" by key. A replaced order would show below.
    open({{"a", "2"}, {"b", "1"}});
    addCommentOrder(t);
    // Same name, another field: the order it has is kept, without an error.
    t.AddOrder(orderName(), cp(kKeyName), Table::ixCaseInsensitive, "", "", 0);
    t.SetIndexName(orderName());
    EXPECT_EQ(column(t, kKey), (Strings{"b", "a"}));
    EXPECT_NO_THROW(addCommentOrder(t));
    EXPECT_EQ(column(t, kKey), (Strings{"b", "a"}));
}

TEST_F(TableTest, OrderErrors) {
    open({{"a", ""}});
    EXPECT_THROW(t.SetIndexName(cp("нет")), TableError);
    EXPECT_EQ(t.IndexName(), "");
    EXPECT_THROW(t.AddOrder(cp("xIndex"), cp("нет"), Table::ixCaseInsensitive, "", "", 0),
                 TableError);
    // The failed AddOrder must leave nothing behind under its name, so selecting that name fails
    // as well.
    EXPECT_THROW(t.SetIndexName(cp("xIndex")), TableError);
    Table closed;
    // A closed table refuses even "", the initial order, which an open one accepts.
    EXPECT_THROW(closed.SetIndexName(""), TableError);
    EXPECT_THROW(addCommentOrder(closed), TableError);
}

TEST_F(TableTest, RecordEditedInTheSortedColumnMovesAndStaysCurrent) {
    open({{"a", "1"}, {"b", "2"}, {"c", "3"}});
    addCommentOrder(t);
    t.SetIndexName(orderName());
    t.First(); // "a", comment "1"
    // The comment goes from "1" to "9", past "2" and "3", so the post moves the record from row 0
    // to row 2 and it stays current there.
    setText(t, kComment, "9");
    t.Post();
    EXPECT_EQ(column(t, kKey), (Strings{"b", "c", "a"}));
    EXPECT_EQ(current(t), "a");
    EXPECT_EQ(t.CurrentRow(), 2);
    // A new record takes its place in the active order, and in the initial one.
    t.First();
    t.Insert();
    setText(t, kKey, "0");
    setText(t, kComment, "5");
    t.Post();
    // Comment "5" falls between the "3" of "c" and the "9" of "a", hence row 2. By its key "0" the
    // same record is the first in the initial order.
    EXPECT_EQ(column(t, kKey), (Strings{"b", "c", "0", "a"}));
    EXPECT_EQ(t.CurrentRow(), 2);
    t.SetIndexName("");
    EXPECT_EQ(column(t, kKey), (Strings{"0", "a", "b", "c"}));
    EXPECT_EQ(current(t), "0");
    // Deleting in the sorted order: the next record in that order becomes current.
    t.SetIndexName(orderName());
    t.MoveTo(1); // "c"
    t.Delete();
    // "c" was at row 1, and "0" moves up into that row. In the initial order the record after "c"
    // would be none, so the neighbour must come from the active order.
    EXPECT_EQ(column(t, kKey), (Strings{"b", "0", "a"}));
    EXPECT_EQ(current(t), "0");
}

// ---- every order stays in step with a plain model ---------------------------------------------

TEST_F(TableTest, OrdersStayConsistentUnderManyChanges) {
    // The seed is fixed and the numbers are used through % alone, so the same steps run everywhere
    // and a failing one can be repeated.
    std::mt19937 rng(12345);
    const std::vector<std::string> alphabet = {"а", "Б", "b", "A", "ё", "Е", "1", " "};
    // Words of one to three letters from eight: few enough that keys repeat and posts get refused,
    // with both cases so that some keys differ in nothing else.
    auto word = [&] {
        std::string w;
        const int n = 1 + int(rng() % 3);
        for (int i = 0; i < n; ++i)
            w += alphabet[rng() % alphabet.size()];
        return w;
    };
    open({});
    addCommentOrder(t);
    std::map<std::string, std::string> model; // cp1251 key -> cp1251 comment
    int refused = 0;
    for (int step = 0; step < 600; ++step) {
        // Appends outweigh deletes, so the table grows while it is being changed.
        const int op = int(rng() % 5);
        // Of five values, 0 and 1 append and 2 changes a random record, or appends when there is
        // none. 3 deletes and 4 selects an order; 3 does that too when the table is empty.
        if (op < 3) {
            if (op < 2 || t.RowCount() == 0)
                t.Append();
            else
                t.MoveTo(int(rng() % t.RowCount()));
            // Read before the new key is set. For a new record it is "", which no word can be, so
            // the later erase removes nothing from the model.
            const std::string oldKey =
                t.GetState() == Table::State::Inserting ? "" : t.FieldText(kKey);
            const std::string key = cp(word()), comment = rng() % 4 ? cp(word()) : "";
            t.SetFieldText(kKey, key);
            t.SetFieldText(kComment, comment);
            // A record may keep its own key, so one found in the model counts as held by another
            // only when it differs from the old key.
            const bool held = model.count(key) && key != oldKey;
            if (held) {
                ++refused;
                EXPECT_THROW(t.Post(), TableError);
                // The refused record has to go before the checks below, or a pending new row would
                // make RowCount one more than the model.
                t.Cancel();
            } else {
                t.Post();
                // Erased before the new entry is written. In the other order, a record that kept
                // its key would be removed from the model.
                model.erase(oldKey);
                model[key] = comment;
            }
        } else if (op == 3 && t.RowCount() > 0) {
            t.MoveTo(int(rng() % t.RowCount()));
            // The key is read before the Delete, which makes a neighbouring record current.
            model.erase(t.FieldText(kKey));
            t.Delete();
        } else {
            t.SetIndexName(rng() % 2 ? orderName() : "");
        }
        ASSERT_EQ(t.RowCount(), int(model.size()));
        // The posted records are the model's, in the initial order.
        auto data = t.Data();
        for (size_t i = 0; i < data.records.size(); ++i) {
            const auto& r = data.records[i];
            // Also guards the next line: operator[] on a missing key would add it to the model and
            // upset the later counts.
            ASSERT_TRUE(model.count(*r[kKey]));
            ASSERT_EQ(r[kComment].value_or(""), model[*r[kKey]]);
            if (i > 0) {
                // Zero is allowed, since keys that differ only in case compare as equal.
                ASSERT_LE(cp1251::compareCaseless(*data.records[i - 1][kKey], *r[kKey]), 0);
            }
        }
        // The rows are sorted by the active order.
        const int field = t.IndexName().empty() ? kKey : kComment;
        for (int row = 1; row < t.RowCount(); ++row) {
            // No value is compared as empty text, which is not greater than any other, so such
            // rows come first.
            const std::string a = t.CellValue(row - 1, field).value_or("");
            const std::string b = t.CellValue(row, field).value_or("");
            ASSERT_LE(cp1251::compareCaseless(a, b), 0) << step;
        }
    }
    // These two make sure that the run did its work: the table grew past 20 records and more than
    // 10 duplicate keys were refused.
    EXPECT_GT(model.size(), 20u);
    EXPECT_GT(refused, 10);
}

// ---- files --------------------------------------------------------------------------------

TEST_F(TableTest, SaveWritesPostedRecordsOnlyAndLoadOpensInTheInitialOrder) {
    // An array and not a pointer to a literal, because mkdtemp writes the folder's name over the X
    // letters.
    char dirTemplate[] = "/tmp/kel-table-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string file = std::string(dirTemplate) + "/clip.cds";

    open({{"b", "2"}, {"a", "1"}, {"c", ""}});
    addCommentOrder(t);
    t.SetIndexName(orderName());
    // In the comments order "c" without a comment comes first and "b" with "2" last, so it is "b"
    // that is being edited.
    t.Last();
    setText(t, kComment, "not posted");
    t.Save(file);
    // Saving changes nothing in the table.
    EXPECT_EQ(t.GetState(), Table::State::Editing);
    EXPECT_EQ(current(t, kComment), "not posted");
    EXPECT_EQ(t.IndexName(), orderName());
    EXPECT_EQ(ev.afterPost, 0);

    Table loaded;
    loaded.Load(file);
    EXPECT_EQ(loaded.GetState(), Table::State::Browsing);
    EXPECT_EQ(loaded.IndexName(), "");
    EXPECT_EQ(column(loaded, kKey), (Strings{"a", "b", "c"}));
    // "b" comes back with "2": the file got the posted value and not the text of the pending edit.
    EXPECT_EQ(column(loaded, kComment), (Strings{"1", "2", ""}));
    EXPECT_EQ(loaded.FieldNamed(cp(kKeyName)), kKey);

    // The file goes first, as rmdir removes only an empty folder.
    std::remove(file.c_str());
    rmdir(dirTemplate);
}
