// Loading a table without a string per cell: the key order told while reading, repeated keys,
// the table's rows against the same data opened from strings, and changed cells getting their
// own text while the loaded bytes stay as they are.
#include "FileTestSupport.h"

#include "tables/engine/Cp1251.h"
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace kel;
using kel::testing::TempDir;
using kel::testing::writeBytes;

// A two-field table whose key is the first field.
TableData keyed(const std::vector<Value>& keys, bool required = true, bool unique = true) {
    TableData d;
    d.schema.fields = {{"Key", 40}, {"Note", 40}};
    d.schema.keyRequired = required;
    d.schema.keyUnique = unique;
    for (size_t i = 0; i < keys.size(); ++i)
        d.records.push_back({keys[i], Value("n" + std::to_string(i))});
    return d;
}

std::vector<std::vector<Value>> rowsOf(const Table& t) {
    std::vector<std::vector<Value>> rows;
    for (int r = 0; r < t.RowCount(); ++r) {
        std::vector<Value> row;
        for (int f = 0; f < t.FieldCount(); ++f)
            row.push_back(t.CellValue(r, f));
        rows.push_back(row);
    }
    return rows;
}

struct OrderCase {
    const char* name;
    std::vector<Value> keys; // in the file's order
    bool inKeyOrder;
};

const Value none = std::nullopt;

const OrderCase kOrderCases[] = {
    {"SameLettersUpperCaseFirst", {Value("A"), Value("a")}, true},
    {"SameLettersLowerCaseFirst", {Value("a"), Value("A")}, false},
    {"LetterCaseIgnoredBeforeBytes", {Value("abc"), Value("ABD")}, true},
    {"LatinBackwards", {Value("b"), Value("A")}, false},
    {"DigitsLatinCyrillic", {Value("1"), Value("a"), Value("\xDF")}, true}, // "Я"
    {"CyrillicBeforeLatin", {Value("\xDF"), Value("a")}, false},
    {"YoBetweenYeAndZhe",
     {Value("\xC5"), Value("\xA8"), Value("\xB8"), Value("\xC6")},
     true}, // Е Ё ё Ж
    {"YoBeforeYe", {Value("\xA8"), Value("\xC5")}, false},
    {"ShorterFirst", {Value("ab"), Value("abc")}, true},
    {"LongerFirst", {Value("abc"), Value("ab")}, false},
    {"DifferLateInLongKeys",
     {Value("\xC7\xE0\xEF\xE8\xF1\xFC 0000001 x"), Value("\xC7\xE0\xEF\xE8\xF1\xFC 0000002 x")},
     true},
    {"DifferLateInLongKeysBackwards",
     {Value("\xC7\xE0\xEF\xE8\xF1\xFC 0000002 x"), Value("\xC7\xE0\xEF\xE8\xF1\xFC 0000001 x")},
     false},
    {"LettersPastEightSharedBytes",
     {Value("abcdefghijK"), Value("abcdefghijk"), Value("abcdefghijL")},
     true},
    {"CasePastEightSharedBytesBackwards", {Value("abcdefghijk"), Value("abcdefghijK")}, false},
    {"UpperCaseFirstOnlyWhenLettersEqual", {Value("abcdefghijK"), Value("ABCDEFGHIJk")}, false},
    {"OneRecord", {Value("z")}, true},
};

class KeyOrder : public ::testing::TestWithParam<OrderCase> {};

