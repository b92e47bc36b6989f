// The four tables' schemas.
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

const std::vector<std::string>& fileNames() {
    static const std::vector<std::string> names = {"clip.cds", "clip1.cds", "clip2.cds",
                                                   "clip3.cds"};
    return names;
}

Schema forFile(const std::string& fileName) {
    if (fileName == "clip.cds")
        return make({{"Строка символов", kLong},
                     {"Комментарии", kLong},
                     {"Файл", kLong},
                     {"Раздел", kShort},
                     {"Подраздел", kShort}},
                    "Строка символов");
    if (fileName == "clip1.cds")
        return make({{"Имя", kShort},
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
                    "Комментарии");
    if (fileName == "clip2.cds")
        return make({{"Строка символов", kLong},
                     {"Комментарии", kLong},
                     {"Файл", kLong},
                     {"Раздел", kShort},
                     {"Подраздел", kShort}},
                    "Комментарии");
    if (fileName == "clip3.cds")
        return make({{"Строка символов", kLong},
                     {"Комментарии", kLong},
                     {"Раздел", kShort},
                     {"Подраздел", kShort}},
                    "Строка символов");
    throw std::invalid_argument("no table is kept in " + fileName);
}

} // namespace kel::schemas
