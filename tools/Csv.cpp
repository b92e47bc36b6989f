/*
 * Turns CSV text into rows in one pass, with a single index moving forward and a line counter
 * beside it. Each cell is gathered in a wiping buffer, copied into its row, and the buffer is
 * wiped. The first error throws, so a caller gets either all rows or none. The number of cells per
 * row is not compared here.
 */
#include "tools/Csv.h"

#include <utility>

namespace kel::csv {

// Wipes the characters of each cell; the vector's allocator takes care of the block that holds the
// string objects. A row that was moved from has no cells left to wipe.
Row::~Row() {
    for (std::string& cell : cells)
        wipeText(cell);
}

namespace {

Error at(int line, const char* what) { return Error("строка " + std::to_string(line) + what); }

} // namespace

std::vector<Row> parse(std::string_view text) {
    if (text.substr(0, 3) == "\xEF\xBB\xBF")
        text.remove_prefix(3);
    std::vector<Row> rows;
    std::size_t i = 0;
    int line = 1;
    while (i < text.size()) {
        if (text[i] == '\n' || (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
            i += text[i] == '\r' ? 2 : 1; // an empty line
            ++line;
            continue;
        }
        Row row;
        row.line = line;
        for (;;) {
            // Grows as it is read: every block it leaves behind is wiped.
            SecretText cell;
            if (i < text.size() && text[i] == '"') {
                ++i;
                for (;;) {
                    // Names the line where the row starts, as `line` has moved on with each break
                    // inside the quotes.
                    if (i >= text.size())
                        throw at(row.line, ": кавычка не закрыта до конца файла");
                    if (text[i] == '"') {
                        if (i + 1 < text.size() && text[i + 1] == '"') {
                            cell += '"';
                            i += 2;
                            continue;
                        }
                        ++i;
                        break;
                    }
                    if (text[i] == '\n')
                        ++line;
                    cell += text[i++];
                }
                if (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                    !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') &&
                    !(text[i] == '\r' && i + 1 == text.size()))
                    throw at(line,
                             ": после закрывающей кавычки ожидается запятая или конец строки");
            } else {
                while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
                       !(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) {
                    if (text[i] == '"')
                        throw at(line, ": кавычка внутри поля без кавычек");
                    cell += text[i++];
                }
            }
            // Runs for empty cells too, so `a,` at the end of the text gives two cells.
            row.cells.emplace_back(cell.data(), cell.size());
            wipeText(cell); // also a short one, kept inside the object where no allocator sees it
            if (i < text.size() && text[i] == ',') {
                ++i;
                continue;
            }
            // A lone CR at the very end also steps by 2, beyond the size, which the outer `<` test
            // takes as the end.
            if (i < text.size())
                i += text[i] == '\r' ? 2 : 1;
            ++line;
            break;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace kel::csv
