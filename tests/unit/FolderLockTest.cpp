// The per-folder lock and the running copy's socket on their own: where the lock is found,
// when it is refused as not ours alone, and who may talk on the socket.
#include "platform/posix/FolderLock.h"
#include "platform/posix/InstanceSocket.h"
#include "tests/unit/FileTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace kel;
using namespace kel::testing;
using folderlock::FolderLock;
using Result = FolderLock::Result;

namespace {

// Serves as user id and as group id alike: the chown calls and the setgid/setuid calls below take
// the same number for both.
constexpr uid_t kNobody = 65534;

// Uses lstat, so a symbolic link would report itself and not its target. The mask 07777 keeps the
// sticky and set-id bits. A path that cannot be read gives 0, which can't match the 0600 the tests
// expect.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs `f` in a child as the user nobody (root only) and answers its exit status.
int asNobody(const std::function<int()>& f) {
    // The change of user can't be taken back, so it happens in a child and the test process stays
    // root for the later cases. The child ends with _exit, so it never returns into the test
    // runner it was copied from.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Order matters: once setuid has given up root, the process may no longer change its
        // groups. Exit code 100 keeps a failed switch apart from the small codes the callbacks
        // return.
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        ::_exit(f());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child killed by a signal has no exit status, so 200 stands for it; callers compare with 0
    // and fail on it as on other codes.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200;
}

// What is at the lock's place, and around it, before the lock is tried.
struct LockCase {
    const char* name;
    bool rootOnly;
    std::function<void(const std::string& dir)> prepare;
    Result expected;
    const char* reasonPart; // a piece of reason() when Unavailable
};

// O_EXCL makes an already existing file an error. The mode is set again with fchmod because open
// applies the umask: under umask 077 the 0644 case would otherwise start as 0600 and test nothing.
// A failed ASSERT leaves only this function, not the test.
void makeFile(const std::string& path, mode_t mode) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, mode);
    ASSERT_GE(fd, 0) << path;
    ::fchmod(fd, mode);
    ::close(fd);
}

const std::string kLock = folderlock::kLockFileName;

// Each refusal case spoils one thing and leaves the rest in order, so the reason text can be tied
// to it. The modes 01777 and 0777 differ in the sticky bit alone, which stops other users from
// removing or renaming our lock file; the first is Taken, the second Unavailable.
const LockCase kLockCases[] = {
    {"a folder of ours, no lock file yet", false, [](const std::string&) {}, Result::Taken, ""},
    {"a lock file left from before", false,
     [](const std::string& d) { makeFile(d + "/" + kLock, 0600); }, Result::Taken, ""},
    {"a lock file a sync tool brought in open to all", false,
     [](const std::string& d) { makeFile(d + "/" + kLock, 0644); }, Result::Taken, ""},
    {"a folder anyone may write, sticky as /tmp", false,
     [](const std::string& d) { ::chmod(d.c_str(), 01777); }, Result::Taken, ""},
    {"a symbolic link at the lock's place", false,
     [](const std::string& d) {
         // The target is a proper 0600 file of ours, so the refusal must come from the link itself
         // and not from a dangling or foreign target.
         makeFile(d + "/target", 0600);
         ASSERT_EQ(::symlink("target", (d + "/" + kLock).c_str()), 0);
     },
     Result::Unavailable, "нельзя создать или открыть"},
    {"a FIFO at the lock's place", false,
     [](const std::string& d) { ASSERT_EQ(::mkfifo((d + "/" + kLock).c_str(), 0600), 0); },
     Result::Unavailable, "не обычный файл"},
    {"a folder anyone may write", false, [](const std::string& d) { ::chmod(d.c_str(), 0777); },
     Result::Unavailable, "могут писать все пользователи"},
    {"a folder another group may write", true,
     [](const std::string& d) {
         // An owner of -1 leaves the owner unchanged: the folder stays ours, and with 0770 only
         // the foreign group's write right is left to object to.
         ASSERT_EQ(::chown(d.c_str(), -1, kNobody), 0);
         ::chmod(d.c_str(), 0770);
     },
     Result::Unavailable, "другие пользователи её группы"},
    {"a lock file of another user", true,
     [](const std::string& d) {
         makeFile(d + "/" + kLock, 0600);
         ASSERT_EQ(::chown((d + "/" + kLock).c_str(), kNobody, kNobody), 0);
     },
     Result::Unavailable, "принадлежит другому пользователю"},
    {"a folder of another user", true,
     [](const std::string& d) { ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0); },
     Result::Unavailable, "папка принадлежит другому пользователю"},
};

