// The four initial table files: what `kelvarin-tables init` and `kelvarin --data-dir` make.
#pragma once

#include <string>
#include <vector>

namespace kel::initial {

struct TableFileMade {
    std::string path;
    bool created = false; // false: the file was there already and is left as it was
};

// Makes `dir` (and its parents) when missing, then whichever of the four table files are
// missing there, as empty tables with their schemas ("clip1.cds" sealed). Files that exist
// are never touched. Throws TableError or std::runtime_error with the message for the user.
std::vector<TableFileMade> makeTables(const std::string& dir);

} // namespace kel::initial
