// The table file: our own binary format (docs/table-format.md), replaced durably and
// atomically, and sealed for the passwords file. Standard library and libsodium only.
#pragma once

#include "tables/engine/TableData.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace kel::tablefile {

// A table file as this process last read or wrote it: which file it was (device, inode,
// size, change times) and what its header carries — a plain file's content checksum, a sealed
// file's nonce and tag (the first 64 and the last 16 bytes hold them). A version is known by
// these alone, so telling one from another reads a few dozen bytes at any size. What a save
// takes out of the file's place is compared with it, so that a version someone else wrote
// meanwhile is never overwritten unseen.
struct Seen {
    bool known = false;
    std::string name; // the name it was read or written under
    std::uint64_t dev = 0;
    std::uint64_t ino = 0;
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    std::string mark; // the first min(size, 64) and the last min(size, 16) bytes
};

// Whether `fileName` now holds a version other than `seen` describes. A missing file is
// none (the next save writes it anew), and so is a file only touched or copied back (same
// header). Reads the header at most, whatever the file's size.
bool changedSince(const std::string& fileName, const Seen& seen);
// What `fileName` holds now, as a Seen of that name (not known when nothing readable is there).
Seen look(const std::string& fileName);

// The file is larger than any table (over 1 GiB): refused by its size, before any of it is
// read. Its message is the not-a-table one.
class TooLarge : public TableError {
public:
    using TableError::TableError;
};

// A table read sealed found a file that is not sealed in its place: that file was not read
// (and so not shown), but kept beside the table under `keptAs`.
class UnsealedRefused : public TableError {
public:
    UnsealedRefused(const std::string& message, std::string keptAs)
        : TableError(message), keptAs_(std::move(keptAs)) {}
    const std::string& keptAs() const { return keptAs_; }

private:
    std::string keptAs_;
};

// Reads a whole table file. Unseals sealed content. Throws TableError with the exact
// messages ("Cannot open file %s", the zero-length message, not-a-table, sealing ones).
// A symbolic link is followed to the regular file it names; a link that names nothing is a
// missing file.
TableData load(const std::string& fileName);

// load() without a string per cell: the texts stay in the bytes read (or unsealed), each
// cell a span into them. Same checks, same messages. Tells whether the file was sealed when
// `wasSealed` is given, and what was read when `seen` is given.
// With `sealedOnly` (a table that was read sealed, reading its file again), a file that is not
// sealed is not read past its header: it is kept beside the table as another version is,
// `seen` then describes it (so the next save replaces it without keeping it twice), and
// UnsealedRefused is thrown; when it cannot be kept, a TableError saying so.
LoadedTable loadTable(const std::string& fileName, bool* wasSealed = nullptr, Seen* seen = nullptr,
                      bool sealedOnly = false);

// How loadTable reads a plain table of some megabytes: by two threads where two cores are free
// at the time (the default), or always by one or always by two (tests, to try each on any
// machine). load() and loadFile() read by one.
enum class SplitLoads { WhereCoresAreFree, Never, Always };
void setSplitLoads(SplitLoads how);
// How many loads were read by two threads so far in this process.
std::uint64_t splitLoadsSoFar();

// load() that also tells whether the file was sealed (for the tables tool).
TableData loadFile(const std::string& fileName, bool* wasSealed);

// Replaces the file durably (through a symbolic link: its target, in the target's folder);
// seals when `seal` or when the name is the passwords file's. Throws
// TableError("Cannot create file %s") and leaves the old content (and no temporary file)
// behind on any failure.
// With `seen` (of this same name): when the file the save takes out of its place is a version
// other than `seen` (whenever it landed, up to the swap itself), that version is kept beside
// it as "<name>.<YYYYMMDD-HHMMSS>.conflict" and its path goes to `keptAs`; a version that
// cannot be kept is not overwritten (the save fails). Afterwards `seen` describes what was
// written. The new file is built as it is written: no whole-file buffer (a sealed one is
// sealed in a buffer of its own, wiped and freed before the save returns).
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

// Whether a table file of this name is kept sealed, as the table catalogue says
// (schemas::catalogue(): the passwords file "clip1.cds"), in whatever folder.
bool sealedByName(const std::string& fileName);

} // namespace kel::tablefile
