#include "pairpick/pairpick.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <optional>
#include <span>

#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "format/bytes.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "storage/commit.h"

namespace pairpick {

// Every message, in the order the README lists them. All go to standard
// error. Why an output cannot be written is worded in cli/output_problem.cc.
constexpr const char* kUsage =
    "pairpick usage:\n  pairpick script1 [script2] [script3] ...\n";
constexpr const char* kHelpDetails =
    "\n"
    "A script is named by its base name, without an extension. For each\n"
    "script S pairpick reads S.pure (the puretext) and S.info (the\n"
    "information file), writes S.dte and rewrites the string lengths in\n"
    "S.info. Keep the prepared information files: a rewritten one no longer\n"
    "describes the puretext. Name all the game's scripts on one command\n"
    "line, so that they share one table. A missing file is skipped (status\n"
    "0); any other fault ends with status 1, that script's files as they\n"
    "were.\n";
constexpr const char* kCannotOpenPuretext =
    "Could not open puretext file %s. Skipping...\n";
constexpr const char* kCannotOpenPuretextBecause =
    "Could not open puretext file %s: %s. Skipping...\n";
constexpr const char* kCannotOpenInformation =
    "Could not open information file %s. Skipping...\n";
constexpr const char* kCannotOpenInformationBecause =
    "Could not open information file %s: %s. Skipping...\n";
constexpr const char* kCannotOpenDteBecause =
    "Could not open dte file %s: %s. Skipping...\n";
constexpr const char* kPuretextNotAFile =
    "Puretext file %s is not a regular file. Skipping...\n";
constexpr const char* kInformationNotAFile =
    "Information file %s is not a regular file. Skipping...\n";
constexpr const char* kOddPuretext =
    "Puretext file %s has an odd length. Skipping...\n";
constexpr const char* kBadLength =
    "Information file %s has a bad length in record %d. Skipping...\n";
constexpr const char* kLengthMismatch =
    "Information file %s describes %lld bytes, but puretext file %s holds "
    "%lld: they are from different runs; run puremake again first. "
    "Skipping...\n";
constexpr const char* kCannotReadPuretext =
    "Could not read puretext file %s. Skipping...\n";
constexpr const char* kPuretextChanged =
    "Puretext file %s changed while pairpick ran. Skipping...\n";
constexpr const char* kCannotReadInformation =
    "Could not read information file %s. Skipping...\n";
constexpr const char* kCannotWriteDte =
    "Could not write dte file %s. Skipping...\n";
constexpr const char* kCannotWriteInformation =
    "Could not write information file %s. Skipping...\n";
constexpr const char* kCannotWriteDteBecause =
    "Could not write dte file %s: %s. Skipping...\n";
constexpr const char* kCannotWriteInformationBecause =
    "Could not write information file %s: %s. Skipping...\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::CodeUnit;
using format::InfoRecord;
using format::kInfoRecordSize;
using format::StringPrintf;

// The fixed codes as inclusive ranges; 133 codes in all.
constexpr std::uint16_t kFixedRanges[][2] = {
    {0x0000, 0x0011}, {0x0015, 0x001F}, {0x0021, 0x0023}, {0x0025, 0x0025},
    {0x007F, 0x0080}, {0x00E9, 0x00E9}, {0x0101, 0x0102}, {0x0104, 0x0114},
    {0x0116, 0x011C}, {0x011E, 0x011E}, {0x0120, 0x0126}, {0x0128, 0x0140},
    {0x0142, 0x0146}, {0x0148, 0x014C}, {0x014E, 0x0164}, {0x0169, 0x016B},
    {0x016D, 0x016D}, {0x016F, 0x016F},
};

constexpr std::array<std::uint16_t, kFixedCodeCount> MakeFixedCodes() {
  std::array<std::uint16_t, kFixedCodeCount> codes{};
  std::size_t n = 0;
  for (const auto& range : kFixedRanges) {
    for (unsigned code = range[0]; code <= range[1]; ++code) {
      codes[n++] = static_cast<std::uint16_t>(code);
    }
  }
  return codes;
}

enum class ScriptOutcome { kWritten, kSkipped, kRefused };

// The messages of an input that could not be read.
struct ReadMessages {
  const char* cannot_open;          // missing, or this user may not read it
  const char* cannot_open_because;  // the system's reason follows
  const char* not_a_file;
  const char* cannot_read;
};
constexpr ReadMessages kPuretextMessages = {
    kCannotOpenPuretext, kCannotOpenPuretextBecause, kPuretextNotAFile,
    kCannotReadPuretext};
constexpr ReadMessages kInformationMessages = {
    kCannotOpenInformation, kCannotOpenInformationBecause, kInformationNotAFile,
    kCannotReadInformation};

// nullopt for a file read whole; else the message and how the script ends:
// skipped when the file is not there for this user, refused when the
// system could not open or read it.
std::optional<ScriptOutcome> TellRead(storage::ReadResult read,
                                      const std::string& name,
                                      const std::error_code& ec,
                                      const ReadMessages& messages,
                                      std::ostream& err) {
  switch (read) {
    case storage::ReadResult::kOk:
      return std::nullopt;
    case storage::ReadResult::kMissing:
    case storage::ReadResult::kDenied:
      err << StringPrintf(messages.cannot_open, name.c_str());
      return ScriptOutcome::kSkipped;
    case storage::ReadResult::kCannotOpen:
      err << StringPrintf(messages.cannot_open_because, name.c_str(),
                          ec.message().c_str());
      return ScriptOutcome::kRefused;
    case storage::ReadResult::kNotRegular:
      err << StringPrintf(messages.not_a_file, name.c_str());
      return ScriptOutcome::kRefused;
    case storage::ReadResult::kReadError:
    case storage::ReadResult::kTooLarge:  // no limit is given
      err << StringPrintf(messages.cannot_read, name.c_str());
      return ScriptOutcome::kRefused;
  }
  return ScriptOutcome::kRefused;
}

// A script's names and what the survey made of it.
struct Script {
  std::string pure;
  std::string info;
  std::string dte;
  bool refused = false;
  // The puretext as the survey opened it (nullopt: it was not there):
  // re-encoding takes the same file, unchanged, or none.
  std::optional<storage::FileFacts> surveyed;
};

// What the run reuses for each script: its files' bytes.
struct RunBuffers {
  std::vector<std::uint8_t> pure;
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> dte;
};

// A script's two outputs, finished and kept until they join the commit.
struct ScriptOutputs {
  explicit ScriptOutputs(storage::Env& env) : info(env), dte(env) {}

