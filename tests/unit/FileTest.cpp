// The table file: byte format, hostile input, and load/save on a real file system.
#include "tables/engine/KeyHash.h"
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;
using kel::tableformat::Fault;
using kel::tableformat::FormatError;

namespace {

// Four bytes, lowest first: 1000 is 0x3E8 and gives E8 03 00 00. The braces build the string from
// a list of characters, so zero bytes stay in it.
std::string u32(std::uint32_t v) {
    return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}
// A length and then the bytes, with no terminator: "ab" gives 02 00 00 00 61 62.
std::string lenStr(const std::string& s) { return u32(std::uint32_t(s.size())) + s; }

// One field "K" of width 4 as key, required and unique, then the given record bytes.
std::string oneFieldBody(std::uint32_t records, const std::string& recordBytes) {
    // In order: field count, name, width, key index 0, the marks byte, record count, records. The
    // count is given apart from the record bytes so that a case can make the two disagree.
    return u32(1) + lenStr("K") + u32(4) + u32(0) + "\x03" + u32(records) + recordBytes;
}

// Gives the fault of the FormatError that f throws. When f throws nothing the test is failed here,
// so the value returned at the end just satisfies the compiler, and a case that expects NotATable
// does not pass by it. Another exception type goes through to the test framework.
Fault faultOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const FormatError& e) {
        return e.fault();
    }
    ADD_FAILURE() << "accepted";
    return Fault::NotATable;
}

// A plain file around any body: header and a correct checksum.
std::string wrapPlain(const std::string& body) {
    std::string head(tableformat::kMagic, sizeof tableformat::kMagic);
    // Version 1 with no flags comes right after the magic. The body size must be the true one, or
    // parse would refuse the file before it looks at the body.
    head += std::string{1, 0, 0, 0} + u32(0) + u32(std::uint32_t(body.size())) + u32(0);
    // The sum covers the header fields written so far as well as the body, so it has to be taken
    // before it is appended itself. It is stored low half first, like the other numbers.
    const std::uint64_t sum = tableformat::checksum(head, body);
    return head + u32(std::uint32_t(sum)) + u32(std::uint32_t(sum >> 32)) + body;
}

// The same schema with no records, also used as content that is sure to differ from sampleData().
TableData emptyOf(const TableData& d) { return TableData{d.schema, {}}; }

} // namespace

// ---- format ------------------------------------------------------------------------------

struct RoundTripCase {
    const char* name;
    TableData data;
};

class FileRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(FileRoundTrip, PlainGivesBackSchemaAndRecords) {
    const TableData& d = GetParam().data;
    // The expected side is normalised because an empty text comes back as no value: the Note of
    // the third sample record goes in as "" and is read as nullopt.
    expectSameData(tableformat::parse(tableformat::encodePlain(d)), normalised(d));
}

TEST_P(FileRoundTrip, SealedGivesBackSchemaAndRecords) {
    const TableData& d = GetParam().data;
    // The key is made for this test and handed to both encodeSealed and parse, so no key file is
    // involved.
    auto key = protection::SealKey::generate();
    const std::string bytes = tableformat::encodeSealed(d, key);
    EXPECT_TRUE(tableformat::isSealed(bytes));
    expectSameData(tableformat::parse(bytes, &key), normalised(d));
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FileRoundTrip,
    ::testing::Values(
        RoundTripCase{"sample", sampleData()}, RoundTripCase{"schemaOnly", emptyOf(sampleData())},
        RoundTripCase{"optionalKey", TableData{Schema{{{"A", 3}, {"B", 1}}, 1, false, false},
                                               {{Value("abc"), std::nullopt},
                                                {Value("x"), std::nullopt},
                                                {std::nullopt, Value("\xFF")}}}},
        RoundTripCase{"fullWidthValue", TableData{Schema{{{"K", 1024}}, 0, true, true},
                                                  {{Value(std::string(1024, '\xE9'))}}}}),
    [](const auto& p) { return std::string(p.param.name); });

