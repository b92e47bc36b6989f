// Where sealing gets its key: the key source the table files ask, the key file's own
// helpers (export, import, retire), and the keyring rules where no session bus answers.
#include "platform/keyring/SealKeyring.h"
#include "platform/posix/DataProtection.h"
#include "tables/engine/Table.h"
#include "tables/engine/TableFile.h"
#include "tables/engine/TableFormat.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;
using protection::KeyId;
using protection::SealKey;

namespace {

// Checks where the key that seals a table comes from, from three sides: a scripted source
// installed for the table files to ask, key files written, read and retired directly, and
// keyring::resolve working from the key file alone. The fixture takes the session bus away before
// any test body runs, then provides a key home and a table path. The installed source is state
// shared with the table code, so a test has to install it before its first save or load, and the
// guard clears it on leaving scope.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    // lstat describes a symbolic link itself, not its target. A path that can't be examined gives
    // 07777, so a comparison with 0600 fails instead of passing by accident.
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// No session bus: the keyring is never asked, and the keys these tests make never reach the
// keyring of whoever runs them.
class NoSessionBus {
public:
    // Unsetting the address is not enough by itself, since bus clients may also look for a socket
    // under XDG_RUNTIME_DIR; that is therefore pointed at a fresh private folder.
    NoSessionBus() {
        ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
        ::chmod(runtime_.path().c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
    }

private:
    // A member, so the folder named by XDG_RUNTIME_DIR lasts as long as this object.
    TempDir runtime_;
};

// A key source that hands out one key, or refuses, and notes what it was asked.
class ScriptedSource : public protection::KeySource {
public:
    // When empty, keyFor answers with no key, while keyToSeal throws.
    std::optional<SealKey> key;
    // Any text here makes both calls throw with it, even if a key is set.
    std::string refusal;
    std::vector<KeyId> askedFor;
    int sealsAsked = 0;

    // The id is noted before the refusal is checked, so refused requests are counted too.
    std::optional<SealKey> keyFor(const KeyId& id, const std::string&) override {
        askedFor.push_back(id);
        if (!refusal.empty())
            throw protection::KeyUnavailable(refusal);
        // Handing out a clone leaves the source its own key for later requests and for the tests'
        // id checks.
        return key ? std::optional<SealKey>(key->clone()) : std::nullopt;
    }
    SealKey keyToSeal(const std::string&) override {
        ++sealsAsked;
        // Having no key is an error here even with an empty refusal, because sealing can't go on
        // without one.
        if (!refusal.empty() || !key)
            throw protection::KeyUnavailable(refusal);
        return key->clone();
    }
};

// Declare it after the source it installs: it is then destroyed first, and the table code never
// keeps a pointer to a dead source.
class Installed {
public:
    explicit Installed(protection::KeySource& s) { protection::setKeySource(&s); }
    ~Installed() { protection::setKeySource(nullptr); }
};

class KeySourceTest : public ::testing::Test {
protected:
    // Declared first, so the bus is gone before the other members are built.
    NoSessionBus noBus;
    KeyHome home;
    TempDir dir;
    // Has to follow dir, which it uses while being initialised.
    std::string path = dir.file("clip1.cds");

