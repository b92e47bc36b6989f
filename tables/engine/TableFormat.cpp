#include "tables/engine/TableFormat.h"

#include "tables/engine/CellStore.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/KeyHash.h"
#include "tables/engine/LittleEndian.h"
#include "tables/engine/SecretText.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <unistd.h>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kel::tableformat {

namespace {

const char* faultText(Fault f) {
    switch (f) {
    case Fault::NotATable: return "not a table";
    case Fault::Damaged: return "damaged";
    case Fault::OtherKey: return "sealed with another key";
    case Fault::SealedDamaged: return "sealed and damaged";
    }
    return "?";
}

using le::getU16;
using le::getU32;
using le::getU64;
using le::putU16;
using le::putU32;
using le::putU64;

// Reads the body; every count and length is checked against the bytes left before use.
class Reader {
public:
    explicit Reader(std::string_view s) : p_(s.data()), end_(s.data() + s.size()) {}
    std::size_t left() const { return static_cast<std::size_t>(end_ - p_); }
    const char* position() const { return p_; }
    std::uint32_t u32() {
        need(4);
        std::uint32_t v = getU32(p_);
        p_ += 4;
        return v;
    }
    std::uint8_t u8() {
        need(1);
        // The cast keeps a byte of 0x80 or more from turning negative where char is signed.
        return static_cast<std::uint8_t>(*p_++);
    }
    std::string_view bytes(std::size_t n) {
        need(n);
        std::string_view v(p_, n);
        p_ += n;
        return v;
    }

private:
    // Compares with the bytes left instead of advancing the pointer first, so a huge length cannot
    // carry it past the end or wrap it.
    void need(std::size_t n) const {
        if (n > left())
            throw FormatError(Fault::NotATable);
    }
    const char* p_;
    const char* end_;
};

// Writes 24 bytes: 8 of magic, 2 of version, 2 of flags, 4 reserved and 8 of length. The length
// counts what follows the whole header: the body alone in a plain file, the body plus the tag in a
// sealed one.
void fixedHeader(std::string& out, std::uint16_t flags, std::uint64_t contentLength) {
    out.append(kMagic, sizeof kMagic);
    putU16(out, kVersion);
    putU16(out, flags);
    putU32(out, 0); // reserved
    putU64(out, contentLength);
}

// Checks magic, version, flags and reserved bits; answers the flags.
std::uint16_t checkFixedHeader(std::string_view bytes) {
    // The size is tested first, so the reads at fixed offsets here, and the length that openBody()
    // reads at offset 16, stay inside the bytes.
    if (bytes.size() < kFixedHeaderBytes || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
        throw FormatError(Fault::NotATable);
    const std::uint16_t version = getU16(bytes.data() + 8);
    const std::uint16_t flags = getU16(bytes.data() + 10);
    // A flag bit other than the sealed one is refused, not ignored: flags 1 passes, 2 and 3 do
    // not.
    if (version != kVersion || (flags & ~kFlagSealed) != 0 || getU32(bytes.data() + 12) != 0)
        throw FormatError(Fault::NotATable);
    return flags;
}

} // namespace

std::uint64_t checksum(std::string_view fixedHeader, std::string_view content) {
    // The header's digest is the seed for the content's, so the sum depends on both: a changed
    // length or flag shows up even when the content is intact.
    return xxh64Digest(content, xxh64Digest(fixedHeader, 0));
}

FormatError::FormatError(Fault f) : std::runtime_error(faultText(f)), fault_(f) {}

namespace {

// The cells of a TableData: a missing or empty text is no value.
struct DataCells {
    const TableData& data;
    std::string_view operator()(std::size_t r, std::size_t f) const {
        // A record may hold fewer cells than the schema has fields; the missing ones read as
        // empty.
        const Record& rec = data.records[r];
        return f < rec.size() && rec[f] ? std::string_view(*rec[f]) : std::string_view();
    }
};

// The cells of a RecordSource, fetched through its callback. Each cell is asked for twice, once by
// bodySize() and once by writeBody(), and both answers must have the same length, because the
// buffer is sized from the first.
struct SourceCells {
    const RecordSource& source;
    std::string_view operator()(std::size_t r, std::size_t f) const {
        return source.cell(source.context, r, f);
    }
};

// A record's cells as the file lays them out, when the source hands them out so (an empty run
// is a record with no value at all); else none.
template <class Cells>
const RecordSource* runsOf(const Cells&) {
    return nullptr;
}
template <>
const RecordSource* runsOf(const SourceCells& cells) {
    return cells.source.run ? &cells.source : nullptr;
}

template <class Cells>
std::size_t bodySize(const Schema& s, std::size_t records, const Cells& cell) {
    std::size_t size = 4 + 4 + 1 + 4;
    for (const FieldDef& f : s.fields)
        size += 8 + f.name.size();
    const std::size_t fields = s.fields.size();
    if (const RecordSource* runs = runsOf(cell)) {
        for (std::size_t r = 0; r < records; ++r) {
            const std::size_t n = runs->run(runs->context, r).size();
            size += n ? n : 4 * fields;
        }
        return size;
    }
    size += 4 * fields * records;
    for (std::size_t r = 0; r < records; ++r)
        for (std::size_t f = 0; f < fields; ++f)
            size += cell(r, f).size();
    return size;
}

char* writeBytes(char* p, std::string_view v) {
    // An empty view may carry a null pointer, which memcpy must not be given even for zero bytes.
    if (!v.empty())
        std::memcpy(p, v.data(), v.size());
    return p + v.size();
}

// Writes the body at `p`, which has bodySize() bytes: the whole file is built in one buffer
// sized beforehand (a 100k-record table is megabytes, and every extra copy shows in a save).
template <class Cells>
char* writeBody(char* p, const Schema& s, std::size_t records, const Cells& cell) {
    p = putU32(p, static_cast<std::uint32_t>(s.fields.size()));
    for (const FieldDef& f : s.fields) {
        p = putU32(p, static_cast<std::uint32_t>(f.name.size()));
        p = writeBytes(p, f.name);
        p = putU32(p, f.width);
    }
    p = putU32(p, static_cast<std::uint32_t>(s.keyField));
    *p++ = static_cast<char>((s.keyRequired ? 1 : 0) | (s.keyUnique ? 2 : 0));
    p = putU32(p, static_cast<std::uint32_t>(records));
    const std::size_t fields = s.fields.size();
    for (std::size_t r = 0; r < records; ++r)
        for (std::size_t f = 0; f < fields; ++f) {
            const std::string_view v = cell(r, f);
            if (v.empty()) { // an empty text is no value
                p = putU32(p, kNoValue);
            } else {
                p = putU32(p, static_cast<std::uint32_t>(v.size()));
                p = writeBytes(p, v);
            }
        }
    return p;
}

template <class Cells>
std::string plainFile(const Schema& schema, std::size_t records, const Cells& cell) {
    const std::size_t size = bodySize(schema, records, cell);
    std::string out;
    out.resize(kPlainHeaderBytes + size);
    std::string header;
    fixedHeader(header, 0, size);
    std::memcpy(out.data(), header.data(), kFixedHeaderBytes);
    writeBody(out.data() + kPlainHeaderBytes, schema, records, cell);
    const std::string_view all(out);
    const std::uint64_t sum =
        checksum(all.substr(0, kFixedHeaderBytes), all.substr(kPlainHeaderBytes));
    putU64(out.data() + kFixedHeaderBytes, sum);
    return out;
}

// A plain file written to `fd` through a buffer of its own, at offsets from `at` on, with the
// checksum of what passes computed as it goes.
class PlainStream {
public:
    PlainStream(int fd, std::uint64_t seed, off_t at)
        : fd_(fd), sum_(seed), buffer_(new char[kBuffer]), p_(buffer_.get()), at_(at) {}