// Digests of bytes i % 251, i = 0..n-1, as the reference tool prints them (`xxhsum -H1` for
// seed 0) and as files already written hold them: every length the digest treats apart (the
// tail of 1, 4 and 8 bytes, the 32-byte stripes) with seed 0 and with a seed that is a header's
// digest, as the plain file's checksum uses. Fed whole and in pieces of every awkward size, the
// digest is the same, or files written elsewhere would read as damaged.
TEST(FileFormat, ChecksumIsThePublishedXxh64) {
    constexpr std::uint64_t kSeed = 0x9e3779b185ebca87ull;
    const struct {
        std::size_t length;
        std::uint64_t seed;
        std::uint64_t digest;
    } cases[] = {
        {0, 0, 0xef46db3751d8e999ull},        {1, 0, 0xe934a84adb052768ull},
        {3, 0, 0xe5c7bb4533bc65ddull},        {4, 0, 0xffced8604453cc1eull},
        {7, 0, 0x14cc643f630c72d2ull},        {8, 0, 0x884a173614b81b8dull},
        {11, 0, 0x652a564a95365acaull},       {15, 0, 0xa948f5f0f6abac2dull},
        {16, 0, 0x44b6ef2fb84169f7ull},       {31, 0, 0xc346d2b59b4d8ee1ull},
        {32, 0, 0xcbf59c5116ff32b4ull},       {33, 0, 0x0c535d1acafb8eadull},
        {63, 0, 0xe26aa9e2a95f8e4full},       {64, 0, 0xf7c67301db6713f0ull},
        {65, 0, 0xc31eb63b2ae4465bull},       {100, 0, 0x6ac1e58032166597ull},
        {1000, 0, 0xf306f04aa88b54d3ull},     {4096, 0, 0x122a8c8d994ad3ecull},
        {0, kSeed, 0x6ec6d05f61c7e7a7ull},    {1, kSeed, 0x60508b0ced72c717ull},
        {3, kSeed, 0xa1552d556a299b24ull},    {4, kSeed, 0xd485946465317d49ull},
        {7, kSeed, 0x0ff0ba621eec7a4eull},    {8, kSeed, 0x5eb050a7cb134caeull},
        {11, kSeed, 0xc9be89887f077490ull},   {15, kSeed, 0x25fc54e28cb3c71bull},
        {16, kSeed, 0xc633a2fb67580003ull},   {31, kSeed, 0xa3c5ec38a60b7ea1ull},
        {32, kSeed, 0xbfb3e4ef6096c49cull},   {33, kSeed, 0x702e2aa8b96740bdull},
        {63, kSeed, 0xb83be1f91b39104dull},   {64, kSeed, 0x2006c268b7d34f54ull},
        {65, kSeed, 0x3e419324923d2d31ull},   {100, kSeed, 0x00278bda0ee3f586ull},
        {1000, kSeed, 0xe5e65cf7cbe10ca8ull}, {4096, kSeed, 0x88d3a8701bb87061ull},
    };
    for (const auto& c : cases) {
        std::string bytes;
        for (std::size_t i = 0; i < c.length; ++i)
            bytes.push_back(static_cast<char>(i % 251));
        EXPECT_EQ(tableformat::xxh64Digest(bytes, c.seed), c.digest) << c.length << " bytes";
        for (const std::size_t piece : {1, 3, 31, 32, 33, 1000}) {
            tableformat::Xxh64Stream stream(c.seed);
            for (std::size_t at = 0; at < bytes.size(); at += piece)
                stream.update(bytes.data() + at, std::min(piece, bytes.size() - at));
            EXPECT_EQ(stream.digest(), c.digest) << c.length << " bytes in pieces of " << piece;
        }
    }
}

TEST(FileFormat, NoValueIsToldApartFromEveryText) {
    // A text whose bytes look like the no-value marker still reads back as that text.
    TableData d{Schema{{{"K", 8}, {"V", 8}}, 0, true, true},
                {{Value("a"), std::nullopt}, {Value("b"), Value("\xFF\xFF\xFF\xFF")}}};
    // The marker stands where a value's length would be. The text "\xFF\xFF\xFF\xFF" is written as
    // length 4 followed by its bytes, so the reader tells the two apart by position.
    TableData back = tableformat::parse(tableformat::encodePlain(d));
    EXPECT_FALSE(back.records[0][1].has_value());
    EXPECT_EQ(back.records[1][1], Value("\xFF\xFF\xFF\xFF"));
}

struct HostileBody {
    const char* name;
    std::string body;
};

class FileHostileBody : public ::testing::TestWithParam<HostileBody> {};

TEST_P(FileHostileBody, IsNotATableWithinTheBytesItHas) {
    // Behind a valid header and checksum, as a file would bring it.
    const std::string file = wrapPlain(GetParam().body);
    // Since the checksum matches, the refusal has to come from reading the body itself, and it
    // must be NotATable, not Damaged.
    EXPECT_EQ(faultOf([&] { tableformat::parse(file); }), Fault::NotATable);
}