class LockPlace : public ::testing::TestWithParam<LockCase> {};

TEST_P(LockPlace, TakenOnlyWhereItIsOursAlone) {
    const LockCase& c = GetParam();
    if (c.rootOnly && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    TempDir tmp;
    // The folder under test is a subfolder, so a case may change its mode or owner while the alias
    // link below is still made beside it in the temporary folder.
    const std::string dir = tmp.file("data");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    c.prepare(dir);
    // A failed ASSERT inside prepare returns only from that lambda, so the test has to stop here
    // itself or it would try the lock on a half-prepared folder.
    if (::testing::Test::HasFatalFailure())
        return;
    FolderLock lock(dir);
    EXPECT_EQ(lock.path(), folderlock::canonicalFolder(dir) + "/" + kLock);
    const Result r = lock.tryLock();
    EXPECT_EQ(r, c.expected) << lock.reason();
    if (c.expected == Result::Taken) {
        EXPECT_TRUE(lock.locked());
        // Also covers the file that began as 0644: taking the lock has to narrow its mode, not
        // merely accept it.
        EXPECT_EQ(modeOf(lock.path()), mode_t(0600)) << "nobody else may open it";
        EXPECT_TRUE(lock.reason().empty());
        // The same folder by another name, as another process would find it: held.
        ASSERT_EQ(::symlink(dir.c_str(), tmp.file("alias").c_str()), 0);
        FolderLock again(tmp.file("alias") + "/.");
        EXPECT_EQ(again.path(), lock.path());
        // Both objects live in one process, so the lock must tell two holders apart even there;
        // one that belonged to the process as a whole would let the second in.
        EXPECT_EQ(again.tryLock(), Result::Held);
        lock.unlock();
        // The object that was refused is tried again, so a Held answer must not spoil it for later
        // attempts.
        EXPECT_EQ(again.tryLock(), Result::Taken);
        again.unlock();
        EXPECT_TRUE(fs::exists(lock.path())) << "the lock file stays";
    } else {
        EXPECT_FALSE(lock.locked());
        EXPECT_NE(lock.reason().find(c.reasonPart), std::string::npos) << lock.reason();
    }
}

// Test names may hold only ASCII letters, digits and underscores, and must be unique in the suite.
// "a FIFO at the lock's place" becomes "a_FIFO_at_the_lock_s_place"; two case names that differ
// only in punctuation would collide.
INSTANTIATE_TEST_SUITE_P(FolderLock, LockPlace, ::testing::ValuesIn(kLockCases), [](const auto& c) {
    std::string n;
    for (const char* p = c.param.name; *p; ++p)
        n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return n;
});

// A folder we may read but not write: a lock file made there before still serves; without
// one there is no lock to be had, and the lock says so.
TEST(FolderLock, AFolderWeCannotWrite) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the case as another user";
    TempDir tmp;
    const std::string made = tmp.file("made");
    const std::string bare = tmp.file("bare");
    // Both folders start writable by nobody, so the child can make the lock file in one of them
    // before it takes the write right away from both.
    for (const std::string& d : {made, bare}) {
        ASSERT_EQ(::mkdir(d.c_str(), 0700), 0);
        ASSERT_EQ(::chown(d.c_str(), kNobody, kNobody), 0);
    }
    ::chmod(tmp.path().c_str(), 0755);
    // Permission bits do not hold root back, so the steps run as nobody. The temporary folder was
    // opened to 0755 just above because mkdtemp makes it 0700, which nobody could not pass
    // through. The exit code names the step that failed: 1 the first lock, 2 the old file, 3 the
    // bare folder.
    EXPECT_EQ(asNobody([&] {
                  FolderLock lock(made);
                  if (lock.tryLock() != Result::Taken)
                      return 1;
                  lock.unlock();
                  ::chmod(made.c_str(), 0500);
                  ::chmod(bare.c_str(), 0500);
                  FolderLock again(made);
                  FolderLock none(bare);
                  if (again.tryLock() != Result::Taken)
                      return 2;
                  if (none.tryLock() != Result::Unavailable ||
                      none.reason().find("нет прав") == std::string::npos)
                      return 3;
                  return 0;
              }),
              0);
}

