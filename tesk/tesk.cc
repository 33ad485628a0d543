#include "tesk/tesk.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include "chainreport/chainreport.h"
#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "cli/read_problem.h"
#include "format/ips.h"
#include "format/packed_text.h"
#include "format/project_file.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "format/tables.h"
#include "huffbuild/huffbuild.h"
#include "huffpack/huffpack.h"
#include "pairpick/pairpick.h"
#include "puremake/puremake.h"
#include "storage/commit.h"
#include "storage/output_file.h"
#include "storage/read_file.h"
#include "storage/scratch_env.h"

namespace tesk {

// Every message, in the order the README lists them. The report goes to
// standard output, the rest to standard error. A project file's faults are
// worded in format/project_file.cc, and each step of the chain words its
// own.
constexpr const char* kUsage =
    "tesk usage:\n"
    "  tesk build [project]   make the patch the project file describes\n"
    "                         (tesk.toml in the current folder)\n";
constexpr const char* kHelpDetails =
    "\n"
    "tesk build runs the whole chain in the project's work folder: puremake\n"
    "on each script's text, pairpick, huffbuild, chainreport's proof and\n"
    "huffpack, each script's pointers based on the place of its text. It\n"
    "checks each script's strings against the game's pointer table and its\n"
    "packed text against its room, then writes the complete patch (PATCH,\n"
    "the records of the tree, of each text and of each pointer table, EOF)\n"
    "and reports the room used. On any fault the patch is left as it was\n"
    "(status 1).\n";
constexpr const char* kUnknownCommand =
    "Unknown command \"%s\": tesk knows build.\n";
constexpr const char* kProjectRefused = "%s.\n";
constexpr const char* kNoNativeName =
    "%s: \"%s\" cannot be a file name on this system.\n";
constexpr const char* kCannotMakeFolder =
    "Could not make the work folder %s: %s.\n";
constexpr const char* kStepFailed = "The %s step failed.\n";
constexpr const char* kCountMismatch =
    "%s: %s holds %llu strings, but the game's pointer table holds %llu "
    "(%s:%llu): an end is missing or extra; textdump --numbers marks where "
    "each string starts.\n";
constexpr const char* kCannotRead = "Could not read %s.\n";
constexpr const char* kOverflow =
    "%s: the packed text takes %llu bytes, %llu more than its room of %llu "
    "(%llX to %llX, %s:%llu).\n";
constexpr const char* kBeyondIps =
    "%s: the packed text runs past FFFFFF, where IPS records must start.\n";
constexpr const char* kCannotBeginPatch = "Could not write the patch %s: %s.\n";
constexpr const char* kCannotWritePatch = "Could not write the patch %s.\n";
constexpr const char* kNothingWritten = "No patch was written.\n";
constexpr const char* kNotBuilt = "No patch was written; %s is as it was.\n";
constexpr const char* kReportHead = "%-*s  %7s  %12s  %10s  %9s  %6s\n";
constexpr const char* kReportLine =
    "%s%*s  %7llu  %12llu  %10llu  %9llu  %5.1f%%\n";
constexpr const char* kReady =
    "%s is ready: %zu records, the tree at %X and %zu script%s.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

namespace fs = std::filesystem;
using format::StringPrintf;

constexpr const char* kProjectKind = "project";

// The project and where its files are: each path twice, as messages name
// it (relative to the current folder, as the project file's folder and the
// path join) and absolute, for the steps run inside the work folder.
struct Paths {
  std::string shown;
  fs::path absolute;
};

struct Build {
  Build(std::ostream& out_stream, std::ostream& err_stream,
        storage::Env& file_system, std::string project_file)
      : out(out_stream),
        err(err_stream),
        env(file_system),
        scratch(file_system),
        project_name(std::move(project_file)) {}

  std::ostream& out;
  std::ostream& err;
  storage::Env& env;
  // For the work folder, whose files every build makes anew: only the
  // patch is worth a sync.
  storage::ScratchEnv scratch;
  std::string project_name;
  format::Project project;
  Paths table;
  Paths text_folder;
  Paths work_folder;
  Paths patch;
  // Each script's name as the file system takes it (the project file's
  // text is UTF-8; Windows takes narrow names in its own code page).
  std::vector<std::string> names;
  // Filled in as the steps go.
  std::vector<std::uint64_t> strings;
  std::vector<std::uint64_t> packed;
};

// A name from the project file as the file system takes it; false when the
// system cannot name a file so.
bool Native(const std::string& utf8, std::string& native) {
  std::optional<std::string> narrow = storage::NarrowName(utf8);
  if (!narrow) return false;
  native = std::move(*narrow);
  return true;
}

// `name` in `folder`, both as narrow names. Joined as text, not through a
// path's string(), which on Windows gives UTF-8 whatever the names were
// read in.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder == "." || fs::path(name).is_absolute()) {
    return name;
  }
  const char last = folder.back();
  return last == '/' || last == '\\' ? folder + name : folder + "/" + name;
}