    bool u32(std::uint32_t v) {
        if (!room(4))
            return false;
        p_ = putU32(p_, v);
        return true;
    }
    bool u8(std::uint8_t v) {
        if (!room(1))
            return false;
        *p_++ = static_cast<char>(v);
        return true;
    }
    bool bytes(std::string_view v) {
        if (v.size() > kBuffer) // longer than the buffer: straight out
            return room(kBuffer) && flush(v.data(), v.size());
        if (!room(v.size()))
            return false;
        p_ = writeBytes(p_, v);
        return true;
    }
    // Writes out what the buffer holds.
    bool drain() { return flush(buffer_.get(), std::size_t(p_ - buffer_.get())); }
    std::uint64_t digest() const { return sum_.digest(); }
    // Writes `v` at `at`, outside the checksum (the header, which holds it).
    bool writeAt(off_t at, std::string_view v) {
        at_ = at;
        return flush(v.data(), v.size());
    }

private:
    static constexpr std::size_t kBuffer = std::size_t{128} * 1024;

    bool flush(const char* from, std::size_t n) {
        sum_.update(from, n);
        while (n > 0) {
            const ssize_t w = ::pwrite(fd_, from, n, at_);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = EIO;
                return false;
            }
            from += w;
            n -= std::size_t(w);
            at_ += w;
        }
        return true;
    }
    // Room for `n` more bytes in the buffer, flushing it first when needed.
    bool room(std::size_t n) {
        char* const begin = buffer_.get();
        if (std::size_t(begin + kBuffer - p_) >= n)
            return true;
        const bool ok = flush(begin, std::size_t(p_ - begin));
        p_ = begin;
        return ok;
    }

