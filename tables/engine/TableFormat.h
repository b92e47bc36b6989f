// The bytes of a table file (layout in docs/table-format.md): a pure encoder and parser,
// used by the file layer, the tables tool, the fuzzer and the benchmarks.
#pragma once

#include "platform/posix/DataProtection.h"
#include "tables/engine/TableData.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kel::tableformat {

constexpr char kMagic[8] = {'K', 'E', 'L', 'V', 'T', 'B', 'L', '\x1a'};
constexpr std::uint16_t kVersion = 1;
constexpr std::uint16_t kFlagSealed = 1;
constexpr std::size_t kFixedHeaderBytes = 24; // magic, version, flags, reserved, length
constexpr std::size_t kChecksumBytes = 8;     // XXH64, see checksum()
constexpr std::size_t kPlainHeaderBytes = kFixedHeaderBytes + kChecksumBytes;
constexpr std::size_t kSealedHeaderBytes =
    kFixedHeaderBytes + protection::kKeyIdBytes + protection::kNonceBytes;
using kel::kNoValue;

// Why some bytes are not a readable table.
enum class Fault {
    NotATable,     // wrong magic, unknown version or flags, counts that do not fit
    Damaged,       // plain file whose checksum or length does not match
    OtherKey,      // sealed with a key other than the one given (or none given)
    SealedDamaged, // sealed with this key, but the tag does not verify
};

class FormatError : public std::runtime_error {
public:
    explicit FormatError(Fault f);
    Fault fault() const { return fault_; }

private:
    Fault fault_;
};

// A plain file's checksum: XXH64 of the content, seeded with XXH64 of the fixed header.
std::uint64_t checksum(std::string_view fixedHeader, std::string_view content);

// Schema and records without any header (the content that is checksummed or sealed).
std::string encodeBody(const TableData& data);
TableData parseBody(std::string_view body);

std::string encodePlain(const TableData& data);
std::string encodePlain(const RecordSource& source);
// Sealed with `key` under a fresh random nonce; no plain copy of the body outlives the call.
std::string encodeSealed(const TableData& data, const protection::SealKey& key);
std::string encodeSealed(const RecordSource& source, const protection::SealKey& key);

// A plain file of the records written to `fd` from its start, through a buffer of its own:
// the checksum is computed as the body goes out, and no whole-file buffer is made. False,
// errno set, on a write error. The same bytes as encodePlain().
bool writePlain(int fd, const TableData& data);
bool writePlain(int fd, const RecordSource& source);
// A sealed file in memory of its own (not zero-filled first, wiped when freed): sealed content
// is encrypted where it is built, and never exists in plain form outside this buffer.
TextBytes sealedBytes(const TableData& data, const protection::SealKey& key);
TextBytes sealedBytes(const RecordSource& source, const protection::SealKey& key);

// Whether these 24 bytes are the fixed header of a table file (magic, version, flags, reserved).
bool isTableHeader(std::string_view fixedHeader);
// Whether the bytes carry our magic and a known version with the sealed flag.
bool isSealed(std::string_view bytes);
// The id of the key that sealed these bytes (the header is enough); none when not sealed.
std::optional<protection::KeyId> sealedKeyId(std::string_view bytes);

// A whole file's bytes. Sealed content is opened with `key`; without one it is OtherKey.
// Throws FormatError.
TableData parse(std::string_view bytes, const protection::SealKey* key = nullptr);

// The same checks and the same faults as parse(), without a string per cell: a plain file's
// bytes become the table's text bytes as they are; a sealed one's are replaced by the
// unsealed body (wiped when freed). The whole body is checked before any of it is read.
// Whether the records already stand in key order (cp1251::compareKeys) is told, and repeated
// keys found, in the same pass.
// `contentChecksum`, when given, is the plain file's checksum as the reader computed it while
// reading: it is compared with the header's instead of going over the content once more.
LoadedTable parseTable(TextBytes bytes, const protection::SealKey* key = nullptr,
                       const std::uint64_t* contentChecksum = nullptr);

// parseTable for a plain file whose content checksum is computed beside the parse (on another
// thread): `awaitChecksum` answers it once it is done. The same checks and faults as
// parseTable: a header or length at fault is told as such, and otherwise a checksum that does
// not match tells the file damaged, whatever its body holds. `bytes` go into the table only
// then, so they outlive the computation whatever happens.
LoadedTable parsePlainBeside(TextBytes& bytes, const std::function<std::uint64_t()>& awaitChecksum);

// A string per cell of a parsed table whose spans are measured from `base`.
TableData toTableData(const LoadedTable& t, const char* base);

} // namespace kel::tableformat
