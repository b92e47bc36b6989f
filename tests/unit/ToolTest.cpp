// The tables tool, run as the user runs it: exit status, standard output and error, files.
#include "platform/posix/FolderLock.h"
#include "platform/posix/InstanceSocket.h"
#include "tables/engine/Cp1251.h"
#include "tables/engine/Schemas.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;

namespace {

// One finished run of the tool. The status starts at -1, which no exit code or signal can give.
struct Result {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the tool in `cwd` with the given arguments and standard input.
Result runTool(const std::vector<std::string>& args, const std::string& cwd,
               const std::string& input = "") {
    // The captured streams live in a folder of their own. In `cwd` they would show up as stray
    // files in the tests that list what the tool left behind.
    TempDir io;
    // Input and output pass through files rather than pipes, so neither side can block on a full
    // pipe while the parent simply waits for the child to end.
    writeBytes(io.file("in"), input);
    pid_t pid = ::fork();
    if (pid == 0) {
        // Only the child changes folder, so the test process keeps its own. The paths used after
        // this, the tool's included, must be absolute to still lead to the same files. Exit codes
        // 126 and 127 set a failed start apart from the tool's own 0 and 1.
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        int in = ::open(io.file("in").c_str(), O_RDONLY);
        int out = ::open(io.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        int err = ::open(io.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(err, 2);
        // execv wants non-const pointers but does not write through them. The strings stay alive
        // in the child's copy of the memory until the new image replaces it.
        std::vector<char*> argv{const_cast<char*>(KELVARIN_TABLES_TOOL)};
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer, not by a count.
        argv.push_back(nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    Result r;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is told as a shell tells it: signal 11 gives 139. A crash can therefore
    // never pass for the refusal status 1 that many tests expect.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    // Read only after waitpid has returned, when the child has written all it will write.
    r.out = readBytes(io.file("out"));
    r.err = readBytes(io.file("err"));
    return r;
}

// The tool asks the desktop keyring when the session has a bus: these runs have none, so
// keys stay in the test's key file and never reach the keyring of whoever runs the tests.
class NoSessionBus {
public:
    // Clearing the address alone is not enough: D-Bus clients also look for a socket named `bus`
    // in XDG_RUNTIME_DIR, so that variable is pointed at an empty private folder. The 0700 mode is
    // what a runtime folder must have. The tool inherits both settings through fork and execv.
    NoSessionBus() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }

private:
    // Kept as a member because the folder must exist for as long as tool runs look at the variable
    // that names it.
    TempDir runtime_;
};

// Gives each test a fresh folder with freshly made tables. The order of the members matters: the
// environment and the key home are in place before anything runs, and the two paths are built from
// `dir`, which must be declared above them.
class Tool : public ::testing::Test {
protected:
    NoSessionBus noBus;
    KeyHome home;
    TempDir dir;
    std::string main = dir.file("clip.cds");
    std::string passwords = dir.file("clip1.cds");

    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on without its
    // tables.
    void SetUp() override { ASSERT_EQ(runTool({"init"}, dir.path()).status, 0); }
};

} // namespace

// Reads each file back through the engine and holds it against the schema for its name, so both
// the written format and the field list are checked.
TEST_F(Tool, InitMakesTheFourTablesEmptyWithTheirSchemas) {
    for (const std::string& name : schemas::fileNames()) {
        const std::string path = dir.file(name);
        const TableData d = tablefile::load(path);
        const Schema want = schemas::forFile(name);
        // Must be fatal: the loop below indexes both lists up to the size of one of them.
        ASSERT_EQ(d.schema.fields.size(), want.fields.size()) << name;
        for (std::size_t i = 0; i < want.fields.size(); ++i) {
            EXPECT_EQ(d.schema.fields[i].name, want.fields[i].name);
            EXPECT_EQ(d.schema.fields[i].width, want.fields[i].width);
        }
        EXPECT_EQ(d.schema.keyField, want.keyField) << name;
        EXPECT_TRUE(d.records.empty()) << name;
        // Comparing two truth values checks both directions: clip1.cds has to be sealed, and the
        // other tables must not be.
        EXPECT_EQ(tableformat::isSealed(readBytes(path)), name == "clip1.cds") << name;
    }
}

TEST_F(Tool, InitNeverOverwritesAndMakesOnlyWhatIsMissing) {
    // Not a table at all, so the test also shows that init leaves an existing file alone whatever
    // it holds.
    writeBytes(main, "mine");
    fs::remove(dir.file("clip3.cds"));
    const std::string passwordsBefore = readBytes(passwords);
    // Started from the root folder with the target as an argument, so a tool that ignored the
    // argument and used its current folder would be caught.
    Result r = runTool({"init", dir.path().string()}, "/");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(readBytes(main), "mine");
    EXPECT_EQ(readBytes(passwords), passwordsBefore);
    // The missing file must come back as a table that loads, not merely as a name in the folder.
    EXPECT_NO_THROW(tablefile::load(dir.file("clip3.cds")));
    EXPECT_NE(r.out.find("создан: " + dir.file("clip3.cds")), std::string::npos);
}

TEST_F(Tool, ImportThenExportGivesTheRecordsInTheInitialOrder) {
    // Columns in another order than the fields; quotes, commas and a line break in cells.
    const std::string csv = "Комментарии,Строка символов\r\n"
                            "\"say \"\"hi\"\", twice\",ёлка\r\n"
                            "second\r\nline,Банан\r\n" // not quoted: this is two rows
                            ",apple\r\n"
                            "\"multi\r\nline\",Ель\r\n";
    writeBytes(dir.file("in.csv"), csv);
    Result bad = runTool({"import", "clip.cds", "in.csv"}, dir.path());
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("строка 3:"), std::string::npos) << bad.err;

    const std::string good = "Комментарии,Строка символов\r\n"
                             "\"say \"\"hi\"\", twice\",ёлка\r\n"
                             "\"second\r\nline\",Банан\r\n"
                             ",apple\n" // a bare LF ends a row too
                             "\"multi\r\nline\",Ель\r\n"
                             ",Apple2\r\n";
    writeBytes(dir.file("in.csv"), good);
    Result r = runTool({"import", "clip.cds", "in.csv"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    Result e = runTool({"export", "clip.cds"}, dir.path());
    ASSERT_EQ(e.status, 0) << e.err;
    // The columns come out in field order, with those the CSV did not name left empty. The rows
    // are not in byte order: CP1251 bytes would put `Apple2` before `apple` and `ёлка` (0xB8)
    // before `Банан` (0xC1). Nor does ё count as equal to е, for then `ёлка` would come before
    // `Ель`, since к precedes ь.
    EXPECT_EQ(e.out, "Строка символов,Комментарии,Файл,Раздел,Подраздел\r\n"
                     "apple,,,,\r\n"
                     "Apple2,,,,\r\n"
                     "Банан,\"second\r\nline\",,,\r\n"
                     "Ель,\"multi\r\nline\",,,\r\n"
                     "ёлка,\"say \"\"hi\"\", twice\",,,\r\n");
    // The table is not sealed, so export has nothing to warn about.
    EXPECT_TRUE(e.err.empty());
}

TEST_F(Tool, ImportIsAllOrNothing) {
    // Gives the table one record, so that the keyAlreadyInTable case has a key to collide with.
    writeBytes(dir.file("seed.csv"), "Строка символов\r\nexisting\r\n");
    ASSERT_EQ(runTool({"import", "clip.cds", "seed.csv"}, dir.path()).status, 0);
    const std::string before = readBytes(main);
    // One character over the limit of 1024 that the tooLong case expects to see named.
    const std::string longText(1025, 'x');
    struct Case {
        const char* name;
        std::string csv;
        std::string error; // what stderr must hold
    };
    const Case cases[] = {
        {"unknownColumn", "Строка символов,Цвет\r\na,b\r\n", "строка 1: в таблице нет поля «Цвет»"},
        {"repeatedColumn", "Файл,Файл\r\na,b\r\n", "строка 1: поле «Файл» названо дважды"},
        {"emptyKey", "Строка символов,Файл\r\nok,f\r\n,f\r\n",
         "строка 3: ключевое поле «Строка символов» пусто"},
        {"duplicateKeyInCsv", "Строка символов\r\nk\r\nk\r\n", "строка 3: значение «k»"},
        {"keyAlreadyInTable", "Строка символов\r\nexisting\r\n", "строка 2: значение «existing»"},
        {"notCp1251", "Строка символов\r\nok\r\nsmile ☺\r\n",
         "строка 3: поле «Строка символов»: символы «☺»"},
        {"invalidUtf8", "Строка символов\r\n\xC3\x28\r\n", "строка 2:"},
        {"tooLong", "Строка символов,Комментарии\r\nk," + longText + "\r\n",
         "строка 2: поле «Комментарии»: значение длиннее 1024 символов"},
        {"cellCount", "Строка символов,Файл\r\na\r\n", "строка 2: ячеек 1"},
        {"openQuote", "Строка символов\r\n\"a\r\n", "строка 2: кавычка не закрыта"},
        {"noHeader", "", "нет строки заголовка"},
    };
    for (const Case& c : cases) {
        writeBytes(dir.file("in.csv"), c.csv);
        Result r = runTool({"import", "clip.cds", "in.csv"}, dir.path());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << c.name << ": " << r.err;
        // Compares the whole file, so even a rewrite that kept the same records but changed other
        // bytes would fail.
        EXPECT_EQ(readBytes(main), before) << c.name;
    }
}

TEST_F(Tool, ImportIntoThePasswordsFileKeepsItSealed) {
    // The `-` makes the tool read the CSV from standard input. The rows end in a bare LF, and the
    // columns are in another order than the fields.
    Result r =
        runTool({"import", "clip1.cds", "-"}, dir.path(), "Комментарии,Пароль\nmail,s3cret\n");
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string bytes = readBytes(passwords);
    EXPECT_TRUE(tableformat::isSealed(bytes));
    // The absence of the password proves little alone, as a lost record would pass too. The load
    // below shows that it was stored.
    EXPECT_EQ(bytes.find("s3cret"), std::string::npos);
    const TableData d = tablefile::load(passwords);
    ASSERT_EQ(d.records.size(), 1u);
    // Index 1 is the field `Пароль`, the second in the schema, although it was also second in the
    // CSV only by chance of the column choice.
    EXPECT_EQ(d.records[0][1], Value("s3cret"));
    // Nothing left beside the tables but the folder's lock file, which stays.
    EXPECT_TRUE(otherEntries(dir.path(), {"clip.cds", "clip1.cds", "clip2.cds", "clip3.cds",
                                          folderlock::kLockFileName})
                    .empty());
}

TEST_F(Tool, InfoTellsFieldsKeyCountAndSealing) {
    Result r = runTool({"info", "clip1.cds"}, dir.path());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("Хранение: запечатан"), std::string::npos);
    // The field numbers start at 1, and the key mark stands on the third field. Searching for the
    // three lines as one string also fixes their order.
    EXPECT_NE(r.out.find("  1. Имя, ширина 255\n  2. Пароль, ширина 255\n  3. Комментарии, ширина "
                         "255, ключевое\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("  11. Доп. поле, ширина 1024\n"), std::string::npos);
    EXPECT_NE(r.out.find("Записей: 0\n"), std::string::npos);
    // The counterpart of the sealed table: the storage line must depend on the file and not be a
    // fixed text.
    Result p = runTool({"info", "clip3.cds"}, dir.path());
    EXPECT_NE(p.out.find("Хранение: открытый"), std::string::npos);
}

TEST_F(Tool, WrongUseAndRefusedFilesExitWithOneAndAMessage) {
    // Makes clip.cds readable but not writable, which the import case below needs for its `Cannot
    // create file` message. The clip2.cds case uses a table that can still be written, so there
    // the missing CSV is what fails.
    fs::permissions(main, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    writeBytes(dir.file("in.csv"), "Строка символов\r\nk\r\n");
    writeBytes(dir.file("empty.cds"), "");
    const std::string usage = "Использование: kelvarin-tables";
    // The arguments are those after the program's name, so an empty list runs the tool with none.
    struct Case {
        std::vector<std::string> args;
        std::string error;
    };
    // The first six cases have a missing or unknown command or the wrong number of arguments, and
    // must end in the usage text. The others are well formed and fail on a file. Their messages
    // repeat the file name as it was typed, without the folder.
    const Case cases[] = {
        {{}, usage},
        {{"frobnicate"}, usage},
        {{"info"}, usage},
        {{"info", "a", "b"}, usage},
        {{"import", "clip.cds"}, usage},
        {{"init", "a", "b"}, usage},
        {{"info", "missing.cds"}, "Cannot open file missing.cds"},
        {{"export", "empty.cds"}, "ClientDataSet1: Circular provider references not allowed"},
        {{"info", "in.csv"}, "Файл in.csv не является файлом таблицы"},
        {{"import", "clip.cds", "in.csv"}, "Cannot create file clip.cds"},
        {{"import", "clip2.cds", "nothing.csv"}, "Cannot open file nothing.csv"},
    };
    for (const Case& c : cases) {
        Result r = runTool(c.args, dir.path());
        EXPECT_EQ(r.status, 1) << c.error;
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
        // Whoever reads standard output must not take an error message for data, so a refused run
        // leaves it empty.
        EXPECT_TRUE(r.out.empty()) << c.error;
    }
}

// A copy of the passwords file under any name stays sealed through an import, and both
// import and export say that they act on a sealed table; export warns on standard error.
TEST_F(Tool, SealedTableUnderAnyNameStaysSealed) {
    // clip.cds is the harder name, since init makes an unsealed table under it. Here it holds a
    // sealed copy, so a tool that judged by the name would write the password openly.
    for (const std::string name : {"backup.cds", "clip.cds"}) {
        // copy_file throws when the target exists, so clip.cds has to go first. For backup.cds,
        // which is not there, remove just returns false.
        fs::remove(dir.file(name));
        fs::copy_file(passwords, dir.file(name));
        // Each pass imports into its own copy of the empty passwords table, so the key `mail` does
        // not count as a duplicate the second time.
        Result r = runTool({"import", name, "-"}, dir.path(), "Комментарии,Пароль\nmail,s3cret\n");
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find("Таблица запечатана и сохранена запечатанной"), std::string::npos)
            << r.out;
        const std::string bytes = readBytes(dir.file(name));
        EXPECT_TRUE(tableformat::isSealed(bytes)) << name;
        EXPECT_EQ(bytes.find("s3cret"), std::string::npos) << name;

        Result e = runTool({"export", name}, dir.path());
        ASSERT_EQ(e.status, 0) << e.err;
        // Export does print the password. Only the warning goes to standard error, so a redirected
        // CSV does not pick it up.
        EXPECT_NE(e.out.find("s3cret"), std::string::npos);
        EXPECT_EQ(e.err, "kelvarin-tables: внимание: таблица " + name +
                             " запечатана, а её записи выводятся открытым текстом\n");
    }
    Result plain = runTool({"import", "clip2.cds", "-"}, dir.path(), "Комментарии\nx\n");
    ASSERT_EQ(plain.status, 0) << plain.err;
    // An exact comparison: an unsealed table must not get the line about sealing.
    EXPECT_EQ(plain.out, "Добавлено записей: 1\n");
}

// While the program runs in a folder (it holds the folder's lock), the tool writes nothing
// there; reading goes on.
TEST_F(Tool, WritesAreRefusedWhileTheProgramHoldsTheFolder) {
    writeBytes(dir.file("in.csv"), "Строка символов\r\nk\r\n");
    // A second folder holding a real table, reached from the first one through linked.cds. The
    // last part of the test uses it to see which folder's lock counts for a link.
    TempDir synced;
    const std::string elsewhere = synced.file("clip.cds");
    fs::copy_file(main, elsewhere);
    fs::create_symlink(elsewhere, dir.file("linked.cds"));
    // Gives init something to create. With all tables present, a run that ignored the lock would
    // leave no trace.
    fs::remove(dir.file("clip3.cds"));
    // The test process plays the running program: it holds the lock while the tool runs as a
    // separate process.
    folderlock::FolderLock program(dir.path().string());
    ASSERT_EQ(program.tryLock(), folderlock::FolderLock::Result::Taken);
    const std::string before = readBytes(main);
    // The message carries the canonical folder, so it must read the same however the folder was
    // spelled on the command line.
    const std::string refused = "kelvarin-tables: в папке " +
                                folderlock::canonicalFolder(dir.path()) +
                                " сейчас работает программа Kelvarin, и её таблицы нельзя менять "
                                "со стороны: закройте программу (пункт «Выход» в меню её значка) "
                                "и повторите; файлы не изменены\n";
    struct Case {
        std::vector<std::string> args;
        std::string cwd;
    };
    // The same folder is reached as the current one, by an absolute path from elsewhere, and with
    // a trailing `/.`, so a check that compared spellings would let one through.
    const Case cases[] = {
        {{"import", "clip.cds", "in.csv"}, dir.path()},
        {{"import", main, dir.file("in.csv")}, "/"},
        {{"init"}, dir.path()},
        {{"init", dir.path().string() + "/."}, "/"},
    };
    for (const Case& c : cases) {
        Result r = runTool(c.args, c.cwd);
        EXPECT_EQ(r.status, 1) << c.args[0];
        EXPECT_EQ(r.err, refused) << c.args[0];
        EXPECT_EQ(readBytes(main), before);
        EXPECT_FALSE(fs::exists(dir.file("clip3.cds")));
    }
    // Neither export nor info changes the folder, so both must work while the lock is still held.
    EXPECT_EQ(runTool({"export", "clip.cds"}, dir.path()).status, 0);
    EXPECT_EQ(runTool({"info", "clip.cds"}, dir.path()).status, 0);

    // A link into a folder the program holds: refused too.
    folderlock::FolderLock other(synced.path().string());
    // The link's target folder is locked and its own folder is then released. A refusal can now
    // come only from following the link to where the write would land.
    ASSERT_EQ(other.tryLock(), folderlock::FolderLock::Result::Taken);
    program.unlock();
    Result viaLink = runTool({"import", "linked.cds", "in.csv"}, dir.path());
    EXPECT_EQ(viaLink.status, 1);
    EXPECT_NE(viaLink.err.find("в папке " + folderlock::canonicalFolder(synced.path())),
              std::string::npos)
        << viaLink.err;
    other.unlock();
    // Both locks are free now, and the command refused at the start succeeds, so the lock alone
    // was the reason.
    Result r = runTool({"import", "clip.cds", "in.csv"}, dir.path());
    EXPECT_EQ(r.status, 0) << r.err;
}

// Where the folder's lock cannot be had for certain (here a link at its place, never
// followed), the tool refuses, says why and names --force, which goes ahead; a copy of the
// program that answers on the folder's socket keeps the tool out even then, and even when its
// lock file is free (a sync tool replaced the one it holds).
TEST_F(Tool, UnsureLockNeedsForceAndARunningCopyAlwaysKeepsTheToolOut) {
    writeBytes(dir.file("in.csv"), "Строка символов\r\nk\r\n");
    const std::string folder = folderlock::canonicalFolder(dir.path());
    const std::string lockFile = folder + "/" + folderlock::kLockFileName;
    // The init in SetUp may have left a lock file here, and create_symlink fails when the name is
    // taken.
    fs::remove(lockFile);
    fs::create_symlink("elsewhere", lockFile);
    const std::string unsure =
        "kelvarin-tables: не удаётся проверить, что в папке " + folder +
        " не работает программа Kelvarin (файл " + lockFile +
        " нельзя создать или открыть: это символическая ссылка); файлы не изменены. Если "
        "программа точно не работает с этой папкой, повторите с --force\n";
    const std::string running = "kelvarin-tables: в папке " + folder +
                                " сейчас работает программа Kelvarin, и её таблицы нельзя менять "
                                "со стороны: закройте программу (пункт «Выход» в меню её значка) "
                                "и повторите; файлы не изменены\n";
    const std::string before = readBytes(main);
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string err; // exact, or "" for a warning that names --force
    };
    // The first two want the exact refusal. The third puts --force on a command that only reads,
    // and must get the usage text; its empty `err` selects that check in the loop.
    const Case unsureCases[] = {
        {{"import", "clip.cds", "in.csv"}, 1, unsure},
        {{"init"}, 1, unsure},
        {{"export", "--force", "clip.cds"}, 1, ""}, // only the commands that write take it
    };
    for (const Case& c : unsureCases) {
        Result r = runTool(c.args, dir.path());
        EXPECT_EQ(r.status, c.status) << c.args[0];
        if (!c.err.empty())
            EXPECT_EQ(r.err, c.err);
        else
            EXPECT_NE(r.err.find("Использование"), std::string::npos) << r.err;
        EXPECT_EQ(readBytes(main), before);
    }

    {
        // A copy answers on the folder's socket: refused, --force or not.
        const int listening = instance::listenOn(instance::socketName(dir.path()));
        // Fatal, because without a listening socket the refusals below would not test what they
        // claim to.
        ASSERT_GE(listening, 0);
        for (const auto& args :
             {std::vector<std::string>{"import", "clip.cds", "in.csv"},
              std::vector<std::string>{"import", "--force", "clip.cds", "in.csv"}}) {
            Result r = runTool(args, dir.path());
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, running);
        }
        // With the link gone the lock can be had, so the socket is the only thing left that can
        // keep the tool out.
        fs::remove(lockFile);
        Result r = runTool({"import", "clip.cds", "in.csv"}, dir.path());
        EXPECT_EQ(r.status, 1) << "the lock file is free, but the copy answers";
        EXPECT_EQ(r.err, running);
        ::close(listening);
        // Listening has ended, so no copy answers any longer. The link goes back to make the lock
        // unsure again for the forced run; remove comes first in case a lock file was made
        // meanwhile.
        fs::remove(lockFile);
        fs::create_symlink("elsewhere", lockFile);
    }
    EXPECT_EQ(readBytes(main), before);

    Result forced = runTool({"import", "--force", "clip.cds", "in.csv"}, dir.path());
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, "Добавлено записей: 1\n");
    // Going ahead is not silent: the warning gives the same cause as the refusal did, while the
    // exit status is 0.
    EXPECT_EQ(forced.err, "kelvarin-tables: внимание: папка " + folder +
                              " не заблокирована (файл " + lockFile +
                              " нельзя создать или открыть: это символическая ссылка), запись по "
                              "--force\n");
    // The earlier checks all wanted the bytes unchanged. This one shows that the forced run really
    // wrote.
    EXPECT_NE(readBytes(main), before);
}
