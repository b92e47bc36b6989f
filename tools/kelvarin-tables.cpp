// kelvarin-tables: makes the four initial table files, shows what a table file holds, and
// moves records between a table file and CSV (RFC 4180, UTF-8).
//
//   kelvarin-tables init [--force] [DIR]        make the missing files of the four tables in DIR
//   kelvarin-tables info FILE                   fields, key field, record count, sealed or plain
//   kelvarin-tables export FILE                 CSV on standard output, in the initial order
//   kelvarin-tables import [--force] FILE CSV   add the CSV's records; all or nothing ("-": stdin)
//   kelvarin-tables key status|export FILE|import FILE|retire-file   the seal key
//   kelvarin-tables --help | --version
//
// Exit status 0 on success, 1 with a message on standard error otherwise.
//
// `init` and `import` write only a folder that no running copy of the program keeps its
// tables in (they take the program's per-folder lock, and ask whether a copy listens for the
// folder); where the lock cannot be had for certain they refuse unless given --force. `info`
// and `export` only read. A table read sealed is written sealed, whatever the file's name.
// Like the program, the tool keeps its memory to itself (no core file, not readable by other
// processes) from its first step on: what it reads may be passwords.
#include "platform/keyring/SealKeyring.h"
#include "platform/posix/FolderLock.h"
#include "platform/posix/InstanceSocket.h"
#include "platform/posix/ProcessHardening.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/InitialTables.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/SecretText.h"
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tools/Csv.h"
#include "tools/KeyCommands.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace kel;

const char kUsage[] = "Использование: kelvarin-tables init [--force] [ПАПКА] | info ФАЙЛ | "
                      "export ФАЙЛ | import [--force] ФАЙЛ CSV"
                      " | key status | key export ФАЙЛ | key import ФАЙЛ | key retire-file";

const char kHelp[] =
    "Использование: kelvarin-tables КОМАНДА ...\n"
    "Создаёт и показывает файлы таблиц Kelvarin, переносит записи между таблицей и CSV.\n"
    "\n"
    "  init [ПАПКА]        создать недостающие из четырёх файлов таблиц (пустые таблицы)\n"
    "                      в ПАПКЕ, по умолчанию в текущей\n"
    "  info ФАЙЛ           поля и их ширина, ключевое поле, число записей, запечатан ли файл\n"
    "  export ФАЙЛ         записи в CSV (UTF-8, первая строка: имена полей) на стандартный вывод\n"
    "  import ФАЙЛ CSV     добавить записи из CSV (\"-\": стандартный ввод), все или ни одной\n"
    "  --force             (с init и import) писать и тогда, когда нельзя проверить, что\n"
    "                      программа Kelvarin не работает с этой папкой\n"
    "  key status          где ключ таблицы паролей (связка ключей, файл ключа), его id,\n"
    "                      один ли ключ в файле и в связке ключей\n"
    "  key export ФАЙЛ     копия ключа в новый ФАЙЛ (права 0600) — храните её отдельно\n"
    "  key import ФАЙЛ     ключ из ФАЙЛА в связку ключей (после пробной расшифровки)\n"
    "  key retire-file     затереть и удалить файл ключа, когда тот же ключ есть в связке\n"
    "  --help              показать эту справку\n"
    "  --version           показать версию\n"
    "\n"
    "Код выхода 0 при успехе, 1 с сообщением на стандартном потоке ошибок иначе.\n";

// Something the user got wrong or the file refused: reported, exit status 1.
struct Failure {
    std::string message;
};

std::string utf8(std::string_view cp) { return cp1251::toUtf8(cp); }

std::string inGuillemets(std::string_view cp) { return "«" + utf8(cp) + "»"; }

// The initial order, the one the program keeps and saves (cp1251::compareKeys); records
// without a key value (possible only where the key is not required) first.
void sortInitial(TableData& d) {
    const auto key = static_cast<std::size_t>(d.schema.keyField);
    std::stable_sort(d.records.begin(), d.records.end(), [key](const Record& a, const Record& b) {
        const Value& x = a[key];
        const Value& y = b[key];
        if (!x || !y)
            return !x && y;
        return cp1251::compareKeys(*x, *y) < 0;
    });
}