TEST(FileFormat, GoodBodyBehindTheSameHeaderIsRead) {
    // The hostile cases below differ from this only in their body.
    TableData d = tableformat::parse(wrapPlain(oneFieldBody(2, lenStr("ab") + lenStr("cd"))));
    // Two different keys, as the field is marked unique. If wrapPlain or oneFieldBody built a
    // wrong file, this test would fail, while the hostile cases could still pass for the wrong
    // reason.
    EXPECT_EQ(d.records, (std::vector<Record>{{Value("ab")}, {Value("cd")}}));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FileHostileBody,
    ::testing::Values(
        HostileBody{"empty", ""}, HostileBody{"noFields", u32(0) + u32(0) + "\x03" + u32(0)},
        HostileBody{"hugeFieldCount", u32(0xFFFFFFF0u) + lenStr("K") + u32(4)},
        HostileBody{"nameLongerThanFile", u32(1) + u32(0x7FFFFFFF) + "K"},
        HostileBody{"emptyName", u32(1) + u32(0) + u32(4) + u32(0) + "\x03" + u32(0)},
        HostileBody{"zeroWidth", u32(1) + lenStr("K") + u32(0) + u32(0) + "\x03" + u32(0)},
        HostileBody{"duplicateName", u32(2) + lenStr("K") + u32(4) + lenStr("K") + u32(4) + u32(0) +
                                         "\x03" + u32(0)},
        HostileBody{"keyOutOfRange", u32(1) + lenStr("K") + u32(4) + u32(1) + "\x03" + u32(0)},
        HostileBody{"unknownMarks", u32(1) + lenStr("K") + u32(4) + u32(0) + "\x07" + u32(0)},
        HostileBody{"hugeRecordCount", oneFieldBody(0xFFFFFFFFu, lenStr("a"))},
        HostileBody{"valueLongerThanFile", oneFieldBody(1, u32(1000) + "ab")},
        HostileBody{"valueWiderThanField", oneFieldBody(1, lenStr("abcde"))},
        HostileBody{"requiredKeyMissing", oneFieldBody(1, u32(tableformat::kNoValue))},
        HostileBody{"duplicateKey", oneFieldBody(2, lenStr("ab") + lenStr("ab"))},
        HostileBody{"trailingBytes", oneFieldBody(1, lenStr("ab") + "z")},
        HostileBody{"truncatedRecord", oneFieldBody(2, lenStr("ab"))}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(FileFormat, HeaderFaults) {
    const std::string good = tableformat::encodePlain(sampleData());
    struct Case {
        const char* name;
        std::string bytes;
        Fault fault;
    };
    std::string badMagic = good;
    // This change and the next two also make the checksum wrong, yet NotATable is expected for
    // them. Magic, version and flags must therefore be judged before the checksum, or a file of
    // another kind would be reported as a damaged table.
    badMagic[0] = 'X';
    std::string nextVersion = good;
    nextVersion[8] = 2;
    std::string unknownFlag = good;
    unknownFlag[10] = 4;
    std::string bodyByte = good;
    // Flips the lowest bit of the last body byte. Header and size still agree, so the checksum
    // alone can tell.
    bodyByte.back() ^= 1;
    // A file cut inside its header is not a table, while one with a whole header and a body that
    // is too short or too long is a damaged table.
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

TEST(FileFormat, EverySingleBitFlipOfAPlainFileIsRejected) {
    const std::string good = tableformat::encodePlain(sampleData());
    // Bit 83, for example, is bit 3 of byte 10 and is flipped with the mask 8. Just the exception
    // type is checked, because the fault depends on the place: a flip in the magic gives
    // NotATable, one in the last body byte gives Damaged.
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
    // Must stay below dir: members are initialised in the order they are declared, and this one
    // calls dir.file().
    std::string path = dir.file("clip.cds");
};

TEST_F(FileLoad, ReadsWhatSaveWrote) {
    tablefile::save(path, sampleData(), false);
    expectSameData(tablefile::load(path), normalised(sampleData()));
}

TEST_F(FileLoad, FailuresGiveTheirMessages) {
    const std::string good = tableformat::encodePlain(sampleData());
    struct Case {
        const char* name;
        // Puts something at path, which the loop has cleared just before. It runs when its case is
        // reached, not when the table of cases is built.
        std::function<void()> prepare;
        std::string message;
    };
    const Case cases[] = {
        {"missing", [] {}, "Cannot open file " + path},
        {"zeroLength", [&] { writeBytes(path, ""); },
         "ClientDataSet1: Circular provider references not allowed"},
        {"folder", [&] { fs::create_directory(path); }, "Cannot open file " + path},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }, "Cannot open file " + path},
        // A link is followed: one that leads nowhere is a missing file, and what it leads
        // to must be a regular file.
        {"danglingSymlink", [&] { fs::create_symlink(dir.file("nowhere"), path); },
         "Cannot open file " + path},
        {"symlinkLoop", [&] { fs::create_symlink(path, path); }, "Cannot open file " + path},
        {"symlinkToFolder",
         [&] {
             // The folder lies under a second name, "real", which the loop has to clear as well.
             fs::create_directory(dir.file("real"));
             fs::create_symlink(dir.file("real"), path);
         },
         "Cannot open file " + path},
        {"notATable", [&] { writeBytes(path, "just some text, not a table"); },
         "Файл " + path + " не является файлом таблицы"},
        {"damaged", [&] { writeBytes(path, good.substr(0, good.size() - 1)); },
         "Файл " + path + " повреждён: контрольная сумма не совпадает"},
        {"largerThanAnyTable",
         [&] { // sparse: takes no space
             writeBytes(path, good);
             // One byte over 1 GiB. The file begins as a good table, and bytes after the body
             // would normally mean Damaged. NotATable shows that the size limit is applied first.
             fs::resize_file(path, (std::uintmax_t(1) << 30) + 1);
         },
         "Файл " + path + " не является файлом таблицы"},
    };
    for (const Case& c : cases) {
        // remove_all on a link removes the link and not what it leads to, so "real" needs its own
        // removal. Both calls do nothing when the name is not there.
        fs::remove_all(path);
        fs::remove_all(dir.file("real"));
        c.prepare();
        // The messages name the path as the caller gave it, even when a link leads elsewhere. For
        // the fifo case load must not wait: a plain open for reading would block until some writer
        // came, and the test would hang.
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }), c.message) << c.name;
    }
}

namespace {

// The records of a table of one field: 6000 records of 8 bytes each, keys "0000".."5999".
constexpr int kManyRecords = 6000;
std::string manyRecords() {
    std::string records;
    for (int i = 0; i < kManyRecords; ++i) {
        char key[8];
        std::snprintf(key, sizeof key, "%04d", i);
        records += lenStr(key);
    }
    return records;
}

// What a load of the file gives: its records' count and first and last keys, or its message.
std::string loadOutcome(const std::string& path) {
    try {
        const LoadedTable t = tablefile::loadTable(path);
        const TableData d = tableformat::toTableData(t, t.text.data());
        return std::to_string(d.records.size()) + " records, " + *d.records.front()[0] + " to " +
               *d.records.back()[0];
    } catch (const TableError& e) {
        return e.what();
    }
}

struct SplitLoadsRestored {
    ~SplitLoadsRestored() { tablefile::setSplitLoads(tablefile::SplitLoads::WhereCoresAreFree); }
};

// Another writer at the first pread of a load, while every other waits for it to be done (the
// two-thread load reads with pread, the one-thread load does not).
std::atomic<int> preadArmed{0};
std::atomic<bool> preadActed{false};
std::function<void()> beforeFirstPread;

} // namespace