// The folder of the project file, as a narrow name.
std::string FolderText(const std::string& file) {
  const std::size_t slash = file.find_last_of("/\\");
  return slash == std::string::npos ? "." : file.substr(0, slash + 1);
}

Paths Resolve(const std::string& folder, const std::string& path) {
  const std::string shown = Join(folder, path);
  std::error_code ec;
  fs::path absolute = fs::absolute(shown, ec);
  if (ec) absolute = shown;
  return {shown, absolute.lexically_normal()};
}

// Reads and checks the project file; false after the message.
bool ReadProject(Build& build) {
  std::vector<std::uint8_t> bytes;
  if (!cli::TellRead(storage::ReadFile(build.env, build.project_name, bytes),
                     build.project_name, kProjectKind, build.err)) {
    return false;
  }
  std::variant<format::Project, format::ProjectFault> parsed =
      format::ParseProject(build.project_name, bytes);
  if (const auto* fault = std::get_if<format::ProjectFault>(&parsed)) {
    build.err << StringPrintf(kProjectRefused, fault->message.c_str());
    return false;
  }
  build.project = std::get<format::Project>(std::move(parsed));
  format::Project& project = build.project;
  for (std::string* name : {&project.table, &project.text_folder,
                            &project.work_folder, &project.patch}) {
    if (!Native(*name, *name)) {
      build.err << StringPrintf(kNoNativeName, build.project_name.c_str(),
                                name->c_str());
      return false;
    }
  }
  for (const format::ProjectScript& script : project.scripts) {
    if (!Native(script.name, build.names.emplace_back())) {
      build.err << StringPrintf(kNoNativeName, build.project_name.c_str(),
                                script.name.c_str());
      return false;
    }
  }
  const std::string folder = FolderText(build.project_name);
  build.table = Resolve(folder, project.table);
  build.text_folder = Resolve(folder, project.text_folder);
  build.work_folder = Resolve(folder, project.work_folder);
  build.patch = Resolve(folder, project.patch);
  return true;
}

// The path of a script's text, as messages name it.
std::string TextOf(const Build& build, const std::string& name) {
  return Join(build.text_folder.shown, name + ".txt");
}

// The path of a script's file in the work folder, as messages name it.
std::string InWorkFolder(const Build& build, const std::string& file) {
  return Join(build.work_folder.shown, file);
}

// Runs one step of the chain, which prints its messages on its own streams:
// they are passed on only when it fails. False after the messages.
template <typename Step>
bool RunStep(Build& build, const char* name, Step step) {
  std::ostringstream out;
  std::ostringstream err;
  if (step(out, err) == 0) return true;
  build.err << out.str() << err.str() << StringPrintf(kStepFailed, name);
  return false;
}

// puremake, from the text folder into the work folder; each script's
// strings go to build.strings.
bool MakePuretexts(Build& build) {
  std::error_code ec;
  if (!build.env.CreateFolder(build.work_folder.absolute, ec)) {
    build.err << StringPrintf(kCannotMakeFolder,
                              build.work_folder.shown.c_str(),
                              ec.message().c_str());
    return false;
  }
  std::vector<puremake::ScriptFiles> files;
  for (const std::string& name : build.names) {
    files.push_back({TextOf(build, name),
                     InWorkFolder(build, format::PuretextName(name)),
                     InWorkFolder(build, format::InformationName(name))});
  }
  return RunStep(build, "puremake", [&](std::ostream&, std::ostream& err) {
    return puremake::MakeScripts(build.table.shown, files, err, build.scratch,
                                 &build.strings);
  });
}

