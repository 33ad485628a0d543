#include "puremake/puremake.h"

#include <deque>
#include <new>
#include <optional>
#include <utility>
#include <variant>

#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "cli/read_problem.h"
#include "cli/script_args.h"
#include "format/bytes.h"
#include "format/info_record.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "storage/commit.h"
#include "storage/read_file.h"

namespace puremake {

// Every message, in the order the README lists them. All go to standard
// error. The faults of a table or a script text are worded by the table
// layer (format/table_file.cc) and printed as they are, why an output cannot
// be written in cli/output_problem.cc.
constexpr const char* kUsage =
    "puremake usage:\n  puremake table script1 [script2] [script3] ...\n";
constexpr const char* kHelpDetails =
    "\n"
    "A script is named by its base name, without an extension. puremake reads\n"
    "the table file and each script's text, S.txt, and writes S.pure (the\n"
    "puretext) and S.info (the information file, one record per string) for\n"
    "every script, or, on any fault, none: the faults are told with the file,\n"
    "line and column, and nothing is written (status 1).\n";
// An option among the scripts is told by cli::CheckOptionsFirst.
constexpr const char* kOptionsBefore = "the scripts";
// An input that cannot be read is told by cli::TellRead, a table file
// refused by cli::ParsedTable.
constexpr const char* kNamedWithExtension =
    "Could not open script file %s: a script is named without its extension, "
    "as %s.\n";
constexpr const char* kCannotOpenBecause = "Could not open %s file %s: %s.\n";
constexpr const char* kRefused = "%s\n";
constexpr const char* kStringTooLong =
    "%s: string %llu holds more than %llu bytes, more than an information "
    "record can describe.\n";
constexpr const char* kTooManyStrings =
    "%s: more than %llu strings, more than information records can number.\n";
constexpr const char* kCannotWrite = "Could not write %s file %s.\n";
constexpr const char* kCannotWriteBecause = "Could not write %s file %s: %s.\n";
constexpr const char* kNothingWritten = "No script was written.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

constexpr const char* kTableKind = "table";
constexpr const char* kScriptKind = "script";
constexpr const char* kPuretextKind = "puretext";
constexpr const char* kInformationKind = "information";

// The text's name for a script argument: the extension appended as given,
// as for the other files of a script (format/script_files.h).
std::string TextName(const std::string& script) { return script + ".txt"; }

using Script = ScriptFiles;

// A script's outputs while they are written and until the commit.
struct ScriptOutputs {
  explicit ScriptOutputs(storage::Env& env) : pure(env), info(env) {}
  storage::OutputFile pure;
  storage::OutputFile info;
};

struct RunState {
  std::ostream& err;
  storage::Env& env;
  // Each script's text, puretext and information file in turn.
  std::vector<std::uint8_t> text;
  std::vector<std::uint8_t> pure;
  std::vector<std::uint8_t> info;
  std::deque<ScriptOutputs> outputs;
  // Once a script failed, the later ones are only checked.
  bool failed = false;
  // The permission bits the table shares with the script being made: its
  // outputs show no more than their inputs.
  std::uint32_t table_permissions = 0777;
  std::uint32_t limit = 0777;
  // The strings of each script made so far.
  std::vector<std::uint64_t> strings;
};

// Reads and parses the table; nullopt after the message.
std::optional<format::Table> ReadTable(const std::string& name, RunState& run) {
  std::vector<std::uint8_t> bytes;
  storage::FileFacts facts;
  const storage::ReadResult read =
      storage::ReadFile(run.env, name, bytes, &facts);
  if (!cli::TellRead(read, name, kTableKind, run.err)) return std::nullopt;
  run.table_permissions = facts.permissions;
  return cli::ParsedTable(name, bytes, run.err);
}

// Reads the script's text whole into run.text; false after the message.
bool ReadText(const Script& script, RunState& run) {
  storage::FileFacts facts;
  const storage::ReadResult read =
      storage::ReadFile(run.env, script.text, run.text, &facts);
  const std::optional<std::string> base =
      cli::WithoutScriptExtension(script.named_as);
  if (read == storage::ReadResult::kMissing && base) {
    run.err << StringPrintf(kNamedWithExtension, script.text.c_str(),
                            base->c_str());
    return false;
  }
  if (!cli::TellRead(read, script.text, kScriptKind, run.err)) return false;
  run.limit = run.table_permissions & facts.permissions;
  return true;
}

// Creates the temporary of one output; false after the message.
bool BeginOutput(storage::OutputFile& file, const char* kind,
                 const std::string& target, RunState& run) {
  std::error_code ec;
  const storage::OutputProblem problem = file.Begin(target, ec, run.limit);
  if (problem == storage::OutputProblem::kNone) return true;
  run.err << StringPrintf(kCannotOpenBecause, kind, target.c_str(),
                          cli::WhyNotWritten(problem, target, ec).c_str());
  return false;
}

// Creates the temporaries of both outputs; nullptr after the message.
ScriptOutputs* BeginOutputs(const Script& script, RunState& run) {
  ScriptOutputs& outputs = run.outputs.emplace_back(run.env);
  if (!BeginOutput(outputs.pure, kPuretextKind, script.pure, run) ||
      !BeginOutput(outputs.info, kInformationKind, script.info, run)) {
    run.outputs.pop_back();
    return nullptr;
  }
  return &outputs;
}

// Says what stopped the writer, if anything; false after the message.
bool CheckWriter(const Script& script, const ScriptWriter& writer,
                 RunState& run) {
  const RecordLimits& limits = writer.limits();
  switch (writer.fault()) {
    case ScriptWriter::Fault::kNone:
      return true;
    case ScriptWriter::Fault::kStringTooLong:
      run.err << StringPrintf(
          kStringTooLong, script.text.c_str(),
          static_cast<unsigned long long>(writer.strings()),
          static_cast<unsigned long long>(limits.string_bytes));
      return false;
    case ScriptWriter::Fault::kTooManyStrings:
      run.err << StringPrintf(kTooManyStrings, script.text.c_str(),
                              static_cast<unsigned long long>(limits.strings));
      return false;
  }
  return false;
}

// Puts the text through the encoder into the writer; false after the
// message.
bool EncodeText(const Script& script, const format::Table& table,
                ScriptWriter& writer, RunState& run) {
  format::ScriptEncoder encoder(table, script.text, writer);
  bool accepted = encoder.Feed(run.text);
  if (writer.fault() != ScriptWriter::Fault::kNone) {
    return CheckWriter(script, writer, run);
  }
  if (accepted) accepted = encoder.Finish();
  if (!accepted) {
    run.err << StringPrintf(kRefused, encoder.refusal()->message.c_str());
    return false;
  }
  return CheckWriter(script, writer, run);
}

bool FinishOutputs(const Script& script, ScriptOutputs& outputs,
                   RunState& run) {
  outputs.pure.Write(run.pure);
  outputs.info.Write(run.info);
  std::error_code ec;
  if (!outputs.pure.Finish(ec)) {
    run.err << StringPrintf(kCannotWrite, kPuretextKind, script.pure.c_str());
    return false;
  }
  if (!outputs.info.Finish(ec)) {
    run.err << StringPrintf(kCannotWrite, kInformationKind,
                            script.info.c_str());
    return false;
  }
  return true;
}

// Makes one script's outputs, or, once the run has failed, only checks its
// text. Returns false after the message.
bool MakeScript(const Script& script, const format::Table& table,
                RunState& run) {
  if (!ReadText(script, run)) return false;
  ScriptOutputs* outputs = run.failed ? nullptr : BeginOutputs(script, run);
  bool made = run.failed || outputs != nullptr;
  run.pure.clear();
  run.info.clear();
  ScriptWriter writer(outputs ? &run.pure : nullptr,
                      outputs ? &run.info : nullptr);
  made = EncodeText(script, table, writer, run) && made;
  run.strings.push_back(writer.strings());
  if (made && outputs != nullptr) made = FinishOutputs(script, *outputs, run);
  return made;
}

// Renames every script's outputs in, as one group; false after the message.
// REQUIRES: every script was made, in order.
bool CommitScripts(const std::vector<Script>& scripts, RunState& run) {
  std::vector<storage::FinishedFile> group;
  for (ScriptOutputs& outputs : run.outputs) {
    group.push_back(outputs.pure.HandOver());
    group.push_back(outputs.info.HandOver());
  }
  storage::Commit commit(run.env);
  commit.Add(std::move(group));
  const storage::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    run.err << kInterrupted;
    return false;
  }
  if (!outcome.committed) {
    const Script& script = scripts[outcome.file / 2];
    const bool pure = outcome.file % 2 == 0;
    const char* kind = pure ? kPuretextKind : kInformationKind;
    const std::string& name = pure ? script.pure : script.info;
    if (outcome.journal != storage::JournalProblem::kNone) {
      run.err << StringPrintf(
          kCannotWriteBecause, kind, name.c_str(),
          cli::WhyJournalUnusable(outcome.journal, name, outcome.ec).c_str());
    } else {
      run.err << StringPrintf(kCannotWrite, kind, name.c_str());
    }
    run.err << kNothingWritten;
    return false;
  }
  return true;
}