// Defined here, it takes the place of libc's for the engine linked into this test.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wredundant-decls"
extern "C" ssize_t pread(int fd, void* buf, std::size_t n, off_t offset) {
    using Pread = ssize_t (*)(int, void*, std::size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(::dlsym(RTLD_NEXT, "pread"));
    if (preadArmed.exchange(0) == 1) {
        beforeFirstPread();
        preadActed = true;
    }
    while (beforeFirstPread && !preadActed)
        std::this_thread::yield();
    return real(fd, buf, n, offset);
}
#pragma GCC diagnostic pop

// A large plain file is read by two threads where cores are free (the second half by a helper,
// which then computes the checksum beside the parse): each of these files gives the same table
// or the same message either way, and a damaged file is told damaged whatever its body holds.
TEST_F(FileLoad, ReadByTwoThreadsAsByOne) {
    SplitLoadsRestored restore;
    const std::string records = manyRecords();
    const std::string body = oneFieldBody(kManyRecords, records);
    const std::size_t recordsAt = body.size() - records.size();
    const auto withRecord = [&](int i, const std::string& bytes) {
        std::string b = body;
        b.replace(recordsAt + std::size_t(i) * 8, bytes.size(), bytes);
        return b;
    };
    const std::string good = wrapPlain(body);
    const auto flipped = [&](std::size_t at) {
        std::string f = good;
        f[at] = char(f[at] ^ 0x20);
        return f;
    };
    const std::string notATable = "Файл " + path + " не является файлом таблицы";
    const std::string damaged = "Файл " + path + " повреждён: контрольная сумма не совпадает";
    const std::string whole = "6000 records, 0000 to 5999";
    struct Case {
        const char* name;
        std::string bytes;
        std::string outcome;
    };
    const std::size_t head = tableformat::kPlainHeaderBytes;
    const Case cases[] = {
        {"intact", good, whole},
        {"byteChangedEarly", flipped(head + recordsAt + 4), damaged},
        {"byteChangedInTheSecondHalf", flipped(good.size() - 1000), damaged},
        {"lastByteChanged", flipped(good.size() - 1), damaged},
        {"checksumChanged", flipped(tableformat::kFixedHeaderBytes), damaged},
        {"torn", good.substr(0, good.size() - 5), damaged},
        {"appended", good + "tail", damaged},
        // Broken bodies under a checksum that matches: the parse's own fault.
        {"lengthOverWidthEarly", wrapPlain(withRecord(100, u32(5))), notATable},
        {"repeatedKeyLate", wrapPlain(withRecord(5000, lenStr("4999"))), notATable},
        {"cutInTheLastRecord", wrapPlain(body.substr(0, body.size() - 2)), notATable},
        {"byteAfterTheRecords", wrapPlain(body + "x"), notATable},
        // The same broken bodies under the checksum of the intact one: damaged, as one thread
        // finds it before it parses anything.
        {"lengthOverWidthUnderOldChecksum", good.substr(0, head) + withRecord(100, u32(5)),
         damaged},
        {"repeatedKeyUnderOldChecksum", good.substr(0, head) + withRecord(5000, lenStr("4999")),
         damaged},
    };
    for (const Case& c : cases) {
        writeBytes(path, c.bytes);
        tablefile::setSplitLoads(tablefile::SplitLoads::Never);
        const std::uint64_t splitBefore = tablefile::splitLoadsSoFar();
        EXPECT_EQ(loadOutcome(path), c.outcome) << c.name << ", one thread";
        EXPECT_EQ(tablefile::splitLoadsSoFar(), splitBefore) << c.name;
        tablefile::setSplitLoads(tablefile::SplitLoads::Always);
        EXPECT_EQ(loadOutcome(path), c.outcome) << c.name << ", two threads";
        EXPECT_EQ(tablefile::splitLoadsSoFar(), splitBefore + 1) << c.name;
    }
}

// A file that grows once its size is taken, before the two halves are read: what grew is read
// too, as one thread reads on to the end. Here another tool appends to the file, so the whole
// is longer than its header says: damaged. Read no further than the size first taken, the
// load would answer the table as it was.
TEST_F(FileLoad, TwoThreadsReadWhatGrewMeanwhile) {
    SplitLoadsRestored restore;
    const std::string good = wrapPlain(oneFieldBody(kManyRecords, manyRecords()));
    writeBytes(path, good);
    tablefile::setSplitLoads(tablefile::SplitLoads::Always);
    ASSERT_EQ(loadOutcome(path), "6000 records, 0000 to 5999");
    const std::uint64_t splitBefore = tablefile::splitLoadsSoFar();
    beforeFirstPread = [&] { std::ofstream(path, std::ios::binary | std::ios::app) << "more"; };
    preadActed = false;
    preadArmed = 1;
    EXPECT_EQ(loadOutcome(path), "Файл " + path + " повреждён: контрольная сумма не совпадает");
    EXPECT_TRUE(preadActed);
    EXPECT_EQ(tablefile::splitLoadsSoFar(), splitBefore + 1);
    beforeFirstPread = nullptr;
}

TEST_F(FileLoad, FileHeldByAnotherProgramCannotBeOpened) {
    tablefile::save(path, sampleData(), false);
    {
        // The other process keeps the lock until the end of this block, so a load that waited for
        // the lock would never return. It has to try once and give up.
        ForeignLock lock(path);
        ASSERT_TRUE(lock.locked());
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }), "Cannot open file " + path);
    }
    // The destructor of ForeignLock waits for its process to end, so the lock is certainly
    // released by now.
    EXPECT_NO_THROW(tablefile::load(path));
}

// ---- save ----------------------------------------------------------------------------------

class FileSave : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("clip3.cds");
};

TEST_F(FileSave, ReplacesWholeFileKeepingItsMode) {
    TableData first = sampleData();
    tablefile::save(path, first, false);
    ::chmod(path.c_str(), 0640);
    TableData second = first;
    // The second table is shorter than the first. Had the save written over the old bytes without
    // cutting the file, the remains of the first would make the load fail.
    second.records.resize(1);
    tablefile::save(path, second, false);
    expectSameData(tablefile::load(path), normalised(second));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // 0640 is neither the 0600 of a fresh temporary file nor what a usual umask gives, so the mode
    // has to be taken over from the old file.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds"}).empty());
}

TEST_F(FileSave, SchemaOnlyTableAfterLastDelete) {
    tablefile::save(path, emptyOf(sampleData()), false);
    TableData back = tablefile::load(path);
    EXPECT_TRUE(back.records.empty());
    // With no records left, the fields can come from the schema in the file alone.
    EXPECT_EQ(back.schema.fields.size(), 3u);
}