// The lock goes with the process that held it, killed or not.
TEST(FolderLock, GoesWithItsHolder) {
    TempDir dir;
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The child reports through the pipe only after its attempt, so the parent's own try can't
    // come first. It then sleeps until it is killed, and no destructor runs: the release has to
    // come from the kernel closing its files.
    const pid_t holder = ::fork();
    if (holder == 0) {
        FolderLock lock(dir.path());
        const char ok = lock.tryLock() == Result::Taken ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    FolderLock lock(dir.path());
    EXPECT_EQ(lock.tryLock(), Result::Held);
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);
    // Tried only after waitpid has reaped the holder; right after kill the process might still be
    // ending and the lock still be held.
    EXPECT_EQ(lock.tryLock(), Result::Taken);
    ::close(ready[0]);
    ::close(ready[1]);
}

// ---- the running copy's socket ------------------------------------------------------------

TEST(InstanceSocket, NamedByTheFolderItselfNotByItsSpelling) {
    TempDir tmp;
    const std::string dir = tmp.file("data");
    const std::string other = tmp.file("other");
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(::symlink(dir.c_str(), tmp.file("alias").c_str()), 0);
    const std::string name = instance::socketName(dir);
    ASSERT_FALSE(name.empty());
    // rfind with position 0 is a starts-with test. For user 1000 the name has to begin with
    // "kelvarin-1000-", so two users never share one.
    EXPECT_EQ(name.rfind("kelvarin-" + std::to_string(::geteuid()) + "-", 0), 0u) << name;
    EXPECT_EQ(instance::socketName(dir + "/."), name);
    EXPECT_EQ(instance::socketName(tmp.file("alias")), name);
    EXPECT_NE(instance::socketName(other), name);
    EXPECT_EQ(instance::socketName(tmp.file("missing")), "");
}

// A listener that answers as the program does: "show" is known, anything else is not.
class Listener {
public:
    // The thread starts in the constructor's body, when the mutex and the list declared after it
    // already exist. When listening fails no thread starts, and ok() tells the test.
    explicit Listener(const std::string& name) : fd_(instance::listenOn(name)) {
        if (fd_ >= 0)
            thread_ = std::thread([this] { run(); });
    }
    // The thread is joined before the descriptor is closed, so run() never polls a closed number
    // or one reused for another file.
    ~Listener() {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> g(m_);
        return heard_;
    }

private:
    void run() {
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            // The short wait lets an idle loop see stop_ within about 20 ms.
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int peer = instance::acceptPeer(fd_);
            if (peer < 0)
                continue;
            // Buffer and flag live outside the loop, so what one readCommand call leaves in them
            // is there for the next. With 100 turns of at most 20 ms, a silent peer holds the
            // listener for about two seconds.
            std::string buffer;
            bool closed = false;
            for (int i = 0; i < 100 && !closed; ++i) {
                if (const auto command = instance::readCommand(peer, buffer, closed)) {
                    {
                        // Recorded before the answer goes out, so once send() returns with a reply
                        // the test is sure to find the command in heard().
                        std::lock_guard<std::mutex> g(m_);
                        heard_.push_back(*command);
                    }
                    instance::answer(peer, *command == "show" ? "ok" : "unknown");
                    break;
                }
                pollfd q{peer, POLLIN, 0};
                ::poll(&q, 1, 20);
            }
            ::close(peer);
        }
    }

    int fd_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex m_;
    std::vector<std::string> heard_;
};

