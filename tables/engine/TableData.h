// Plain data shared by the engine, the file format and the tables tool.
// Text inside the engine is cp1251 bytes; error messages are UTF-8 (they are shown, and
// they carry file names, which are UTF-8 on this system).
#pragma once

#include "tables/engine/TextBytes.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel {

// A field's value: cp1251 bytes, or no value at all. An empty text is stored as no value.
using Value = std::optional<std::string>;
using Record = std::vector<Value>;

struct FieldDef {
    std::string name;        // cp1251
    std::uint32_t width = 0; // maximum length in bytes (= characters in cp1251)
};

struct Schema {
    std::vector<FieldDef> fields;
    int keyField = 0; // index into fields; gives the initial order
    bool keyRequired = true;
    bool keyUnique = true;
};

struct TableData {
    Schema schema;
    std::vector<Record> records;
};

// The value that stands for no value where a record's cells are laid out as in the file.
constexpr std::uint32_t kNoValue = 0xFFFFFFFFu;

// A record's cells as the file lays them out, one after another: a 4-byte little-endian
// length (kNoValue, or 0, for no value) and that many bytes. `p` points at the first cell;
// answers the text of cell `field` (empty for no value) of a record whose cells were checked.
inline std::string_view cellOfRecord(const char* p, std::size_t field) {
    auto len = [](const char* q) {
        const auto* u = reinterpret_cast<const unsigned char*>(q);
        return std::uint32_t(u[0]) | (std::uint32_t(u[1]) << 8) | (std::uint32_t(u[2]) << 16) |
               (std::uint32_t(u[3]) << 24);
    };
    for (std::size_t f = 0; f < field; ++f) {
        const std::uint32_t n = len(p);
        p += 4 + (n == kNoValue ? 0 : n);
    }
    const std::uint32_t n = len(p);
    return n == kNoValue ? std::string_view() : std::string_view(p + 4, n);
}

// A table as read from its file, without a string per cell: each record is where its cells
// lie in the text bytes, as the file lays them out (8 bytes a cell less than a span each).
struct LoadedTable {
    Schema schema;
    TextBytes text;
    std::size_t records = 0;
    std::vector<std::uint32_t> starts; // [record]: offset of its first cell, records as in the file
    // The records already stand in key order: by the key with letter case ignored (no value
    // first), equal ones by their exact bytes. Files are saved in that order.
    bool inKeyOrder = false;

    std::string_view cell(std::size_t record, std::size_t field) const {
        return cellOfRecord(text.data() + starts[record], field);
    }
};

// A table's records handed out one cell at a time, so that a save writes the texts where
// they lie instead of copying each into a string first. An empty text is no value. Where
// `run` is given, it hands out a whole record's cells as the file lays them out (empty for a
// record with no value at all), which a plain save writes as they are.
struct RecordSource {
    const Schema* schema = nullptr;
    std::size_t records = 0;
    const void* context = nullptr;
    std::string_view (*cell)(const void* context, std::size_t record, std::size_t field) = nullptr;
    std::string_view (*run)(const void* context, std::size_t record) = nullptr;
};

// Every failure of the engine and of its files. `field` is the field the user must fix
// (the grid moves to that column), or -1.
class TableError : public std::runtime_error {
public:
    explicit TableError(const std::string& messageUtf8, int field = -1)
        : std::runtime_error(messageUtf8), field_(field) {}
    int field() const { return field_; }

private:
    int field_;
};

} // namespace kel
