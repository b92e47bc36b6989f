#include "tables/TableFile.h"

namespace kel::tablefile {

TableData load(const std::string& fileName)
{
    throw TableError("Cannot open file " + fileName);
}

void save(const std::string& fileName, const TableData&, bool)
{
    throw TableError("Cannot create file " + fileName);
}

bool sealedByName(const std::string& fileName)
{
    auto slash = fileName.find_last_of('/');
    std::string base = slash == std::string::npos ? fileName : fileName.substr(slash + 1);
    return base == "clip1.cds";
}

} // namespace kel::tablefile