TEST(InstanceSocket, ACommandAndItsAnswer) {
    TempDir dir;
    const std::string name = instance::socketName(dir.path());
    EXPECT_EQ(instance::send(name, "show", 500), instance::Reply::NoCopy);
    EXPECT_FALSE(instance::listening(name));
    Listener listener(name);
    ASSERT_TRUE(listener.ok());
    EXPECT_EQ(instance::listenOn(name), -1) << "a second listener under the same name";
    EXPECT_EQ(errno, EADDRINUSE);
    EXPECT_TRUE(instance::listening(name));
    EXPECT_EQ(instance::send(name, "show", 2000), instance::Reply::Done);
    EXPECT_EQ(instance::send(name, "find", 2000), instance::Reply::Unknown);
    // Not a command word, or too long for one: no command at all.
    EXPECT_EQ(instance::send(name, "SHOW ME", 2000), instance::Reply::Unknown);
    // The letters themselves are fine here, so length alone makes this no command.
    EXPECT_EQ(instance::send(name, std::string(100, 'a'), 2000), instance::Reply::Unknown);
    const std::vector<std::string> heard = listener.heard();
    // The two malformed commands arrive as empty strings, and the listening() probe has left no
    // entry.
    EXPECT_EQ(heard, (std::vector<std::string>{"show", "find", "", ""}));
}

// Another user's process is neither answered nor spoken to, in either direction.
TEST(InstanceSocket, OnlyOurOwnUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a peer as another user";
    TempDir dir;
    const std::string name = instance::socketName(dir.path());
    {
        // The inner scope ends this listener and frees the name, which the other user's process
        // needs for itself further down.
        Listener ours(name);
        ASSERT_TRUE(ours.ok());
        // Another user connects and asks: the connection is closed without an answer.
        EXPECT_EQ(asNobody([&] {
                      const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
                      sockaddr_un addr{};
                      addr.sun_family = AF_UNIX;
                      // The zero byte left at the start of sun_path puts the name in Linux's
                      // abstract namespace. Such names are not ended by a zero, so the length must
                      // count exactly that byte and the name; the whole structure's size would
                      // give another name.
                      std::memcpy(addr.sun_path + 1, name.data(), name.size());
                      const auto len = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
                      if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), len) != 0)
                          return 2;
                      // Closed at once: the command may not even get through.
                      if (::send(fd, "show\n", 5, MSG_NOSIGNAL) != 5)
                          return 0;
                      pollfd p{fd, POLLIN, 0};
                      char answer[16];
                      if (::poll(&p, 1, 5000) != 1)
                          return 3;
                      // End of file or an error is the wanted result, 0; a single byte of answer
                      // gives 1. The earlier codes are 2 for no connection and 3 for silence over
                      // five seconds.
                      return ::read(fd, answer, sizeof answer) <= 0 ? 0 : 1;
                  }),
                  0);
        // Nor does our own side speak to a listener it finds to be another user's (below).
        EXPECT_TRUE(ours.heard().empty());
    }
    // Another user listens under our name: we send it nothing and count it as no copy.
    int ready[2], done[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t squatter = ::fork();
    if (squatter == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
            ::_exit(100);
        const int fd = instance::listenOn(name);
        const char ok = fd >= 0 ? 'y' : 'n';
        if (::write(ready[1], &ok, 1) != 1)
            ::_exit(1);
        // Whatever it is sent ends up in its queue; it tells us how much once we are done.
        char x;
        // Waits until the parent has finished its calls. Connections and bytes queue in the kernel
        // meanwhile, so accepting late loses nothing.
        if (::read(done[0], &x, 1) != 1)
            ::_exit(1);
        const int peer = ::accept(fd, nullptr, nullptr);
        char buf[64];
        // MSG_DONTWAIT keeps an empty but open connection from blocking; nothing there and end of
        // file both count as having heard nothing.
        const ssize_t n = peer >= 0 ? ::recv(peer, buf, sizeof buf, MSG_DONTWAIT) : 0;
        ::_exit(n > 0 ? 3 : 0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 'y');
    // The listener does exist and takes connections, so NoCopy here has to come from checking
    // whose it is.
    EXPECT_EQ(instance::send(name, "show", 500), instance::Reply::NoCopy);
    EXPECT_FALSE(instance::listening(name));
    EXPECT_EQ(::write(done[1], "x", 1), 1);
    int status = 0;
    ::waitpid(squatter, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the squatter heard a command";
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        ::close(fd);
}

} // namespace
