// Little-endian integers as the table file stores them, and as the key hash reads its input:
// appended to a string, or written at a place in a buffer sized beforehand (answering the
// place after them).
#pragma once

#include <cstdint>
#include <string>

namespace kel::le {

inline char* putU32(char* p, std::uint32_t v) {
    p[0] = static_cast<char>(v);
    p[1] = static_cast<char>(v >> 8);
    p[2] = static_cast<char>(v >> 16);
    p[3] = static_cast<char>(v >> 24);
    return p + 4;
}

inline char* putU64(char* p, std::uint64_t v) {
    return putU32(putU32(p, static_cast<std::uint32_t>(v)), static_cast<std::uint32_t>(v >> 32));
}

// Low byte first: 0x1234 is appended as 34 12.
inline void putU16(std::string& out, std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

inline void putU32(std::string& out, std::uint32_t v) {
    char b[4];
    putU32(b, v);
    out.append(b, 4);
}

inline void putU64(std::string& out, std::uint64_t v) {
    putU32(out, static_cast<std::uint32_t>(v));
    putU32(out, static_cast<std::uint32_t>(v >> 32));
}

// Read as unsigned: a signed char of 0xFF would widen to -1 and flood the upper bits. Two bytes
// must be readable at `p`.
inline std::uint16_t getU16(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    return static_cast<std::uint16_t>(u[0] | (u[1] << 8));
}

inline std::uint32_t getU32(const char* p) {
    auto u = reinterpret_cast<const unsigned char*>(p);
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would not fit
    // after moving 24 bits.
    return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
           (std::uint32_t(u[3]) << 24);
}

inline std::uint64_t getU64(const char* p) {
    return std::uint64_t(getU32(p)) | (std::uint64_t(getU32(p + 4)) << 32);
}

} // namespace kel::le
