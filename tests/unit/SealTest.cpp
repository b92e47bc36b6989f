// Sealing the passwords file: the per-user key file, and what a sealed file survives.
#include "platform/posix/DataProtection.h"
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;

namespace {

// Uses lstat, so a symlink is judged itself and not its target. The mask keeps the permission,
// set-id and sticky bits and drops the file type. If lstat fails the answer is 07777, which equals
// neither 0600 nor 0700, so a missing file fails the comparison.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

class Seal : public ::testing::Test {
protected:
    KeyHome home;
    TempDir dir;
    // Must stay below `dir`: members are initialised in the order they are declared, and this
    // calls dir.file. The name matters too, as clip1.cds is sealed whatever the caller of save
    // asks for.
    std::string path = dir.file("clip1.cds");

    // The key file is a parameter because a test may put a second KeyHome in force, and the
    // message names the key file looked for at that moment.
    std::string otherKey(const std::string& keyFile) const {
        return "Файл " + path +
               " запечатан другим ключом, а не тем, что есть у вас: ключ ищется в связке ключей "
               "рабочего стола, затем в файле ключа " +
               keyFile;
    }
    std::string damaged() const { return "Запечатанный файл " + path + " повреждён"; }
    std::string keyMissing(const std::string& keyFile) const {
        return "Файл " + path + " запечатан, а файла ключа " + keyFile +
               " нет: без него таблицу не прочитать (верните файл ключа из резервной копии)";
    }
    std::string keyRefused() const {
        return "Файл ключа " + home.keyFile() +
               " отклонён: это должен быть обычный файл текущего пользователя, "
               "доступный только ему (права 0600)";
    }
};

} // namespace

TEST_F(Seal, FirstSealMakesAPrivateKeyAndTheFileReadsBack) {
    tablefile::save(path, sampleData(), true);
    EXPECT_EQ(modeOf(home.keyFolder()), 0700u);
    EXPECT_EQ(modeOf(home.keyFile()), 0600u);
    EXPECT_EQ(modeOf(path), 0600u); // a new sealed file is the user's alone
    const std::string bytes = readBytes(path);
    EXPECT_TRUE(tableformat::isSealed(bytes));
    // The raw bytes are searched for words in the clear; npos means that the word stands nowhere
    // in the file.
    EXPECT_EQ(bytes.find("alpha"), std::string::npos);
    EXPECT_EQ(bytes.find("Name"), std::string::npos);
    expectSameData(tablefile::load(path), normalised(sampleData()));
    // The lists name what may be in each folder; anything else, such as a temporary file left by
    // the save, fails the test.
    EXPECT_TRUE(otherEntries(dir.path(), {"clip1.cds"}).empty());
    EXPECT_TRUE(otherEntries(home.keyFolder(), {"seal.key"}).empty());
}

TEST_F(Seal, EverySaveUsesAFreshNonce) {
    tablefile::save(path, sampleData(), true);
    const std::string first = readBytes(path);
    tablefile::save(path, sampleData(), true);
    const std::string second = readBytes(path);
    // Same data, same size: asserted first, so that the offset below points at the same part of
    // both files.
    ASSERT_EQ(first.size(), second.size());
    // The nonce comes after the fixed header and the key id, so its offset is the sum of their
    // sizes.
    const auto nonceAt = tableformat::kFixedHeaderBytes + protection::kKeyIdBytes;
    EXPECT_NE(first.substr(nonceAt, protection::kNonceBytes),
              second.substr(nonceAt, protection::kNonceBytes));
}

TEST_F(Seal, PlainPasswordsFileIsReadAndSealedByTheNextSave) {
    writeBytes(path, tableformat::encodePlain(sampleData())); // as an older copy left it
    TableData d = tablefile::load(path);
    // The flag comes from the name here, not from how the file was read: it was read plain and
    // must be written sealed.
    tablefile::save(path, d, tablefile::sealedByName(path));
    EXPECT_TRUE(tableformat::isSealed(readBytes(path)));
    expectSameData(tablefile::load(path), normalised(sampleData()));
}

