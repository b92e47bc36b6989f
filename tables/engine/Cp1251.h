// Windows code page 1251 text: conversion, letter case and collation. Our own tables.
#pragma once

#include <array>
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

} // namespace kel::cp1251
