/*
 * Carries one command word from a starting process to the copy that already listens, and a
 * one-line answer back. The listening side goes through socketName, listenOn, acceptPeer, then
 * readCommand with the same buffer until a command comes out, then answer; the descriptors it gets
 * are the caller's to close. The asking side calls send or listening, which both connect through
 * connectToCopy and close their own descriptor. No state is kept here between calls.
 */
#include "platform/posix/InstanceSocket.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kel::instance {

namespace {

// An abstract address: a NUL, then the name, and no terminator (its length is the address's).
socklen_t addressOf(const std::string& name, sockaddr_un& addr) {
    addr = {};
    addr.sun_family = AF_UNIX;
    // Linux gives sun_path 108 bytes, so 107 are left after the NUL. A longer name is cut, in the
    // same way for both ends since both build the address here.
    const std::size_t n = std::min(name.size(), sizeof addr.sun_path - 1);
    std::memcpy(addr.sun_path + 1, name.data(), n);
    // The kernel takes every byte within this length as part of the name, so a padded length would
    // be another address. A 21-byte name gives 2 + 1 + 21 = 24.
    return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

bool peerIsOurs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
           cred.uid == ::geteuid();
}

long long nowMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Clamped at zero because poll() takes a negative timeout as "wait for ever".
int leftMs(long long deadline) {
    const long long left = deadline - nowMs();
    return left > 0 ? static_cast<int>(left) : 0;
}

bool isCommandWord(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
            return false;
    return true;
}

// A connection to a listener of our own user under `name`; -1 when there is none.
int connectToCopy(const std::string& name, long long deadline) {
    if (name.empty())
        return -1;
    sockaddr_un addr{};
    const socklen_t len = addressOf(name, addr);
    for (;;) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return -1;
        if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0) {
            // The listener's credentials as they were when it began to listen.
            if (peerIsOurs(fd))
                return fd;
            ::close(fd);
            return -1;
        }
        // Kept before close(), which may overwrite errno.
        const int error = errno;
        ::close(fd);
        // EAGAIN: its queue of waiting connections is full for the moment.
        if ((error != EAGAIN && error != EINTR) || leftMs(deadline) == 0)
            return -1;
        ::poll(nullptr, 0, 10);
    }
}

} // namespace

std::string socketName(const std::string& dir) {
    struct stat st {};
    if (::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return {};
    // stat() follows links, so two paths to one folder give one name: user 1000, device 2049,
    // inode 77 make "kelvarin-1000-2049-77".
    return "kelvarin-" + std::to_string(::geteuid()) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_dev)) + "-" +
           std::to_string(static_cast<unsigned long long>(st.st_ino));
}

int listenOn(const std::string& name) {
    if (name.empty()) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_un addr{};
    const socklen_t len = addressOf(name, addr);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&addr), len) != 0 || ::listen(fd, 8) != 0) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

int acceptPeer(int listenFd) {
    for (;;) {
        const int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            // These concern one call or one lost connection; another may still be waiting behind
            // it.
            if (errno == EINTR || errno == ECONNABORTED)
                continue;
            return -1;
        }
        if (peerIsOurs(fd))
            return fd;
        ::close(fd); // another user: not a word to it
    }
}

std::optional<std::string> readCommand(int fd, std::string& buffer, bool& closed) {
    closed = false;
    char chunk[kMaxCommand];
    for (;;) {
        // Looked for before reading, since an earlier call may have left part of the line: "sh",
        // then "ow\n", gives "show". The line is not taken out of the buffer, so another call with
        // it returns the same command.
        const std::size_t newline = buffer.find('\n');
        if (newline != std::string::npos) {
            const std::string line = buffer.substr(0, newline);
            return isCommandWord(line) ? line : std::string();
        }
        if (buffer.size() >= kMaxCommand)
            return std::string(); // no command is that long
        // The request shrinks as the buffer fills and is at least 1 here, so the buffer stays
        // within kMaxCommand and a result of 0 can only mean the peer closed its end.
        const ssize_t n = ::read(fd, chunk, kMaxCommand - buffer.size());
        if (n > 0) {
            buffer.append(chunk, static_cast<std::size_t>(n));
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else {
            closed = n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
            return std::nullopt;
        }
    }
}

void answer(int fd, std::string_view word) {
    const std::string line = std::string(word) + "\n";
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // process.
    [[maybe_unused]] const ssize_t n =
        ::send(fd, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
}

Reply send(const std::string& name, std::string_view command, int timeoutMs) {
    // One deadline covers connecting, writing and waiting together, so retries do not extend it.
    const long long deadline = nowMs() + timeoutMs;
    const int fd = connectToCopy(name, deadline);
    if (fd < 0)
        return Reply::NoCopy;
    const std::string line = std::string(command) + "\n";
    std::size_t sent = 0;
    while (sent < line.size()) {
        const ssize_t n = ::send(fd, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            pollfd p{fd, POLLOUT, 0};
            if (::poll(&p, 1, leftMs(deadline)) > 0)
                continue;
        }
        ::close(fd);
        return Reply::Silent;
    }
    std::string reply;
    char chunk[32];
    while (reply.find('\n') == std::string::npos && reply.size() < sizeof chunk) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, leftMs(deadline));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reply.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // Compared whole, newline included: an "ok" cut short by a close or the deadline counts as
    // Silent.
    if (reply == "ok\n")
        return Reply::Done;
    if (reply == "unknown\n")
        return Reply::Unknown;
    return Reply::Silent;
}

bool listening(const std::string& name) {
    // The second only limits retries while the listener's queue is full. The listener sees a
    // connection that closes without a byte, which readCommand reports through `closed`.
    const int fd = connectToCopy(name, nowMs() + 1000);
    if (fd < 0)
        return false;
    ::close(fd);
    return true;
}

} // namespace kel::instance
