// Writing a whole buffer to a file descriptor, shared by the table files and the key file so
// that both are written the same durable way. POSIX only, no Qt.
#pragma once

#include <cerrno>
#include <cstddef>
#include <unistd.h>

namespace kel::posix {

// Writes all `n` bytes, retrying short writes and EINTR. False on any error, and on a write
// that takes nothing (it would loop for ever).
inline bool writeAll(int fd, const void* data, std::size_t n)
{
    const char* p = static_cast<const char*>(data);
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (w == 0)
            return false;
        p += w;
        n -= static_cast<std::size_t>(w);
    }
    return true;
}

} // namespace kel::posix