TableData loadOrFail(const std::string& file, bool* sealed = nullptr) {
    try {
        return tablefile::loadFile(file, sealed);
    } catch (const TableError& e) {
        throw Failure{e.what()};
    }
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The program's per-folder locks of the folders a write reaches, held until the tool ends:
// the folder the name is in and, for a symbolic link, the folder of the file it leads to.
// A running copy of the program holds the lock of its folder for as long as it runs, and
// listens on the folder's socket; either keeps the tool out. Where the lock cannot be had for
// certain, only --force lets the tool write.
class FolderLocks {
public:
    explicit FolderLocks(bool force) : force_(force) {}
    void take(const std::string& dir) {
        using Result = folderlock::FolderLock::Result;
        auto lock = std::make_unique<folderlock::FolderLock>(dir);
        for (const auto& held : locks_)
            if (held->path() == lock->path())
                return;
        const Result r = lock->tryLock();
        // Asked as well when the lock is ours: a sync tool may have put another lock file in
        // the place of the one the program holds.
        if (r == Result::Held || instance::listening(instance::socketName(dir)))
            throw Failure{"в папке " + lock->folder() +
                          " сейчас работает программа Kelvarin, и её таблицы нельзя менять "
                          "со стороны: закройте программу (пункт «Выход» в меню её значка) "
                          "и повторите; файлы не изменены"};
        if (r == Result::Unavailable) {
            if (!force_)
                throw Failure{"не удаётся проверить, что в папке " + lock->folder() +
                              " не работает программа Kelvarin (" + lock->reason() +
                              "); файлы не изменены. Если программа точно не работает с этой "
                              "папкой, повторите с --force"};
            std::cerr << "kelvarin-tables: внимание: папка " << lock->folder()
                      << " не заблокирована (" << lock->reason() << "), запись по --force\n";
        }
        locks_.push_back(std::move(lock));
    }
    void takeForFile(const std::string& file) {
        take(folderOf(file));
        std::error_code ec;
        const std::filesystem::path target = std::filesystem::canonical(file, ec);
        if (!ec)
            take(target.parent_path().string());
    }

private:
    bool force_;
    std::vector<std::unique_ptr<folderlock::FolderLock>> locks_;
};

// A table read here may be the passwords table, and its records then are passwords: every
// value is wiped before its memory goes back, also when a step fails.
void wipeRecord(Record& r) noexcept {
    for (Value& v : r)
        wipeValue(v);
}

struct RecordWiped {
    Record& record;
    ~RecordWiped() { wipeRecord(record); }
};

struct RecordsWiped {
    std::vector<Record>& records;
    ~RecordsWiped() {
        for (Record& r : records)
            wipeRecord(r);
    }
};

// ---- init ------------------------------------------------------------------------------------

int init(const std::string& dir, bool force) {
    {
        std::error_code ec;
        std::filesystem::create_directories(dir, ec); // the lock is taken in the folder
    }
    FolderLocks locks(force);
    locks.take(dir);
    std::vector<initial::TableFileMade> made;
    try {
        made = initial::makeTables(dir);
    } catch (const std::exception& e) {
        throw Failure{e.what()};
    }
    for (const initial::TableFileMade& m : made)
        std::cout << (m.created ? "создан: " : "уже есть, не изменён: ") << m.path << '\n';
    return 0;
}

// ---- info ------------------------------------------------------------------------------------

int info(const std::string& file) {
    bool sealed = false;
    const TableData d = loadOrFail(file, &sealed);
    const Schema& s = d.schema;
    std::cout << "Файл: " << file << '\n'
              << "Хранение: " << (sealed ? "запечатан" : "открытый (не запечатан)") << '\n'
              << "Поля:\n";
    for (std::size_t i = 0; i < s.fields.size(); ++i) {
        std::cout << "  " << i + 1 << ". " << utf8(s.fields[i].name) << ", ширина "
                  << s.fields[i].width << (int(i) == s.keyField ? ", ключевое" : "") << '\n';
    }
    std::cout << "Ключевое поле: " << utf8(s.fields[static_cast<std::size_t>(s.keyField)].name);
    if (s.keyRequired || s.keyUnique) {
        std::cout << " (";
        if (s.keyRequired)
            std::cout << "обязательное" << (s.keyUnique ? ", " : "");
        if (s.keyUnique)
            std::cout << "совпадения не допускаются";
        std::cout << ")";
    }
    std::cout << '\n' << "Записей: " << d.records.size() << '\n';
    return 0;
}

// ---- export ----------------------------------------------------------------------------------

void csvCell(SecretText& out, std::string_view text) {
    if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += text;
        return;
    }
    out += '"';
    for (char c : text) {
        if (c == '"')
            out += '"';
        out += c;
    }
    out += '"';
}

