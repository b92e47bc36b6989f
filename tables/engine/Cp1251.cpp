// Windows code page 1251: our own tables for conversion, letter case and collation.
#include "tables/engine/Cp1251.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace kel::cp1251 {

namespace {

constexpr std::array<char16_t, 256> kUnicode = {
    0x0000, 0x0001, 0x0002, 0x0003, 0x0004, 0x0005, 0x0006, 0x0007, 0x0008, 0x0009, 0x000A, 0x000B,
    0x000C, 0x000D, 0x000E, 0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0014, 0x0015, 0x0016, 0x0017,
    0x0018, 0x0019, 0x001A, 0x001B, 0x001C, 0x001D, 0x001E, 0x001F, 0x0020, 0x0021, 0x0022, 0x0023,
    0x0024, 0x0025, 0x0026, 0x0027, 0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037, 0x0038, 0x0039, 0x003A, 0x003B,
    0x003C, 0x003D, 0x003E, 0x003F, 0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F, 0x0050, 0x0051, 0x0052, 0x0053,
    0x0054, 0x0055, 0x0056, 0x0057, 0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067, 0x0068, 0x0069, 0x006A, 0x006B,
    0x006C, 0x006D, 0x006E, 0x006F, 0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x007F, 0x0402, 0x0403, 0x201A, 0x0453,
    0x201E, 0x2026, 0x2020, 0x2021, 0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014, 0xFFFD, 0x2122, 0x0459, 0x203A,
    0x045A, 0x045C, 0x045B, 0x045F, 0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407, 0x00B0, 0x00B1, 0x0406, 0x0456,
    0x0491, 0x00B5, 0x00B6, 0x00B7, 0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B,
    0x041C, 0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433,
    0x0434, 0x0435, 0x0436, 0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447, 0x0448, 0x0449, 0x044A, 0x044B,
    0x044C, 0x044D, 0x044E, 0x044F,
};

// Every lower-case letter of the code page with its upper-case partner.
constexpr std::pair<unsigned char, unsigned char> kCasePairs[] = {
    {0x90, 0x80}, // ђ Ђ
    {0x83, 0x81}, // ѓ Ѓ
    {0x9A, 0x8A}, // љ Љ
    {0x9C, 0x8C}, // њ Њ
    {0x9D, 0x8D}, // ќ Ќ
    {0x9E, 0x8E}, // ћ Ћ
    {0x9F, 0x8F}, // џ Џ
    {0xA2, 0xA1}, // ў Ў
    {0xBC, 0xA3}, // ј Ј
    {0xB4, 0xA5}, // ґ Ґ
    {0xB8, 0xA8}, // ё Ё
    {0xBA, 0xAA}, // є Є
    {0xBF, 0xAF}, // ї Ї
    {0xB3, 0xB2}, // і І
    {0xBE, 0xBD}, // ѕ Ѕ
};

// The upper-case Cyrillic letters in the order we sort them: the Russian alphabet with
// Ё right after Е, and each other letter of the code page right after the letter it
// grows from (Ѓ and Ґ after Г, Ђ after Д, Є after Ё, Ѕ after З, І and Ї after И...).
constexpr unsigned char kCyrillicOrder[] = {
    0xC0, 0xC1, 0xC2, 0xC3, 0x81, 0xA5, // А Б В Г Ѓ Ґ
    0xC4, 0x80, 0xC5, 0xA8, 0xAA,       // Д Ђ Е Ё Є
    0xC6, 0xC7, 0xBD, 0xC8, 0xB2, 0xAF, // Ж З Ѕ И І Ї
    0xC9, 0xA3, 0xCA, 0x8D, 0xCB, 0x8A, // Й Ј К Ќ Л Љ
    0xCC, 0xCD, 0x8C, 0xCE, 0xCF, 0xD0, // М Н Њ О П Р
    0xD1, 0xD2, 0x8E, 0xD3, 0xA1, 0xD4, // С Т Ћ У Ў Ф
    0xD5, 0xD6, 0xD7, 0x8F, 0xD8, 0xD9, // Х Ц Ч Џ Ш Щ
    0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, // Ъ Ы Ь Э Ю Я
};

struct Tables {
    std::array<unsigned char, 256> upper{};
    // Sort weight: equal only for the two cases of one letter. Everything that is not a
    // letter or a digit comes first in byte order, then digits, Latin, Cyrillic. Numbered
    // without gaps, so these are the ranks caselessRanks() hands out.
    CaselessRanks weight{};
    // Code point -> byte for everything above ASCII, sorted by code point.
    std::array<std::pair<char16_t, unsigned char>, 127> reverse{};

