// The quick find's search over the four tables: folding, several words, ranking, masked
// fields, text the tables cannot hold, and narrowing that must answer what a fresh search does.
#include "find/Matcher.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tests/unit/Cp1251TestSupport.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace kel;
using kel::testing::cp;
using kel::testing::TempDir;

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

// ---- the rules as they read, against random tables ----------------------------------------

// The search's rules written out plainly: letter case folded with the tables' own folding; a
// word is found at a field's start (the key field's ranks first), or inside a field where a
// word of it begins: after a character that is no letter or digit, or anywhere for a query
// word that begins with one; every query word must be found; ranked by the best place, then
// the sum of all; ties in the tables' order, rows in each table's active order.
struct Model {
    static bool isWordChar(unsigned char c) {
        if (c >= '0' && c <= '9')
            return true;
        for (int b = 0; b < 256; ++b)
            if (cp1251::upper(static_cast<unsigned char>(b)) == c && b != c)
                return true;          // an upper-case letter
        return cp1251::upper(c) != c; // a lower-case one
    }
    static bool foldedAt(const std::string& text, std::size_t at, const std::string& word) {
        if (at + word.size() > text.size())
            return false;
        for (std::size_t i = 0; i < word.size(); ++i)
            if (cp1251::upper(static_cast<unsigned char>(text[at + i])) !=
                cp1251::upper(static_cast<unsigned char>(word[i])))
                return false;
        return true;
    }
    // 0 key start, 1 another field's start, 2 inside, 3 nowhere.
    static int place(const Table& t, int row, const find::Source& s, const std::string& w) {
        int best = 3;
        for (const int f : s.fields) {
            const std::string text(t.CellText(row, f));
            if (foldedAt(text, 0, w)) {
                best = std::min(best, f == s.keyField ? 0 : 1);
                continue;
            }
            for (std::size_t i = 1; i < text.size(); ++i)
                if (foldedAt(text, i, w) && (!isWordChar(static_cast<unsigned char>(w[0])) ||
                                             !isWordChar(static_cast<unsigned char>(text[i - 1]))))
                    best = std::min(best, 2);
        }
        return best;
    }
    static std::vector<find::Hit> search(const std::vector<find::Source>& sources,
                                         const std::vector<std::string>& words) {
        std::vector<find::Hit> hits;
        for (std::size_t si = 0; si < sources.size(); ++si) {
            const Table* t = sources[si].table;
            for (int row = 0; t && t->Active() && row < t->RowCount(); ++row) {
                int best = 3, sum = 0;
                for (const std::string& w : words) {
                    const int p = place(*t, row, sources[si], w);
                    best = std::min(best, p);
                    sum += p;
                }
                if (best == 3 || std::any_of(words.begin(), words.end(), [&](const auto& w) {
                        return place(*t, row, sources[si], w) == 3;
                    }))
                    continue;
                hits.push_back({std::uint16_t(si),
                                std::uint16_t(best * (2 * int(words.size()) + 1) + sum), row});
            }
        }
        std::stable_sort(hits.begin(), hits.end(),
                         [](const find::Hit& a, const find::Hit& b) { return a.rank < b.rank; });
        return hits;
    }
};

// Texts with both cases of Latin and Cyrillic letters (Ё/ё beside Е/е, Ї/ї among them), digits,
// blanks, punctuation and bytes above 0x80 that are no letter; of every length around the
// sixteen bytes the search takes at a time.
std::string randomText(std::mt19937& rng, std::size_t longest) {
    static const std::string alphabet = cp("aAbBzZ09 .-/@_абвАБВеЕяЯёЁїЇ«»№…") + "\x01\x7f\xa0";
    std::string s(rng() % (longest + 1), ' ');
    for (char& c : s)
        c = alphabet[rng() % alphabet.size()];
    return s;
}

// A table of random fields, some masked, the key among them or masked, in a random state:
// records changed, deleted and added since the load, an added order active, a record being
// edited or inserted.
struct RandomTable {
    Table table;
    find::Source source;

    RandomTable(std::mt19937& rng, int records) {
        TableData d;
        // Now and then more fields than a record's cells are searched by at once.
        const int fields = rng() % 10 == 0 ? 33 + int(rng() % 3) : 2 + int(rng() % 5);
        for (int f = 0; f < fields; ++f)
            d.schema.fields.push_back({"F" + std::to_string(f), 64});
        d.schema.keyField = int(rng() % unsigned(fields));
        d.schema.keyRequired = false;
        d.schema.keyUnique = false;
        for (int r = 0; r < records; ++r) {
            Record rec(std::size_t(fields), std::nullopt);
            for (auto& v : rec)
                if (rng() % 4 != 0)
                    v = randomText(rng, rng() % 4 == 0 ? 40 : 17);
            d.records.push_back(rec);
        }
        TempDir dir; // loaded from a file, as the program's tables are
        {
            Table writer;
            writer.Open(d);
            writer.Save(dir.file("t.cds"));
        }
        table.Load(dir.file("t.cds"));
        for (int i = 0; i < records / 10 && table.RowCount() > 0; ++i) {
            table.MoveTo(int(rng() % unsigned(table.RowCount())));
            if (rng() % 3 == 0) {
                table.Delete();
            } else {
                if (rng() % 2)
                    table.Append();
                table.SetFieldText(int(rng() % unsigned(fields)), randomText(rng, 20));
                table.Post();
            }
        }
        if (rng() % 2) {
            const std::string field = "F" + std::to_string(rng() % unsigned(fields));
            table.AddOrder("Other", field, Table::ixCaseInsensitive, "", "", 0);
            table.SetIndexName("Other");
        }
        if (table.RowCount() > 0 && rng() % 3 == 0) {
            table.MoveTo(int(rng() % unsigned(table.RowCount())));
            if (rng() % 2)
                table.Insert();
            table.SetFieldText(int(rng() % unsigned(fields)), randomText(rng, 20));
        }
        source.table = &table;
        source.keyField = d.schema.keyField;
        for (int f = 0; f < fields; ++f)
            if (rng() % 4 != 0) // the others are masked
                source.fields.push_back(f);
    }
};

TEST(Matcher, FindsWhatTheRulesSayInRandomTables) {
    std::mt19937 rng(2202);
    for (int round = 0; round < 40; ++round) {
        std::vector<std::unique_ptr<RandomTable>> tables;
        std::vector<find::Source> sources;
        for (int i = 0; i < 3; ++i) {
            // Once, a table large enough to be searched in several runs of records.
            const int records = round == 0 && i == 1 ? 45000 : 1 + int(rng() % 300);
            tables.push_back(std::make_unique<RandomTable>(rng, records));
            sources.push_back(tables.back()->source);
        }
        find::Matcher matcher(sources);
        matcher.setThreads(1 + rng() % 4);
        for (int q = 0; q < 30; ++q) {
            std::string query;
            for (int w = 0, words = 1 + int(rng() % 3); w < words; ++w)
                query += (w ? " " : "") + randomText(rng, 4);
            const std::vector<std::string> words = find::queryWords(query);
            const std::vector<find::Hit> expected =
                words.empty() ? std::vector<find::Hit>() : Model::search(sources, words);
            const std::vector<find::Hit>& found = matcher.search(query);
            ASSERT_EQ(found.size(), expected.size()) << "round " << round << " query " << q;
            for (std::size_t i = 0; i < expected.size(); ++i)
                ASSERT_TRUE(found[i].source == expected[i].source &&
                            found[i].row == expected[i].row && found[i].rank == expected[i].rank)
                    << "round " << round << " query " << q << " hit " << i;
        }
    }
}

} // namespace