TEST_F(Seal, PasswordsFileIsSealedEvenWhenAskedForPlain) {
    tablefile::save(path, sampleData(), false);
    EXPECT_TRUE(tableformat::isSealed(readBytes(path)));
    const std::string other = dir.file("clip2.cds");
    // The contrast to clip1.cds: under this name the plain request is honoured, so it is the name
    // that overrides the flag above.
    tablefile::save(other, sampleData(), false);
    EXPECT_FALSE(tableformat::isSealed(readBytes(other)));
}

TEST_F(Seal, EverySingleBitFlipIsRejectedAndTheFileStays) {
    tablefile::save(path, sampleData(), true);
    const std::string good = readBytes(path);
    // Loaded once and handed to parse directly, so the loop works on bytes in memory and needs
    // neither the key file nor the table file.
    auto key = protection::loadUserKey();
    ASSERT_TRUE(key);
    // Walks the whole file bit by bit, header included: bit 13, say, is byte 1 with mask 1 << 5.
    // Each round starts from a new copy of `good`, so exactly one bit is wrong at a time.
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        std::string bad = good;
        bad[bit / 8] = char(bad[bit / 8] ^ (1 << (bit % 8)));
        EXPECT_THROW(tableformat::parse(bad, &*key), tableformat::FormatError) << "bit " << bit;
    }
    // And through load, which reports and leaves the file as it was.
    std::string bad = good;
    // The changed byte is near the end, away from the key id behind the fixed header, so the
    // message expected is the one for damage and not the one for another key.
    bad[bad.size() - 20] ^= 0x10;
    writeBytes(path, bad);
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), damaged());
    EXPECT_EQ(readBytes(path), bad);
}

TEST_F(Seal, AnotherKeyGivesTheOtherKeyMessage) {
    tablefile::save(path, sampleData(), true);
    const std::string sealed = readBytes(path);
    // Another key: another key file in another data folder (another user, or this one with
    // a key made anew). The message names where the key is looked for.
    KeyHome other;
    // This save makes the key in the second folder. Without it load would find no key file there
    // and report a missing key instead of another one.
    tablefile::save(dir.file("mine.cds"), sampleData(), true); // a key of its own
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), otherKey(other.keyFile()));
    // Keeps the two expected texts apart, so that the check above cannot pass with the message for
    // damage.
    EXPECT_NE(otherKey(other.keyFile()), damaged());
    EXPECT_EQ(readBytes(path), sealed);
}

// The same user without the key file (restored without it, another XDG_DATA_HOME): told
// which file is missing, and no new key is made that could never open the file.
TEST_F(Seal, MissingKeyFileIsNamed) {
    tablefile::save(path, sampleData(), true);
    const std::string sealed = readBytes(path);
    fs::remove(home.keyFile());
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyMissing(home.keyFile()));
    // A load that made a new key in place of the missing one would leave a file here.
    EXPECT_FALSE(fs::exists(home.keyFile()));
    KeyHome elsewhere;
    // The second KeyHome is now in force, so the message must name its key file and no longer the
    // one removed above.
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyMissing(elsewhere.keyFile()));
    EXPECT_EQ(readBytes(path), sealed);
}

