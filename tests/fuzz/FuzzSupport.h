// What the fuzz targets share: whole files made around fuzzed body bytes, so that a mutation
// reaches the body parser instead of stopping at the checksum or at the seal's tag.
#pragma once

#include "tables/engine/TableFormat.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace kel::fuzz {

inline const protection::SealKey& testKey() {
    static const unsigned char bytes[protection::kKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const auto key = protection::SealKey::fromBytes(bytes);
    return key;
}

inline std::string fixedHeader(std::uint16_t flags, std::uint64_t length) {
    std::string h(tableformat::kMagic, sizeof tableformat::kMagic);
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i)
            h.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    };
    put(tableformat::kVersion, 2);
    put(flags, 2);
    put(0, 4);
    put(length, 8);
    return h;
}

// A plain file whose checksum fits the body.
inline std::string plainFileAround(std::string_view body) {
    const std::string header = fixedHeader(0, body.size());
    const std::uint64_t sum = tableformat::checksum(header, body);
    std::string file = header;
    for (int i = 0; i < 8; ++i)
        file.push_back(static_cast<char>((sum >> (8 * i)) & 0xFF));
    file.append(body);
    return file;
}

// A file sealed with the test key around the body (a fixed nonce: fuzzing needs no secrecy).
inline std::string sealedFileAround(std::string_view body) {
    std::string header = fixedHeader(tableformat::kFlagSealed, body.size() + protection::kTagBytes);
    const protection::KeyId id = testKey().id();
    header.append(reinterpret_cast<const char*>(id.data()), id.size());
    protection::Nonce nonce{};
    nonce.fill(7);
    header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    return header + protection::seal(body, header, nonce, testKey());
}

inline TextBytes bytesOf(std::string_view s) {
    TextBytes b(s.size(), false);
    if (!s.empty())
        std::memcpy(b.data(), s.data(), s.size());
    return b;
}

} // namespace kel::fuzz
