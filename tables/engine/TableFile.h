// The table file: our own binary format (docs/table-format.md), replaced durably and
// atomically, and sealed for the passwords file. Standard library and libsodium only.
#pragma once

#include "tables/engine/TableData.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace kel::tablefile {

// A table file as this process last read or wrote it: which file it was (device, inode,
// size, change times) and a digest of its bytes. A save first compares the file on disk with
// it, so that a version someone else wrote meanwhile is never overwritten unseen.
struct Seen {
    bool known = false;
    std::string name; // the name it was read or written under
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::array<unsigned char, 32> digest{};
};

// Whether `fileName` now holds a version other than `seen` describes. A missing file is
// none (the next save writes it anew), and so is a file only touched (same bytes).
bool changedSince(const std::string& fileName, const Seen& seen);

// Reads a whole table file. Unseals sealed content. Throws TableError with the exact
// messages ("Cannot open file %s", the zero-length message, not-a-table, sealing ones).
// A symbolic link is followed to the regular file it names; a link that names nothing is a
// missing file.
TableData load(const std::string& fileName);

// load() without a string per cell: the texts stay in the bytes read (or unsealed), each
// cell a span into them. Same checks, same messages. Tells whether the file was sealed when
// `wasSealed` is given, and what was read when `seen` is given.
LoadedTable loadTable(const std::string& fileName, bool* wasSealed = nullptr, Seen* seen = nullptr);

// load() that also tells whether the file was sealed (for the tables tool).
TableData loadFile(const std::string& fileName, bool* wasSealed);

// Replaces the file durably (through a symbolic link: its target, in the target's folder);
// seals when `seal` or when the name is the passwords file's. Throws
// TableError("Cannot create file %s") and leaves the old content (and no temporary file)
// behind on any failure.
// With `seen` (of this same name): when the file on disk is a version other than `seen`,
// that version is first kept beside it as "<name>.<YYYYMMDD-HHMMSS>.conflict" and its path
// goes to `keptAs`; a version that cannot be kept is not overwritten (the save fails).
// Afterwards `seen` describes what was written.
// When everything but the folder's fsync succeeded the file holds the new content, and
// the save throws SavedNotConfirmed.
void save(const std::string& fileName, const TableData& data, bool seal, Seen* seen = nullptr,
          std::string* keptAs = nullptr);
// The same, the records read cell by cell from `records`.
void save(const std::string& fileName, const RecordSource& records, bool seal, Seen* seen = nullptr,
          std::string* keptAs = nullptr);

// Makes a file that does not exist yet, with the same durable path as save(), but never
// replaces anything: answers false when the name is already taken (by anything).
// Throws TableError("Cannot create file %s") on any other failure.
bool saveNew(const std::string& fileName, const TableData& data, bool seal);

// The new content is in place, but the folder's fsync failed: whether the rename survives a
// crash is not confirmed. Not a failure to create the file, and not retried (a failed fsync
// cannot be trusted to have kept anything).
class SavedNotConfirmed : public TableError {
public:
    using TableError::TableError;
};

// Whether a table file of this name is kept sealed: the passwords file "clip1.cds".
bool sealedByName(const std::string& fileName);

} // namespace kel::tablefile