// Each script has the strings the game's pointer table points to; false
// after a message for each that does not.
bool CheckCounts(Build& build) {
  bool all = true;
  for (std::size_t i = 0; i < build.project.scripts.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    if (build.strings[i] == script.count) continue;
    const std::string text = TextOf(build, build.names[i]);
    build.err << StringPrintf(kCountMismatch, script.name.c_str(), text.c_str(),
                              static_cast<unsigned long long>(build.strings[i]),
                              static_cast<unsigned long long>(script.count),
                              build.project_name.c_str(),
                              static_cast<unsigned long long>(script.line));
    all = false;
  }
  return all;
}

// pairpick, huffbuild, chainreport's proof and huffpack, in the work
// folder. False after the messages.
bool RunChain(Build& build) {
  const std::vector<std::string>& names = build.names;
  std::vector<huffpack::ScriptToPack> to_pack;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    to_pack.push_back({names[i], static_cast<std::uint32_t>(format::BaseOfPlace(
                                     script.text_at, build.project.address,
                                     build.project.layout))});
  }
  storage::Env& env = build.scratch;
  return RunStep(build, "pairpick",
                 [&](std::ostream& out, std::ostream& err) {
                   return pairpick::Run(names, out, err, env);
                 }) &&
         RunStep(build, "huffbuild",
                 [&](std::ostream& out, std::ostream& err) {
                   return huffbuild::Run(names, out, err, env);
                 }) &&
         RunStep(build, "chainreport",
                 [&](std::ostream& out, std::ostream& err) {
                   return chainreport::Run(names, out, err, env);
                 }) &&
         RunStep(build, "huffpack", [&](std::ostream&, std::ostream& err) {
           return huffpack::PackScripts(build.project.layout, to_pack, err,
                                        env);
         });
}

// The size of a file of the work folder, or nullopt after the message.
std::optional<std::uint64_t> SizeOf(Build& build, const std::string& name) {
  std::unique_ptr<storage::File> file;
  std::error_code ec;
  storage::FileFacts facts;
  if (build.env.OpenForReading(name, file, ec, &facts) !=
      storage::OpenResult::kOk) {
    build.err << StringPrintf(kCannotRead, InWorkFolder(build, name).c_str());
    return std::nullopt;
  }
  return facts.size;
}

// Each script's packed text fits its room, and IPS can write it; false
// after a message for each that does not.
bool CheckRooms(Build& build) {
  bool all = true;
  for (std::size_t i = 0; i < build.names.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    const std::optional<std::uint64_t> size =
        SizeOf(build, build.names[i] + ".huf");
    if (!size) return false;
    build.packed.push_back(*size);
    if (*size > script.room()) {
      build.err << StringPrintf(
          kOverflow, script.name.c_str(),
          static_cast<unsigned long long>(*size),
          static_cast<unsigned long long>(*size - script.room()),
          static_cast<unsigned long long>(script.room()),
          static_cast<unsigned long long>(script.text_at),
          static_cast<unsigned long long>(script.text_end - 1),
          build.project_name.c_str(),
          static_cast<unsigned long long>(script.line));
      all = false;
    } else if (!format::PlanRecords(script.text_at, *size)) {
      build.err << StringPrintf(kBeyondIps, script.name.c_str());
      all = false;
    }
  }
  return all;
}

// Writes the records of one file of the work folder, placed at `at`, to
// the patch; false after the message. `bytes` is reused.
bool PutFile(Build& build, const std::string& name, std::uint32_t at,
             storage::OutputFile& patch, std::vector<std::uint8_t>& bytes,
             std::vector<std::uint8_t>& records, std::size_t& count) {
  if (storage::ReadFile(build.env, name, bytes) != storage::ReadResult::kOk) {
    build.err << StringPrintf(kCannotRead, InWorkFolder(build, name).c_str());
    return false;
  }
  // The project's places were checked, and each text against its room.
  const std::optional<std::vector<format::RecordSpan>> plan =
      format::PlanRecords(at, bytes.size());
  if (!plan) {
    build.err << StringPrintf(kBeyondIps, name.c_str());
    return false;
  }
  records.clear();
  format::AppendRecords(bytes, *plan, records);
  patch.Write(records);
  count += plan->size();
  return true;
}

