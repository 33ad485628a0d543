#include "tesk/tesk.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <optional>
#include <sstream>
#include <utility>
#include <variant>

#include "chainreport/chainreport.h"
#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "cli/read_problem.h"
#include "cli/script_args.h"
#include "format/bytes.h"
#include "format/game_image.h"
#include "format/info_record.h"
#include "format/ips.h"
#include "format/packed_text.h"
#include "format/project_file.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "format/table_file.h"
#include "format/tables.h"
#include "huffbuild/huffbuild.h"
#include "huffpack/huffpack.h"
#include "pairpick/pairpick.h"
#include "puremake/puremake.h"
#include "storage/commit.h"
#include "storage/interrupts.h"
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
    "                         (tesk.toml in the current folder)\n"
    "  tesk dump [--force] [--to folder] [project.toml] [script ...]\n"
    "                         write each script's text (all by default) as\n"
    "                         the game's image holds it\n";
constexpr const char* kHelpDetails =
    "\n"
    "tesk build runs the whole chain in the project's work folder: puremake\n"
    "on each script's text, pairpick, huffbuild, chainreport's proof and\n"
    "huffpack, each script's pointers based on the place of its text. It\n"
    "checks each script's strings against the game's pointer table and its\n"
    "packed text against its room, then writes the complete patch (PATCH,\n"
    "the records of the tree, of each text and of each pointer table, EOF)\n"
    "and reports the room used. With an image in the project file, every\n"
    "script is read back from the image with the patch applied, as the game\n"
    "reads it, before the patch is written. On any fault the patch is left\n"
    "as it was (status 1).\n"
    "\n"
    "tesk dump reads the project's image: each script's strings through its\n"
    "pointer table and the game's node table, written as SCRIPT.txt in the\n"
    "text folder (or --to's), with a {#N} marker before each string. A text\n"
    "that exists is never overwritten without --force.\n";
constexpr const char* kUnknownCommand =
    "Unknown command \"%s\": tesk knows build and dump.\n";
constexpr const char* kUnknownOption = "Unknown option \"%s\".\n";
constexpr const char* kMissingValue = "Option %s needs a value.\n";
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
constexpr const char* kImageFault = "%s: string %llu of %s: %s.\n";
constexpr const char* kTablesOutside = "%s: %s.\n";
constexpr const char* kReadBackDiffers =
    "%s: string %llu reads back from the patched image as other units than "
    "were built%s.\n";
constexpr const char* kNoEndBuilt =
    ": it has no end unit, so the game reads on past it";
constexpr const char* kBeyondImage =
    "Warning: the record at %X (%u bytes) lies beyond the end of %s (%llu "
    "bytes).\n";
constexpr const char* kNothingWritten = "No patch was written.\n";
constexpr const char* kNotBuilt = "No patch was written; %s is as it was.\n";
constexpr const char* kReportHead = "%s  %7s  %12s  %10s  %9s  %6s\n";
constexpr const char* kReportLine =
    "%s  %7llu  %12llu  %10llu  %9llu  %5.1f%%\n";
constexpr const char* kReady =
    "%s is ready: %zu records, the tree at %X and %zu script%s.\n";
constexpr const char* kReadBack =
    "%s: %llu bytes; every string reads back from it with the patch applied.\n";
constexpr const char* kPatchedReady = "%s is ready.\n";
constexpr const char* kNoImage =
    "%s: tesk dump needs image = \"...\", the game's image.\n";
constexpr const char* kUnknownScript =
    "%s: no script \"%s\"; the scripts are %s.\n";
constexpr const char* kTextExists =
    "%s exists: a translation is never overwritten. Give --force to replace "
    "it, or --to FOLDER to write elsewhere.\n";
