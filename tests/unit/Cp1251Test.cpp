// cp1251 conversion, case folding and collation.
#include "tables/engine/Cp1251.h"
#include "tests/unit/Cp1251TestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace kel;
using kel::testing::cp;

namespace {

// The count form of the constructor makes byte(0) a string holding one NUL rather than an empty
// string, so the loops over 0 to 255 below never produce the "no value" key.
std::string byte(int b) { return std::string(1, static_cast<char>(b)); }

} // namespace

TEST(Cp1251, EveryAssignedByteSurvivesTheRoundTrip) {
    for (int b = 0; b < 256; ++b) {
        std::string back;
        const bool ok = cp1251::fromUtf8(cp1251::toUtf8(byte(b)), back);
        if (b == 0x98) {
            EXPECT_FALSE(ok); // unassigned: shown as U+FFFD, which has no cp1251 form
        } else {
            EXPECT_TRUE(ok) << b;
            EXPECT_EQ(back, byte(b)) << b;
        }
    }
}

// A round trip also succeeds when both directions share the same wrong mapping, so a sample of
// entries is pinned to code points here.
TEST(Cp1251, TableEntries) {
    struct Case {
        int byte;
        char16_t code;
    };
    const Case cases[] = {
        {0x41, u'A'}, {0xC0, u'А'}, {0xDF, u'Я'}, {0xE0, u'а'},   {0xFF, u'я'},
        {0xA8, u'Ё'}, {0xB8, u'ё'}, {0x88, u'€'}, {0xB9, u'№'},   {0x80, u'Ђ'},
        {0xA5, u'Ґ'}, {0xB4, u'ґ'}, {0x96, u'–'}, {0xA0, 0x00A0}, {0x98, 0xFFFD},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp1251::unicodeTable()[c.byte], c.code) << c.byte;
}

TEST(Cp1251, FromUtf8RefusesWhatCannotBeHeld) {
    struct Case {
        const char* input;
        const char* bad;
    };
    // Ill-formed input is reported as U+FFFD, and a single one stands for the whole broken
    // sequence: the two bytes C0 AF and the three bytes ED A0 80 each give one.
    const Case cases[] = {
        {"a中b", "中"},
        {"中文中", "中文"}, // each character listed once
        {"ok 😀", "😀"},
        {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}, // U+FFFD itself
        {"a\xFF", "\xEF\xBF\xBD"},        // not UTF-8 at all
        {"\xC0\xAF", "\xEF\xBF\xBD"},     // overlong '/'
        {"\xED\xA0\x80", "\xEF\xBF\xBD"}, // a surrogate
        {"\xD0", "\xEF\xBF\xBD"},         // cut short
    };
    for (const Case& c : cases) {
        std::string out, bad;
        EXPECT_FALSE(cp1251::fromUtf8(c.input, out, &bad)) << c.input;
        EXPECT_EQ(bad, c.bad) << c.input;
    }
    // The list starts out non-empty because a successful conversion must clear what an earlier
    // call left in it.
    std::string out, bad = "stale";
    EXPECT_TRUE(cp1251::fromUtf8("Доп. поле №1 – «€»", out, &bad));
    EXPECT_EQ(bad, "");
    // One byte per character: the text has 18 characters, though its UTF-8 form is longer.
    EXPECT_EQ(out.size(), 18u);
}

TEST(Cp1251, UpperFoldsEveryLetterPair) {
    const std::vector<std::pair<std::string, std::string>> pairs = {
        {"a", "A"}, {"z", "Z"}, {"а", "А"}, {"я", "Я"}, {"ё", "Ё"}, {"ђ", "Ђ"}, {"ѓ", "Ѓ"},
        {"є", "Є"}, {"ї", "Ї"}, {"і", "І"}, {"ґ", "Ґ"}, {"ў", "Ў"}, {"ј", "Ј"}, {"љ", "Љ"},
        {"њ", "Њ"}, {"ќ", "Ќ"}, {"ћ", "Ћ"}, {"џ", "Џ"}, {"ѕ", "Ѕ"},
    };
    for (const auto& [lo, up] : pairs) {
        // The cast comes first because plain char may be signed, and a Cyrillic byte would then
        // turn into a negative number.
        const auto l = static_cast<unsigned char>(cp(lo)[0]);
        const auto u = static_cast<unsigned char>(cp(up)[0]);
        EXPECT_EQ(cp1251::upper(l), u) << lo;
        EXPECT_EQ(cp1251::upper(u), u) << up;
    }
    // Only letters change: 26 Latin, 33 Russian with ё, 14 more Cyrillic.
    int changed = 0;
    // The pair list samples only a few Latin and Russian letters. Counting changes over all 256
    // bytes catches a letter that fails to fold, or a sign that folds by mistake.
    for (int c = 0; c < 256; ++c)
        if (cp1251::upper(static_cast<unsigned char>(c)) != c)
            ++changed;
    EXPECT_EQ(changed, 26 + 33 + 14);
    for (const char* same : {"5", "[", "µ", "№", "_"})
        EXPECT_EQ(cp1251::upper(static_cast<unsigned char>(cp(same)[0])),
                  static_cast<unsigned char>(cp(same)[0]))
            << same;
}