TEST_F(FileSave, FailuresKeepOldContentAndLeaveNoTempFile) {
    tablefile::save(path, sampleData(), false);
    const std::string before = readBytes(path);
    // Has no records, so a save that went through by mistake would show up in the byte comparison
    // at the end.
    TableData changed = emptyOf(sampleData());

    // Read-only by its mode bits: refused even for root.
    ::chmod(path.c_str(), 0444);
    EXPECT_EQ(messageOf([&] { tablefile::save(path, changed, false); }),
              "Cannot create file " + path);
    ::chmod(path.c_str(), 0644);

    {
        ForeignLock lock(path);
        ASSERT_TRUE(lock.locked());
        // The mode allows writing again here, so the refusal is due to the lock alone.
        EXPECT_EQ(messageOf([&] { tablefile::save(path, changed, false); }),
                  "Cannot create file " + path);
    }
    // Checked once for both refusals. The file must be byte for byte what the first save wrote.
    EXPECT_EQ(readBytes(path), before);
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds"}).empty());
}

TEST_F(FileSave, TargetThatIsNotARegularFileIsRefused) {
    // The last two cases reach the fifo and the folder through a link, so the kind of file has to
    // be judged at the end of the link.
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"folder", [&] { fs::create_directory(path); }},
        {"fifo", [&] { ::mkfifo(path.c_str(), 0600); }},
        {"symlinkToFifo",
         [&] {
             ::mkfifo(dir.file("real").c_str(), 0600);
             fs::create_symlink(dir.file("real"), path);
         }},
        {"symlinkToFolder",
         [&] {
             fs::create_directory(dir.file("real"));
             fs::create_symlink(dir.file("real"), path);
         }},
    };
    for (const auto& [name, prepare] : cases) {
        fs::remove_all(path);
        fs::remove_all(dir.file("real"));
        prepare();
        // Opening a fifo for writing can block until a reader comes, so the save has to refuse it
        // without waiting.
        EXPECT_EQ(messageOf([&] { tablefile::save(path, sampleData(), false); }),
                  "Cannot create file " + path)
            << name;
        // "real" is listed because two of the cases create it. Names in the list that do not exist
        // do no harm.
        EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds", "real"}).empty()) << name;
    }
}

TEST_F(FileSave, MissingFolderFails) {
    // Neither "no" nor "such" exists, and save does not create folders on the way.
    const std::string inMissing = dir.file("no/such/clip.cds");
    EXPECT_EQ(messageOf([&] { tablefile::save(inMissing, sampleData(), false); }),
              "Cannot create file " + inMissing);
}

