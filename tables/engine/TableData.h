// Plain data shared by the engine, the file format and the tables tool.
// Text inside the engine is cp1251 bytes; error messages are UTF-8 (they are shown, and
// they carry file names, which are UTF-8 on this system).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
    int keyField = 0;        // index into fields; gives the initial order
    bool keyRequired = true;
    bool keyUnique = true;
};

struct TableData {
    Schema schema;
    std::vector<Record> records;
};

// The bytes the texts of a loaded table lie in: one allocation for the whole table instead of
// one per cell. Not zero-filled when made. Bytes that held sealed content are locked in
// memory (kept out of swap) where the memory-lock limit allows, and wiped before they are freed.
class TextBytes {
public:
    TextBytes() = default;
    TextBytes(std::size_t size, bool secret);
    TextBytes(TextBytes&& other) noexcept { *this = std::move(other); }
    TextBytes& operator=(TextBytes&& other) noexcept;
    TextBytes(const TextBytes&) = delete;
    TextBytes& operator=(const TextBytes&) = delete;
    ~TextBytes() { release(); }

    char* data() { return data_.get(); }
    const char* data() const { return data_.get(); }
    std::size_t size() const { return size_; }
    bool secret() const { return secret_; }
    bool locked() const { return locked_; }
    // Only shrinks: the bytes past `size` are dropped from view (and still wiped).
    void shrinkTo(std::size_t size) { if (size < size_) size_ = size; }
    // Bigger, the first size() bytes kept (a file that grew while it was read).
    void grow(std::size_t size);
    void release();

private:
    std::unique_ptr<char[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool secret_ = false;
    bool locked_ = false;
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
    std::vector<TextSpan> cells;    // [record * field count + field], records as in the file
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
