// The search behind "Быстрый поиск": find-as-you-type over the four tables as they are now.
// Standard library only, over the engine's Table; text is cp1251 bytes, folded with the
// tables' own letter case (tables/engine/Cp1251.h), so Ё finds ё as a search in a window does.
//
// A query is one or more words; a record is found when every word begins a word of one of
// the record's searched fields (masked fields are never among them). A word of a field starts
// at the field's start, after a character that is no letter or digit, or at a character that
// is none itself ("/home" is found in "~/home", ".org" in "example.org"). Ranked: a word at
// the start of the key field first, then at the start of another field, then inside a field;
// for several words the best of their places counts first, then their sum; ties keep the
// tables' order (window order, then each table's active order).
#pragma once

#include "tables/engine/Table.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kel::find {

// One table as the search sees it.
struct Source {
    const Table* table = nullptr;
    std::vector<int> fields; // the searched fields, by the table's field index
    int keyField = -1;       // the table's key field (ranked first), -1 for none
};

struct Hit {
    std::uint16_t source = 0; // index into the sources
    std::uint16_t rank = 0;   // lower is better
    int row = 0;              // the record's row in its table's active order
};

// The query's words, folded: blanks separate them, empty words are dropped.
std::vector<std::string> queryWords(std::string_view cp1251Query);

// Where `word` (folded) begins a word of `text`: 0 at the text's start, 1 further in, -1
// nowhere.
int wordPlace(std::string_view text, std::string_view word);

class Matcher {
public:
    explicit Matcher(std::vector<Source> sources = {});

    void setSources(std::vector<Source> sources);
    const std::vector<Source>& sources() const { return sources_; }

    // The records `cp1251Query` finds, ranked. An empty query finds nothing. A query that
    // only adds to the last one (more letters, more words) looks at the last one's records
    // alone, as long as no table has changed since.
    const std::vector<Hit>& search(std::string_view cp1251Query);
    // The same for a query as typed (UTF-8): text the tables cannot hold finds nothing.
    const std::vector<Hit>& searchUtf8(std::string_view utf8Query);
    // Source `source` changed (a post, a delete, a reload): the next search looks at all of it.
    void tableChanged(int source);
    // Every source may have changed.
    void forget();

    const std::vector<Hit>& hits() const { return hits_; }
    // How many threads a search of every record may use at most (the machine's cores
    // bound it too); 1 searches on the caller's thread alone.
    void setThreads(unsigned n) { threads_ = n ? n : 1; }
    // The bytes this matcher holds beyond the tables.
    std::size_t memoryBytes() const;

private:
    // The rank of `row` of source `s` for `words`, or -1 when some word finds nothing.
    int rankOf(const Source& s, int row, const std::vector<std::string>& words) const;
    void scan(const std::vector<std::string>& words, bool narrowing);
    void rankSort();

    std::vector<Source> sources_;
    std::vector<std::string> lastWords_;
    std::vector<Hit> matched_; // the last search's records in the tables' order
    // A full search's ranks of each source's records by id (not found: 0xFFFF), kept from one
    // search to the next for their room.
    std::vector<std::vector<std::uint16_t>> byId_;
    std::vector<Hit> hits_; // the same, ranked
    bool lastValid_ = false;
    unsigned threads_ = 8;
};

} // namespace kel::find