TEST_F(FileSave, FileRemovedMeanwhileIsWrittenAnewWithTheUmaskMode) {
    // The umask belongs to the whole process, so it is put back right after the save and before
    // the checks. 0666 without the bits of 027 gives the 0640 expected below.
    const mode_t old = ::umask(027);
    tablefile::save(path, sampleData(), false);
    ::umask(old);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(FileSave, LeftoverOfAKilledSaveIsRemovedByTheNextSave) {
    tablefile::save(path, sampleData(), false);
    const std::string leftover = dir.file(".clip3.cds.0123456789ab.tmp");
    writeBytes(leftover, "half written");
    // A save killed while it kept another version (as saves before the atomic swap kept
    // them): a copy of a version that stayed in place.
    const std::string conflictCopy =
        dir.file(".clip3.cds.20261216-063000.conflict.0123456789ab.tmp");
    writeBytes(conflictCopy, "their bytes, half copied");
    const std::string unrelated = dir.file(".clip.cds.0123456789ab.tmp");
    writeBytes(unrelated, "another table's");
    tablefile::save(path, sampleData(), false);
    EXPECT_FALSE(fs::exists(leftover));
    EXPECT_FALSE(fs::exists(conflictCopy));
    EXPECT_TRUE(fs::exists(unrelated));
}

// A save killed right at its swap leaves what came out under the swap's own name: that may be
// another writer's version, so the next save that knows what it saw keeps it, and tells.
TEST_F(FileSave, WhatAKilledSwapLeftIsKeptNotRemoved) {
    tablefile::Seen seen;
    tablefile::save(path, sampleData(), false, &seen);
    const std::string orphan = dir.file(".clip3.cds.0123456789ab-ba9876543210.swap");
    const std::string theirs = tableformat::encodePlain(emptyOf(sampleData()));
    writeBytes(orphan, theirs);
    std::string kept;
    tablefile::save(path, sampleData(), false, &seen, &kept);
    EXPECT_FALSE(fs::exists(orphan));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(readBytes(kept), theirs);
    EXPECT_TRUE(
        otherEntries(dir.path(), {"clip3.cds", fs::path(kept).filename().string()}).empty());
}

TEST_F(FileSave, SaveNewNeverReplaces) {
    EXPECT_TRUE(tablefile::saveNew(path, sampleData(), false));
    const std::string before = readBytes(path);
    // The data differs from the first call, so a replacement would change the bytes compared next.
    EXPECT_FALSE(tablefile::saveNew(path, emptyOf(sampleData()), false));
    EXPECT_EQ(readBytes(path), before);
    // The link leads nowhere, so following it would report no file. The name is taken all the
    // same: saveNew must return false and must not create "nowhere" through the link.
    fs::create_symlink(dir.file("nowhere"), dir.file("clip.cds"));
    EXPECT_FALSE(tablefile::saveNew(dir.file("clip.cds"), sampleData(), false));
    EXPECT_FALSE(fs::exists(dir.file("nowhere")));
    EXPECT_TRUE(otherEntries(dir.path(), {"clip3.cds", "clip.cds"}).empty());
}

TEST(FileName, OnlyThePasswordsFileIsSealed) {
    // The last part of the path decides, compared as a whole: a folder before it does not matter,
    // while "xclip1.cds" and "clip1.cds.bak" show that neither an ending nor a beginning is
    // enough.
    const std::pair<const char*, bool> cases[] = {
        {"clip1.cds", true},   {"./clip1.cds", true},    {"/data/clip1.cds", true},
        {"clip.cds", false},   {"clip2.cds", false},     {"clip3.cds", false},
        {"xclip1.cds", false}, {"clip1.cds.bak", false},
    };
    for (auto [name, sealed] : cases)
        EXPECT_EQ(tablefile::sealedByName(name), sealed) << name;
}

// ---- symbolic links ------------------------------------------------------------------------

// A table kept elsewhere (a synced folder) and linked into the program's folder: read through
// the link, replaced in its own folder, and the link stays a link.
TEST(FileLink, IsReadAndReplacedThroughTheLink) {
    struct Case {
        const char* name;
        bool relative; // the link's text is relative to the link's own folder
        bool chained;  // a link to a link
    };
    for (const Case c : {Case{"absolute", false, false}, Case{"relative", true, false},
                         Case{"chain", false, true}}) {
        TempDir home, synced;
        const std::string target = synced.file("clip.cds");
        const std::string link = home.file("clip.cds");
        tablefile::save(target, sampleData(), false);
        // The system resolves a relative link from the folder the link lies in, not from the
        // working directory, so the text is computed against home.
        const std::string via = c.relative ? fs::relative(target, home.path()).string() : target;
        if (c.chained) {
            fs::create_symlink(target, home.file("middle"));
            fs::create_symlink(home.file("middle"), link);
        } else {
            fs::create_symlink(via, link);
        }
        expectSameData(tablefile::load(link), normalised(sampleData()));
        TableData changed = sampleData();
        // One record instead of three, so that reading the target shows whether the save reached
        // it.
        changed.records.resize(1);
        tablefile::save(link, changed, false);
        // A rename onto the link's own path would have put a regular file here and left the target
        // old.
        EXPECT_TRUE(fs::is_symlink(link)) << c.name;
        expectSameData(tablefile::load(target), normalised(changed));
        EXPECT_TRUE(otherEntries(synced.path(), {"clip.cds"}).empty()) << c.name;
        // "middle" exists in the chained case only; listing it does no harm in the others.
        EXPECT_TRUE(otherEntries(home.path(), {"clip.cds", "middle"}).empty()) << c.name;
    }
}

// Up to 40 links in a chain are followed, as the documentation says; the 41st is a loop.
TEST(FileLink, FortyLinksAreFollowedAndNoMore) {
    for (const int links : {40, 41}) {
        TempDir home;
        tablefile::save(home.file("table"), sampleData(), false);
        std::string next = home.file("table");
        for (int i = 1; i < links; ++i) {
            const std::string link = home.file("link" + std::to_string(i));
            fs::create_symlink(next, link);
            next = link;
        }
        const std::string name = home.file("clip.cds");
        fs::create_symlink(next, name);
        if (links == 40) {
            expectSameData(tablefile::load(name), normalised(sampleData()));
            tablefile::save(name, emptyOf(sampleData()), false);
            EXPECT_TRUE(tablefile::load(home.file("table")).records.empty());
            EXPECT_TRUE(fs::is_symlink(name));
        } else {
            EXPECT_EQ(messageOf([&] { tablefile::load(name); }), "Cannot open file " + name);
            EXPECT_EQ(messageOf([&] { tablefile::save(name, sampleData(), false); }),
                      "Cannot create file " + name);
        }
    }
}

TEST(FileLink, DanglingLinkIsAMissingFileThatASaveWritesAnew) {
    TempDir home, synced;
    const std::string link = home.file("clip2.cds");
    fs::create_symlink(synced.file("clip2.cds"), link);
    // The message names the link, the path the user knows, not the place it leads to.
    EXPECT_EQ(messageOf([&] { tablefile::load(link); }), "Cannot open file " + link);
    tablefile::save(link, sampleData(), false); // as after the file was removed meanwhile
    EXPECT_TRUE(fs::is_symlink(link));
    // The new file appears where the link points, so a synced folder gets its table back.
    expectSameData(tablefile::load(synced.file("clip2.cds")), normalised(sampleData()));
}

// ---- other writers -------------------------------------------------------------------------

class FileOtherWriter : public ::testing::Test {
protected:
    TempDir dir;
    std::string path = dir.file("clip.cds");
    // What this program last read or wrote. Calls that get its address bring it up to date, and
    // changedSince compares the file with it.
    tablefile::Seen seen;

    // One record with just the key filled, so versions differ by their key alone. It holds no
    // empty text, so the tests can compare it without normalised().
    TableData version(const char* key) const {
        TableData d = emptyOf(sampleData());
        d.records.push_back({std::nullopt, Value(key), std::nullopt});
        return d;
    }
    // Another program writes `d` the way file-sync tools do: a new file renamed over.
    void renameOver(const TableData& d) const {
        // Saved without a Seen, so the test's own record does not learn of this version. Both
        // names are in one folder, which lets the rename replace the table in a single step.
        tablefile::save(dir.file("theirs.tmp"), d, false);
        fs::rename(dir.file("theirs.tmp"), path);
    }
    // Full paths, in whatever order the folder lists them, so the tests compare contents for a
    // single entry and otherwise just count.
    std::vector<std::string> conflicts() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dir.path()))
            if (e.path().extension() == ".conflict")
                out.push_back(e.path().string());
        return out;
    }
};

