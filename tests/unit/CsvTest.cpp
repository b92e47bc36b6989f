// The tables tool's CSV reader on its own: what each kind of text becomes, and the line a
// fault is reported on.
#include "tools/Csv.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace kel;

namespace {

struct Expected {
    int line;
    std::vector<std::string> cells;
};

struct ReadCase {
    const char* name;
    std::string text;
    std::vector<Expected> rows;
};

class CsvRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(CsvRead, GivesRowsWithTheLineTheyStartOn) {
    const ReadCase& c = GetParam();
    const std::vector<csv::Row> rows = csv::parse(c.text);
    ASSERT_EQ(rows.size(), c.rows.size());
    for (std::size_t r = 0; r < rows.size(); ++r) {
        SCOPED_TRACE("row " + std::to_string(r));
        EXPECT_EQ(rows[r].line, c.rows[r].line);
        EXPECT_EQ(std::vector<std::string>(rows[r].cells.begin(), rows[r].cells.end()),
                  c.rows[r].cells);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvRead,
    ::testing::Values(
        ReadCase{"CrlfRows", "a,b\r\nc,d\r\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        ReadCase{"BareLfRows", "a,b\nc,d\n", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        ReadCase{"NoFinalLineBreak", "a,b\r\nc,d", {{1, {"a", "b"}}, {2, {"c", "d"}}}},
        ReadCase{"CrAtTheVeryEnd", "a,\"b\"\r", {{1, {"a", "b"}}}},
        ReadCase{"QuotedFields", "\"a\",\"b c\"\r\n", {{1, {"a", "b c"}}}},
        ReadCase{"DoubledQuotes", "\"say \"\"hi\"\"\",\"\"\"\"\r\n", {{1, {"say \"hi\"", "\""}}}},
        ReadCase{"SeparatorInQuotes", "\"a,b\",c\r\n", {{1, {"a,b", "c"}}}},
        // A line break stays in its cell as written, and counts: the first row spans three
        // lines, so the next starts on the fourth.
        ReadCase{"LineBreaksInQuotes",
                 "\"x\r\ny\",\"1\n2\"\r\nnext\r\n",
                 {{1, {"x\r\ny", "1\n2"}}, {4, {"next"}}}},
        ReadCase{"EmptyFields",
                 ",,\r\n\"\",a,\r\na,",
                 {{1, {"", "", ""}}, {2, {"", "a", ""}}, {3, {"a", ""}}}},
        ReadCase{"EmptyLinesSkipped", "\r\na\r\n\r\n\nb\r\n", {{2, {"a"}}, {5, {"b"}}}},
        // A carriage return not followed by a line feed is text, outside quotes too.
        ReadCase{"LoneCrIsText", "a\rb,c\r\n", {{1, {"a\rb", "c"}}}},
        ReadCase{"ByteOrderMarkSkipped",
                 "\xEF\xBB\xBF"
                 "a,b\r\n",
                 {{1, {"a", "b"}}}},
        ReadCase{"Utf8PassesThrough",
                 "Имя,Пароль\r\nпочта,\"секрет, с запятой\"\r\n",
                 {{1, {"Имя", "Пароль"}}, {2, {"почта", "секрет, с запятой"}}}},
        ReadCase{"LongCells",
                 std::string(300, 'x') + ",\"" + std::string(40, 'y') + "\"",
                 {{1, {std::string(300, 'x'), std::string(40, 'y')}}}},
        ReadCase{"NothingAtAll", "", {}}, ReadCase{"OnlyLineBreaks", "\r\n\n", {}}),
    [](const ::testing::TestParamInfo<ReadCase>& p) { return std::string(p.param.name); });

struct FaultCase {
    const char* name;
    std::string text;
    std::string message;
};

class CsvFault : public ::testing::TestWithParam<FaultCase> {};

TEST_P(CsvFault, IsRefusedNamingTheLine) {
    const FaultCase& c = GetParam();
    try {
        csv::parse(c.text);
        FAIL() << "read without a fault";
    } catch (const csv::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CsvFault,
    ::testing::Values(
        // Named by the line its row starts on, wherever the text ends.
        FaultCase{"UnterminatedQuote", "a\r\n\"open,\r\nmore",
                  "строка 2: кавычка не закрыта до конца файла"},
        FaultCase{"TextAfterClosingQuote", "\"a\"b,c\r\n",
                  "строка 1: после закрывающей кавычки ожидается запятая или конец строки"},
        // Named by the line the closing quote is on.
        FaultCase{"TextAfterMultiLineQuote", "h\r\n\"x\r\ny\" ,z\r\n",
                  "строка 3: после закрывающей кавычки ожидается запятая или конец строки"},
        FaultCase{"LoneCrAfterClosingQuote", "\"a\"\rb\r\n",
                  "строка 1: после закрывающей кавычки ожидается запятая или конец строки"},
        FaultCase{"QuoteInUnquotedField", "a,b\r\nc,d\"e\r\n",
                  "строка 2: кавычка внутри поля без кавычек"}),
    [](const ::testing::TestParamInfo<FaultCase>& p) { return std::string(p.param.name); });

} // namespace
