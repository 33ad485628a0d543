// The files of a script. For a script argument S they are S.pure (the
// puretext), S.info (the information file) and S.dte (the text after pair
// substitution). The extension is appended to the argument exactly as given:
// a directory part stays, and an argument that already has an extension gets
// a second one.
#pragma once

#include <string>
#include <vector>

namespace common {

std::string PuretextName(const std::string& script);
std::string InformationName(const std::string& script);
std::string DteName(const std::string& script);

// The script arguments each once, in the order first given: an argument
// that names the same files as one before it is left out (names that differ
// only in case stay, also where the file system ignores case). The folder
// counts as the system finds it (through any link on the way, before a ".."
// after it is taken); where the system tells no identity of a folder (Windows,
// whose paths take ".." before any link; a folder that is not there), as
// the path written out in full.
std::vector<std::string> EachScriptOnce(const std::vector<std::string>& names);

}  // namespace common
