// Fuzz target over the table file parser behind the checksum and the seal: the input after
// its first byte is a body, wrapped into a plain file with a checksum that fits (first byte
// even) or sealed with the test key (odd), so every mutation reaches the body parser.
// Checks: the two parsers (a string per cell, and spans into the bytes the program uses)
// accept and refuse the same files and read the same records; a table read opens, and
// saves and reads back to the same records, plain and sealed.
#include "FuzzSupport.h"
#include "tables/engine/Table.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>

using namespace kel;

namespace {

std::vector<Record> sorted(std::vector<Record> records) {
    std::sort(records.begin(), records.end());
    return records;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    const bool sealed = data[0] & 1;
    const std::string file = sealed ? fuzz::sealedFileAround(body) : fuzz::plainFileAround(body);
    const protection::SealKey* key = sealed ? &fuzz::testKey() : nullptr;

    std::optional<TableData> perCell;
    try {
        perCell = tableformat::parse(file, key);
    } catch (const tableformat::FormatError&) {
    }
    std::optional<LoadedTable> loaded;
    try {
        loaded = tableformat::parseTable(fuzz::bytesOf(file), key);
    } catch (const tableformat::FormatError&) {
    }
    if (perCell.has_value() != loaded.has_value())
        std::abort();
    if (!loaded)
        return 0;
    if (loaded->text.secret() != sealed)
        std::abort(); // unsealed bytes are wiped when freed, plain ones need not be
    const TableData spans = tableformat::toTableData(*loaded, loaded->text.data());
    if (spans.records != perCell->records ||
        spans.schema.fields.size() != perCell->schema.fields.size())
        std::abort();

    Table table;
    try {
        table.Open(std::move(*loaded));
    } catch (const TableError&) {
        return 0; // a schema the table refuses (refused with a message, not a crash)
    }
    const TableData opened = table.Data();
    if (sorted(opened.records) != sorted(spans.records) ||
        table.RowCount() != static_cast<int>(spans.records.size()))
        std::abort();
    for (const auto& encoded :
         {tableformat::encodePlain(opened), tableformat::encodeSealed(opened, fuzz::testKey())}) {
        const TableData back = tableformat::parse(encoded, &fuzz::testKey());
        if (back.records != opened.records)
            std::abort();
    }
    return 0;
}
