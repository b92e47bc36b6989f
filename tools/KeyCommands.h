// kelvarin-tables key ...: where the seal key is, and moving it between the desktop keyring
// and key files (a backup, another machine).
#pragma once

#include <string>
#include <vector>

namespace kel::tool {

// `args` after "key": status | export FILE | import FILE | retire-file. Answers the exit
// status; throws std::runtime_error with the refusal (UTF-8) otherwise. Empty when the
// arguments are not a key command.
int keyCommand(const std::vector<std::string>& args);
bool isKeyCommand(const std::vector<std::string>& args);

} // namespace kel::tool