void PutText(storage::OutputFile& patch, std::string_view text) {
  patch.Write(
      {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Writes the whole patch and commits it; returns the records written, or
// nullopt after the message.
std::optional<std::size_t> WritePatch(Build& build) {
  storage::OutputFile patch(build.env);
  std::error_code ec;
  const storage::OutputProblem problem = patch.Begin(build.patch.absolute, ec);
  if (problem != storage::OutputProblem::kNone) {
    build.err << StringPrintf(
        kCannotBeginPatch, build.patch.shown.c_str(),
        cli::WhyNotWritten(problem, build.patch.shown, ec).c_str());
    return std::nullopt;
  }
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> records;
  std::size_t count = 0;
  PutText(patch, format::kPatchHeader);
  if (!PutFile(build, format::kNodeTableName, build.project.tree_at, patch,
               bytes, records, count)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < build.names.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    const std::string& name = build.names[i];
    if (!PutFile(build, name + ".huf", script.text_at, patch, bytes, records,
                 count) ||
        !PutFile(build, name + ".ptr", script.pointers_at, patch, bytes,
                 records, count)) {
      return std::nullopt;
    }
  }
  PutText(patch, format::kPatchFooter);
  if (!patch.Finish(ec)) {
    build.err << StringPrintf(kCannotWritePatch, build.patch.shown.c_str());
    return std::nullopt;
  }
  storage::Commit commit(build.env);
  commit.Add({patch.HandOver()});
  const storage::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    build.err << kInterrupted;
    return std::nullopt;
  }
  if (!outcome.committed) {
    build.err << StringPrintf(kCannotWritePatch, build.patch.shown.c_str());
    return std::nullopt;
  }
  return count;
}

// Characters, not bytes, of UTF-8 text: how wide a terminal shows it.
std::size_t Width(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(
      text.begin(), text.end(),
      [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

void Report(Build& build, std::size_t records) {
  std::size_t width = Width("script");
  for (const format::ProjectScript& script : build.project.scripts) {
    width = std::max(width, Width(script.name));
  }
  const auto line = [&](const std::string& name, std::uint64_t strings,
                        std::uint64_t packed, std::uint64_t room) {
    build.out << StringPrintf(
        kReportLine, name.c_str(), static_cast<int>(width - Width(name)), "",
        static_cast<unsigned long long>(strings),
        static_cast<unsigned long long>(packed),
        static_cast<unsigned long long>(room),
        static_cast<unsigned long long>(room - packed),
        100.0 * static_cast<double>(packed) / static_cast<double>(room));
  };
  build.out << StringPrintf(kReportHead, static_cast<int>(width), "script",
                            "strings", "packed bytes", "room bytes",
                            "free bytes", "used");
  std::uint64_t strings = 0;
  std::uint64_t packed = 0;
  std::uint64_t room = 0;
  for (std::size_t i = 0; i < build.project.scripts.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    line(script.name, build.strings[i], build.packed[i], script.room());
    strings += build.strings[i];
    packed += build.packed[i];
    room += script.room();
  }
  line("total", strings, packed, room);
  const std::size_t scripts = build.project.scripts.size();
  build.out << StringPrintf(kReady, build.patch.shown.c_str(), records,
                            build.project.tree_at, scripts,
                            scripts == 1 ? "" : "s");
}

int BuildPatch(Build& build) {
  if (!ReadProject(build)) {
    build.err << kNothingWritten;
    return 1;
  }
  const auto refused = [&] {
    build.err << StringPrintf(kNotBuilt, build.patch.shown.c_str());
    return 1;
  };
  if (!MakePuretexts(build) || !CheckCounts(build)) return refused();
  std::error_code ec;
  {
    // The chain's steps name their files in the current folder.
    storage::CurrentFolderScope in_work_folder(build.work_folder.absolute, ec);
    if (ec) {
      build.err << StringPrintf(kCannotMakeFolder,
                                build.work_folder.shown.c_str(),
                                ec.message().c_str());
      return refused();
    }
    if (!RunChain(build) || !CheckRooms(build)) return refused();
    const std::optional<std::size_t> records = WritePatch(build);
    if (!records) return refused();
    Report(build, *records);
  }
  return 0;
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, storage::Env& env) {
  if (const std::optional<int> status =
          cli::AnswerHelpOrVersion(args, "tesk", TESK_VERSION,
                                   std::string(kUsage) + kHelpDetails, out)) {
    return *status;
  }
  if (args.empty() || args.size() > 2) {
    err << kUsage;
    return 1;
  }
  if (args[0] != "build") {
    err << StringPrintf(kUnknownCommand, args[0].c_str());
    return 1;
  }
  Build build(out, err, env, args.size() == 2 ? args[1] : kDefaultProject);
  return BuildPatch(build);
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunCommand(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace tesk