TEST(Cp1251, CollationIsAscendingInThisList) {
    // Each text sorts strictly before the next one.
    const char* ordered[] = {
        "",  " ", "!", "'",  "*", "0",  "1", "10", "9", "a", "ab", "B", "z", "а", "Б", "Г",
        "Ґ", "Д", "е", "ея", "Ё", "ёа", "Є", "Ж",  "и", "І", "Ї",  "й", "у", "Ў", "я", "яя",
    };
    // Every pair is tried in both directions and against itself, so a text that is right beside
    // its neighbours but wrong against a distant one still fails. Digits go character by character
    // ("10" before "9"), and ё is a letter of its own after е: "ея" comes before "Ё", which would
    // be reversed if the two were treated as equal.
    const int n = sizeof ordered / sizeof *ordered;
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j) {
            const int c = cp1251::compareCaseless(cp(ordered[i]), cp(ordered[j]));
            // Only the sign of the result counts, so both sides are reduced to -1, 0 or 1. For
            // "10" at index 7 and "9" at index 8, both must give -1.
            EXPECT_EQ((c > 0) - (c < 0), (i > j) - (i < j)) << ordered[i] << " / " << ordered[j];
        }
}

TEST(Cp1251, CollationIsEqualExactlyWhenCaseIsIgnored) {
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string sa = byte(a), sb = byte(b);
            const bool same = cp1251::upper(static_cast<unsigned char>(a)) ==
                              cp1251::upper(static_cast<unsigned char>(b));
            // ASSERT stops at the first bad pair; EXPECT could print up to 65536 failures.
            ASSERT_EQ(cp1251::compareCaseless(sa, sb) == 0, same) << a << " " << b;
            ASSERT_EQ(cp1251::equalsCaseless(sa, sb), same) << a << " " << b;
            ASSERT_EQ(cp1251::compareCaseless(sa, sb) < 0, cp1251::compareCaseless(sb, sa) > 0);
        }
    EXPECT_EQ(cp1251::compareCaseless(cp("ПАРОЛЬ ёж"), cp("пароль ЁЖ")), 0);
}

namespace {

int sign(int v) { return (v > 0) - (v < 0); }

// The key order as it reads, without the shortcuts compareKeys takes: no value first, then
// the letters with case ignored from the very first byte, then the exact bytes.
int keyOrderByDefinition(const std::string& a, const std::string& b) {
    // Two empty texts give 0, an empty one against any other gives -1, and the reverse gives 1.
    if (a.empty() || b.empty())
        return int(!a.empty()) - int(!b.empty());
    if (const int c = cp1251::compareCaseless(a, b))
        return sign(c);
    // std::string compares its characters as unsigned bytes, so Cyrillic stays above ASCII even
    // where char is signed. "A" against "a" ties on letters and is settled here: 0x41 is below
    // 0x61, giving -1.
    return sign(a.compare(b));
}

// Texts that share prefixes of every length around the 8 bytes compared at once, and differ
// there by letter case, by a letter, by Ё against Е, or by their length.
std::vector<std::string> keysSharingPrefixes() {
    // These 18 letters become 18 bytes, so the heads run through two full groups of eight and two
    // bytes beyond.
    const std::string base = cp("абвгдежзAbCdEfGhIj");
    std::vector<std::string> keys = {"", "a", "A", cp("ё"), cp("Ё"), cp("е")};
    for (size_t n = 1; n <= base.size(); ++n) {
        const std::string head = base.substr(0, n);
        keys.push_back(head);
        // Each variant overwrites the same position, so a key differs from its head in at most one
        // byte. Some variants repeat the head or each other, which does no harm: equal keys must
        // compare as 0.
        for (size_t at = 0; at < n; ++at) {
            std::string other = head;
            other[at] = static_cast<char>(cp1251::upper(static_cast<unsigned char>(head[at])));
            keys.push_back(other);
            // Flipping 0x20 switches case both ways for the Latin letters and for а to я, so a
            // capital in the base gets its small form, which upper cannot give.
            other[at] =
                static_cast<char>(static_cast<unsigned char>(head[at]) ^ 0x20); // the other case
            keys.push_back(other);
            other[at] = cp("ё")[0];
            keys.push_back(other);
            other[at] = '0';
            keys.push_back(other);
        }
        keys.push_back(head + cp("Ё"));
        keys.push_back(head + "z");
    }
    return keys;
}

} // namespace