// The order told while reading is the order the table keeps; the rows come out the same
// whether the file was in that order or not.
TEST_P(KeyOrder, ToldWhileReadingAndRowsMatchOpen) {
    const OrderCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("t.cds");
    const TableData data = keyed(c.keys);
    writeBytes(file, tableformat::encodePlain(data));

    const LoadedTable loaded = tablefile::loadTable(file);
    EXPECT_EQ(loaded.inKeyOrder, c.inKeyOrder);
    EXPECT_EQ(loaded.records, c.keys.size());

    Table fromFile, fromStrings;
    fromFile.Load(file);
    fromStrings.Open(data);
    EXPECT_EQ(rowsOf(fromFile), rowsOf(fromStrings));
    // In key order the file's records are the rows as they stand.
    if (c.inKeyOrder) {
        for (size_t i = 0; i < c.keys.size(); ++i)
            EXPECT_EQ(fromFile.CellValue(int(i), 0), c.keys[i]);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyOrder, ::testing::ValuesIn(kOrderCases),
                         [](const auto& p) { return std::string(p.param.name); });

// The parser tells the order with the one key order the table sorts by: for every pair of
// keys (letter case, Ё, lengths, differences before and after the first 8 bytes), two records
// stand in key order exactly when compareKeys puts them so.
TEST(LoadedTable, OrderToldWhileParsingIsCompareKeys) {
    const std::vector<std::string> keys = {
        "a",
        "A",
        "b",
        "ab",
        "aB",
        "Ab",
        "\xC5",
        "\xA8",
        "\xB8",
        "\xE5",
        "1",
        "10",
        "9",
        "-",
        "abcdefgh",
        "ABCDEFGH",
        "abcdefghi",
        "abcdefgHi",
        "abcdefghI",
        "abcdefgh1",
        "\xC7\xE0\xEF\xE8\xF1\xFC 0000001",
        "\xC7\xE0\xEF\xE8\xF1\xFC 0000001x",
        "\xC7\xE0\xEF\xE8\xF1\xFC 000000\xA8",
        "\xC7\xE0\xEF\xE8\xF1\xFC 000000\xB8",
    };
    for (const std::string& a : keys)
        for (const std::string& b : keys) {
            const std::string file =
                tableformat::encodePlain(keyed({Value(a), Value(b)}, true, false));
            TextBytes bytes(file.size(), false);
            std::copy(file.begin(), file.end(), bytes.data());
            EXPECT_EQ(tableformat::parseTable(std::move(bytes)).inKeyOrder,
                      cp1251::compareKeys(a, b) <= 0)
                << a << " / " << b;
        }
}

struct RepeatCase {
    const char* name;
    std::vector<Value> keys;
    bool required;
    bool unique;
    bool refused;
};

const RepeatCase kRepeatCases[] = {
    {"Neighbours", {Value("k"), Value("k")}, true, true, true},
    {"Apart", {Value("k"), Value("a"), Value("k")}, true, true, true},
    {"ApartInKeyOrderThenNot", {Value("a"), Value("k"), Value("b"), Value("k")}, true, true, true},
    {"SameLettersOtherCaseAreDifferentKeys", {Value("K"), Value("k")}, true, true, false},
    {"RepeatsAllowedWhenNotUnique",
     {Value("k"), Value("a"), Value("k"), Value("k")},
     true,
     false,
     false},
    {"SeveralWithoutValue", {none, none, Value("a")}, false, true, false},
    {"WithoutValueWhenRequired", {Value("a"), none}, true, true, true},
    {"WithoutValueAfterText", {Value("a"), none}, false, true, false},
};

class RepeatedKeys : public ::testing::TestWithParam<RepeatCase> {};

TEST_P(RepeatedKeys, RefusedOnlyWhereTheSchemaForbidsThem) {
    const RepeatCase& c = GetParam();
    TempDir dir;
    const std::string file = dir.file("t.cds");
    const TableData data = keyed(c.keys, c.required, c.unique);
    writeBytes(file, tableformat::encodePlain(data));

    Table t;
    if (c.refused) {
        try {
            t.Load(file);
            FAIL() << "loaded";
        } catch (const TableError& e) {
            EXPECT_EQ(std::string(e.what()), "Файл " + file + " не является файлом таблицы");
        }
        EXPECT_FALSE(t.Active());
        EXPECT_THROW(tablefile::load(file), TableError); // the tool's load agrees
        return;
    }
    t.Load(file);
    Table fromStrings;
    fromStrings.Open(data);
    EXPECT_EQ(rowsOf(t), rowsOf(fromStrings));
    EXPECT_EQ(tablefile::load(file).records.size(), c.keys.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, RepeatedKeys, ::testing::ValuesIn(kRepeatCases),
                         [](const auto& p) { return std::string(p.param.name); });

// A failed load leaves the table closed, whatever it held, with the file layer's message.
TEST(LoadedTable, FailedLoadLeavesTheTableClosed) {
    TempDir dir;
    const std::string good = dir.file("good.cds");
    const std::string damaged = dir.file("damaged.cds");
    const std::string empty = dir.file("empty.cds");
    const std::string missing = dir.file("missing.cds");
    std::string bytes = tableformat::encodePlain(keyed({Value("a"), Value("b")}));
    writeBytes(good, bytes);
    bytes[bytes.size() - 1] ^= 1;
    writeBytes(damaged, bytes);
    writeBytes(empty, "");

    const std::pair<std::string, std::string> cases[] = {
        {damaged, "Файл " + damaged + " повреждён: контрольная сумма не совпадает"},
        {empty, "ClientDataSet1: Circular provider references not allowed"},
        {missing, "Cannot open file " + missing},
    };
    for (const auto& [file, message] : cases) {
        Table t;
        t.Load(good);
        ASSERT_EQ(t.RowCount(), 2);
        try {
            t.Load(file);
            ADD_FAILURE() << file << " loaded";
        } catch (const TableError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
        EXPECT_FALSE(t.Active()) << file;
        EXPECT_EQ(t.RowCount(), 0) << file;
    }
}

// Changing, adding and deleting records of a loaded table: each changed cell has its own text,
// the others still read from the loaded bytes, and the search words follow the changes.
TEST(LoadedTable, ChangedCellsGetTheirOwnTextOthersStay) {
    TempDir dir;
    const std::string file = dir.file("t.cds");
    writeBytes(file,
               tableformat::encodePlain(keyed({Value("apple"), Value("banana"), Value("cherry")})));

    Table t;
    t.Load(file);
    ASSERT_TRUE(t.SeekPrefix("Key", "BAN")); // the search words of Key are made here
    t.SetFieldText(0, "blueberry");
    t.SetFieldText(1, ""); // no value
    t.Post();
    t.MoveTo(0);
    t.SetFieldText(1, "changed note");
    t.Post();
    t.Append();
    t.SetFieldText(0, "date");
    t.SetFieldText(1, "new");
    t.Post();

    EXPECT_FALSE(t.SeekPrefix("Key", "ban"));
    EXPECT_TRUE(t.SeekPrefix("Key", "BLUE"));
    EXPECT_EQ(t.FieldText(0), "blueberry");
    EXPECT_TRUE(t.SeekPrefix("Key", "date"));

    const std::vector<std::vector<Value>> expected = {
        {Value("apple"), Value("changed note")},
        {Value("blueberry"), none},
        {Value("cherry"), Value("n2")},
        {Value("date"), Value("new")},
    };
    EXPECT_EQ(rowsOf(t), expected);

    // A deleted record's slot is taken again by the next new record.
    ASSERT_TRUE(t.SeekPrefix("Key", "blue"));
    t.Delete();
    t.Append();
    t.SetFieldText(0, "elder");
    t.Post();
    const std::vector<std::vector<Value>> after = {
        {Value("apple"), Value("changed note")},
        {Value("cherry"), Value("n2")},
        {Value("date"), Value("new")},
        {Value("elder"), none},
    };
    EXPECT_EQ(rowsOf(t), after);

    // Saved and loaded again: the same rows, the file again in key order.
    t.Save(file);
    EXPECT_TRUE(tablefile::loadTable(file).inKeyOrder);
    Table again;
    again.Load(file);
    EXPECT_EQ(rowsOf(again), after);
}

// Editing a field back to the text it had keeps the record as it was; a key change moves it.
TEST(LoadedTable, KeyChangeMovesTheRecord) {
    TempDir dir;
    const std::string file = dir.file("t.cds");
    writeBytes(file, tableformat::encodePlain(keyed({Value("a"), Value("b"), Value("c")})));
    Table t;
    t.Load(file);
    t.MoveTo(0);
    t.SetFieldText(0, "a");
    t.Post();
    t.MoveTo(0);
    t.SetFieldText(0, "d");
    t.Post();
    EXPECT_EQ(t.CurrentRow(), 2);
    const std::vector<std::vector<Value>> expected = {
        {Value("b"), Value("n1")}, {Value("c"), Value("n2")}, {Value("d"), Value("n0")}};
    EXPECT_EQ(rowsOf(t), expected);
}

// A table handed over as records is refused, and the table left closed, when a record lies
// outside its bytes or the records do not match their count.
TEST(LoadedTable, OpenRefusesRecordsOutsideTheBytes) {
    auto u32 = [](std::uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    // ("ab", "cd") and (no value, "e"), two fields a record: 12 and 9 bytes.
    const std::string bytes = u32(2) + "ab" + u32(2) + "cd" + u32(kNoValue) + u32(1) + "e";
    auto make = [&](std::vector<std::uint32_t> starts, std::size_t records, std::size_t size) {
        LoadedTable t;
        t.schema.fields = {{"Key", 10}, {"Note", 10}};
        t.schema.keyRequired = false;
        t.text = TextBytes(size, false);
        std::copy_n(bytes.data(), std::min(size, bytes.size()), t.text.data());
        t.records = records;
        t.starts = std::move(starts);
        return t;
    };
    struct Case {
        const char* name;
        std::vector<std::uint32_t> starts;
        std::size_t records;
        std::size_t size;
        bool ok;
    };
    const Case cases[] = {
        {"Inside", {0, 12}, 2, bytes.size(), true},
        {"CutShort", {0, 12}, 2, bytes.size() - 1, false},
        {"StartPastTheEnd", {0, 22}, 2, bytes.size(), false},
        {"OwnedMark", {0, 0x80000000u}, 2, bytes.size(), false},
        {"FewerStartsThanRecords", {0}, 2, bytes.size(), false},
        {"MoreStartsThanRecords", {0, 12}, 1, bytes.size(), false},
    };
    for (const Case& c : cases) {
        Table t;
        if (c.ok) {
            t.Open(make(c.starts, c.records, c.size));
            EXPECT_TRUE(t.Active()) << c.name;
            EXPECT_EQ(t.RowCount(), int(c.records)) << c.name;
        } else {
            EXPECT_THROW(t.Open(make(c.starts, c.records, c.size)), TableError) << c.name;
            EXPECT_FALSE(t.Active()) << c.name;
        }
    }
    Table t;
    t.Open(make({0, 12}, 2, bytes.size()));
    EXPECT_EQ(t.CellValue(1, 0), Value("ab")); // no value first in the initial order
    EXPECT_EQ(t.CellValue(1, 1), Value("cd"));
    EXPECT_EQ(t.CellValue(0, 0), none);
    EXPECT_EQ(t.CellValue(0, 1), Value("e"));
}

// The tool's load and the table's load read the same records from the same file.
TEST(LoadedTable, ToolLoadAgreesWithRecords) {
    TempDir dir;
    const std::string file = dir.file("t.cds");
    const TableData data = keyed({Value("b"), none, Value("a")}, false, true);
    writeBytes(file, tableformat::encodePlain(data));
    const TableData back = tablefile::load(file);
    EXPECT_EQ(back.records, data.records);
    const LoadedTable loaded = tablefile::loadTable(file);
    ASSERT_EQ(loaded.starts.size(), 3u);
    for (size_t r = 0; r < 3; ++r)
        for (size_t f = 0; f < 2; ++f) {
            const std::string_view s = loaded.cell(r, f);
            EXPECT_EQ(s.empty() ? none : Value(std::string(s)), data.records[r][f])
                << r << "," << f;
        }
}

} // namespace

namespace {

// The passwords file through the table: Table::Save seals what it writes from the loaded
// bytes and the changed cells, Load unseals it into bytes that are wiped when freed.
TEST(LoadedTable, PasswordsFileSavedFromSpansIsSealedAndReadsBack) {
    kel::testing::KeyHome home;
    TempDir dir;
    const std::string plain = dir.file("plain.cds");
    const std::string sealed = dir.file("clip1.cds");
    writeBytes(plain, tableformat::encodePlain(keyed({Value("alpha"), Value("bravo")})));

    Table t;
    t.Load(plain);
    t.MoveTo(1);
    t.SetFieldText(1, "secret-note");
    t.Post();
    t.Save(sealed);

    const std::string bytes = kel::testing::readBytes(sealed);
    EXPECT_TRUE(tableformat::isSealed(bytes));
    EXPECT_EQ(bytes.find("alpha"), std::string::npos);
    EXPECT_EQ(bytes.find("secret-note"), std::string::npos);

    const LoadedTable loaded = tablefile::loadTable(sealed);
    EXPECT_TRUE(loaded.text.secret());
    EXPECT_TRUE(loaded.inKeyOrder);

    Table back;
    back.Load(sealed);
    EXPECT_EQ(rowsOf(back), rowsOf(t));
    EXPECT_EQ(back.CellValue(1, 1), Value("secret-note"));
}

// A passwords file not sealed yet holds the passwords in plain form: its bytes are kept as
// unsealed ones are (wiped when freed); another plain table's are not.
TEST(LoadedTable, PlainPasswordsFileBytesAreSecret) {
    TempDir dir;
    const std::string bytes = tableformat::encodePlain(keyed({Value("alpha"), Value("bravo")}));
    writeBytes(dir.file("clip1.cds"), bytes);
    writeBytes(dir.file("clip2.cds"), bytes);

    const LoadedTable passwords = tablefile::loadTable(dir.file("clip1.cds"));
    EXPECT_TRUE(passwords.text.secret());
    EXPECT_EQ(std::string_view(passwords.text.data(), passwords.text.size()), bytes);
    EXPECT_EQ(passwords.records, 2u);
    EXPECT_FALSE(tablefile::loadTable(dir.file("clip2.cds")).text.secret());
}

} // namespace
