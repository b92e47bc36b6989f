// Plain data shared by the engine, the file format and the tables tool.
// Text inside the engine is cp1251 bytes; error messages are UTF-8 (they are shown, and
// they carry file names, which are UTF-8 on this system).
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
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
    int keyField = 0;        // index into fields; gives the initial order
    bool keyRequired = true;
    bool keyUnique = true;
};

struct TableData {
    Schema schema;
    std::vector<Record> records;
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
