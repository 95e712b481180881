// Words typed for a command or a list of files, split and expanded as a
// shell would (quotes, ~, $NAME, wildcards), but never running anything
// they name: no command substitution, and none of a shell's operators.
#pragma once

#include <string>
#include <vector>

namespace host {

// False, with `why`, when `typed` holds a substitution or an operator, or a
// quote left open.
bool shell_words(const std::string& typed, std::vector<std::string>& words, std::string& why);

}  // namespace host
