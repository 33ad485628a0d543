#include "cli/script_args.h"

#include <filesystem>
#include <set>
#include <system_error>

namespace cli {

namespace {

// The same key for two script arguments that name the same files, as far
// as the system tells (in a file system that ignores case, "Intro" and
// "intro" keep two keys).
std::string ScriptKey(storage::Env& env, const std::string& script) {
  const std::filesystem::path path(script);
  // "/." makes the system follow a folder that is a link itself.
  const storage::FileIdentity folder =
      env.IdentityAt(storage::FolderOf(path) / ".");
  if (folder.known()) {
    return std::to_string(folder.device) + ":" + std::to_string(folder.number) +
           ":" + path.filename().string();
  }
  // The folder written out in full, and the base name as it stands: the
  // extension goes after it, so "a/." (a/..pure) is not "a/" (a/.pure).
  std::error_code ec;
  const std::filesystem::path written =
      std::filesystem::absolute(storage::FolderOf(path), ec);
  return ec ? script : (written.lexically_normal() / path.filename()).string();
}

}  // namespace

std::vector<std::string> EachScriptOnce(storage::Env& env,
                                        const std::vector<std::string>& names) {
  std::vector<std::string> once;
  std::set<std::string> seen;
  for (const std::string& name : names) {
    if (seen.insert(ScriptKey(env, name)).second) once.push_back(name);
  }
  return once;
}

}  // namespace cli