TEST_F(FileOtherWriter, UnseenVersionIsKeptBesideBeforeTheSave) {
    tablefile::save(path, version("mine"), false, &seen);
    renameOver(version("theirs"));
    EXPECT_TRUE(tablefile::changedSince(path, seen));
    std::string kept;
    tablefile::save(path, version("mine2"), false, &seen, &kept);
    // save reports through its last argument the full path under which it kept the other version.
    ASSERT_EQ(conflicts(), std::vector<std::string>{kept});
    // "clip.cds.YYYYMMDD-HHMMSS.conflict": sorts next to the table.
    EXPECT_EQ(fs::path(kept).filename().string().size(),
              std::string("clip.cds.20260101-000000.conflict").size());
    // rfind with position 0 tests for a beginning: the copy lies in the table's folder and starts
    // with its whole name. Above, the length alone is compared, as the time differs from run to
    // run.
    EXPECT_EQ(kept.rfind(path + ".", 0), 0u);
    expectSameData(tablefile::load(kept), version("theirs"));
    expectSameData(tablefile::load(path), version("mine2"));
    // Now seen: the next save keeps nothing more.
    EXPECT_FALSE(tablefile::changedSince(path, seen));
    kept.clear();
    tablefile::save(path, version("mine3"), false, &seen, &kept);
    EXPECT_TRUE(kept.empty());
    // The one copy is from the earlier save. It is left in place and not counted as new.
    EXPECT_EQ(conflicts().size(), 1u);
}

TEST_F(FileOtherWriter, OnlyAnotherContentCounts) {
    struct Case {
        const char* name;
        std::function<void()> change;
        // Whether changedSince must report the change, and so whether the next save must keep a
        // copy.
        bool changed;
    };
    const Case cases[] = {
        {"untouched", [] {}, false},
        {"touched", [&] { ::utimensat(AT_FDCWD, path.c_str(), nullptr, 0); }, false},
        {"sameBytesRenamedOver",
         [&] {
             // The result is a new file with new times but the same bytes, so identity and times
             // alone must not count as a change.
             writeBytes(dir.file("copy"), readBytes(path));
             fs::rename(dir.file("copy"), path);
         },
         false},
        {"removed", [&] { fs::remove(path); }, false}, // written anew by the next save
        {"renamedOver", [&] { renameOver(version("theirs")); }, true},
        // Rewritten in place, same size, the old times put back: the change time and the
        // content still tell.
        {"inPlaceTimesRestored",
         [&] {
             // The old times are read before the write so that they can be put back after it.
             // Opening without O_TRUNC keeps the same file, and flipping one bit keeps its size.
             // futimens can restore the access and modification times but not the change time,
             // which the system sets itself.
             struct stat st {};
             ::stat(path.c_str(), &st);
             std::string bytes = readBytes(path);
             bytes.back() ^= 1;
             int fd = ::open(path.c_str(), O_WRONLY);
             ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
             const timespec times[2] = {st.st_atim, st.st_mtim};
             ::futimens(fd, times);
             ::close(fd);
         },
         true},
    };
    for (const Case& c : cases) {
        // Copies left by the case before would spoil the count below.
        for (const std::string& k : conflicts())
            fs::remove(k);
        // Brings file and seen into step again. This makes no copy, because the case before ended
        // with a save that seen also knows.
        tablefile::save(path, version("mine"), false, &seen);
        c.change();
        EXPECT_EQ(tablefile::changedSince(path, seen), c.changed) << c.name;
        std::string kept;
        tablefile::save(path, version("mine2"), false, &seen, &kept);
        EXPECT_EQ(!kept.empty(), c.changed) << c.name;
        EXPECT_EQ(conflicts().size(), c.changed ? 1u : 0u) << c.name;
        expectSameData(tablefile::load(path), version("mine2"));
    }
}

TEST_F(FileOtherWriter, LoadRemembersWhatWasRead) {
    // Saved without seen, so what seen holds afterwards comes from loadTable alone.
    tablefile::save(path, version("first"), false);
    tablefile::loadTable(path, nullptr, &seen);
    EXPECT_FALSE(tablefile::changedSince(path, seen));
    EXPECT_FALSE(tablefile::changedSince(dir.file("clip2.cds"), seen)); // another name: not this
    renameOver(version("theirs"));
    EXPECT_TRUE(tablefile::changedSince(path, seen));
}

