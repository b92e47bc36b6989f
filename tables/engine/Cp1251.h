// Windows code page 1251 text: conversion, letter case and collation. Our own tables.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kel::cp1251 {

// Unicode code point of each of the 256 bytes (0xFFFD for the one unassigned byte 0x98).
const std::array<char16_t, 256>& unicodeTable();

// UTF-8 <-> cp1251. fromUtf8 answers false when some characters have no cp1251 form
// (and lists them, as UTF-8, in `bad` when given); `out` is then unspecified.
std::string toUtf8(std::string_view cp);
bool fromUtf8(std::string_view utf8, std::string& out, std::string* bad = nullptr);

// Letter case folded to upper case, for Latin and every cp1251 Cyrillic pair.
unsigned char upper(unsigned char c);
bool equalsCaseless(std::string_view a, std::string_view b);
bool startsWithCaseless(std::string_view s, std::string_view prefix);
// Case-insensitive alphabetical order: digits < Latin < Cyrillic, Ё right after Е.
// Answers <0, 0, >0. Equal answers only for texts equal with case ignored.
int compareCaseless(std::string_view a, std::string_view b);

// The letter-case rank of each byte in that order (equal ranks: equal with case ignored).
// compareCaseless compares texts byte by byte on these ranks and then by length.
using CaselessRanks = std::array<std::uint8_t, 256>;
const CaselessRanks& caselessRanks();

// How many leading bytes two texts share, eight at a time. Equal bytes weigh the same in
// every order we keep, so comparisons skip them this way before looking at letters.
inline std::size_t sharedPrefix(std::string_view a, std::string_view b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) {
            if constexpr (std::endian::native == std::endian::little)
                return i + std::size_t(std::countr_zero(x ^ y) / 8);
            else
                return i + std::size_t(std::countl_zero(x ^ y) / 8);
        }
    }
    while (i < n && a[i] == b[i])
        ++i;
    return i;
}

// compareKeys for two texts with a value that agree up to byte `from` (sharedPrefix).
int compareKeysFrom(std::string_view a, std::string_view b, std::size_t from);

// The order keys are kept in and saved in (a table's initial order): an empty text (no
// value) first, then compareCaseless, texts equal with case ignored by their exact bytes.
// Answers <0, 0, >0; 0 only for equal bytes. Every place that sorts keys, or tells whether
// keys already stand sorted, uses this one, so a file saved in order is read as in order.
// `ranks` are caselessRanks(), passed by a loop over many keys (a file's records one after
// another): most pairs differ in the rank of the first byte they differ in, settled here.
inline int compareKeys(std::string_view a, std::string_view b, const CaselessRanks& ranks) {
    if (a.empty() || b.empty())
        return int(!a.empty()) - int(!b.empty());
    const std::size_t i = sharedPrefix(a, b);
    if (i < a.size() && i < b.size())
        if (const int d = int(ranks[static_cast<unsigned char>(a[i])]) -
                          int(ranks[static_cast<unsigned char>(b[i])]))
            return d;
    return compareKeysFrom(a, b, i);
}
inline int compareKeys(std::string_view a, std::string_view b) {
    return compareKeys(a, b, caselessRanks());
}

} // namespace kel::cp1251