    int fd_;
    Xxh64Stream sum_;
    const std::unique_ptr<char[]> buffer_;
    char* p_;
    off_t at_;
};

bool streamSchema(PlainStream& out, const Schema& s) {
    bool ok = out.u32(static_cast<std::uint32_t>(s.fields.size()));
    for (const FieldDef& f : s.fields)
        ok = ok && out.u32(static_cast<std::uint32_t>(f.name.size())) && out.bytes(f.name) &&
             out.u32(f.width);
    return ok && out.u32(static_cast<std::uint32_t>(s.keyField)) &&
           out.u8(static_cast<std::uint8_t>((s.keyRequired ? 1 : 0) | (s.keyUnique ? 2 : 0)));
}

template <class Cells>
bool streamRecords(PlainStream& out, std::size_t fields, std::size_t records, const Cells& cell) {
    const RecordSource* runs = runsOf(cell);
    for (std::size_t r = 0; r < records; ++r) {
        // A record's cells where they lie, as they are: one copy of its bytes.
        if (runs) {
            if (const std::string_view run = runs->run(runs->context, r); !run.empty()) {
                if (!out.bytes(run))
                    return false;
                continue;
            }
        }
        for (std::size_t f = 0; f < fields; ++f) {
            const std::string_view v = cell(r, f);
            if (!out.u32(v.empty() ? kNoValue : static_cast<std::uint32_t>(v.size())) ||
                (!v.empty() && !out.bytes(v)))
                return false;
        }
    }
    return true;
}

// Streams a plain file to `fd`: body from offset 32 with the checksum computed as it goes,
// then the header (which holds the checksum) at offset 0.
template <class Cells>
bool streamPlain(int fd, const Schema& s, std::size_t records, const Cells& cell) {
    const std::size_t size = bodySize(s, records, cell);
    std::string header;
    fixedHeader(header, 0, size);
    PlainStream out(fd, xxh64Digest(header, 0), off_t(kPlainHeaderBytes));
    if (!streamSchema(out, s) || !out.u32(static_cast<std::uint32_t>(records)) ||
        !streamRecords(out, s.fields.size(), records, cell) || !out.drain())
        return false;
    putU64(header, out.digest());
    return out.writeAt(0, header); // the header is not part of the checksum
}

template <class Cells>
TextBytes sealedBuffer(const Schema& schema, std::size_t records, const Cells& cell,
                       const protection::SealKey& key) {
    const std::size_t size = bodySize(schema, records, cell);
    TextBytes out(kSealedHeaderBytes + size + protection::kTagBytes, true);
    std::string header;
    fixedHeader(header, kFlagSealed, size + protection::kTagBytes);
    const protection::KeyId id = key.id();
    const protection::Nonce nonce = protection::randomNonce();
    header.append(reinterpret_cast<const char*>(id.data()), id.size());
    header.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    std::memcpy(out.data(), header.data(), kSealedHeaderBytes);
    writeBody(out.data() + kSealedHeaderBytes, schema, records, cell);
    // Encrypted where it stands: the plain body never leaves this buffer.
    unsigned char tag[protection::kTagBytes];
    protection::sealInPlace(out.data() + kSealedHeaderBytes, size, header, nonce, key, tag);
    std::memcpy(out.data() + kSealedHeaderBytes + size, tag, sizeof tag);
    return out;
}

template <class Cells>
std::string sealedFile(const Schema& schema, std::size_t records, const Cells& cell,
                       const protection::SealKey& key) {
    const std::size_t size = bodySize(schema, records, cell);
    std::string out;
    // Room for the whole file at once, tag included: were the string to grow later, its old memory
    // would be freed with the plain body still in it.
    out.reserve(kSealedHeaderBytes + size + protection::kTagBytes);
    fixedHeader(out, kFlagSealed, size + protection::kTagBytes);
    const protection::KeyId id = key.id();
    const protection::Nonce nonce = protection::randomNonce();
    out.append(reinterpret_cast<const char*>(id.data()), id.size());
    out.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    out.resize(kSealedHeaderBytes + size);
    writeBody(out.data() + kSealedHeaderBytes, schema, records, cell);
    // Encrypted where it stands: the plain body never leaves this buffer.
    unsigned char tag[protection::kTagBytes];
    // The header, with key id and nonce, goes in as data the tag also covers. openBody() has to
    // hand unseal() the same range, or the tag will not verify.
    protection::sealInPlace(out.data() + kSealedHeaderBytes, size,
                            std::string_view(out).substr(0, kSealedHeaderBytes), nonce, key, tag);
    out.append(reinterpret_cast<const char*>(tag), sizeof tag);
    return out;
}

} // namespace

