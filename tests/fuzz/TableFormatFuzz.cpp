// Fuzz target over the table file parser. The first byte picks the way in:
//   0: a whole file (header, checksum, body)     1: a body alone, past the checksum
//   2: a whole file opened with a fixed key (the sealed path)
// Whatever the bytes, the parser answers a table or a FormatError; a table it answers must
// encode and parse back to the same table.
#include "tables/engine/TableFormat.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

const kel::protection::SealKey& fixedKey() {
    static const unsigned char bytes[kel::protection::kKeyBytes] = {1, 2, 3, 4, 5, 6, 7, 8};
    static const auto key = kel::protection::SealKey::fromBytes(bytes);
    return key;
}

void checkRoundTrip(const kel::TableData& d) {
    const kel::TableData back = kel::tableformat::parseBody(kel::tableformat::encodeBody(d));
    if (back.records != d.records || back.schema.fields.size() != d.schema.fields.size() ||
        back.schema.keyField != d.schema.keyField)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    try {
        switch (data[0] % 3) {
        case 0: checkRoundTrip(kel::tableformat::parse(bytes)); break;
        case 1: checkRoundTrip(kel::tableformat::parseBody(bytes)); break;
        case 2: checkRoundTrip(kel::tableformat::parse(bytes, &fixedKey())); break;
        }
    } catch (const kel::tableformat::FormatError&) {
        // a refused input: the expected answer to most bytes
    }
    return 0;
}