int exportCsv(const std::string& file) {
    bool sealed = false;
    TableData d = loadOrFail(file, &sealed);
    const RecordsWiped wipeRecords{d.records};
    // Clear text on purpose, but never without a word.
    if (sealed)
        std::cerr << "kelvarin-tables: внимание: таблица " << file
                  << " запечатана, а её записи выводятся открытым текстом\n";
    sortInitial(d);
    SecretText out;
    auto row = [&](auto cellOf) {
        for (std::size_t i = 0; i < d.schema.fields.size(); ++i) {
            if (i)
                out += ',';
            std::string cell = cellOf(i);
            csvCell(out, cell);
            wipeText(cell);
        }
        out += "\r\n";
    };
    row([&](std::size_t i) { return utf8(d.schema.fields[i].name); });
    for (const Record& r : d.records)
        row([&](std::size_t i) { return r[i] ? utf8(*r[i]) : std::string(); });
    std::fwrite(out.data(), 1, out.size(), stdout);
    if (std::fflush(stdout) != 0 || std::ferror(stdout))
        throw Failure{"Не удалось записать CSV на стандартный вывод"};
    return 0;
}

// ---- import ----------------------------------------------------------------------------------

using CsvRow = csv::Row;

// Text that is not CSV is the user's to fix: reported like any other refusal.
std::vector<CsvRow> parseCsv(std::string_view text) {
    try {
        return csv::parse(text);
    } catch (const csv::Error& e) {
        throw Failure{e.what()};
    }
}