std::string encodeBody(const TableData& data) {
    const DataCells cells{data};
    std::string out(bodySize(data.schema, data.records.size(), cells), '\0');
    writeBody(out.data(), data.schema, data.records.size(), cells);
    return out;
}

namespace {

// The fields, the key field and its marks.
void readSchema(Reader& in, Schema& s) {
    const std::uint32_t fieldCount = in.u32();
    // A field takes at least 9 bytes (length, one name byte, width).
    if (fieldCount == 0 || fieldCount > in.left() / 9)
        throw FormatError(Fault::NotATable);
    s.fields.reserve(fieldCount);
    std::unordered_set<std::string_view> names;
    for (std::uint32_t i = 0; i < fieldCount; ++i) {
        const std::uint32_t len = in.u32();
        if (len == 0)
            throw FormatError(Fault::NotATable);
        std::string_view name = in.bytes(len);
        if (!names.insert(name).second)
            throw FormatError(Fault::NotATable);
        const std::uint32_t width = in.u32();
        if (width == 0)
            throw FormatError(Fault::NotATable);
        s.fields.push_back(FieldDef{std::string(name), width});
    }
    const std::uint32_t key = in.u32();
    const std::uint8_t marks = in.u8();
    if (key >= fieldCount || (marks & ~3u) != 0)
        throw FormatError(Fault::NotATable);
    s.keyField = static_cast<int>(key);
    s.keyRequired = marks & 1;
    s.keyUnique = marks & 2;
}

// The fields' widths, and the bytes the lengths of the fields after each one take: checked
// together with its text, one test per cell keeps every length read inside the body.
struct CellBounds {
    std::vector<std::uint32_t> widths;
    std::vector<std::size_t> after;
    explicit CellBounds(const Schema& s) : widths(s.fields.size()), after(s.fields.size()) {
        const std::size_t n = s.fields.size();
        for (std::size_t f = 0; f < n; ++f) {
            widths[f] = s.fields[f].width;
            after[f] = 4 * (n - 1 - f);
        }
    }
};

// The cells of one record, from `p` on: every length checked against its field's width and
// the bytes left before `end`. Answers the key's text; `p` ends past the record.
inline std::string_view readRecord(const char*& p, const char* end, const Schema& s,
                                   const CellBounds& bounds) {
    const std::size_t fieldCount = s.fields.size(), key = std::size_t(s.keyField);
    if (std::size_t(end - p) < 4 * fieldCount)
        throw FormatError(Fault::NotATable);
    std::string_view k;
    for (std::size_t f = 0; f < fieldCount; ++f) {
        const std::uint32_t len = getU32(p);
        p += 4;
        if (len == kNoValue)
            continue;
        if (len > bounds.widths[f] || len + bounds.after[f] > std::size_t(end - p))
            throw FormatError(Fault::NotATable);
        if (f == key)
            k = std::string_view(p, len);
        p += len;
    }
    if (s.keyRequired && k.empty())
        throw FormatError(Fault::NotATable);
    return k;
}

// The records, in one pass: each becomes the offset, from `base`, of its first cell. A saved
// file stands in key order, and then equal keys are neighbours: each key is compared with the
// one before, which both tells the order and finds a repeated key.
void readRecords(const char* base, Reader& in, const char* end, LoadedTable& out) {
    const Schema& s = out.schema;
    const std::size_t fieldCount = s.fields.size();
    const std::uint32_t recordCount = in.u32();
    // Each record holds at least a 4-byte length per field.
    if (recordCount > in.left() / (4ull * fieldCount))
        throw FormatError(Fault::NotATable);
    out.records = recordCount;
    // Filled as read rather than zero-filled first: a large table has many records.
    std::vector<std::uint32_t> starts;
    starts.reserve(recordCount);
    const char* p = in.position();
    out.inKeyOrder = true;
    std::string_view previousKey;
    const cp1251::CaselessRanks& ranks = cp1251::caselessRanks();
    const CellBounds bounds(s);
    for (std::uint32_t r = 0; r < recordCount; ++r) {
        starts.push_back(static_cast<std::uint32_t>(p - base));
        const std::string_view k = readRecord(p, end, s, bounds);
        if (out.inKeyOrder && r > 0) {
            const int c = cp1251::compareKeys(previousKey, k, ranks);
            if (c > 0)
                out.inKeyOrder = false;
            else if (c == 0 && s.keyUnique && !k.empty())
                throw FormatError(Fault::NotATable);
        }
        previousKey = k;
    }
    if (p != end)
        throw FormatError(Fault::NotATable);
    out.starts = std::move(starts);
}

// Records out of key order: a unique key is looked for among all of them, one by one.
void checkKeysUnique(const char* base, const LoadedTable& t) {
    const std::size_t key = std::size_t(t.schema.keyField);
    KeySet seen(t.records);
    for (std::size_t r = 0; r < t.records; ++r) {
        const std::string_view k = cellOfRecord(base + t.starts[r], key);
        if (!k.empty() && !seen.insert(k))
            throw FormatError(Fault::NotATable);
    }
}

// Reads schema and records; each record becomes the offset, from `base`, of its first cell.
// Every count and length is checked against the bytes left before use.
void parseBodyInto(const char* base, std::string_view body, LoadedTable& out) {
    // The records' offsets go to the cell store, which keeps their top bit for its own use.
    // Files are refused well before (1 GiB).
    if (std::size_t(body.data() + body.size() - base) >= CellStore::kLargestText)
        throw FormatError(Fault::NotATable);
    Reader in(body);
    readSchema(in, out.schema);
    readRecords(base, in, body.data() + body.size(), out);
    if (!out.inKeyOrder && out.schema.keyUnique)
        checkKeysUnique(base, out);
}

} // namespace