constexpr const char* kCannotBeginText = "Could not write %s: %s.\n";
constexpr const char* kCannotWriteText = "Could not write %s.\n";
constexpr const char* kNothingDumped = "No text was written.\n";
constexpr const char* kDumped = "%s: %llu strings.\n";
constexpr const char* kCannotWriteReport =
    "Could not write the report to standard output.\n";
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
  Paths image;    // shown empty when the project gives none
  Paths patched;  // shown empty when the project gives none
  std::optional<format::Table> game_table;  // read when the image is
  std::vector<std::uint8_t> image_bytes;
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
  for (std::string* name :
       {&project.table, &project.text_folder, &project.work_folder,
        &project.patch, &project.image, &project.patched}) {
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
  if (!project.image.empty()) build.image = Resolve(folder, project.image);
  if (!project.patched.empty()) {
    build.patched = Resolve(folder, project.patched);
  }
  return true;
}

// Reads and parses the table file into build.table; false after the
// message.
bool ReadTable(Build& build) {
  std::vector<std::uint8_t> bytes;
  if (!cli::TellRead(storage::ReadFile(build.env, build.table.absolute, bytes),
                     build.table.shown, "table", build.err)) {
    return false;
  }
  build.game_table = cli::ParsedTable(build.table.shown, bytes, build.err);
  return build.game_table.has_value();
}

// Reads the game's image into build.image_bytes; false after the message.
bool ReadImage(Build& build) {
  return cli::TellRead(
      storage::ReadFile(build.env, build.image.absolute, build.image_bytes),
      build.image.shown, "image", build.err);
}

// Where the game reads script i's text in an image that holds `entries`
// node table entries at the tree's place.
format::ImageText TextInImage(const Build& build, std::size_t i,
                              std::uint64_t entries) {
  const format::ProjectScript& script = build.project.scripts[i];
  return {build.project.tree_at,   entries,
          script.pointers_at,      script.count,
          build.project.layout,    build.project.address,
          format::kDefaultMaxUnits};
}

// Why a string could not be read out of an image, as a message says it.
std::string WhyUnreadable(const format::ImageRefusal& refusal,
                          const format::ImageText& text) {
  const auto n = [](std::uint64_t v) {
    return static_cast<unsigned long long>(v);
  };
  switch (refusal.fault) {
    case format::ImageFault::kTreeOutside:
      return StringPrintf(
          "its node table (%llu entries at %llX) does not lie "
          "inside the image",
          n(text.entries), n(text.tree_at));
    case format::ImageFault::kPointersOutside:
      return StringPrintf(
          "its pointer table (%llu pointers at %llX) does not "
          "lie inside the image",
          n(text.count), n(text.pointers_at));
    case format::ImageFault::kPointerOutside:
      return StringPrintf("its pointer, %X, leads outside the image",
                          refusal.pointer);
    case format::ImageFault::kWalkOffImage:
      return StringPrintf("its bits run off the end of the image (pointer %X)",
                          refusal.pointer);
    case format::ImageFault::kNodeOutside:
      return StringPrintf(
          "the walk down the node table meets entry %llu, "
          "outside its %llu entries (pointer %X)",
          n(refusal.node), n(text.entries), refusal.pointer);
    case format::ImageFault::kCycle:
      return StringPrintf(
          "the walk down the node table goes round without "
          "reaching a leaf (pointer %X)",
          refusal.pointer);
    case format::ImageFault::kNoEnd:
      return StringPrintf("no unit ends it within %llu units (pointer %X)",
                          n(text.max_units), refusal.pointer);
  }
  return "";
}

