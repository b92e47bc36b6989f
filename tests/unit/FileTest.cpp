// The table file: byte format, hostile input, and load/save on a real file system.
#include "tables/TableFile.h"
#include "tables/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;
using kel::tableformat::Fault;
using kel::tableformat::FormatError;

namespace {

std::string u32(std::uint32_t v)
{
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
std::string lenStr(const std::string& s) { return u32(std::uint32_t(s.size())) + s; }

// One field "K" of width 4 as key, required and unique, then the given record bytes.
std::string oneFieldBody(std::uint32_t records, const std::string& recordBytes)
{
    return u32(1) + lenStr("K") + u32(4) + u32(0) + "\x03" + u32(records) + recordBytes;
}

Fault faultOf(const std::function<void()>& f)
{
    try {
        f();
    } catch (const FormatError& e) {
        return e.fault();
    }
    ADD_FAILURE() << "accepted";
    return Fault::NotATable;
}

// A plain file around any body: header and a correct checksum.
std::string wrapPlain(const std::string& body)
{
    std::string head(tableformat::kMagic, sizeof tableformat::kMagic);
    head += std::string{1, 0, 0, 0} + u32(0) + u32(std::uint32_t(body.size())) + u32(0);
    const std::uint64_t sum = tableformat::checksum(head, body);
    return head + u32(std::uint32_t(sum)) + u32(std::uint32_t(sum >> 32)) + body;
}

TableData emptyOf(const TableData& d) { return TableData{d.schema, {}}; }

} // namespace

// ---- format ------------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    TableData data;
};

class FileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FileRoundTrip, PlainGivesBackSchemaAndRecords)
{
    const TableData& d = GetParam().data;
    expectSameData(tableformat::parse(tableformat::encodePlain(d)), normalised(d));
}

TEST_P(FileRoundTrip, SealedGivesBackSchemaAndRecords)
{
    const TableData& d = GetParam().data;
    auto key = protection::SealKey::generate();
    const std::string bytes = tableformat::encodeSealed(d, key);
    EXPECT_TRUE(tableformat::isSealed(bytes));
    expectSameData(tableformat::parse(bytes, &key), normalised(d));
}

INSTANTIATE_TEST_SUITE_P(Tables, FileRoundTrip,
    ::testing::Values(
        RoundTripCase{"sample", sampleData()},
        RoundTripCase{"schemaOnly", emptyOf(sampleData())},
        RoundTripCase{"optionalKey",
                      TableData{Schema{{{"A", 3}, {"B", 1}}, 1, false, false},
                                {{Value("abc"), std::nullopt}, {Value("x"), std::nullopt},
                                 {std::nullopt, Value("\xFF")}}}},
        RoundTripCase{"fullWidthValue",
                      TableData{Schema{{{"K", 1024}}, 0, true, true},
                                {{Value(std::string(1024, '\xE9'))}}}}),
    [](const auto& info) { return std::string(info.param.name); });

// Digests printed by the reference tool (`xxhsum -H1`) for bytes i % 251, i = 0..n-1: our
// checksum must be the published XXH64, or files written elsewhere would read as damaged.
TEST(FileFormat, ChecksumIsThePublishedXxh64)
{
    const struct { std::size_t length; std::uint64_t digest; } cases[] = {
        {0, 0xef46db3751d8e999ull},   {32, 0xcbf59c5116ff32b4ull},
        {100, 0x6ac1e58032166597ull}, {1000, 0xf306f04aa88b54d3ull},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (std::size_t i = 0; i < c.length; ++i)
            bytes.push_back(static_cast<char>(i % 251));
        EXPECT_EQ(tableformat::xxh64Digest(bytes, 0), c.digest) << c.length << " bytes";
    }
}

TEST(FileFormat, NoValueIsToldApartFromEveryText)
{
    // A text whose bytes look like the no-value marker still reads back as that text.
    TableData d{Schema{{{"K", 8}, {"V", 8}}, 0, true, true},
                {{Value("a"), std::nullopt}, {Value("b"), Value("\xFF\xFF\xFF\xFF")}}};
    TableData back = tableformat::parse(tableformat::encodePlain(d));
    EXPECT_FALSE(back.records[0][1].has_value());
    EXPECT_EQ(back.records[1][1], Value("\xFF\xFF\xFF\xFF"));
}

struct HostileBody {
    const char* name;
    std::string body;
};

class FileHostileBody : public ::testing::TestWithParam<HostileBody> {};

TEST_P(FileHostileBody, IsNotATableWithinTheBytesItHas)
{
    // Behind a valid header and checksum, as a file would bring it.
    const std::string file = wrapPlain(GetParam().body);
    EXPECT_EQ(faultOf([&] { tableformat::parse(file); }), Fault::NotATable);
}

