// The quick find's search over the four tables: folding, several words, ranking, masked
// fields, text the tables cannot hold, and narrowing that must answer what a fresh search does.
#include "find/Matcher.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tests/unit/Cp1251TestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace kel;
using kel::testing::cp;

namespace {

// A table of `file`'s schema with records given as {field name: text} (UTF-8).
TableData tableOf(const std::string& file,
                  const std::vector<std::vector<std::pair<std::string, std::string>>>& rows) {
    TableData d;
    d.schema = schemas::forFile(file);
    for (const auto& row : rows) {
        Record r(d.schema.fields.size());
        for (const auto& [name, text] : row)
            for (std::size_t f = 0; f < d.schema.fields.size(); ++f)
                if (d.schema.fields[f].name == cp(name))
                    r[f] = cp(text);
        d.records.push_back(r);
    }
    return d;
}

// The searched fields of a table: all but the masked one (the passwords table's "Пароль").
find::Source sourceOf(const Table& t) {
    find::Source s;
    s.table = &t;
    s.keyField = t.GetSchema().keyField;
    for (int f = 0; f < t.FieldCount(); ++f)
        if (t.GetSchema().fields[f].name != cp("Пароль"))
            s.fields.push_back(f);
    return s;
}

struct Fixture {
    Table main, passwords, registrations, forms;
    find::Matcher matcher;
    Fixture() {
        main.Open(
            tableOf("clip.cds", {
                                    {{"Строка символов", "alpha two"}},
                                    {{"Строка символов", "beta one"}, {"Комментарии", "alpha"}},
                                    {{"Строка символов", "gamma"}, {"Комментарии", "x alpha"}},
                                    {{"Строка символов", "zeta"}, {"Комментарии", "xalpha"}},
                                    {{"Строка символов", "привет мир"}},
                                    {{"Строка символов", "ёжик"}, {"Файл", "~/home/docs"}},
                                    {{"Строка символов", "ель"}},
                                }));
        passwords.Open(tableOf("clip1.cds", {{{"Имя", "vasya"},
                                              {"Пароль", "secretword"},
                                              {"Комментарии", "почта"},
                                              {"Вход в аккаунт", "mail@example.org"}}}));
        registrations.Open(
            tableOf("clip2.cds", {{{"Комментарии", "alpha reg"}, {"Строка символов", "Їжак"}}}));
        // forms stays closed: a file that could not be read.
        matcher.setSources(
            {sourceOf(main), sourceOf(passwords), sourceOf(registrations), sourceOf(forms)});
    }

    // What a query finds, as "table:key field text" in rank order.
    std::vector<std::string> found(const std::string& utf8) {
        std::vector<std::string> out;
        const char* names[] = {"main", "pw", "reg", "forms"};
        for (const find::Hit& h : matcher.searchUtf8(utf8)) {
            const find::Source& s = matcher.sources()[h.source];
            out.push_back(std::string(names[h.source]) + ":" +
                          cp1251::toUtf8(s.table->CellText(h.row, s.keyField)));
        }
        return out;
    }
};

struct Case {
    const char* what;
    const char* query;
    std::vector<std::string> found;
};

class MatcherCases : public ::testing::TestWithParam<Case> {};

TEST_P(MatcherCases, FindsInRankOrder) {
    Fixture f;
    EXPECT_EQ(f.found(GetParam().query), GetParam().found) << GetParam().what;
}

INSTANTIATE_TEST_SUITE_P(
    Table, MatcherCases,
    ::testing::Values(Case{"letter case folded, Latin", "ALPHA TWO", {"main:alpha two"}},
                      Case{"letter case folded, Cyrillic", "ПРИВЕТ", {"main:привет мир"}},
                      Case{"Ё and ё are one letter", "ЁЖ", {"main:ёжик"}},
                      Case{"Ї and ї too", "їж", {"reg:alpha reg"}},
                      Case{"Е is not Ё", "е", {"main:ель"}},
                      Case{"several words, any order", "мир прив", {"main:привет мир"}},
                      Case{"every word must be found", "мир zzz", {}},
                      Case{"key start, field start, inside; not inside a word",
                           "alpha",
                           {"main:alpha two", "reg:alpha reg", "main:beta one", "main:gamma"}},
                      Case{"a word inside a field", "two", {"main:alpha two"}},
                      Case{"the password field is never searched", "secretword", {}},
                      Case{"the other fields of a password record are", "vasya", {"pw:почта"}},
                      Case{"after punctuation", "example", {"pw:почта"}},
                      Case{"a query that begins with punctuation", ".org", {"pw:почта"}},
                      Case{"a path's part", "/home", {"main:ёжик"}},
                      Case{"text the tables cannot hold finds nothing", "привет ✓", {}},
                      Case{"nor does a lone unrepresentable word", "日本", {}},
                      Case{"an empty query finds nothing", "", {}},
                      Case{"blanks alone find nothing", "   ", {}}),
    [](const ::testing::TestParamInfo<Case>& i) { return "case" + std::to_string(i.index); });

TEST(Matcher, SeesTheTableAsItIsNow) {
    Fixture f;
    ASSERT_EQ(f.found("omega"), std::vector<std::string>{});
    f.main.First();
    f.main.SetFieldText(1, cp("omega"));
    f.main.Post();
    f.matcher.tableChanged(0);
    EXPECT_EQ(f.found("omega"), std::vector<std::string>{"main:alpha two"});
    // Deleted: gone from the next search, also from one that adds a letter.
    f.found("ome");
    f.main.Delete();
    f.matcher.tableChanged(0);
    EXPECT_EQ(f.found("omeg"), std::vector<std::string>{});
}

// Typing, erasing and retyping at random: every answer equals a fresh matcher's.
TEST(Matcher, NarrowingAnswersWhatAFreshSearchDoes) {
    Fixture f;
    std::mt19937 rng(2201);
    const std::string letters[] = {"a", "l", "p", "h", " ", "е", "ё", "o", "t", "w", "m"};
    std::string query;
    for (int step = 0; step < 2000; ++step) {
        if (!query.empty() && rng() % 3 == 0) {
            // Erase one UTF-8 character.
            std::size_t cut = query.size() - 1;
            while (cut > 0 && (static_cast<unsigned char>(query[cut]) & 0xC0) == 0x80)
                --cut;
            query.erase(cut);
        } else {
            query += letters[rng() % std::size(letters)];
        }
        if (rng() % 50 == 0)
            query.clear();
        const std::vector<find::Hit> narrowed = f.matcher.searchUtf8(query);
        find::Matcher fresh(f.matcher.sources());
        const std::vector<find::Hit>& expected = fresh.searchUtf8(query);
        ASSERT_EQ(narrowed.size(), expected.size()) << "query '" << query << "'";
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_TRUE(narrowed[i].source == expected[i].source &&
                        narrowed[i].row == expected[i].row && narrowed[i].rank == expected[i].rank)
                << "query '" << query << "' hit " << i;
    }
}

} // namespace
