// Scripts as the command line names them.
#pragma once

#include <string>
#include <vector>

#include "storage/env.h"

namespace cli {

// The script arguments each once, in the order first given: an argument
// that names the same files as one before it is left out (names that differ
// only in case stay, also where the file system ignores case). The folder
// counts as the system finds it (through any link on the way, before a ".."
// after it is taken); where the system tells no identity of a folder (Windows,
// whose paths take ".." before any link; a folder that is not there), as
// the path written out in full.
std::vector<std::string> EachScriptOnce(storage::Env& env,
                                        const std::vector<std::string>& names);

}  // namespace cli
