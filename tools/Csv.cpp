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

namespace {

// A quoted cell from its opening quote at `i` (doubled quotes stand for one, line breaks are
// the cell's own), into `cell`; `i` ends past it, `line` counts the breaks in it. What follows
// the closing quote must end the cell.
void quotedCell(std::string_view text, std::size_t& i, int& line, int rowLine, SecretText& cell) {
    ++i;
    for (;;) {
        if (i >= text.size())
            throw at(rowLine, ": кавычка не закрыта до конца файла");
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
        throw at(line, ": после закрывающей кавычки ожидается запятая или конец строки");
}

// A cell without quotes, up to the comma or the end of its line, into `cell`.
void plainCell(std::string_view text, std::size_t& i, int line, SecretText& cell) {
    while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
           !(text[i] == '\r' && (i + 1 == text.size() || text[i + 1] == '\n'))) {
        if (text[i] == '"')
            throw at(line, ": кавычка внутри поля без кавычек");
        cell += text[i++];
    }
}

// The row that starts at `i` (on `line`); both end past it.
Row readRow(std::string_view text, std::size_t& i, int& line) {
    Row row;
    row.line = line;
    for (;;) {
        // Grows as it is read: every block it leaves behind is wiped.
        SecretText cell;
        if (i < text.size() && text[i] == '"')
            quotedCell(text, i, line, row.line, cell);
        else
            plainCell(text, i, line, cell);
        row.cells.emplace_back(cell.data(), cell.size());
        wipeText(cell); // also a short one, kept inside the object where no allocator sees it
        if (i < text.size() && text[i] == ',') {
            ++i;
            continue;
        }
        if (i < text.size())
            i += text[i] == '\r' ? 2 : 1;
        ++line;
        return row;
    }
}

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
        rows.push_back(readRow(text, i, line));
    }
    return rows;
}

} // namespace kel::csv