    Tables() {
        for (int c = 0; c < 256; ++c)
            upper[c] = static_cast<unsigned char>(c);
        for (int c = 'a'; c <= 'z'; ++c)
            upper[c] = static_cast<unsigned char>(c - 'a' + 'A');
        for (int c = 0xE0; c <= 0xFF; ++c)
            upper[c] = static_cast<unsigned char>(c - 0x20);
        for (auto [lo, up] : kCasePairs)
            upper[lo] = up;

        std::array<bool, 256> placed{};
        int next = 0;
        auto place = [&](unsigned char c) {
            weight[c] = static_cast<unsigned char>(next++);
            placed[c] = true;
        };
        auto isLetterOrDigit = [&](int c) {
            if (c >= '0' && c <= '9')
                return true;
            if (upper[c] != c)
                return true; // a lower-case letter
            for (int l = 0; l < 256; ++l)
                if (l != c && upper[l] == c)
                    return true; // an upper-case letter
            return false;
        };
        for (int c = 0; c < 256; ++c)
            if (!isLetterOrDigit(c))
                place(static_cast<unsigned char>(c));
        for (int c = '0'; c <= '9'; ++c)
            place(static_cast<unsigned char>(c));
        for (int c = 'A'; c <= 'Z'; ++c)
            place(static_cast<unsigned char>(c));
        for (unsigned char c : kCyrillicOrder)
            place(c);
        for (int c = 0; c < 256; ++c)
            if (!placed[c])
                weight[c] = weight[upper[c]];

        int n = 0;
        for (int c = 0x80; c < 256; ++c)
            if (c != 0x98)
                reverse[n++] = {kUnicode[c], static_cast<unsigned char>(c)};
        std::sort(reverse.begin(), reverse.end());
    }
};

const Tables& tables() {
    static const Tables t;
    return t;
}

void appendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Decodes one strictly well-formed UTF-8 character at `i`; answers false (and steps over
// one byte) for anything else: stray continuation bytes, overlong forms, surrogates.
bool decodeOne(std::string_view s, size_t& i, char32_t& cp) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    int len;
    char32_t min;
    if (b0 < 0x80) {
        cp = b0;
        ++i;
        return true;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        len = 2;
        cp = b0 & 0x1F;
        min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        len = 3;
        cp = b0 & 0x0F;
        min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        len = 4;
        cp = b0 & 0x07;
        min = 0x10000;
    } else {
        ++i;
        return false;
    }
    if (i + len > s.size()) {
        ++i;
        return false;
    }
    for (int k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if ((b & 0xC0) != 0x80) {
            ++i;
            return false;
        }
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++i;
        return false;
    }
    i += len;
    return true;
}

} // namespace

const std::array<char16_t, 256>& unicodeTable() { return kUnicode; }

std::string toUtf8(std::string_view cp) {
    std::string out;
    out.reserve(cp.size() * 2);
    for (char ch : cp)
        appendUtf8(out, kUnicode[static_cast<unsigned char>(ch)]);
    return out;
}

bool fromUtf8(std::string_view utf8, std::string& out, std::string* bad) {
    const auto& rev = tables().reverse;
    out.clear();
    out.reserve(utf8.size());
    bool ok = true;
    std::string badSeen;
    auto reportBad = [&](char32_t cp) {
        ok = false;
        std::string one;
        appendUtf8(one, cp);
        if (badSeen.find(one) == std::string::npos)
            badSeen += one;
    };
    size_t i = 0;
    while (i < utf8.size()) {
        char32_t cp;
        if (!decodeOne(utf8, i, cp)) {
            reportBad(0xFFFD);
            continue;
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
            continue;
        }
        auto it =
            cp <= 0xFFFF
                ? std::lower_bound(rev.begin(), rev.end(),
                                   std::pair<char16_t, unsigned char>{static_cast<char16_t>(cp), 0})
                : rev.end();
        if (it != rev.end() && it->first == cp)
            out += static_cast<char>(it->second);
        else
            reportBad(cp);
    }
    if (bad)
        *bad = badSeen;
    return ok;
}

unsigned char upper(unsigned char c) { return tables().upper[c]; }

bool equalsCaseless(std::string_view a, std::string_view b) {
    return a.size() == b.size() && startsWithCaseless(a, b);
}

bool startsWithCaseless(std::string_view s, std::string_view prefix) {
    if (prefix.size() > s.size())
        return false;
    const auto& up = tables().upper;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (up[static_cast<unsigned char>(s[i])] != up[static_cast<unsigned char>(prefix[i])])
            return false;
    return true;
}

namespace {

// Texts compared on their ranks from byte `from` on, then by length.
int compareRanks(std::string_view a, std::string_view b, size_t from) {
    const auto& w = tables().weight;
    const size_t n = std::min(a.size(), b.size());
    for (size_t i = from; i < n; ++i) {
        const int d =
            int(w[static_cast<unsigned char>(a[i])]) - int(w[static_cast<unsigned char>(b[i])]);
        if (d != 0)
            return d;
    }
    return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

} // namespace

int compareCaseless(std::string_view a, std::string_view b) { return compareRanks(a, b, 0); }

const CaselessRanks& caselessRanks() { return tables().weight; }

// Bytes both texts share weigh the same: the letters are compared from the first difference
// on, and only texts equal with case ignored fall back to their bytes.
int compareKeysFrom(std::string_view a, std::string_view b, size_t from) {
    if (const int c = compareRanks(a, b, from))
        return c;
    return a.compare(from, std::string_view::npos, b.substr(from));
}

} // namespace kel::cp1251