// Sealing goes with the content: a table read sealed is written sealed under any name, and
// the passwords file is always sealed.
TEST_F(Seal, TableReadSealedIsSavedSealedWhateverItsName) {
    struct Case {
        const char* name;
        bool sealedBefore;
        // True when the table was read sealed or the name is clip1.cds. So plain clip1.cds becomes
        // sealed, plain clip2.cds stays plain, and clip1.cds.old stays sealed because of its
        // content.
        bool sealedAfter;
    };
    const Case cases[] = {
        {"backup.cds", true, true}, {"clip.cds", true, true},  {"clip1.cds.old", true, true},
        {"clip1.cds", false, true}, {"clip1.cds", true, true}, {"clip2.cds", false, false},
    };
    for (const Case& c : cases) {
        const std::string file = dir.file(c.name);
        // clip1.cds is in the list twice, so the second round would otherwise start with the file
        // of the first. Removing a file that does not exist is no error.
        fs::remove(file);
        // The plain file has to be written as bytes: save would seal clip1.cds even when asked for
        // plain.
        if (c.sealedBefore)
            tablefile::save(file, sampleData(), true);
        else
            writeBytes(file, tableformat::encodePlain(sampleData())); // as an older copy left it
        Table t;
        t.Load(file);
        EXPECT_EQ(t.Sealed(), c.sealedBefore) << c.name;
        t.Append(); // a post as the window makes it, then the window's save
        t.SetFieldText(1, "new key");
        t.Post();
        t.Save(file);
        const std::string bytes = readBytes(file);
        EXPECT_EQ(tableformat::isSealed(bytes), c.sealedAfter) << c.name;
        // Compares two truths: the new text must be absent from the raw bytes exactly when the
        // file is expected to be sealed.
        EXPECT_EQ(bytes.find("new key") == std::string::npos, c.sealedAfter) << c.name;
        EXPECT_EQ(tablefile::load(file).records.size(), sampleData().records.size() + 1) << c.name;
    }
}

TEST_F(Seal, KeyFileWithLooseModeIsRefused) {
    tablefile::save(path, sampleData(), true);
    const std::string sealed = readBytes(path);
    // Every mode gives the group or others at least one permission while the owner can still read
    // the file, so it is the check of the mode that refuses, not the system. The last one is 0704.
    for (mode_t mode : {0640, 0604, 0660, 0644, 0700 | 0004}) {
        ::chmod(home.keyFile().c_str(), mode);
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyRefused()) << std::oct << mode;
        EXPECT_EQ(messageOf([&] { tablefile::save(path, sampleData(), true); }), keyRefused())
            << std::oct << mode;
    }
    EXPECT_EQ(readBytes(path), sealed);
    ::chmod(home.keyFile().c_str(), 0600);
    // With the mode put right the same key opens the file again: a refusal is not remembered.
    EXPECT_NO_THROW(tablefile::load(path));
}

TEST_F(Seal, KeyFileThatIsNotARegularFileIsRefused) {
    tablefile::save(path, sampleData(), true);
    // The link leads to the good key with its mode unchanged, so being a link is the one thing
    // left to refuse.
    fs::rename(home.keyFile(), home.keyFolder() + "/real.key");
    fs::create_symlink(home.keyFolder() + "/real.key", home.keyFile());
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyRefused());
    // Removes the link and not its target. The next write then makes a regular file, which is
    // given mode 0600 and is wrong only in its content of five bytes.
    fs::remove(home.keyFile());
    writeBytes(home.keyFile(), "short");
    ::chmod(home.keyFile().c_str(), 0600);
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyRefused());
}

TEST_F(Seal, KeyFolderOthersMayWriteIsRefused) {
    tablefile::save(path, sampleData(), true);
    // Write permission for the group, for others, and for both.
    for (mode_t mode : {0770, 0707, 0777}) {
        ::chmod(home.keyFolder().c_str(), mode);
        EXPECT_EQ(messageOf([&] { tablefile::load(path); }),
                  "Папка ключа " + home.keyFolder() +
                      " отклонена: это должна быть папка текущего пользователя, "
                      "в которую никто другой не может писать (права 0700)")
            << std::oct << mode;
    }
}