TEST_F(FileOtherWriter, VersionThatCannotBeKeptIsNotOverwritten) {
    tablefile::save(path, version("mine"), false, &seen);
    renameOver(version("theirs"));
    const std::string theirs = readBytes(path);
    // Every name the copy could take is taken already (for this second and the next ones).
    const std::time_t now = std::time(nullptr);
    // Three seconds are covered so that a clock tick between here and the save does not open a
    // free name.
    for (std::time_t t = now; t < now + 3; ++t) {
        std::tm local{};
        ::localtime_r(&t, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        // The names of one second run from the plain stamp for i = 0 through "-2" for i = 1 to
        // "-100" for i = 99, which makes 300 files in all.
        for (int i = 0; i < 100; ++i)
            writeBytes(path + "." + stamp + (i ? "-" + std::to_string(i + 1) : "") + ".conflict",
                       "");
    }
    EXPECT_EQ(messageOf([&] { tablefile::save(path, version("mine2"), false, &seen); }),
              "Файл " + path +
                  " изменён другой программой, а сохранить его версию рядом с "
                  "ним не удалось; файл не перезаписан");
    // Losing the save is preferred to losing the other program's version, so the file must still
    // be theirs.
    EXPECT_EQ(readBytes(path), theirs);
}

// A window's table reads a new version only when it can: an unreadable one leaves the table
// as it was, and the next save keeps that version beside the file.
TEST_F(FileOtherWriter, TableReloadsOnlyAReadableVersion) {
    tablefile::save(path, version("mine"), false);
    Table t;
    t.Load(path);
    EXPECT_FALSE(t.ChangedOnDisk(path));
    // 40 bytes hold the whole header and the start of the body, so the file is recognised as a
    // table but is damaged.
    writeBytes(dir.file("half"), tableformat::encodePlain(version("theirs")).substr(0, 40));
    fs::rename(dir.file("half"), path);
    EXPECT_TRUE(t.ChangedOnDisk(path));
    EXPECT_EQ(messageOf([&] { t.Reload(path); }),
              "Файл " + path + " повреждён: контрольная сумма не совпадает");
    ASSERT_TRUE(t.Active());
    // The failed Reload must not have cleared or partly replaced the records: the new version has
    // to be read completely before it takes the place of the old.
    EXPECT_EQ(t.Data().records, version("mine").records);

    renameOver(version("theirs"));
    t.Reload(path);
    EXPECT_EQ(t.Data().records, version("theirs").records);
    // A successful Reload also counts the version as seen. Without that the Save below would take
    // it for an unknown one and keep a copy of it.
    EXPECT_FALSE(t.ChangedOnDisk(path));
    t.Save(path);
    EXPECT_TRUE(t.TakeKeptVersion().empty());
    EXPECT_TRUE(conflicts().empty());
}

namespace {

// Bytes this process reads from files (read, pread...) while `f` runs, less what reading the
// count itself takes.
long long bytesReadBy(const std::function<void()>& f) {
    auto count = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value = 0;
        while (io >> key >> value)
            if (key == "rchar:")
                return value;
        return -1LL;
    };
    const long long before = count();
    f();
    const long long after = count();
    return (after - before) - (count() - after);
}

// A table file's header and its last bytes: all a check may read (a few bytes more may go to
// reading the count).
constexpr long long kHeaderAndTail = 80 + 8;

} // namespace

// Telling another version from the one seen reads the header and the last bytes, at any size.
TEST_F(FileOtherWriter, TheCheckReadsTheHeaderOnly) {
    TableData big = emptyOf(sampleData());
    for (int i = 0; i < 20000; ++i)
        big.records.push_back({Value(std::string(30, 'x')), Value("k" + std::to_string(i)),
                               Value(std::string(30, 'y'))});
    tablefile::save(path, big, false, &seen);
    ASSERT_GT(fs::file_size(path), 1u << 20);
    for (const bool other : {false, true}) {
        TableData theirs = big;
        if (other)
            theirs.records[0][0] = Value("changed");
        renameOver(theirs); // a new identity either way
        EXPECT_LE(bytesReadBy([&] { EXPECT_EQ(tablefile::changedSince(path, seen), other); }),
                  kHeaderAndTail)
            << other;
    }
}

// A table read sealed never shows a plain file renamed over it: the file is kept beside the
// table, the table keeps its records, and its next save writes sealed over it, keeping nothing
// more.
TEST_F(FileOtherWriter, SealedTableRefusesAnUnsealedReplacement) {
    KeyHome home;
    const std::string passwords = dir.file("clip1.cds");
    tablefile::save(passwords, version("mine"), true);
    Table t;
    t.Load(passwords);
    ASSERT_TRUE(t.Sealed());
    const std::string plain = tableformat::encodePlain(version("theirs"));
    writeBytes(dir.file("plain"), plain);
    fs::rename(dir.file("plain"), passwords);
    ASSERT_TRUE(t.ChangedOnDisk(passwords));
    t.Reload(passwords);
    EXPECT_EQ(t.Data().records, version("mine").records);
    const std::string kept = t.TakeRefusedUnsealed();
    EXPECT_EQ(conflicts(), std::vector<std::string>{kept});
    EXPECT_EQ(readBytes(kept), plain);
    EXPECT_FALSE(t.ChangedOnDisk(passwords)); // accounted for
    t.Save(passwords);
    EXPECT_TRUE(t.TakeKeptVersion().empty());
    EXPECT_EQ(conflicts().size(), 1u);
    EXPECT_TRUE(tableformat::isSealed(readBytes(passwords)));
    expectSameData(tablefile::load(passwords), version("mine"));
    // A sealed version renamed over is read as before.
    TableData next = version("next");
    tablefile::save(dir.file("sealed"), next, true);
    fs::rename(dir.file("sealed"), passwords);
    t.Reload(passwords);
    EXPECT_EQ(t.Data().records, next.records);
    EXPECT_TRUE(t.TakeRefusedUnsealed().empty());
}

// A file over the load limit put in the table's place is refused by its size before any of it
// is read; once left alone it is not looked at again until it changes.
TEST_F(FileOtherWriter, FileTooLargeIsRefusedUnreadAndLeftAlone) {
    tablefile::save(path, version("mine"), false);
    Table t;
    t.Load(path);
    writeBytes(dir.file("huge"), tableformat::encodePlain(version("theirs")));
    fs::resize_file(dir.file("huge"), (std::uintmax_t(11) << 30) / 10); // 1.1 GiB, sparse
    fs::rename(dir.file("huge"), path);
    EXPECT_LE(bytesReadBy([&] {
                  ASSERT_TRUE(t.ChangedOnDisk(path));
                  try {
                      t.Reload(path);
                      ADD_FAILURE() << "a file of 1.1 GiB was read";
                  } catch (const tablefile::TooLarge& e) {
                      EXPECT_EQ(std::string(e.what()),
                                "Файл " + path + " не является файлом таблицы");
                  }
              }),
              kHeaderAndTail);
    EXPECT_EQ(t.Data().records, version("mine").records);
    t.LeaveVersionOnDisk(path);
    EXPECT_FALSE(t.ChangedOnDisk(path));
    renameOver(version("theirs"));
    EXPECT_TRUE(t.ChangedOnDisk(path));
    t.Reload(path);
    EXPECT_EQ(t.Data().records, version("theirs").records);
}
