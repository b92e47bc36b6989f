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

// Where a cell's text lies in its table's TextBytes. Texts are never empty, so a length of 0
// is no value.
struct TextSpan {
    std::uint32_t offset = 0;
    std::uint32_t length = 0;
};

// A table as read from its file, without a string per cell.
struct LoadedTable {
    Schema schema;
    TextBytes text;
    std::size_t records = 0;
    std::vector<TextSpan> cells; // [record * field count + field], records as in the file
    // The records already stand in key order: by the key with letter case ignored (no value
    // first), equal ones by their exact bytes. Files are saved in that order.
    bool inKeyOrder = false;
};

// A table's records handed out one cell at a time, so that a save writes the texts where
// they lie instead of copying each into a string first. An empty text is no value.
struct RecordSource {
    const Schema* schema = nullptr;
    std::size_t records = 0;
    const void* context = nullptr;
    std::string_view (*cell)(const void* context, std::size_t record, std::size_t field) = nullptr;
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