TableData toTableData(const LoadedTable& t, const char* base) {
    TableData data;
    data.schema = t.schema;
    const std::size_t fields = t.schema.fields.size();
    data.records.reserve(t.records);
    for (std::size_t r = 0; r < t.records; ++r) {
        Record rec(fields);
        for (std::size_t f = 0; f < fields; ++f)
            if (const std::string_view v = cellOfRecord(base + t.starts[r], f); !v.empty())
                rec[f].emplace(v);
        data.records.push_back(std::move(rec));
    }
    return data;
}

namespace {

// Checks the header and the checksum or the tag of a whole file; answers where its body lies:
// inside `bytes` for a plain file, in `unsealed` for a sealed one.
// `inPlace`: the bytes are this reader's own, in memory kept like unsealed bytes (locked where
// allowed, wiped when freed): sealed content is opened where it lies, not copied out.
std::string_view openBody(std::string_view bytes, const protection::SealKey* key,
                          TextBytes& unsealed, const std::uint64_t* contentChecksum = nullptr,
                          char* inPlace = nullptr) {
    const std::uint16_t flags = checkFixedHeader(bytes);
    const std::uint64_t length = getU64(bytes.data() + 16);

    if (!(flags & kFlagSealed)) {
        if (bytes.size() < kPlainHeaderBytes || bytes.size() - kPlainHeaderBytes != length)
            throw FormatError(Fault::Damaged);
        const std::string_view content = bytes.substr(kPlainHeaderBytes);
        const std::uint64_t sum = contentChecksum
                                      ? *contentChecksum
                                      : checksum(bytes.substr(0, kFixedHeaderBytes), content);
        if (sum != getU64(bytes.data() + kFixedHeaderBytes))
            throw FormatError(Fault::Damaged);
        return content;
    }

    if (bytes.size() < kSealedHeaderBytes)
        throw FormatError(Fault::SealedDamaged);
    protection::KeyId id{};
    std::memcpy(id.data(), bytes.data() + kFixedHeaderBytes, id.size());
    if (!key || key->id() != id)
        throw FormatError(Fault::OtherKey);
    if (bytes.size() - kSealedHeaderBytes != length)
        throw FormatError(Fault::SealedDamaged);
    protection::Nonce nonce{};
    std::memcpy(nonce.data(), bytes.data() + kFixedHeaderBytes + id.size(), nonce.size());
    if (inPlace) {
        if (length < protection::kTagBytes)
            throw FormatError(Fault::SealedDamaged);
        const std::size_t bodyBytes = std::size_t(length) - protection::kTagBytes;
        if (!protection::unsealInPlace(inPlace + kSealedHeaderBytes, bodyBytes,
                                       bytes.substr(0, kSealedHeaderBytes), nonce, *key))
            throw FormatError(Fault::SealedDamaged);
        return {inPlace + kSealedHeaderBytes, bodyBytes};
    }
    std::string body;
    if (!protection::unseal(bytes.substr(kSealedHeaderBytes), bytes.substr(0, kSealedHeaderBytes),
                            nonce, *key, body)) {
        wipeText(body);
        throw FormatError(Fault::SealedDamaged);
    }
    try {
        unsealed = TextBytes(body.size(), true);
    } catch (...) {
        wipeText(body);
        throw;
    }
    if (!body.empty())
        std::memcpy(unsealed.data(), body.data(), body.size());
    wipeText(body);
    return {unsealed.data(), unsealed.size()};
}

} // namespace