TEST(FileFormat, GoodBodyBehindTheSameHeaderIsRead)
{
    // The hostile cases below differ from this only in their body.
    TableData d = tableformat::parse(wrapPlain(oneFieldBody(2, lenStr("ab") + lenStr("cd"))));
    EXPECT_EQ(d.records, (std::vector<Record>{{Value("ab")}, {Value("cd")}}));
}

INSTANTIATE_TEST_SUITE_P(Cases, FileHostileBody,
    ::testing::Values(
        HostileBody{"empty", ""},
        HostileBody{"noFields", u32(0) + u32(0) + "\x03" + u32(0)},
        HostileBody{"hugeFieldCount", u32(0xFFFFFFF0u) + lenStr("K") + u32(4)},
        HostileBody{"nameLongerThanFile", u32(1) + u32(0x7FFFFFFF) + "K"},
        HostileBody{"emptyName", u32(1) + u32(0) + u32(4) + u32(0) + "\x03" + u32(0)},
        HostileBody{"zeroWidth", u32(1) + lenStr("K") + u32(0) + u32(0) + "\x03" + u32(0)},
        HostileBody{"duplicateName",
                    u32(2) + lenStr("K") + u32(4) + lenStr("K") + u32(4) + u32(0) + "\x03" + u32(0)},
        HostileBody{"keyOutOfRange", u32(1) + lenStr("K") + u32(4) + u32(1) + "\x03" + u32(0)},
        HostileBody{"unknownMarks", u32(1) + lenStr("K") + u32(4) + u32(0) + "\x07" + u32(0)},
        HostileBody{"hugeRecordCount", oneFieldBody(0xFFFFFFFFu, lenStr("a"))},
        HostileBody{"valueLongerThanFile", oneFieldBody(1, u32(1000) + "ab")},
        HostileBody{"valueWiderThanField", oneFieldBody(1, lenStr("abcde"))},
        HostileBody{"requiredKeyMissing", oneFieldBody(1, u32(tableformat::kNoValue))},
        HostileBody{"duplicateKey", oneFieldBody(2, lenStr("ab") + lenStr("ab"))},
        HostileBody{"trailingBytes", oneFieldBody(1, lenStr("ab") + "z")},
        HostileBody{"truncatedRecord", oneFieldBody(2, lenStr("ab"))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FileFormat, HeaderFaults)
{
    const std::string good = tableformat::encodePlain(sampleData());
    struct Case {
        const char* name;
        std::string bytes;
        Fault fault;
    };
    std::string badMagic = good;
    badMagic[0] = 'X';
    std::string nextVersion = good;
    nextVersion[8] = 2;
    std::string unknownFlag = good;
    unknownFlag[10] = 4;
    std::string bodyByte = good;
    bodyByte.back() ^= 1;
    const Case cases[] = {
        {"shorterThanHeader", good.substr(0, 10), Fault::NotATable},
        {"badMagic", badMagic, Fault::NotATable},
        {"nextVersion", nextVersion, Fault::NotATable},
        {"unknownFlag", unknownFlag, Fault::NotATable},
        {"torn", good.substr(0, good.size() - 3), Fault::Damaged},
        {"appended", good + "x", Fault::Damaged},
        {"bodyByteChanged", bodyByte, Fault::Damaged},
    };
    for (const Case& c : cases)
        EXPECT_EQ(faultOf([&] { tableformat::parse(c.bytes); }), c.fault) << c.name;
}

TEST(FileFormat, EverySingleBitFlipOfAPlainFileIsRejected)
{
    const std::string good = tableformat::encodePlain(sampleData());
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        std::string bad = good;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_THROW(tableformat::parse(bad), FormatError) << "bit " << bit;
    }
}

// ---- load ----------------------------------------------------------------------------------

class FileLoad : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("clip.cds");
};

TEST_F(FileLoad, ReadsWhatSaveWrote)
{
    tablefile::save(path, sampleData(), false);
    expectSameData(tablefile::load(path), normalised(sampleData()));
}

TEST_F(FileLoad, FailuresGiveTheirMessages)
{
    const std::string good = tableformat::encodePlain(sampleData());
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [] {}, "Cannot open file " + path},
        {"zeroLength", [&] { writeBytes(path, ""); },
         "ClientDataSet1: Circular provider references not allowed"},
        {"folder", [&] { fs::create_directory(path); }, "Cannot open file " + path},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }, "Cannot open file " + path},
        {"symlink", [&] {
             writeBytes(dir.file("real"), good);
             fs::create_symlink(dir.file("real"), path);
         }, "Cannot open file " + path},
        {"notATable", [&] { writeBytes(path, "just some text, not a table"); },
         "Файл " + path + " не является файлом таблицы"},
        {"damaged", [&] { writeBytes(path, good.substr(0, good.size() - 1)); },
         "Файл " + path + " повреждён: контрольная сумма не совпадает"},
        {"largerThanAnyTable", [&] { // sparse: takes no space
             writeBytes(path, good);
             fs::resize_file(path, (std::uintmax_t(1) << 30) + 1);
         }, "Файл " + path + " не является файлом таблицы"},
    };
    for (const Case& c : cases) {
        fs::remove_all(path);
        c.prepare();
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }), c.message) << c.name;
    }
}