TEST_F(Seal, ReadableDataFolderMadeBeforeTheFirstSealIsMadePrivate) {
    // As `mkdir -p ~/.local/share/kelvarin/tables` leaves it.
    fs::create_directories(home.keyFolder() + "/tables");
    ::chmod(home.keyFolder().c_str(), 0755);
    // Mode 0755 lets others read the folder but not write to it. The first seal narrows it to 0700
    // instead of refusing it.
    tablefile::save(path, sampleData(), true);
    EXPECT_EQ(modeOf(home.keyFolder()), 0700u);
    EXPECT_EQ(modeOf(home.keyFile()), 0600u);
    EXPECT_NO_THROW(tablefile::load(path));
}

TEST_F(Seal, KeyFileOfAnotherOwnerIsRefused) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another owner needs root";
    tablefile::save(path, sampleData(), true);
    // Asserted, because with the owner unchanged the key would be accepted and the next check
    // would fail for a misleading reason. The mode stays 0600, so only the owner differs.
    ASSERT_EQ(::chown(home.keyFile().c_str(), 65534, 65534), 0);
    EXPECT_EQ(messageOf([&] { tablefile::load(path); }), keyRefused());
}

TEST(SealKey, IdDependsOnTheKeyOnly) {
    auto a = protection::SealKey::generate();
    auto b = protection::SealKey::generate();
    // A second object from the same bytes: equal ids show that the id comes from the key itself
    // and not from the object or the moment it was made.
    auto a2 = protection::SealKey::fromBytes(a.bytes());
    EXPECT_EQ(a.id(), a2.id());
    EXPECT_NE(a.id(), b.id());
}

TEST(SealKey, UnsealNeedsTheSameKeyAdAndNonce) {
    auto key = protection::SealKey::generate();
    auto other = protection::SealKey::generate();
    const auto nonce = protection::randomNonce();
    // Flipping one bit guarantees a different nonce, where drawing a second one would only make it
    // likely.
    auto otherNonce = nonce;
    otherNonce[0] ^= 1;
    // "head" is the additional data: it is not part of the sealed text, but unseal must be given
    // the same bytes. One letter in another case is enough to fail below.
    const std::string sealed = protection::seal("secret", "head", nonce, key);
    std::string plain;
    EXPECT_TRUE(protection::unseal(sealed, "head", nonce, key, plain));
    EXPECT_EQ(plain, "secret");
    EXPECT_FALSE(protection::unseal(sealed, "head", nonce, other, plain));
    EXPECT_FALSE(protection::unseal(sealed, "Head", nonce, key, plain));
    EXPECT_FALSE(protection::unseal(sealed, "head", otherNonce, key, plain));
    EXPECT_FALSE(protection::unseal(sealed.substr(0, 10), "head", nonce, key, plain));
}

TEST(SealKeyPath, FollowsXdgDataHomeElseHome) {
    const char* xdg = std::getenv("XDG_DATA_HOME");
    // Copied into a string, since the setenv calls below may invalidate the pointer getenv
    // returned.
    const std::string saved = xdg ? xdg : "";
    const char* h = std::getenv("HOME");
    const std::string savedHome = h ? h : "";
    struct Case {
        const char* xdg; // nullptr: unset
        const char* home;
        const char* path;
    };
    // A trailing slash must not be doubled, and a relative XDG_DATA_HOME counts as unset, so the
    // path then comes from HOME.
    const Case cases[] = {
        {"/x/data", "/home/u", "/x/data/kelvarin/seal.key"},
        {"/x/data/", "/home/u", "/x/data/kelvarin/seal.key"},
        {nullptr, "/home/u", "/home/u/.local/share/kelvarin/seal.key"},
        {"relative/ignored", "/home/u", "/home/u/.local/share/kelvarin/seal.key"},
    };
    for (const Case& c : cases) {
        if (c.xdg)
            ::setenv("XDG_DATA_HOME", c.xdg, 1);
        else
            ::unsetenv("XDG_DATA_HOME");
        ::setenv("HOME", c.home, 1);
        EXPECT_EQ(protection::keyFilePath(), c.path);
    }
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    ::setenv("HOME", savedHome.c_str(), 1);
}