TableData parseBody(std::string_view body) {
    LoadedTable t;
    parseBodyInto(body.data(), body, t);
    // The spans are measured from the body itself, as there is no header in front of it.
    return toTableData(t, body.data());
}

std::string encodePlain(const TableData& data) {
    return plainFile(data.schema, data.records.size(), DataCells{data});
}

std::string encodePlain(const RecordSource& source) {
    // `schema` is a pointer here and must be set.
    return plainFile(*source.schema, source.records, SourceCells{source});
}

std::string encodeSealed(const TableData& data, const protection::SealKey& key) {
    return sealedFile(data.schema, data.records.size(), DataCells{data}, key);
}

std::string encodeSealed(const RecordSource& source, const protection::SealKey& key) {
    return sealedFile(*source.schema, source.records, SourceCells{source}, key);
}

bool writePlain(int fd, const TableData& data) {
    return streamPlain(fd, data.schema, data.records.size(), DataCells{data});
}

bool writePlain(int fd, const RecordSource& source) {
    return streamPlain(fd, *source.schema, source.records, SourceCells{source});
}

TextBytes sealedBytes(const TableData& data, const protection::SealKey& key) {
    return sealedBuffer(data.schema, data.records.size(), DataCells{data}, key);
}

TextBytes sealedBytes(const RecordSource& source, const protection::SealKey& key) {
    return sealedBuffer(*source.schema, source.records, SourceCells{source}, key);
}