// Tells why a string of `where` could not be read.
void TellUnreadable(Build& build, const std::string& script, const char* where,
                    const format::ImageRefusal& refusal,
                    const format::ImageText& text) {
  const std::string why = WhyUnreadable(refusal, text);
  if (refusal.fault == format::ImageFault::kTreeOutside ||
      refusal.fault == format::ImageFault::kPointersOutside) {
    build.err << StringPrintf(kTablesOutside, script.c_str(), why.c_str());
  } else {
    build.err << StringPrintf(kImageFault, script.c_str(),
                              static_cast<unsigned long long>(refusal.string),
                              where, why.c_str());
  }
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

// The patch as it is written: its file, its records so far, and the image
// with them applied, where the project has one.
struct PatchWriter {
  explicit PatchWriter(storage::Env& env) : file(env), patched_file(env) {}
  storage::OutputFile file;
  storage::OutputFile patched_file;
  std::size_t records = 0;
  std::optional<std::vector<std::uint8_t>> patched;
  // Reused for each file.
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint8_t> record_bytes;
};

void PutText(storage::OutputFile& file, std::string_view text) {
  file.Write({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// Writes the records of one file of the work folder, placed at `at`, to
// the patch, and applies them to the patched image; false after the
// message.
bool PutFile(Build& build, const std::string& name, std::uint32_t at,
             PatchWriter& patch) {
  std::vector<std::uint8_t>& bytes = patch.bytes;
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
  patch.record_bytes.clear();
  format::AppendRecords(bytes, *plan, patch.record_bytes);
  patch.file.Write(patch.record_bytes);
  patch.records += plan->size();
  if (patch.patched) {
    std::vector<std::uint8_t>& image = *patch.patched;
    if (image.size() < at + bytes.size()) {
      build.err << StringPrintf(
          kBeyondImage, at, static_cast<unsigned>(bytes.size()),
          build.image.shown.c_str(),
          static_cast<unsigned long long>(build.image_bytes.size()));
      image.resize(at + bytes.size());
    }
    std::copy(bytes.begin(), bytes.end(),
              image.begin() + static_cast<std::ptrdiff_t>(at));
  }
  return true;
}

// Whether the game, reading these units as a string, finds its end after
// the last.
bool EndsAsTheGameReads(const format::Table& table,
                        const std::vector<format::CodeUnit>& units) {
  format::StringEnd end(table);
  bool ends = false;
  for (const format::CodeUnit unit : units) ends = end.Put(unit);
  return ends;
}

// Reads every script back from the patched image as the game reads it,
// through the tree the patch wrote, and compares each string with the
// units built; false after a message for the first string of each script
// that differs.
bool ReadBack(Build& build, const std::vector<std::uint8_t>& image) {
  bool all = true;
  std::vector<std::uint8_t> dte;
  std::vector<std::uint8_t> info;
  std::vector<format::CodeUnit> units;
  for (std::size_t i = 0; i < build.names.size(); ++i) {
    const std::string& name = build.names[i];
    const std::string& script = build.project.scripts[i].name;
    for (const auto& [file, bytes] :
         {std::pair{name + ".dte", &dte}, std::pair{name + ".info", &info}}) {
      if (storage::ReadFile(build.env, file, *bytes) !=
          storage::ReadResult::kOk) {
        build.err << StringPrintf(kCannotRead,
                                  InWorkFolder(build, file).c_str());
        return false;
      }
    }
    const format::ImageText text = TextInImage(build, i, format::kTreeEntries);
    std::size_t at = 0;  // the string's first byte in the dte file
    for (std::uint64_t k = 0; k < text.count; ++k) {
      const std::size_t length = static_cast<std::size_t>(
          format::DecodeInfoRecord(info.data() + k * format::kInfoRecordSize)
              .byteLength);
      std::vector<format::CodeUnit> built;
      for (std::size_t b = at; b + 2 <= at + length && b + 2 <= dte.size();
           b += 2) {
        built.push_back(format::ReadLe16(dte.data() + b));
      }
      at += length;
      // A string without an end is read on past by the game, whatever
      // follows it.
      if (!EndsAsTheGameReads(*build.game_table, built)) {
        build.err << StringPrintf(kReadBackDiffers, script.c_str(),
                                  static_cast<unsigned long long>(k),
                                  kNoEndBuilt);
        all = false;
        break;
      }
      if (const std::optional<format::ImageRefusal> refusal =
              format::ReadImageString(image, text, *build.game_table, k,
                                      units)) {
        TellUnreadable(build, script, "the patched image", *refusal, text);
        all = false;
        break;
      }
      if (units != built) {
        build.err << StringPrintf(kReadBackDiffers, script.c_str(),
                                  static_cast<unsigned long long>(k), "");
        all = false;
        break;
      }
    }
  }
  return all;
}

// Begins an output; false after the message.
bool BeginOutput(Build& build, storage::OutputFile& file, const Paths& path,
                 const char* message) {
  std::error_code ec;
  const storage::OutputProblem problem = file.Begin(path.absolute, ec);
  if (problem == storage::OutputProblem::kNone) return true;
  build.err << StringPrintf(
      message, path.shown.c_str(),
      cli::WhyNotWritten(problem, path.shown, ec).c_str());
  return false;
}

// Commits the finished outputs as one group; false after the message
// naming `shown`.
bool CommitGroup(Build& build, std::vector<storage::FinishedFile> group,
                 const std::vector<std::string>& shown) {
  storage::Commit commit(build.env);
  commit.Add(std::move(group));
  const storage::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    build.err << kInterrupted;
    return false;
  }
  if (!outcome.committed) {
    const std::string& name = shown[outcome.file];
    if (outcome.journal != storage::JournalProblem::kNone) {
      build.err << StringPrintf(
          kCannotBeginText, name.c_str(),
          cli::WhyJournalUnusable(outcome.journal, name, outcome.ec).c_str());
    } else {
      build.err << StringPrintf(kCannotWriteText, name.c_str());
    }
    return false;
  }
  return true;
}

// Writes the whole patch, reads it back from the patched image where the
// project has one, and commits it (with the patched image, where asked);
// returns the records written, or nullopt after the message.
std::optional<std::size_t> WritePatch(Build& build) {
  PatchWriter patch(build.env);
  if (!BeginOutput(build, patch.file, build.patch, kCannotBeginPatch)) {
    return std::nullopt;
  }
  if (build.game_table) patch.patched = build.image_bytes;
  PutText(patch.file, format::kPatchHeader);
  if (!PutFile(build, format::kNodeTableName, build.project.tree_at, patch)) {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < build.names.size(); ++i) {
    const format::ProjectScript& script = build.project.scripts[i];
    const std::string& name = build.names[i];
    if (!PutFile(build, name + ".huf", script.text_at, patch) ||
        !PutFile(build, name + ".ptr", script.pointers_at, patch)) {
      return std::nullopt;
    }
  }
  PutText(patch.file, format::kPatchFooter);
  if (patch.patched && !ReadBack(build, *patch.patched)) return std::nullopt;
  std::error_code ec;
  if (!patch.file.Finish(ec)) {
    build.err << StringPrintf(kCannotWritePatch, build.patch.shown.c_str());
    return std::nullopt;
  }
  const bool with_patched = patch.patched && !build.patched.shown.empty();
  if (with_patched) {
    if (!BeginOutput(build, patch.patched_file, build.patched,
                     kCannotBeginText)) {
      return std::nullopt;
    }
    patch.patched_file.Write(*patch.patched);
    if (!patch.patched_file.Finish(ec)) {
      build.err << StringPrintf(kCannotWriteText, build.patched.shown.c_str());
      return std::nullopt;
    }
  }
  // Handed over only once both were made: a temporary not handed over goes
  // with its OutputFile.
  std::vector<storage::FinishedFile> group{patch.file.HandOver()};
  std::vector<std::string> shown{build.patch.shown};
  if (with_patched) {
    group.push_back(patch.patched_file.HandOver());
    shown.push_back(build.patched.shown);
  }
  if (!CommitGroup(build, std::move(group), shown)) return std::nullopt;
  return patch.records;
}

void Report(Build& build, std::size_t records) {
  std::size_t width = cli::CharacterCount("script");
  for (const format::ProjectScript& script : build.project.scripts) {
    width = std::max(width, cli::CharacterCount(script.name));
  }
  const auto line = [&](const std::string& name, std::uint64_t strings,
                        std::uint64_t packed, std::uint64_t room) {
    build.out << StringPrintf(
        kReportLine, cli::PaddedName(name, width).c_str(),
        static_cast<unsigned long long>(strings),
        static_cast<unsigned long long>(packed),
        static_cast<unsigned long long>(room),
        static_cast<unsigned long long>(room - packed),
        100.0 * static_cast<double>(packed) / static_cast<double>(room));
  };
  build.out << StringPrintf(kReportHead,
                            cli::PaddedName("script", width).c_str(), "strings",
                            "packed bytes", "room bytes", "free bytes", "used");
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
  if (build.game_table) {
    build.out << StringPrintf(
        kReadBack, build.image.shown.c_str(),
        static_cast<unsigned long long>(build.image_bytes.size()));
  }
  if (build.game_table && !build.patched.shown.empty()) {
    build.out << StringPrintf(kPatchedReady, build.patched.shown.c_str());
  }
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
  if (!build.image.shown.empty() && (!ReadTable(build) || !ReadImage(build))) {
    return refused();
  }
  // The steps' commits are not this run's last: an interrupt between them
  // ends it at once.
  std::optional<storage::StepsOfALongerRun> steps(std::in_place);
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
    steps.reset();
    const std::optional<std::size_t> records = WritePatch(build);
    if (!records) return refused();
    Report(build, *records);
  }
  if (!cli::Flushed(build.out)) {
    build.err << kCannotWriteReport;
    return 1;
  }
  return 0;
}

// tesk dump's command line.
struct DumpCommand {
  bool force = false;
  std::string to;  // "" for the project's text folder
  std::string project = kDefaultProject;
  std::vector<std::string> scripts;  // all when empty
};

// Reads dump's options and operands; nullopt after the message. Options
// come first; a first operand ending in .toml is the project file.
std::optional<DumpCommand> ParseDump(const std::vector<std::string>& args,
                                     std::ostream& err) {
  DumpCommand command;
  std::size_t i = 1;
  bool ended = false;  // by "--"
  for (; i < args.size() && args[i].size() > 1 && args[i][0] == '-'; ++i) {
    if (args[i] == "--") {
      ++i;
      ended = true;
      break;
    }
    if (args[i] == "--force") {
      command.force = true;
    } else if (args[i] == "--to") {
      if (++i == args.size()) {
        err << StringPrintf(kMissingValue, "--to");
        return std::nullopt;
      }
      command.to = args[i];
    } else {
      err << StringPrintf(kUnknownOption, args[i].c_str());
      return std::nullopt;
    }
  }
  const std::span<const std::string> operands(
      args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  if (!ended &&
      !cli::CheckOptionsFirst(operands, "the project and the scripts", err)) {
    return std::nullopt;
  }
  const std::string toml = ".toml";
  if (i < args.size() && args[i].size() > toml.size() &&
      args[i].compare(args[i].size() - toml.size(), toml.size(), toml) == 0) {
    command.project = args[i++];
  }
  command.scripts.assign(args.begin() + static_cast<std::ptrdiff_t>(i),
                         args.end());
  return command;
}

// The project's scripts that `names` name (all when it is empty), by index;
// nullopt after the message.
std::optional<std::vector<std::size_t>> ChosenScripts(
    Build& build, const std::vector<std::string>& names) {
  std::vector<std::size_t> chosen;
  const std::vector<format::ProjectScript>& scripts = build.project.scripts;
  if (names.empty()) {
    for (std::size_t i = 0; i < scripts.size(); ++i) chosen.push_back(i);
    return chosen;
  }
  for (const std::string& name : names) {
    const auto found = std::find_if(
        scripts.begin(), scripts.end(),
        [&](const format::ProjectScript& s) { return s.name == name; });
    if (found == scripts.end()) {
      std::string list;
      for (const format::ProjectScript& s : scripts) {
        list += (list.empty() ? "" : ", ") + s.name;
      }
      build.err << StringPrintf(kUnknownScript, build.project_name.c_str(),
                                name.c_str(), list.c_str());
      return std::nullopt;
    }
    const std::size_t i = static_cast<std::size_t>(found - scripts.begin());
    if (std::find(chosen.begin(), chosen.end(), i) == chosen.end()) {
      chosen.push_back(i);
    }
  }
  return chosen;
}

// Writes script text for the strings read out of an image as a game of
// this chain reads them (a unit the table lacks that is neither a text
// character nor a code that takes an argument is a pair), with a marker
// before each string.
std::string TextOfStrings(
    const format::Table& table,
    const std::vector<std::vector<format::CodeUnit>>& strings) {
  std::string text;
  format::ScriptDecoder decoder(table, format::DecodeMode::kDte, true);
  for (const std::vector<format::CodeUnit>& units : strings) {
    for (const format::CodeUnit unit : units) decoder.Put(unit, text);
  }
  return text;
}

int DumpTexts(Build& build, const DumpCommand& command) {
  const auto refused = [&] {
    build.err << kNothingDumped;
    return 1;
  };
  if (!ReadProject(build)) return refused();
  if (build.image.shown.empty()) {
    build.err << StringPrintf(kNoImage, build.project_name.c_str());
    return refused();
  }
  const std::optional<std::vector<std::size_t>> chosen =
      ChosenScripts(build, command.scripts);
  if (!chosen) return refused();
  const Paths folder =
      command.to.empty() ? build.text_folder : Resolve(".", command.to);
  std::vector<Paths> targets;
  bool clear = true;
  for (const std::size_t i : *chosen) {
    targets.push_back(Resolve(folder.shown, build.names[i] + ".txt"));
    std::error_code ec;
    if (!command.force && build.env.Status(targets.back().absolute, ec).kind !=
                              storage::PathKind::kMissing) {
      build.err << StringPrintf(kTextExists, targets.back().shown.c_str());
      clear = false;
    }
  }
  if (!clear || !ReadTable(build) || !ReadImage(build)) return refused();
  std::error_code ec;
  if (!command.to.empty() && !build.env.CreateFolder(folder.absolute, ec)) {
    build.err << StringPrintf(kCannotMakeFolder, folder.shown.c_str(),
                              ec.message().c_str());
    return refused();
  }
  std::deque<storage::OutputFile> outputs;
  std::vector<storage::FinishedFile> group;
  std::vector<std::string> shown;
  std::vector<std::uint64_t> strings;
  for (std::size_t n = 0; n < chosen->size(); ++n) {
    const std::size_t i = (*chosen)[n];
    const format::ImageText text =
        TextInImage(build, i, build.project.tree_entries);
    auto read =
        format::ReadImageStrings(build.image_bytes, text, *build.game_table);
    if (const auto* refusal = std::get_if<format::ImageRefusal>(&read)) {
      TellUnreadable(build, build.project.scripts[i].name,
                     build.image.shown.c_str(), *refusal, text);
      return refused();
    }
    const auto& units =
        std::get<std::vector<std::vector<format::CodeUnit>>>(read);
    const std::string script_text = TextOfStrings(*build.game_table, units);
    storage::OutputFile& file = outputs.emplace_back(build.env);
    if (!BeginOutput(build, file, targets[n], kCannotBeginText)) {
      return refused();
    }
    PutText(file, script_text);
    if (!file.Finish(ec)) {
      build.err << StringPrintf(kCannotWriteText, targets[n].shown.c_str());
      return refused();
    }
    shown.push_back(targets[n].shown);
    strings.push_back(units.size());
  }
  // Handed over only once all were made: a temporary not handed over goes
  // with its OutputFile.
  for (storage::OutputFile& file : outputs) group.push_back(file.HandOver());
  if (!CommitGroup(build, std::move(group), shown)) return refused();
  for (std::size_t n = 0; n < shown.size(); ++n) {
    build.out << StringPrintf(kDumped, shown[n].c_str(),
                              static_cast<unsigned long long>(strings[n]));
  }
  if (!cli::Flushed(build.out)) {
    build.err << kCannotWriteReport;
    return 1;
  }
  return 0;
}

int RunCommand(const std::vector<std::string>& args, std::ostream& out,
               std::ostream& err, storage::Env& env) {
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "tesk", TESK_VERSION, std::string(kUsage) + kHelpDetails, out,
          err)) {
    return *status;
  }
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  if (args[0] == "dump") {
    const std::optional<DumpCommand> command = ParseDump(args, err);
    if (!command) return 1;
    Build build(out, err, env, command->project);
    return DumpTexts(build, *command);
  }
  if (args[0] != "build") {
    err << StringPrintf(kUnknownCommand, args[0].c_str());
    return 1;
  }
  if (args.size() > 2) {
    err << kUsage;
    return 1;
  }
  if (args.size() == 2 && args[1].size() > 1 && args[1][0] == '-') {
    err << StringPrintf(kUnknownOption, args[1].c_str());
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