  storage::OutputFile info;
  storage::OutputFile dte;
  // false for an empty puretext: nothing describes it, and the information
  // file stays as it is.
  bool info_written = false;
};

struct RunState {
  storage::Env& env;
  RunBuffers buffers;
  storage::Commit commit;
  std::vector<const Script*> committing;  // by commit group
};

// Surveys one script into `pairs`. A script whose puretext cannot be read
// is refused: it must not be written with a table that lacks its pairs.
// A puretext that a killed puremake left half committed is set right
// first, so that the pairs counted are those of the puretext encoded.
void SurveyScript(Script& script, PairList& pairs,
                  std::vector<std::uint8_t>& puretext, storage::Env& env,
                  std::ostream& err) {
  storage::FileFacts facts;
  std::error_code ec;
  const storage::ReadResult read =
      storage::ReadCommitted(env, script.pure, puretext, &facts, &ec);
  if (read == storage::ReadResult::kOk) {
    script.surveyed = facts;
    SurveyPuretext(puretext, pairs);
    return;
  }
  script.refused = TellRead(read, script.pure, ec, kPuretextMessages, err) ==
                   ScriptOutcome::kRefused;
}

// Surveys every script into one list.
PairList SurveyScripts(std::vector<Script>& scripts, RunState& run,
                       std::ostream& err) {
  PairList pairs;
  for (Script& script : scripts) {
    SurveyScript(script, pairs, run.buffers.pure, run.env, err);
  }
  return pairs;
}

// Reads the information file and the puretext whole. Returns nullopt when
// the script may go on, else how it ended, after the message.
std::optional<ScriptOutcome> ReadInputs(const Script& script,
                                        RunBuffers& buffers,
                                        storage::FileFacts& pure_facts,
                                        storage::FileFacts& info_facts,
                                        storage::Env& env, std::ostream& err) {
  // puremake commits the two files as one group: they are read together.
  // The puretext's fault is told first.
  std::error_code ec;
  std::error_code info_ec;
  storage::ReadResult pure_read;
  storage::ReadResult info_read;
  {
    const std::unique_ptr<storage::Folder> lock =
        storage::LockToRead(env, storage::FolderOf(script.pure));
    info_read = storage::ReadFile(env, script.info, buffers.info, &info_facts,
                                  &info_ec);
    pure_read =
        storage::ReadFile(env, script.pure, buffers.pure, &pure_facts, &ec);
  }
  if (std::optional<ScriptOutcome> ended =
          TellRead(pure_read, script.pure, ec, kPuretextMessages, err)) {
    return ended;
  }
  return TellRead(info_read, script.info, info_ec, kInformationMessages, err);
}

// The records that cover the puretext, or nullopt after the message.
std::optional<std::vector<InfoRecord>> CoverPuretext(
    const Script& script, std::uint64_t puretext_length,
    const std::vector<std::uint8_t>& info, std::ostream& err) {
  if (puretext_length % 2 != 0) {
    err << StringPrintf(kOddPuretext, script.pure.c_str());
    return std::nullopt;
  }
  const format::Coverage coverage = format::CoverFile(puretext_length, info);
  switch (coverage.kind) {
    case format::Coverage::Kind::kExact:
      break;
    case format::Coverage::Kind::kBadLength:
      err << StringPrintf(kBadLength, script.info.c_str(),
                          static_cast<int>(coverage.bad_record));
      return std::nullopt;
    case format::Coverage::Kind::kMismatch:
      err << StringPrintf(kLengthMismatch, script.info.c_str(),
                          static_cast<long long>(coverage.described),
                          script.pure.c_str(),
                          static_cast<long long>(puretext_length));
      return std::nullopt;
  }
  std::vector<InfoRecord> records(coverage.needed);
  for (std::size_t k = 0; k < records.size(); ++k) {
    records[k] = format::DecodeInfoRecord(info.data() + k * kInfoRecordSize);
  }
  return records;
}

// Encodes the dte file and writes both outputs; an empty puretext leaves
// the information file as it is, as nothing describes it.
ScriptOutcome WriteOutputs(const Script& script, const SubstitutionTable& table,
                           std::vector<InfoRecord>& records,
                           RunBuffers& buffers, ScriptOutputs& files,
                           std::ostream& err) {
  std::size_t bad_record = 0;
  if (EncodeScript(buffers.pure, table, records, buffers.dte, &bad_record) ==
      EncodeResult::kLengthOverflow) {
    err << StringPrintf(kBadLength, script.info.c_str(),
                        static_cast<int>(bad_record + 1));
    return ScriptOutcome::kRefused;
  }
  std::error_code ec;
  files.dte.Write(buffers.dte);
  if (!files.dte.Finish(ec)) {
    err << StringPrintf(kCannotWriteDte, script.dte.c_str());
    return ScriptOutcome::kRefused;
  }
  if (!records.empty()) {
    for (std::size_t k = 0; k < records.size(); ++k) {
      format::EncodeInfoRecord(records[k],
                               buffers.info.data() + k * kInfoRecordSize);
    }
    files.info.Write(buffers.info);
    if (!files.info.Finish(ec)) {
      err << StringPrintf(kCannotWriteInformation, script.info.c_str());
      return ScriptOutcome::kRefused;
    }
  }
  files.info_written = !records.empty();
  return ScriptOutcome::kWritten;
}

// Reads the script's inputs and writes its outputs into `outputs`.
ScriptOutcome WriteScript(const Script& script, const SubstitutionTable& table,
                          RunBuffers& buffers, storage::Env& env,
                          std::optional<ScriptOutputs>& outputs,
                          std::ostream& err) {
  storage::FileFacts pure_facts;
  storage::FileFacts info_facts;
  if (const std::optional<ScriptOutcome> ended =
          ReadInputs(script, buffers, pure_facts, info_facts, env, err)) {
    return *ended;
  }
  // A puretext replaced or rewritten since the survey (puremake run
  // meanwhile) would be encoded with pairs counted from another text. (The
  // time of the last change tells a rewrite in place, and a new file that
  // was given the number of one removed meanwhile.) The commit asks again.
  if (!script.surveyed || !storage::SameVersion(*script.surveyed, pure_facts)) {
    err << StringPrintf(kPuretextChanged, script.pure.c_str());
    return ScriptOutcome::kRefused;
  }

  // Neither output may show more than the inputs it comes from.
  const std::uint32_t limit = pure_facts.permissions & info_facts.permissions;
  ScriptOutputs& files = outputs.emplace(env);
  std::error_code ec;
  storage::OutputProblem problem = files.info.Begin(script.info, ec, limit);
  if (problem != storage::OutputProblem::kNone) {
    err << StringPrintf(kCannotOpenInformationBecause, script.info.c_str(),
                        cli::WhyNotWritten(problem, script.info, ec).c_str());
    return ScriptOutcome::kRefused;
  }
  problem = files.dte.Begin(script.dte, ec, limit);
  if (problem != storage::OutputProblem::kNone) {
    err << StringPrintf(kCannotOpenDteBecause, script.dte.c_str(),
                        cli::WhyNotWritten(problem, script.dte, ec).c_str());
    return ScriptOutcome::kRefused;
  }

  std::optional<std::vector<InfoRecord>> records =
      CoverPuretext(script, buffers.pure.size(), buffers.info, err);
  if (!records) return ScriptOutcome::kRefused;
  return WriteOutputs(script, table, *records, buffers, files, err);
}

// Re-encodes one script into temporaries, finished and kept in `outputs`
// for the commit; a script that is not written leaves none.
ScriptOutcome ReencodeScript(const Script& script,
                             const SubstitutionTable& table,
                             RunBuffers& buffers, storage::Env& env,
                             std::optional<ScriptOutputs>& outputs,
                             std::ostream& err) {
  const ScriptOutcome outcome =
      WriteScript(script, table, buffers, env, outputs, err);
  // The temporaries of a script that failed go at once, so that no file
  // stays open.
  if (outcome != ScriptOutcome::kWritten) outputs.reset();
  return outcome;
}

// Hands a written script's files to the run's commit. The dte file goes
// first; should the information file not follow, the old one still
// describes the puretext. They go in only if the puretext is still the one
// surveyed: a puremake that committed since, while later scripts were
// encoded, has the last word.
void JoinCommit(const Script& script, ScriptOutputs& files, RunState& run) {
  std::vector<storage::FinishedFile> group = {files.dte.HandOver()};
  if (files.info_written) group.push_back(files.info.HandOver());
  run.commit.Add(std::move(group), {{script.pure, *script.surveyed}});
  run.committing.push_back(&script);
}

// Renames the finished scripts' files over their targets; returns false if
// any script could not be committed. `last` when nothing follows.
bool CommitScripts(RunState& run, bool last, std::ostream& err) {
  const std::vector<storage::Commit::Outcome> outcomes =
      run.commit.CommitAll(last);
  const std::vector<const Script*> committed = std::move(run.committing);
  run.committing.clear();
  const bool interrupted = std::any_of(outcomes.begin(), outcomes.end(),
                                       [](const storage::Commit::Outcome& o) {
                                         return o.ec == std::errc::interrupted;
                                       });
  if (interrupted) {
    err << kInterrupted;
    return false;
  }
  bool all = true;
  for (std::size_t g = 0; g < outcomes.size(); ++g) {
    if (outcomes[g].committed) continue;
    const Script& script = *committed[g];
    if (outcomes[g].source_changed) {
      err << StringPrintf(kPuretextChanged, script.pure.c_str());
      all = false;
      continue;
    }
    const bool dte = outcomes[g].file == 0;
    const std::string& name = dte ? script.dte : script.info;
    if (outcomes[g].journal != storage::JournalProblem::kNone) {
      err << StringPrintf(
          dte ? kCannotWriteDteBecause : kCannotWriteInformationBecause,
          name.c_str(),
          cli::WhyJournalUnusable(outcomes[g].journal, name, outcomes[g].ec)
              .c_str());
    } else {
      err << StringPrintf(dte ? kCannotWriteDte : kCannotWriteInformation,
                          name.c_str());
    }
    all = false;
  }
  return all;
}

// Re-encodes one script; returns whether it was written. Its files join
// the commit as soon as they are written, so that a script named again sees
// what the run made of it before (the scripts committed then are told
// first).
bool ReencodeInTurn(const Script& script, const SubstitutionTable& table,
                    RunState& run, std::ostream& err) {
  if (script.refused) return false;
  bool written = true;
  if (run.commit.Replaces(script.pure) || run.commit.Replaces(script.info) ||
      run.commit.Replaces(script.dte)) {
    written = CommitScripts(run, false, err);
  }
  std::optional<ScriptOutputs> outputs;
  if (ReencodeScript(script, table, run.buffers, run.env, outputs, err) ==
      ScriptOutcome::kRefused) {
    written = false;
  }
  if (outputs) JoinCommit(script, *outputs, run);
  return written;
}

// Re-encodes every script in order. Returns whether every script was
// written.
bool ReencodeScripts(const std::vector<Script>& scripts,
                     const SubstitutionTable& table, RunState& run,
                     std::ostream& err) {
  bool all_written = true;
  for (const Script& script : scripts) {
    if (!ReencodeInTurn(script, table, run, err)) all_written = false;
  }
  return all_written;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "pairpick", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  std::vector<Script> scripts;
  for (const std::string& name : args) {
    scripts.push_back({format::PuretextName(name),
                       format::InformationName(name), format::DteName(name),
                       false, std::nullopt});
  }
  RunState run{env, {}, storage::Commit(env), {}};

  const SubstitutionTable table =
      BuildSubstitutionTable(SurveyScripts(scripts, run, err));
  const bool all_written = ReencodeScripts(scripts, table, run, err);
  const bool committed = CommitScripts(run, true, err);
  return committed && all_written ? 0 : 1;
}

}  // namespace