bool isTableHeader(std::string_view fixedHeader) {
    try {
        checkFixedHeader(fixedHeader);
        return true;
    } catch (const FormatError&) {
        return false;
    }
}

bool isSealed(std::string_view bytes) {
    try {
        return (checkFixedHeader(bytes) & kFlagSealed) != 0;
    } catch (const FormatError&) {
        // Bytes that are not a table at all count as not sealed; the reason is dropped, and
        // parse() is what reports it.
        return false;
    }
}

std::optional<protection::KeyId> sealedKeyId(std::string_view bytes) {
    // Only the fixed header and the id have to be there, so the id can be read from the start of a
    // file without its body.
    if (!isSealed(bytes) || bytes.size() < kFixedHeaderBytes + protection::kKeyIdBytes)
        return std::nullopt;
    protection::KeyId id{};
    std::memcpy(id.data(), bytes.data() + kFixedHeaderBytes, id.size());
    return id;
}

TableData parse(std::string_view bytes, const protection::SealKey* key) {
    // Must live until toTableData() has copied the texts: for a sealed file the body lies in it.
    TextBytes unsealed;
    const std::string_view body = openBody(bytes, key, unsealed);
    LoadedTable t;
    parseBodyInto(body.data(), body, t);
    return toTableData(t, body.data());
}

LoadedTable parseTable(TextBytes bytes, const protection::SealKey* key,
                       const std::uint64_t* contentChecksum) {
    TextBytes unsealed;
    const std::string_view body =
        openBody({bytes.data(), bytes.size()}, key, unsealed, contentChecksum,
                 bytes.secret() ? bytes.data() : nullptr);
    LoadedTable t;
    if (unsealed.data()) {
        parseBodyInto(unsealed.data(), body, t);
        t.text = std::move(unsealed);
    } else {
        parseBodyInto(bytes.data(), body, t);
        t.text = std::move(bytes);
    }
    return t;
}

LoadedTable parsePlainBeside(TextBytes& bytes,
                             const std::function<std::uint64_t()>& awaitChecksum) {
    const std::string_view all(bytes.data(), bytes.size());
    // The header's own checks come first, as in parseTable; the checksum is settled after.
    const std::uint64_t claimed =
        all.size() >= kPlainHeaderBytes ? getU64(all.data() + kFixedHeaderBytes) : 0;
    TextBytes none;
    const std::string_view body = openBody(all, nullptr, none, &claimed);
    LoadedTable t;
    std::optional<FormatError> fault;
    try {
        parseBodyInto(bytes.data(), body, t);
    } catch (const FormatError& e) {
        fault = e;
    }
    if (awaitChecksum() != claimed)
        throw FormatError(Fault::Damaged);
    if (fault)
        throw *fault;
    t.text = std::move(bytes);
    return t;
}

} // namespace kel::tableformat
