/*
 * Ensures the folder exists, then walks the schema list in its order and asks the table file layer
 * to create each file with its schema and no records, noting for each whether it was created.
 */
#include "tables/engine/InitialTables.h"

#include "tables/engine/Schemas.h"
#include "tables/engine/TableFile.h"

#include <filesystem>
#include <stdexcept>

namespace kel::initial {

std::vector<TableFileMade> makeTables(const std::string& dir) {
    std::error_code ec;
    // A failure is swallowed into `ec`; the directory test that follows decides.
    std::filesystem::create_directories(dir, ec);
    if (!std::filesystem::is_directory(dir))
        throw std::runtime_error("Нет папки " + dir + " и создать её не удалось");
    std::vector<TableFileMade> made;
    for (const std::string& name : schemas::fileNames()) {
        const std::string path = dir + "/" + name;
        const bool created = tablefile::saveNew(path, TableData{schemas::forFile(name), {}},
                                                tablefile::sealedByName(name));
        made.push_back({path, created});
    }
    return made;
}

} // namespace kel::initial