TEST_F(FileLoad, FileHeldByAnotherProgramCannotBeOpened)
{
    tablefile::save(path, sampleData(), false);
    {
        ForeignLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }), "Cannot open file " + path);
    }
    EXPECT_NO_THROW(tablefile::load(path));
}

// ---- save ----------------------------------------------------------------------------------

class FileSave : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("clip3.cds");
};

TEST_F(FileSave, ReplacesWholeFileKeepingItsMode)
{
    TableData first = sampleData();
    tablefile::save(path, first, false);
    ::chmod(path.c_str(), 0640);
    TableData second = first;
    second.records.resize(1);
    tablefile::save(path, second, false);
    expectSameData(tablefile::load(path), normalised(second));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds"}).empty());
}

TEST_F(FileSave, SchemaOnlyTableAfterLastDelete)
{
    tablefile::save(path, emptyOf(sampleData()), false);
    TableData back = tablefile::load(path);
    EXPECT_TRUE(back.records.empty());
    EXPECT_EQ(back.schema.fields.size(), 3u);
}

TEST_F(FileSave, FailuresKeepOldContentAndLeaveNoTempFile)
{
    tablefile::save(path, sampleData(), false);
    const std::string before = readBytes(path);
    TableData changed = emptyOf(sampleData());

    // Read-only by its mode bits: refused even for root.
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(messageOf([&] { tablefile::save(path, changed, false); }), "Cannot create file " + path);
    ::chmod(path.c_str(), 0644);

    {
        ForeignLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(messageOf([&] { tablefile::save(path, changed, false); }),
                  "Cannot create file " + path);
    }
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds"}).empty());
}

TEST_F(FileSave, TargetThatIsNotARegularFileIsRefused)
{
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"folder", [&] { fs::create_directory(path); }},
        {"symlink", [&] {
             writeBytes(dir.file("real"), "keep");
             fs::create_symlink(dir.file("real"), path);
         }},
        {"danglingSymlink", [&] { fs::create_symlink(dir.file("nowhere"), path); }},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }},
    };
    for (const auto& [name, prepare] : cases) {
        fs::remove_all(path);
        fs::remove_all(dir.file("real"));
        prepare();
        EXPECT_EQ(messageOf([&] { tablefile::save(path, sampleData(), false); }),
                  "Cannot create file " + path) << name;
        EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds", "real"}).empty()) << name;
        if (fs::exists(dir.file("real"))) {
            EXPECT_EQ(readBytes(dir.file("real")), "keep") << name; // not written through
        }
    }
}

TEST_F(FileSave, MissingFolderFails)
{
    const std::string inMissing = dir.file("no/such/clip.cds");
    EXPECT_EQ(messageOf([&] { tablefile::save(inMissing, sampleData(), false); }),
              "Cannot create file " + inMissing);
}

TEST_F(FileSave, FileRemovedMeanwhileIsWrittenAnewWithTheUmaskMode)
{
    const mode_t old = ::umask(027);
    tablefile::save(path, sampleData(), false);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileSave, LeftoverOfAKilledSaveIsRemovedByTheNextSave)
{
    tablefile::save(path, sampleData(), false);
    const std::string leftover = dir.file(".clip3.cds.0123456789ab.tmp");
    writeBytes(leftover, "half written");
    const std::string unrelated = dir.file(".clip.cds.0123456789ab.tmp");
    writeBytes(unrelated, "another table's");
    tablefile::save(path, sampleData(), false);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(FileSave, SaveNewNeverReplaces)
{
    EXPECT_TRUE(tablefile::saveNew(path, sampleData(), false));
    const std::string before = readBytes(path);
    EXPECT_FALSE(tablefile::saveNew(path, emptyOf(sampleData()), false));
    EXPECT_EQ(readBytes(path), before);
    fs::create_symlink(dir.file("nowhere"), dir.file("clip.cds"));
    EXPECT_FALSE(tablefile::saveNew(dir.file("clip.cds"), sampleData(), false));
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds", "clip.cds"}).empty());
}

TEST(FileName, OnlyThePasswordsFileIsSealed)
{
    const std::pair<const char*, bool> cases[] = {
        {"clip1.cds", true},   {"./clip1.cds", true}, {"/data/clip1.cds", true},
        {"clip.cds", false},   {"clip2.cds", false},  {"clip3.cds", false},
        {"xclip1.cds", false}, {"clip1.cds.bak", false},
    };
    for (auto [name, sealed] : cases)
        EXPECT_EQ(tablefile::sealedByName(name), sealed) << name;
}
