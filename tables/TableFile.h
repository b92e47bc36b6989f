// The table file: our own binary format (docs/table-format.md), replaced durably and
// atomically, and sealed for the passwords file. Standard library and libsodium only.
#pragma once

#include "tables/TableData.h"

#include <string>
#include <string_view>

namespace kel::tablefile {

// Reads a whole table file. Unseals sealed content. Throws TableError with the exact
// messages ("Cannot open file %s", the zero-length message, not-a-table, sealing ones).
TableData load(const std::string& fileName);

// load() without a string per cell: the texts stay in the bytes read (or unsealed), each
// cell a span into them. Same checks, same messages. Tells whether the file was sealed when
// `wasSealed` is given.
LoadedTable loadTable(const std::string& fileName, bool* wasSealed = nullptr);

// Replaces the file durably; seals when `seal`. Throws TableError("Cannot create file %s")
// and leaves the old content (and no temporary file) behind on any failure.
void save(const std::string& fileName, const TableData& data, bool seal);
// The same, the records read cell by cell from `records`.
void save(const std::string& fileName, const RecordSource& records, bool seal);

// Whether a table file of this name is kept sealed: the passwords file "clip1.cds".
bool sealedByName(const std::string& fileName);

} // namespace kel::tablefile
