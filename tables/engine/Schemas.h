// The schemas of the four tables, with their field widths in one place.
#pragma once

#include "tables/engine/TableData.h"

#include <string>
#include <vector>

namespace kel::schemas {

// The four file names in window order: "clip.cds", "clip1.cds", "clip2.cds", "clip3.cds".
const std::vector<std::string>& fileNames();
// The schema of the table kept in `fileName` (a bare name from fileNames());
// throws std::invalid_argument for any other name.
Schema forFile(const std::string& fileName);

} // namespace kel::schemas
