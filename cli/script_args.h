// Scripts as the command line names them.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "storage/env.h"

namespace cli {

// True for an argument that reads as an option: '-' and more.
bool ReadsAsOption(const std::string& arg);

// Options come before the scripts. `operands` are the arguments behind a
// program's options (when no "--" ended them); one that reads as an option
// is refused with "\"ARG\" reads as an option: options come before WHAT."
// (WHAT: "the scripts", or "the table and the script" and the like). Returns
// false after that message.
bool CheckOptionsFirst(std::span<const std::string> operands, const char* what,
                       std::ostream& err);

// A script argument that ends in the extension of one of a script's files
// (.txt, .pure, .info, .dte, .huf, .ptr), without that extension; nullopt
// for any other. A script is named without its extension.
std::optional<std::string> WithoutScriptExtension(const std::string& script);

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
