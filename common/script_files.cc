#include "common/script_files.h"

#include <filesystem>
#include <set>
#include <system_error>

#include "common/file_io.h"

namespace common {

std::string PuretextName(const std::string& script) { return script + ".pure"; }
std::string InformationName(const std::string& script) {
  return script + ".info";
}
std::string DteName(const std::string& script) { return script + ".dte"; }

namespace {

// The same key for two script arguments that name the same files, as far
// as the system tells (in a file system that ignores case, "Intro" and
// "intro" keep two keys).
std::string ScriptKey(const std::string& script) {
  const std::filesystem::path path(script);
  // "/." makes the system follow a folder that is a link itself.
  const FileIdentity folder = IdentityAt(FolderOf(path) / ".");
  if (folder.known()) {
    return std::to_string(folder.device) + ":" + std::to_string(folder.number) +
           ":" + path.filename().string();
  }
  // The folder written out in full, and the base name as it stands: the
  // extension goes after it, so "a/." (a/..pure) is not "a/" (a/.pure).
  std::error_code ec;
  const std::filesystem::path written =
      std::filesystem::absolute(FolderOf(path), ec);
  return ec ? script : (written.lexically_normal() / path.filename()).string();
}

}  // namespace

std::vector<std::string> EachScriptOnce(const std::vector<std::string>& names) {
  std::vector<std::string> once;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (seen.insert(ScriptKey(name)).second) once.push_back(name);
  }
  return once;
}

}  // namespace common
