// The running copy's socket: a later start (or the tables tool) finds the copy that keeps a
// folder's tables here, and a later start hands it a command. A Linux abstract AF_UNIX stream
// socket, so nothing is left in the file system when a copy is killed and no folder has to be
// found first; its name is made of the user's id and the folder's device and inode, which
// every process of the user sees alike. Only peers of our own user are spoken to: both ends
// check the other's SO_PEERCRED.
//
// The protocol: the later start connects and writes one command, a word of ASCII letters,
// and a newline ("show\n"); the running copy answers one line, "ok\n" when it carried the
// command out, "unknown\n" when it has no such command, and closes. A peer that connects and
// says nothing (the tables tool asking whether a copy runs) gets no answer.
//
// Standard library only: the tool shares it without Qt. The listening side's event loop is
// the program's (see SingleInstance in app/Application.h).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kel::instance {

// The longest command line a peer may send, newline included.
inline constexpr std::size_t kMaxCommand = 64;

// The socket name of the copy that keeps the tables of `dir` (without the leading NUL of an
// abstract name): "kelvarin-<uid>-<device>-<inode>". Empty when the folder cannot be found.
std::string socketName(const std::string& dir);

// A listening socket under `name`, non-blocking and close-on-exec; -1 with errno set when that
// fails (EADDRINUSE: someone listens under the name already).
int listenOn(const std::string& name);

// The next waiting connection whose peer is our own user, non-blocking; connections of other
// users are closed unanswered. -1 when none is waiting.
int acceptPeer(int listenFd);

// Reads what a peer sent so far into `buffer`. Answers the command once its line is complete,
// "" for a line that is not a command (too long, not a word), nullopt while more may come.
// `closed` is set when the peer has gone (or failed) and nothing more will come.
std::optional<std::string> readCommand(int fd, std::string& buffer, bool& closed);

// Writes the answer line ("ok", "unknown"); never blocks (a peer that does not read loses it).
void answer(int fd, std::string_view word);

enum class Reply {
    NoCopy,  // nobody of ours listens under the name
    Done,    // the copy carried the command out
    Unknown, // the copy does not know the command
    Silent,  // a copy of ours took the command but gave no answer in time
};

// Sends `command` to the copy listening under `name` and waits up to `timeoutMs` for its
// answer. A listener of another user counts as none.
Reply send(const std::string& name, std::string_view command, int timeoutMs);

// Whether a copy of ours listens under `name` (it is asked nothing).
bool listening(const std::string& name);

} // namespace kel::instance