// Read into a wiping buffer: the text grows as it is read, and may hold passwords.
SecretText readAll(const std::string& csvPath) {
    if (csvPath == "-")
        return SecretText(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(csvPath, std::ios::binary);
    if (!in)
        throw Failure{"Cannot open file " + csvPath};
    SecretText text((std::istreambuf_iterator<char>(in)), {});
    if (in.bad())
        throw Failure{"Cannot open file " + csvPath};
    return text;
}

// What keeps an import's records out, each with its line: all said at once.
struct Problems {
    std::vector<std::string> lines;
    void add(int line, const std::string& what) {
        lines.push_back("строка " + std::to_string(line) + ": " + what);
    }
    bool empty() const { return lines.empty(); }
};

// The header row names the fields, in any order: each column's field, -1 for a name the
// table has not.
std::vector<int> columnFields(const CsvRow& header, const Schema& s, Problems& problems) {
    std::vector<int> fieldOfColumn;
    std::vector<bool> seen(s.fields.size(), false);
    for (const std::string& name : header.cells) {
        std::string cp;
        int field = -1;
        if (cp1251::fromUtf8(name, cp))
            for (std::size_t f = 0; f < s.fields.size(); ++f)
                if (s.fields[f].name == cp)
                    field = int(f);
        if (field < 0)
            problems.add(header.line, "в таблице нет поля «" + name + "»");
        else if (seen[std::size_t(field)])
            problems.add(header.line, "поле «" + name + "» названо дважды");
        else
            seen[std::size_t(field)] = true;
        fieldOfColumn.push_back(field);
    }
    return fieldOfColumn;
}

// A row's cells as the record's texts in the table's code page (an empty cell is no value).
// A cell the code page cannot hold, or longer than its field, is refused rather than cut as
// the table would: false, each refusal said.
bool recordOfRow(const CsvRow& row, const std::vector<int>& fieldOfColumn, const Schema& s,
                 Record& rec, Problems& problems) {
    if (row.cells.size() != fieldOfColumn.size()) {
        problems.add(row.line, "ячеек " + std::to_string(row.cells.size()) +
                                   ", а полей в заголовке " + std::to_string(fieldOfColumn.size()));
        return false;
    }
    bool ok = true;
    for (std::size_t c = 0; c < row.cells.size(); ++c) {
        const FieldDef& f = s.fields[std::size_t(fieldOfColumn[c])];
        if (row.cells[c].empty())
            continue;
        std::string cp, bad;
        if (!cp1251::fromUtf8(row.cells[c], cp, &bad)) {
            problems.add(row.line, "поле " + inGuillemets(f.name) + ": символы «" + bad +
                                       "» нельзя сохранить в кодировке 1251");
            ok = false;
        } else if (cp.size() > f.width) {
            problems.add(row.line, "поле " + inGuillemets(f.name) + ": значение длиннее " +
                                       std::to_string(f.width) + " символов");
            ok = false;
        } else {
            rec[std::size_t(fieldOfColumn[c])] = std::move(cp);
        }
    }
    return ok;
}

// Posts `rec` as a new record of the table, whose post checks its key (there, unique among
// all records, those added before included). A key the table refuses is said in the
// tool's words; false then.
bool addRecord(Table& t, const Record& rec, int line, Problems& problems) {
    const Schema& s = t.GetSchema();
    const auto key = static_cast<std::size_t>(s.keyField);
    try {
        t.Append();
        for (std::size_t f = 0; f < rec.size(); ++f)
            if (rec[f])
                t.SetFieldText(int(f), *rec[f]);
        t.Post();
        return true;
    } catch (const TableError& e) {
        t.Cancel();
        if (e.field() != s.keyField)
            throw Failure{e.what()};
    }
    if (!rec[key])
        problems.add(line, "ключевое поле " + inGuillemets(s.fields[key].name) + " пусто");
    else
        problems.add(line, "значение " + inGuillemets(*rec[key]) + " ключевого поля " +
                               inGuillemets(s.fields[key].name) + " уже есть");
    return false;
}

// Saves the table with its records added; another writer's version found in the file is
// kept beside it and said.
void saveImported(Table& t, const std::string& file) {
    try {
        t.Save(file);
    } catch (const TableError& e) {
        if (const std::string kept = t.TakeKeptVersion(); !kept.empty())
            std::cerr << "kelvarin-tables: версия файла, записанная другой программой, "
                         "сохранена как "
                      << kept << '\n';
        throw Failure{e.what()};
    }
}

int importCsv(const std::string& file, const std::string& csvPath, bool force) {
    const SecretText text = readAll(csvPath);
    FolderLocks locks(force);
    locks.takeForFile(file);
    Table t;
    try {
        t.Load(file);
    } catch (const TableError& e) {
        throw Failure{e.what()};
    }
    const std::vector<CsvRow> rows = parseCsv(text);
    if (rows.empty())
        throw Failure{"В " + csvPath + " нет строки заголовка с именами полей"};

    Problems problems;
    const std::vector<int> fieldOfColumn = columnFields(rows[0], t.GetSchema(), problems);
    std::size_t added = 0;
    if (problems.empty()) {
        for (std::size_t n = 1; n < rows.size(); ++n) {
            Record rec(t.GetSchema().fields.size());
            const RecordWiped wipe{rec};
            if (recordOfRow(rows[n], fieldOfColumn, t.GetSchema(), rec, problems) &&
                addRecord(t, rec, rows[n].line, problems))
                ++added;
        }
    }
    if (!problems.empty()) {
        std::string all = csvPath + ": записи не добавлены, файл " + file + " не изменён";
        for (const std::string& p : problems.lines)
            all += "\n  " + p;
        throw Failure{all};
    }

    // Read sealed, written sealed: a copy of the passwords file under any name stays sealed.
    saveImported(t, file);
    const std::string kept = t.TakeKeptVersion();
    std::cout << "Добавлено записей: " << added << '\n';
    if (t.Sealed())
        std::cout << "Таблица запечатана и сохранена запечатанной\n";
    if (!kept.empty())
        std::cout << "Версия файла, записанная другой программой, сохранена как " << kept << '\n';
    return 0;
}

// ---- key -------------------------------------------------------------------------------------

int keyCommand(const std::vector<std::string>& args) {
    try {
        return tool::keyCommand(args);
    } catch (const std::runtime_error& e) {
        throw Failure{e.what()};
    }
}

int run(std::vector<std::string> args) {
    const std::string cmd = args.empty() ? "" : args[0];
    // --force anywhere after a command that writes.
    bool force = false;
    if (cmd == "init" || cmd == "import") {
        const auto it = std::find(args.begin() + 1, args.end(), "--force");
        force = it != args.end();
        if (force)
            args.erase(it);
    }
    if ((cmd == "--help" || cmd == "-h") && args.size() == 1) {
        std::cout << kHelp;
        return 0;
    }
    if (cmd == "--version" && args.size() == 1) {
        std::cout << "kelvarin-tables " KELVARIN_VERSION "\n";
        return 0;
    }
    if (cmd == "init" && args.size() <= 2)
        return init(args.size() == 2 ? args[1] : ".", force);
    if (cmd == "info" && args.size() == 2)
        return info(args[1]);
    if (cmd == "export" && args.size() == 2)
        return exportCsv(args[1]);
    if (cmd == "import" && args.size() == 3)
        return importCsv(args[1], args[2], force);
    if (cmd == "key" && tool::isKeyCommand({args.begin() + 1, args.end()}))
        return keyCommand({args.begin() + 1, args.end()});
    std::cerr << kUsage << '\n';
    return 1;
}

} // namespace

int main(int argc, char** argv) {
    // First, before any table or CSV is read: no core file, and no other process of the user
    // reads what we hold (the passwords among it) from our memory.
    kel::hardening::hardenProcess();
    // `export ... | head` closes the pipe early: report the failed write, do not die of it.
    std::signal(SIGPIPE, SIG_IGN);
    // Sealed tables are read and written with the key from the desktop keyring, else the
    // key file.
    kel::keyring::SyncKeySource keys(kel::keyring::resolve);
    kel::protection::setKeySource(&keys);
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Failure& f) {
        std::cerr << "kelvarin-tables: " << f.message << '\n';
    } catch (const std::exception& e) {
        std::cerr << "kelvarin-tables: " << e.what() << '\n';
    } catch (...) {
        std::cerr << "kelvarin-tables: неизвестная ошибка\n";
    }
    return 1;
}
