// The durable-file pieces on their own: temporary names, and putting a written file in
// place without replacing one that is there.
#include "platform/posix/DurableFile.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;

namespace {

// Writes a temporary file whole and fsyncs it, as a replace does before the swap.
bool writeAndSync(int fd, const void* data, std::size_t n) {
    return posix::writeAll(fd, data, n) && ::fsync(fd) == 0;
}

// Puts a written temporary file in place only where nothing is: `target` is linked to it
// (which never replaces anything), and the temporary name is removed whatever the outcome.
enum class Linked { Done, Taken, Failed };
Linked linkInPlace(const std::string& tmp, const std::string& target) {
    const bool linked = ::link(tmp.c_str(), target.c_str()) == 0;
    const bool taken = !linked && errno == EEXIST;
    ::unlink(tmp.c_str());
    return linked ? Linked::Done : taken ? Linked::Taken : Linked::Failed;
}

TEST(DurableFile, TempFileIsPrivateAndNamedForItsTarget) {
    TempDir dir;
    posix::TempFile t = posix::createTemp(dir.path().string(), "clip.cds");
    ASSERT_TRUE(t.fd.valid());
    EXPECT_EQ(posix::folderOf(t.path), dir.path().string());
    EXPECT_TRUE(posix::isTempName(t.path.substr(t.path.rfind('/') + 1), "clip.cds"));
    struct stat st {};
    ASSERT_EQ(::fstat(t.fd.get(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    ASSERT_TRUE(writeAndSync(t.fd.get(), "abc", 3));
    EXPECT_TRUE(t.fd.close());
    EXPECT_EQ(readBytes(t.path), "abc");
}

TEST(DurableFile, NoTempFileInAFolderThatIsNotThere) {
    TempDir dir;
    const posix::TempFile t = posix::createTemp(dir.file("missing"), "clip.cds");
    EXPECT_FALSE(t.fd.valid());
}

TEST(DurableFile, TempNames) {
    struct Case {
        const char* name;
        bool temp;
    } const cases[] = {
        {".clip.cds.0123456789ab.tmp", true},
        {".clip.cds.0123456789a.tmp", false},   // one digit short
        {".clip.cds.0123456789abc.tmp", false}, // one too many
        {"clip.cds.0123456789ab.tmp", false},   // no leading dot
        {".clip1.cds.0123456789ab.tmp", false}, // another table's
        {".clip.cds.0123456789ab.tm", false},
        {"clip.cds", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(posix::isTempName(c.name, "clip.cds"), c.temp) << c.name;
}

TEST(DurableFile, LinkInPlaceNeverReplaces) {
    TempDir dir;
    const std::string target = dir.file("seal.key");
    auto written = [&](const std::string& content) {
        posix::TempFile t = posix::createTemp(dir.path().string(), "seal.key");
        EXPECT_TRUE(writeAndSync(t.fd.get(), content.data(), content.size()));
        EXPECT_TRUE(t.fd.close());
        return t.path;
    };
    const std::string first = written("first");
    EXPECT_EQ(linkInPlace(first, target), Linked::Done);
    const std::string second = written("second");
    EXPECT_EQ(linkInPlace(second, target), Linked::Taken);
    EXPECT_EQ(readBytes(target), "first");
    EXPECT_TRUE(otherEntries(dir.path(), {"seal.key"}).empty()); // both temps gone
    const std::string third = written("third");
    EXPECT_EQ(linkInPlace(third, dir.file("missing/seal.key")), Linked::Failed);
    EXPECT_TRUE(otherEntries(dir.path(), {"seal.key"}).empty());
}

TEST(DurableFile, FolderOf) {
    // A bare name gives "." so that the result can still be opened as a folder. For "/clip.cds"
    // the slash itself is kept, as cutting before it would leave an empty text.
    EXPECT_EQ(posix::folderOf("clip.cds"), ".");
    EXPECT_EQ(posix::folderOf("/clip.cds"), "/");
    EXPECT_EQ(posix::folderOf("/a/b/clip.cds"), "/a/b");
    EXPECT_EQ(posix::folderOf("a/clip.cds"), "a");
}

} // namespace