const std::array<std::uint16_t, kFixedCodeCount> kFixedCodes = MakeFixedCodes();

std::vector<PairRecord> PairList::records() const {
  std::vector<PairRecord> records;
  records.reserve(counts_.order().size());
  for (std::uint16_t value : counts_.order()) {
    records.push_back({value, counts_.count(value)});
  }
  return records;
}

void SurveyPuretext(std::span<const std::uint8_t> puretext, PairList& pairs) {
  // Steps while a whole unit is left; a pair needs two. The argument unit is
  // passed over unread.
  for (std::size_t p = 0; p + 1 < puretext.size();) {
    const CodeUnit u1 = format::ReadLe16(puretext.data() + p);
    if (!format::IsTextCharacter(u1)) {
      pairs.Hold(u1);
      p += format::TakesArgument(u1) ? 4u : 2u;
      continue;
    }
    if (p + 3 >= puretext.size()) break;
    const CodeUnit u2 = format::ReadLe16(puretext.data() + p + 2);
    if (format::IsTextCharacter(u2)) {
      pairs.Count(format::PairValue(u1, u2));
      p += 4;
    } else {
      pairs.Hold(u2);
      p += format::TakesArgument(u2) ? 6u : 4u;
    }
  }
}

namespace {

// True when the pair unit of `pair_value`, read back, is another kind of
// unit than a pair.
bool ReadsAsAnotherUnit(std::uint16_t pair_value, const PairList& pairs) {
  const CodeUnit unit = format::PairUnitOf(pair_value);
  return format::IsTextCharacter(unit) || format::TakesArgument(unit) ||
         pairs.Holds(unit);
}

}  // namespace