// The key order is one function; the byte ranks it and compareCaseless run on must order single
// bytes the same way, or a table saved in order would be read as out of order (or worse, the
// other way round).
TEST(Cp1251, KeyOrderAgreesWithRanksOnEverySingleByte) {
    const auto& rank = cp1251::caselessRanks();
    for (int a = 0; a < 256; ++a)
        for (int b = 0; b < 256; ++b) {
            const std::string sa = byte(a), sb = byte(b);
            // Equal ranks mean the bytes differ in case at most, and the lower byte value then
            // goes first, as the exact-bytes step of the definition demands.
            const int byRank = rank[a] != rank[b] ? sign(int(rank[a]) - int(rank[b])) : sign(a - b);
            ASSERT_EQ(sign(cp1251::compareKeys(sa, sb)), byRank) << a << " " << b;
            ASSERT_EQ(sign(cp1251::compareCaseless(sa, sb)), sign(int(rank[a]) - int(rank[b])))
                << a << " " << b;
            ASSERT_EQ(sign(cp1251::compareKeys(sa, sb)), keyOrderByDefinition(sa, sb))
                << a << " " << b;
        }
}

TEST(Cp1251, KeyOrderAgreesWithItsDefinitionAcrossSharedPrefixes) {
    const std::vector<std::string> keys = keysSharingPrefixes();
    // The list holds 744 keys (6 fixed, 3 for each of the 18 heads, 4 for each of 171 positions),
    // so about 550,000 pairs are compared.
    for (const std::string& a : keys)
        for (const std::string& b : keys) {
            ASSERT_EQ(sign(cp1251::compareKeys(a, b)), keyOrderByDefinition(a, b))
                << cp1251::toUtf8(a) << " / " << cp1251::toUtf8(b);
            // Zero is reserved for identical bytes; keys that differ only in case must still have
            // a fixed order.
            ASSERT_EQ(cp1251::compareKeys(a, b) == 0, a == b) << cp1251::toUtf8(a);
        }
}

TEST(Cp1251, SharedPrefix) {
    struct Case {
        std::string a, b;
        size_t shared;
    };
    // The count is of exact bytes, so "abc" and "Abc" share nothing. Differences fall just before,
    // at and after multiples of eight, and the explicit lengths keep the text after an embedded
    // NUL, which must not end the count.
    const Case cases[] = {
        {"", "", 0},
        {"", "abc", 0},
        {"abc", "abc", 3},
        {"abc", "abd", 2},
        {"abc", "Abc", 0},
        {"abcdefgh", "abcdefgh", 8},
        {"abcdefgh", "abcdefgX", 7},
        {"abcdefghi", "abcdefgh", 8},
        {"abcdefghijklmnopq", "abcdefghijklmnopQ", 16},
        {"abcdefghijklmnopq", "abcdefghXjklmnopq", 8},
        {std::string("ab\0cd", 5), std::string("ab\0ce", 5), 4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(cp1251::sharedPrefix(c.a, c.b), c.shared) << c.a << " / " << c.b;
        EXPECT_EQ(cp1251::sharedPrefix(c.b, c.a), c.shared) << c.a << " / " << c.b;
    }
}

TEST(Cp1251, StartsWithCaseless) {
    struct Case {
        const char* s;
        const char* prefix;
        bool expected;
    };
    // A prefix longer than the text never matches, an empty one always does, and "*" is an
    // ordinary character: "ab" does not start with "a*".
    const Case cases[] = {
        {"пароль", "ПАР", true}, {"Пароль", "пар", true}, {"пар", "пароль", false},
        {"abc", "", true},       {"", "", true},          {"", "a", false},
        {"o'brien", "O'", true}, {"obrien", "o'", false}, {"a*b", "A*", true},
        {"ab", "a*", false},     {"ёлка", "Ё", true},     {"елка", "ё", false},
        {" x", " ", true},       {"x ", " ", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(cp1251::startsWithCaseless(cp(c.s), cp(c.prefix)), c.expected)
            << c.s << " / " << c.prefix;
}
