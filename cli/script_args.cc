#include "cli/script_args.h"

#include <filesystem>
#include <set>
#include <string_view>
#include <system_error>

#include "format/string_printf.h"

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

bool ReadsAsOption(const std::string& arg) {
  return arg.size() > 1 && arg[0] == '-';
}

bool CheckOptionsFirst(std::span<const std::string> operands, const char* what,
                       std::ostream& err) {
  for (const std::string& operand : operands) {
    if (ReadsAsOption(operand)) {
      err << format::StringPrintf(
          "\"%s\" reads as an option: options come before %s.\n",
          operand.c_str(), what);
      return false;
    }
  }
  return true;
}

std::optional<std::string> WithoutScriptExtension(const std::string& script) {
  static constexpr std::string_view kExtensions[] = {".txt", ".pure", ".info",
                                                     ".dte", ".huf",  ".ptr"};
  const std::string base = std::filesystem::path(script).filename().string();
  for (const std::string_view extension : kExtensions) {
    if (base.size() > extension.size() && base.ends_with(extension)) {
      return script.substr(0, script.size() - extension.size());
    }
  }
  return std::nullopt;
}

}  // namespace cli