SubstitutionTable BuildSubstitutionTable(const PairList& pairs) {
  std::vector<PairRecord> ranked = pairs.records();
  std::erase_if(ranked, [&](const PairRecord& record) {
    return ReadsAsAnotherUnit(record.pairValue, pairs);
  });
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const PairRecord& a, const PairRecord& b) {
                     return a.count > b.count;
                   });
  SubstitutionTable table;
  std::copy(kFixedCodes.begin(), kFixedCodes.end(), table.entries.begin());
  const std::size_t taken = std::min<std::size_t>(
      ranked.size(), table.entries.size() - kFixedCodes.size());
  for (std::size_t i = 0; i < taken; ++i) {
    table.entries[kFixedCodes.size() + i] = ranked[i].pairValue;
  }
  table.usedLength = static_cast<int>(kFixedCodes.size() + taken);
  for (int i = 0; i < table.usedLength; ++i) {
    table.members.set(table.entries[static_cast<std::size_t>(i)]);
  }
  return table;
}

EncodeResult EncodeScript(std::span<const std::uint8_t> puretext,
                          const SubstitutionTable& table,
                          std::vector<InfoRecord>& records,
                          std::vector<std::uint8_t>& dte,
                          std::size_t* bad_record) {
  dte.clear();
  const std::uint8_t* const s = puretext.data();
  const std::uint64_t size = puretext.size();
  // Copies `n` bytes from puretext byte `at` to the dte file.
  const auto copy = [&](std::uint64_t at, std::size_t n) {
    dte.insert(dte.end(), s + at, s + at + n);
  };
  std::uint64_t p = 0;
  std::uint64_t begin = 0;
  for (std::size_t k = 0; k < records.size(); ++k) {
    const std::uint64_t end =
        begin + static_cast<std::uint64_t>(records[k].byteLength);
    const std::size_t string_start = dte.size();
    // Steps while at least two units of the string are left. A step may
    // take the argument of a code that ends the string: the next string's
    // first unit.
    while (p + 3 < end) {
      const CodeUnit u1 = format::ReadLe16(s + p);
      if (!format::IsTextCharacter(u1)) {
        const std::size_t n = format::TakesArgument(u1) ? 4 : 2;
        copy(p, n);
        p += n;
        continue;
      }
      const CodeUnit u2 = format::ReadLe16(s + p + 2);
      if (format::IsTextCharacter(u2)) {
        if (table.IsMember(format::PairValue(u1, u2))) {
          dte.push_back(s[p]);
          dte.push_back(s[p + 2]);
          p += 4;
        } else {
          copy(p, 2);
          p += 2;
        }
        continue;
      }
      if (!format::TakesArgument(u2)) {
        copy(p, 4);
        p += 4;
        continue;
      }
      // An argument unit beyond the end of the file is not invented.
      copy(p, size - p < 6 ? 4 : 6);
      p += 6;
    }
    if (p < end) {
      // One unit of the string is left; it is copied whatever it is.
      copy(p, 2);
      p += 2;
    }
    const std::uint64_t written = dte.size() - string_start;
    if (written > static_cast<std::uint64_t>(INT32_MAX)) {
      *bad_record = k;
      return EncodeResult::kLengthOverflow;
    }
    records[k].byteLength = static_cast<std::int32_t>(written);
    begin = end;
  }
  return EncodeResult::kOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace pairpick
