// The table catalogue: the program's four tables, each with its file, its schema, whether it
// is kept sealed and what a screen reader calls it, in one list.
#pragma once

#include "tables/engine/TableData.h"

#include <string>
#include <string_view>
#include <vector>

namespace kel::schemas {

struct TableEntry {
    std::string fileName;   // a bare name, resolved in the current directory
    Schema schema;          // what a new file gets; an existing file keeps its own
    bool sealed = false;    // written only sealed, whatever the file was when read
    std::string spokenName; // UTF-8: the table as assistive technology names it
};

// The four tables in window order: "clip.cds", "clip1.cds", "clip2.cds", "clip3.cds".
const std::vector<TableEntry>& catalogue();
// The entry of the table kept in `fileName` (a bare name); null for any other name.
const TableEntry* entryFor(std::string_view fileName);

// The four file names in window order.
const std::vector<std::string>& fileNames();
// The schema of the table kept in `fileName` (a bare name from fileNames());
// throws std::invalid_argument for any other name.
Schema forFile(const std::string& fileName);

} // namespace kel::schemas