    // A case of the keyring rules: a key file made afresh (or none), and the request of a
    // passwords table sealed with the file's key, with `other`, or not sealed. The file
    // key's id, when there is one.
    std::optional<KeyId> prepareCase(bool fileKey, bool sealedByFileKey, const SealKey* other,
                                     keyring::Request& r) {
        ::unlink(home.keyFile().c_str());
        std::optional<KeyId> fileId;
        if (fileKey)
            fileId = protection::userKey().id();
        if (sealedByFileKey)
            r.sealedId = fileId;
        if (other)
            r.sealedId = other->id();
        return fileId;
    }
};

} // namespace

TEST_F(KeySourceTest, TablesAskTheInstalledSourceByTheSealedHeadersKeyId) {
    ScriptedSource source;
    source.key = SealKey::generate();
    const Installed installed(source);
    tablefile::save(path, sampleData(), true);
    EXPECT_EQ(source.sealsAsked, 1);
    EXPECT_FALSE(::access(home.keyFile().c_str(), F_OK) == 0)
        << "no key file: the source has the key";
    EXPECT_EQ(tableformat::sealedKeyId(readBytes(path)), source.key->id());

    expectSameData(tablefile::load(path), normalised(sampleData()));
    // An ASSERT, because the next line indexes the vector. The save adds no entry, as it goes
    // through keyToSeal.
    ASSERT_EQ(source.askedFor.size(), 1u);
    EXPECT_EQ(source.askedFor[0], source.key->id());
}

TEST_F(KeySourceTest, AKeyThatCannotBeHadNowLeavesTheTableClosedAndTheFileAsItWas) {
    ScriptedSource source;
    source.key = SealKey::generate();
    const Installed installed(source);
    tablefile::save(path, sampleData(), true);
    const std::string before = readBytes(path);

    // Set only after the first save, with the key still present, so what is tested is a refusal
    // and not a missing key.
    source.refusal = "Таблица паролей не открыта: связка ключей заблокирована";
    Table t;
    try {
        t.Load(path);
        ADD_FAILURE() << "loaded without its key";
    } catch (const TableError& e) {
        EXPECT_EQ(std::string(e.what()), source.refusal);
    }
    EXPECT_FALSE(t.Active());
    try {
        tablefile::save(path, sampleData(), true);
        ADD_FAILURE() << "sealed without a key";
    } catch (const TableError& e) {
        EXPECT_EQ(std::string(e.what()), source.refusal);
    }
    // Covers both failures above: neither the load nor the save that got no key may touch the
    // sealed file.
    EXPECT_EQ(readBytes(path), before);
}

TEST_F(KeySourceTest, ExportedKeyFileIsPrivateAndNeverWrittenOverAnExistingName) {
    const SealKey key = SealKey::generate();
    const std::string out = dir.file("backup.key");
    ASSERT_TRUE(protection::writeKeyFileAt(out, key));
    EXPECT_EQ(modeOf(out), 0600u);
    const std::string bytes = readBytes(out);
    // Offers a different key, so an overwrite would show in the byte comparison that follows.
    EXPECT_FALSE(protection::writeKeyFileAt(out, SealKey::generate()));
    EXPECT_EQ(readBytes(out), bytes);
    const auto back = protection::readKeyFileAt(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->id(), key.id());
    EXPECT_TRUE(otherEntries(dir.path(), {"backup.key"}).empty()); // no temporary left
}

TEST_F(KeySourceTest, KeyFilesAreRefusedUnlessPrivateRegularAndWhole) {
    const SealKey key = SealKey::generate();
    const std::string good = dir.file("good.key");
    ASSERT_TRUE(protection::writeKeyFileAt(good, key));
    // A missing file gives an empty result; one that exists but is unacceptable throws, as the
    // cases below show.
    EXPECT_FALSE(protection::readKeyFileAt(dir.file("missing.key")));

    // Each case spoils one thing in a valid private copy, so the refusal can be put down to that
    // change.
    struct Case {
        const char* name;
        std::function<void(const std::string&)> spoil;
    } cases[] = {
        {"group-readable", [](const std::string& p) { ::chmod(p.c_str(), 0640); }},
        {"other-readable", [](const std::string& p) { ::chmod(p.c_str(), 0604); }},
        {"cut short", [&](const std::string& p) { writeBytes(p, readBytes(good).substr(0, 20)); }},
        {"other magic",
         [&](const std::string& p) { writeBytes(p, "X" + readBytes(good).substr(1)); }},
        {"a symbolic link",
         [&](const std::string& p) {
             ::unlink(p.c_str());
             // The link leads to an acceptable key file, so only the link itself can cause the
             // refusal. A failed ASSERT leaves this lambda, not the test.
             ASSERT_EQ(::symlink(good.c_str(), p.c_str()), 0);
         }},
    };
    for (const Case& c : cases) {
        const std::string p = dir.file(std::string(c.name) + ".key");
        writeBytes(p, readBytes(good));
        ::chmod(p.c_str(), 0600);
        c.spoil(p);
        EXPECT_THROW(protection::readKeyFileAt(p), protection::KeyFileError) << c.name;
    }
}

// A refused retirement has to leave the file in place; once the mode is 0600 again the same call
// removes it.
TEST_F(KeySourceTest, RetiringTheKeyFileRemovesItAndRefusesOneThatIsNotPrivate) {
    const SealKey key = protection::userKey();
    ::chmod(home.keyFile().c_str(), 0644);
    EXPECT_THROW(protection::retireUserKeyFile(), protection::KeyFileError);
    EXPECT_EQ(::access(home.keyFile().c_str(), F_OK), 0);
    ::chmod(home.keyFile().c_str(), 0600);
    protection::retireUserKeyFile();
    EXPECT_NE(::access(home.keyFile().c_str(), F_OK), 0);
    // loadUserKey only looks for a key, whereas userKey above made one.
    EXPECT_FALSE(protection::loadUserKey());
}

// Without a session bus the key file serves, by the same rule as the keyring: a key is made
// only when no sealed file names one and no key exists.
TEST_F(KeySourceTest, WithoutASessionBusTheKeyFileServesAndNoSecondKeyIsMade) {
    using Kind = keyring::Outcome::Kind;
    const SealKey other = SealKey::generate();
    struct Case {
        const char* name;
        bool fileKey;         // a key file exists beforehand
        bool sealedByFileKey; // the request names the file key's id (else `other`'s, or none)
        bool sealedByOther;
        bool mayCreate;
        Kind want;
        bool keyFileAfter;
        bool created;
    } cases[] = {
        {"first run", false, false, false, true, Kind::Ready, true, true},
        {"first run, no key wanted made", false, false, false, false, Kind::NoKey, false, false},
        {"sealed, no key anywhere", false, false, true, true, Kind::NoKey, false, false},
        {"sealed with the file's key", true, true, false, true, Kind::Ready, true, false},
        {"sealed with another key", true, false, true, true, Kind::Ready, true, false},
        {"no sealed file, a key file", true, false, false, true, Kind::Ready, true, false},
    };
    for (const Case& c : cases) {
        keyring::Request r;
        const std::optional<KeyId> fileId =
            prepareCase(c.fileKey, c.sealedByFileKey, c.sealedByOther ? &other : nullptr, r);
        r.mayCreate = c.mayCreate;
        const keyring::Outcome o = keyring::resolve(r);
        EXPECT_EQ(o.kind, c.want) << c.name;
        EXPECT_TRUE(o.noService) << c.name;
        EXPECT_EQ(o.created, c.created) << c.name;
        EXPECT_EQ(::access(home.keyFile().c_str(), F_OK) == 0, c.keyFileAfter) << c.name;
        if (o.kind == Kind::Ready) {
            ASSERT_TRUE(o.key) << c.name;
            EXPECT_EQ(o.where, keyring::Where::File) << c.name;
            if (fileId) { // the key there was, never a new one
                EXPECT_EQ(o.key->id(), *fileId) << c.name;
            }
        }
        if (o.kind == Kind::NoKey && c.sealedByOther) {
            EXPECT_NE(keyring::explain(o, "clip1.cds").find("clip1.cds"), std::string::npos);
        }
    }
}

// A keyring that is there but out of reach (the program could not load its keyring code):
// what it holds is unknown, so the file's key opens only a table it sealed, and no key is
// ever made, whatever the request allows.
TEST_F(KeySourceTest, AKeyringOutOfReachMakesNoKeyAndLendsOnlyAFittingFileKey) {
    using Kind = keyring::Outcome::Kind;
    const SealKey other = SealKey::generate();
    struct Case {
        const char* name;
        bool fileKey;
        bool sealedByFileKey;
        bool sealedByOther;
        Kind want;
    } cases[] = {
        {"first run", false, false, false, Kind::Failed},
        {"sealed, no key file", false, false, true, Kind::Failed},
        {"sealed with the file's key", true, true, false, Kind::Ready},
        {"sealed with another key", true, false, true, Kind::Failed},
        {"no sealed file, a key file", true, false, false, Kind::Ready},
    };
    for (const Case& c : cases) {
        keyring::Request r;
        const std::optional<KeyId> fileId =
            prepareCase(c.fileKey, c.sealedByFileKey, c.sealedByOther ? &other : nullptr, r);
        r.mayCreate = true;
        const keyring::Outcome o = keyring::keyFileOnly(r, false, "out of reach");
        EXPECT_EQ(o.kind, c.want) << c.name;
        EXPECT_FALSE(o.noService) << c.name;
        EXPECT_FALSE(o.created) << c.name;
        EXPECT_EQ(::access(home.keyFile().c_str(), F_OK) == 0, c.fileKey) << c.name;
        if (o.kind == Kind::Ready) {
            ASSERT_TRUE(o.key) << c.name;
            EXPECT_EQ(o.key->id(), *fileId) << c.name;
            EXPECT_EQ(o.where, keyring::Where::File) << c.name;
        } else {
            EXPECT_NE(keyring::explain(o, "clip1.cds").find("out of reach"), std::string::npos)
                << c.name;
        }
    }
}

// Creation is allowed here, yet a key file with a loose mode has to give Failed, not a new key.
TEST_F(KeySourceTest, ARefusedKeyFileIsReportedAndNeverReplaced) {
    const SealKey key = protection::userKey();
    ::chmod(home.keyFile().c_str(), 0640);
    keyring::Request r;
    r.mayCreate = true;
    const keyring::Outcome o = keyring::resolve(r);
    EXPECT_EQ(o.kind, keyring::Outcome::Kind::Failed);
    EXPECT_NE(keyring::explain(o, "clip1.cds").find(home.keyFile()), std::string::npos);
    ::chmod(home.keyFile().c_str(), 0600);
    // The mode is put back first, since 0640 would be refused; the same id then shows the key was
    // kept.
    EXPECT_EQ(protection::loadUserKey()->id(), key.id());
}
