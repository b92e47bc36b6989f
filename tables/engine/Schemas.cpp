// The table catalogue.
//
// Field widths (bytes, one byte per character in cp1251):
//   255  - every key field, and the short identifying fields "Имя", "Пароль", "Объект",
//          "Раздел", "Подраздел";
//   1024 - every other field: comments, file paths, addresses ("Вход в аккаунт", "Вход1".."Вход3",
//          "Сервер"), "Доп. поле" and "Строка символов" where it is not the key.
// Longer text is cut to the width when it is stored.
#include "tables/engine/Schemas.h"

#include "tables/engine/Cp1251.h"

#include <stdexcept>

namespace kel::schemas {

namespace {

constexpr std::uint32_t kShort = 255;
constexpr std::uint32_t kLong = 1024;

std::string cp(const char* utf8) {
    std::string out;
    if (!cp1251::fromUtf8(utf8, out))
        throw std::logic_error("field name without cp1251 form");
    return out;
}

// Fields in grid-column order; `key` is the key field's name. Key fields are short.
Schema make(std::initializer_list<std::pair<const char*, std::uint32_t>> fields, const char* key) {
    Schema s;
    int i = 0;
    for (auto [name, width] : fields) {
        if (std::string_view(name) == key) {
            s.keyField = i;
            width = kShort;
        }
        s.fields.push_back({cp(name), width});
        ++i;
    }
    s.keyRequired = true;
    s.keyUnique = true;
    return s;
}

} // namespace

const std::vector<TableEntry>& catalogue() {
    static const std::vector<TableEntry> tables = {
        {"clip.cds",
         make({{"Строка символов", kLong},
               {"Комментарии", kLong},
               {"Файл", kLong},
               {"Раздел", kShort},
               {"Подраздел", kShort}},
              "Строка символов"),
         false, "основные строки"},
        {"clip1.cds",
         make({{"Имя", kShort},
               {"Пароль", kShort},
               {"Комментарии", kLong},
               {"Вход в аккаунт", kLong},
               {"Сервер", kLong},
               {"Объект", kShort},
               {"Вход1", kLong},
               {"Вход2", kLong},
               {"Вход3", kLong},
               {"Файл", kLong},
               {"Доп. поле", kLong}},
              "Комментарии"),
         true, "пароли"},
        {"clip2.cds",
         make({{"Строка символов", kLong},
               {"Комментарии", kLong},
               {"Файл", kLong},
               {"Раздел", kShort},
               {"Подраздел", kShort}},
              "Комментарии"),
         false, "регистрация"},
        {"clip3.cds",
         make({{"Строка символов", kLong},
               {"Комментарии", kLong},
               {"Раздел", kShort},
               {"Подраздел", kShort}},
              "Строка символов"),
         false, "формы"},
    };
    return tables;
}

const TableEntry* entryFor(std::string_view fileName) {
    for (const TableEntry& t : catalogue())
        if (t.fileName == fileName)
            return &t;
    return nullptr;
}

const std::vector<std::string>& fileNames() {
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (const TableEntry& t : catalogue())
            out.push_back(t.fileName);
        return out;
    }();
    return names;
}

Schema forFile(const std::string& fileName) {
    if (const TableEntry* t = entryFor(fileName))
        return t->schema;
    throw std::invalid_argument("no table is kept in " + fileName);
}

} // namespace kel::schemas