// The scripts named, each once: a script named again (by another name of
// the same files, too) would only be made twice.
std::vector<Script> NamedScripts(storage::Env& env,
                                 const std::vector<std::string>& names) {
  std::vector<Script> scripts;
  for (const std::string& name : cli::EachScriptOnce(env, names)) {
    scripts.push_back({TextName(name), format::PuretextName(name),
                       format::InformationName(name), name});
  }
  return scripts;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "puremake", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  if (args.size() < 2) {
    err << kUsage;
    return 1;
  }
  if (!cli::CheckOptionsFirst({args.begin() + 1, args.end()}, kOptionsBefore,
                              err)) {
    err << kNothingWritten;
    return 1;
  }
  return MakeScripts(args[0], NamedScripts(env, {args.begin() + 1, args.end()}),
                     err, env);
}

}  // namespace

void ScriptWriter::PutUnit(format::CodeUnit unit) {
  if (fault_ != Fault::kNone) return;
  string_bytes_ += 2;
  if (string_bytes_ > limits_.string_bytes) {
    fault_ = Fault::kStringTooLong;
    return;
  }
  if (pure_ == nullptr) return;
  format::AppendLe16(*pure_, unit);
}

void ScriptWriter::EndString() {
  if (fault_ != Fault::kNone) return;
  if (strings_ == limits_.strings) {
    fault_ = Fault::kTooManyStrings;
    return;
  }
  if (info_ != nullptr) {
    std::uint8_t record[format::kInfoRecordSize];
    format::EncodeInfoRecord({static_cast<std::uint32_t>(strings_),
                              static_cast<std::int32_t>(string_bytes_)},
                             record);
    info_->insert(info_->end(), record, record + format::kInfoRecordSize);
  }
  ++strings_;
  string_bytes_ = 0;
}

int MakeScripts(const std::string& table_name,
                const std::vector<ScriptFiles>& scripts, std::ostream& err,
                storage::Env& env, std::vector<std::uint64_t>* strings) {
  RunState run{err, env, {}, {}, {}, {}, false, 0777, 0777, {}};
  const std::optional<format::Table> table = ReadTable(table_name, run);
  if (!table) {
    err << kNothingWritten;
    return 1;
  }
  for (const Script& script : scripts) {
    if (!MakeScript(script, *table, run)) run.failed = true;
  }
  if (run.failed) {
    err << kNothingWritten;
    return 1;
  }
  if (!CommitScripts(scripts, run)) return 1;
  if (strings != nullptr) *strings = std::move(run.strings);
  return 0;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace puremake
