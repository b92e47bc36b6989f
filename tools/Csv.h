// Reading CSV for `kelvarin-tables import`: RFC 4180 as spreadsheets write it, UTF-8.
// Apart from the tool's main file so that it can be tested on its own.
#pragma once

#include "tables/engine/SecretText.h"

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kel::csv {

// A row of cells. An import may carry passwords: the cells are wiped when the row goes,
// and so is the list that holds them (a short cell lies inside the string object itself).
struct Row {
    int line = 0; // where the row starts, from 1
    std::vector<std::string, WipingAllocator<std::string>> cells;

    Row() = default;
    Row(Row&&) noexcept = default;
    Row& operator=(Row&&) noexcept = default;
    Row(const Row&) = delete;
    Row& operator=(const Row&) = delete;
    ~Row();
};

// Text that is not CSV; the message (UTF-8) names the line.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Fields separated by commas, rows by CRLF (a bare LF is taken too), quoted fields may hold
// commas, quotes (doubled) and line breaks. A UTF-8 byte order mark is skipped, and so are
// empty lines. Throws Error.
std::vector<Row> parse(std::string_view text);

} // namespace kel::csv
