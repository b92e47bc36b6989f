// The command line. With no arguments the program does what it always did: it works on the
// tables of the current directory. The options are for launchers, autostart and packagers.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kel {

struct StartOptions {
    bool dataDirGiven = false;
    std::string dataDir; // empty with dataDirGiven: the per-user folder (defaultDataDir)
    // --find: show "Быстрый поиск", in the running copy when there is one. Without
    // --data-dir the copy of the per-user folder, which the desktop's launchers start.
    bool find = false;
};

// Reads the arguments (without the program name). Options that finish without the windows
// (--help, --version, --autostart, --shortcut, --clear-clipboard, a wrong argument) are
// carried out here, with their text on
// standard output or error; the answer is then the exit status. Otherwise nothing is
// answered and `options` say how to start.
std::optional<int> handleCommandLine(const std::vector<std::string>& args, StartOptions& options);

// Goes into the folder the options name; for the per-user folder, makes it and its missing
// tables first. When that fails, says why on standard error and answers the same reason as a
// sentence, for the box a user who started from the menu sees (the program then ends with 1).
// With no folder named, it stays in the current directory; when that holds none of the four
// tables, one line on standard error says that --data-dir is the per-user folder.
std::optional<std::string> enterDataDir(const StartOptions& options);

// Why an autostart entry cannot name this program and this data folder, as a message for
// standard error; empty when it can. A desktop entry's values are UTF-8 text without control
// characters: a path that is not (a folder named in another encoding) cannot be carried, and
// an entry that names it anyway would not start the program at the next login.
std::string autostartRefusal(const std::string& program, const std::string& dataDir);

// $XDG_DATA_HOME/kelvarin/tables (~/.local/share/kelvarin/tables without it).
std::string defaultDataDir();
// $XDG_CONFIG_HOME/autostart/kelvarin.desktop (~/.config/autostart/... without it).
std::string autostartFile();

} // namespace kel
