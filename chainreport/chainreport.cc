#include "chainreport/chainreport.h"

#include <algorithm>
#include <map>
#include <new>
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include "cli/code_tables.h"
#include "cli/command_line.h"
#include "cli/information_file.h"
#include "cli/script_args.h"
#include "format/bytes.h"
#include "format/code_unit.h"
#include "format/huffman_code.h"
#include "format/info_record.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "storage/commit.h"
#include "storage/env.h"
#include "storage/read_file.h"

namespace chainreport {

// Every message, in the order the README lists them: the report goes to
// standard output, the rest to standard error. The faults of the tables
// themselves are worded in format/huffman_code.cc.
constexpr const char* kUsage =
    "chainreport usage:\n  chainreport script1 [script2] [script3] ...\n";
constexpr const char* kHelpDetails =
    "\n"
    "A script is named by its base name, without an extension. chainreport\n"
    "reads each script's S.pure, S.info and S.dte and tesk.tbl and tesk.bit\n"
    "from the current folder, reports their sizes, and checks that they\n"
    "belong together and that the tables decode the text. It writes nothing;\n"
    "any fault, a missing file included, ends with status 1.\n";
constexpr const char* kHeader =
    "Bytes as the game holds them, each string from a byte of its own; the "
    "total adds tesk.tbl (%zu bytes).\n";
constexpr const char* kCannotRead = "Could not read %s.\n";
constexpr const char* kOddDte =
    "%s: %lld bytes are not a whole number of code units\n";
constexpr const char* kBadRecord =
    "%s: record %zu at byte %zu has the bad length %d\n";
constexpr const char* kRecordsMismatch =
    "%s: its records add up to %lld bytes, but %s holds %lld: they are from "
    "different runs; run pairpick again\n";
constexpr const char* kNoLeaf =
    "%s: unit %04X at byte %lld has no leaf in tesk.bit\n";
constexpr const char* kNotFromPuretext =
    "%s: string %zu is not what pairpick makes of %s: %s\n";
constexpr const char* kTooManyWays =
    "%s: could not be checked against %s: its units can be read in more than "
    "%d ways\n";
constexpr const char* kPairReadsAsSomethingElse =
    "%s: string %zu: the pair unit of the character codes %02X,%02X reads as "
    "%s (%lld times in all)\n";
constexpr const char* kCannotWriteReport =
    "Could not write the report to standard output.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

constexpr int kBarWidth = 50;

// What one script measures after the chain.
struct ScriptFigures {
  std::string script;
  std::int64_t strings = 0;
  std::int64_t puretext_bytes = 0;
  std::int64_t dte_bytes = 0;
  std::int64_t encoded_bits = 0;
  // The encoded bits of each string rounded up to whole bytes, as each
  // string begins on a byte of its own.
  std::int64_t encoded_bytes = 0;
};

// Reads both tables and checks that they form one code; nullopt after a
// message for each that cannot be read, or after the code's fault.
std::optional<format::HuffmanCode> ReadCode(storage::Env& env,
                                            std::ostream& err) {
  const cli::CodeTableFiles files = cli::ReadCodeTables(env);
  if (files.tbl_read != storage::ReadResult::kOk) {
    err << StringPrintf(kCannotRead, format::kNodeTableName);
  }
  if (files.bit_read != storage::ReadResult::kOk) {
    err << StringPrintf(kCannotRead, format::kBitPatternTableName);
  }
  if (files.tbl_read != storage::ReadResult::kOk ||
      files.bit_read != storage::ReadResult::kOk) {
    return std::nullopt;
  }
  return cli::VerifyCodeTables(files, err);
}

// A script's files, reused for each script in turn: the puretext and the
// dte file whole, and the records of the information file that cover the
// dte file.
struct ScriptFiles {
  std::vector<std::uint8_t> pure;
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> dte;
  format::Coverage coverage;
};

// Reads the script's puretext, information and dte files, told in that
// order. Returns false after the message.
bool ReadScriptFiles(storage::Env& env, const std::string& script,
                     ScriptFiles& files, std::ostream& err) {
  const std::string pure_name = format::PuretextName(script);
  const std::string info_name = format::InformationName(script);
  const std::string dte_name = format::DteName(script);
  // Each pair of the three was committed as one group: they are read
  // together.
  const std::unique_ptr<storage::Folder> lock =
      storage::LockToRead(env, storage::FolderOf(pure_name));
  const bool pure_read =
      storage::ReadFile(env, pure_name, files.pure) == storage::ReadResult::kOk;
  const bool dte_read =
      storage::ReadFile(env, dte_name, files.dte) == storage::ReadResult::kOk;
  const bool info_read =
      cli::ReadCoveringRecords(env, info_name, dte_read ? files.dte.size() : 0,
                               files.info,
                               files.coverage) == storage::ReadResult::kOk;
  for (const auto& [name, read] :
       {std::pair{&pure_name, pure_read}, std::pair{&info_name, info_read},
        std::pair{&dte_name, dte_read}}) {
    if (!read) {
      err << StringPrintf(kCannotRead, name->c_str());
      return false;
    }
  }
  return true;
}

// Where each string of the dte file ends, from the records that cover it as
// pairpick rewrote them, into `string_ends`; false after the message.
bool CoverDte(const std::string& script, const ScriptFiles& files,
              std::vector<std::uint64_t>& string_ends, std::ostream& err) {
  const std::string info_name = format::InformationName(script);
  const std::string dte_name = format::DteName(script);
  const std::uint64_t dte_length = files.dte.size();
  if (dte_length % 2 != 0) {
    err << StringPrintf(kOddDte, dte_name.c_str(),
                        static_cast<long long>(dte_length));
    return false;
  }
  const format::Coverage& coverage = files.coverage;
  switch (coverage.kind) {
    case format::Coverage::Kind::kExact:
      break;
    case format::Coverage::Kind::kBadLength:
      err << StringPrintf(kBadRecord, info_name.c_str(), coverage.bad_record,
                          (coverage.bad_record - 1) * format::kInfoRecordSize,
                          coverage.bad_length);
      return false;
    case format::Coverage::Kind::kMismatch:
      err << StringPrintf(kRecordsMismatch, info_name.c_str(),
                          static_cast<long long>(coverage.described),
                          dte_name.c_str(), static_cast<long long>(dte_length));
      return false;
  }
  string_ends.clear();
  string_ends.reserve(coverage.needed);
  std::uint64_t end = 0;
  for (std::size_t k = 0; k < coverage.needed; ++k) {
    end += static_cast<std::uint64_t>(
        format::DecodeInfoRecord(files.info.data() +
                                 k * format::kInfoRecordSize)
            .byteLength);
    string_ends.push_back(end);
  }
  return true;
}

// By unit value: the length of the unit's pattern in bits, 0 where the
// unit has no leaf.
using UnitLengths = std::vector<std::uint8_t>;

// Replays pairpick over a script beside its dte file: every dte unit must be
// what pairpick makes of the puretext, so a stale or foreign dte file is a
// fault. On the way it finds every pair unit that a decoder reading the unit
// classes would take for something else.
//
// The dte file says which pairs were substituted, with one exception: a pair
// whose second code is 0x1F is written as the unit of its first character
// alone, and a string's last unit may be a character copied alone. There
// the next dte unit decides, whether it can start the step after the pair or
// the step at the 0x1F character; where both can (the character 0x1F
// repeated), the replay tries one way and comes back for the other if the
// dte file later disagrees.
class Replay {
 public:
  // `string_ends` holds where each string of the dte file ends;
  // `lengths` holds each unit's pattern length; `uses` counts each unit's
  // uses.
  Replay(const std::string& script, const ScriptFiles& files,
         const std::vector<std::uint64_t>& string_ends,
         const UnitLengths& lengths, ScriptFigures& figures,
         std::vector<std::int64_t>& uses, std::ostream& err)
      : dte_name_(format::DteName(script)),
        pure_name_(format::PuretextName(script)),
        pure_(files.pure),
        dte_(files.dte),
        string_ends_(string_ends),
        lengths_(lengths),
        figures_(figures),
        uses_(uses),
        err_(err) {}

  // Walks the strings, counting each unit's bits. Returns false after the
  // message for the first fault, or after one line per colliding pair.
  bool Run() {
    for (;;) {
      const Outcome outcome = Step();
      if (no_leaf_) return false;
      if (outcome == Outcome::kDone) {
        EndStrings(string_ends_.size());
        return ReportCollisions();
      }
      if (outcome != Outcome::kMismatch) continue;
      if (Backtrack() != Outcome::kGoOn) {
        if (backtracks_ > kMaxBacktracks) {
          err_ << StringPrintf(kTooManyWays, dte_name_.c_str(),
                               pure_name_.c_str(), kMaxBacktracks);
        } else {
          err_ << fault_;
        }
        return false;
      }
    }
  }

 private:
  enum class Outcome { kGoOn, kDone, kMismatch };

  // Where the replay stands; a choice saves it to come back to. Positions
  // are in bytes.
  struct State {
    std::uint64_t pure = 0;
    std::uint64_t dte = 0;
    std::size_t string = 0;  // index of the string being walked
    bool past_end = false;
    std::size_t collisions = 0;
    // The dte position from which the next place is kept in passed_.
    std::uint64_t next_kept = kKeepEvery;
    // How many places passed_ held when this choice was made.
    std::size_t passed = 0;
  };

  // The puretext and dte positions, the string and whether an argument was
  // met past the puretext's end.
  using PlaceKey = std::tuple<std::uint64_t, std::uint64_t, std::size_t, bool>;

  // A limit on coming back, against a file made to defeat it.
  static constexpr int kMaxBacktracks = 100000;
  // Every way keeps its place at the first step from each multiple of this
  // many dte bytes on, so that a way that joins one tried before learns
  // within this many bytes that it fails too.
  static constexpr std::uint64_t kKeepEvery = 4096;

  std::uint64_t PureLeft() const { return pure_.size() - state_.pure; }
  std::uint64_t DteLeft() const { return dte_.size() - state_.dte; }

  // One pairpick step, checked against the dte units it must have made.
  Outcome Step() {
    // (A way that is not pairpick's may step past a string's end.)
    while (state_.string < string_ends_.size() &&
           state_.dte >= string_ends_[state_.string]) {
      ++state_.string;
    }
    if (state_.string == string_ends_.size()) {
      if (PureLeft() == 0 || state_.past_end) return Outcome::kDone;
      state_.string = std::max<std::size_t>(state_.string, 1) - 1;
      return Mismatch(
          StringPrintf("it ends at byte %lld of the puretext's %lld",
                       static_cast<long long>(state_.pure),
                       static_cast<long long>(pure_.size())));
    }
    if (state_.dte >= state_.next_kept) {
      state_.next_kept = (state_.dte / kKeepEvery + 1) * kKeepEvery;
      if (!dead_.empty() && dead_.contains(Place())) return Outcome::kMismatch;
      if (!choices_.empty()) passed_.push_back(Place());
    }
    if (DteLeft() < 2) {
      return Mismatch("it goes on past the end of the dte file");
    }
    const std::uint16_t d = DteUnit(0);
    // A unit the tables lack is named as such, before any mismatch.
    if (lengths_[d] == 0) {
      Tally(state_.dte, d);
      return Outcome::kMismatch;
    }
    // Whole puretext units left.
    const std::uint64_t have = PureLeft() / 2;
    if (have == 0) return Mismatch("it goes on past the end of the puretext");
    // pairpick copies a string's last unit alone.
    const bool last_of_string = state_.dte + 2 == string_ends_[state_.string];
    const std::uint16_t first = PureUnit(0);
    if (!format::IsTextCharacter(first)) {
      // A control code, then its argument if it takes one.
      const Outcome outcome = Take(first);
      if (outcome != Outcome::kGoOn || !format::TakesArgument(first) ||
          last_of_string) {
        return outcome;
      }
      return TakeArgument(have, 0);
    }
    if (have < 2) return Take(first);
    const std::uint16_t second = PureUnit(1);
    if (format::IsTextCharacter(second))
      return TextPair(first, second, have, d);
    // A character, then the control code it is consumed with, and that
    // code's argument.
    Outcome outcome = Take(first);
    if (outcome != Outcome::kGoOn || last_of_string) return outcome;
    outcome = Take(second);
    if (outcome != Outcome::kGoOn || !format::TakesArgument(second)) {
      return outcome;
    }
    return TakeArgument(have, 1);
  }

  // The puretext unit `ahead` units on. REQUIRES: it lies in the file.
  std::uint16_t PureUnit(std::size_t ahead) const {
    return format::ReadLe16(pure_.data() + state_.pure + 2 * ahead);
  }
  // The dte unit `ahead` units on. REQUIRES: it lies in the file.
  std::uint16_t DteUnit(std::size_t ahead) const {
    return format::ReadLe16(dte_.data() + state_.dte + 2 * ahead);
  }

  // Counts each dte unit once, whichever way the replay goes (a unit's cost
  // does not depend on it): its use, and its bits in its string. A unit
  // with no leaf is a fault.
  void Tally(std::uint64_t position, std::uint16_t unit) {
    if (position < tallied_ || no_leaf_) return;
    std::size_t string = tally_string_;
    while (string < string_ends_.size() && position >= string_ends_[string]) {
      ++string;
    }
    EndStrings(string);
    const unsigned length = lengths_[unit];
    if (length == 0) {
      err_ << StringPrintf(kNoLeaf, dte_name_.c_str(), unit,
                           static_cast<long long>(position));
      no_leaf_ = true;
      return;
    }
    ++uses_[unit];
    string_bits_ += length;
    tallied_ = position + 2;
  }

  // Closes the tally of the strings before `string`: each starts on a byte
  // of its own.
  void EndStrings(std::size_t string) {
    while (tally_string_ < string) {
      figures_.encoded_bits += string_bits_;
      figures_.encoded_bytes += (string_bits_ + 7) / 8;
      string_bits_ = 0;
      ++tally_string_;
    }
  }

  // The argument unit behind the code that the step's puretext unit `code`
  // is (counted from the step's first), of `have` units left; an argument
  // past the file's end is not invented. The step's units before it were
  // taken.
  Outcome TakeArgument(std::uint64_t have, std::size_t code) {
    if (code + 1 >= have) {
      state_.past_end = true;
      return Outcome::kGoOn;
    }
    return Take(PureUnit(0));
  }

  // Two characters, the first and second puretext units of `have` left:
  // their pair unit, or the first character alone.
  Outcome TextPair(std::uint16_t first, std::uint16_t second,
                   std::uint64_t have, std::uint16_t d) {
    const std::uint16_t pair_unit = PairUnit(first, second);
    if (pair_unit != first) {
      return d == pair_unit ? TakePair(pair_unit) : Take(first);
    }
    // The pair unit is the first character's unit: the next dte unit must
    // start the step after the pair, or the step at the second character.
    // Either way this dte unit is the first character's.
    if (d != first) return Take(first);
    bool after_pair = have == 2 && PureLeft() == 4;
    bool after_first = !after_pair;
    if (DteLeft() >= 4) {
      const std::uint16_t next = DteUnit(1);
      after_pair = StartsStep(next, have, 2);
      after_first = StartsStep(next, have, 1);
    }
    // Only a pair makes the dte file shorter than the puretext, by 2 bytes,
    // and each dte unit is one pair at the most: the rest of the two files
    // tells how many pairs are to come, and whether the units left can
    // hold them.
    const auto dte_left = static_cast<std::int64_t>(DteLeft());
    const std::int64_t extra = static_cast<std::int64_t>(PureLeft()) - dte_left;
    after_pair = after_pair && extra >= 2;
    after_first = after_first && extra <= dte_left - 2;
    if (after_pair && after_first) {
      // Both can go on: the character first, as its way makes no pair unit
      // that reads as something else, the pair on coming back; unless both
      // ways were tried from here before, and failed.
      if (dead_.contains(Place())) return Outcome::kMismatch;
      choices_.push_back(state_);
      choices_.back().passed = passed_.size();
    }
    // Where neither can, the character's way finds the fault.
    return after_pair && !after_first ? TakePair(pair_unit) : Take(first);
  }

  static std::uint16_t PairUnit(std::uint16_t first, std::uint16_t second) {
    return format::PairUnitOf(format::PairValue(first, second));
  }

  // True when `unit` can be the first dte unit of a step at puretext unit
  // r, of `have` units left.
  bool StartsStep(std::uint16_t unit, std::uint64_t have, std::size_t r) const {
    if (r >= have) return false;
    const std::uint16_t at = PureUnit(r);
    if (unit == at) return true;
    if (r + 1 >= have) return false;
    const std::uint16_t behind = PureUnit(r + 1);
    return format::IsTextCharacter(at) && format::IsTextCharacter(behind) &&
           unit == PairUnit(at, behind);
  }

  // Takes one dte unit, the pair unit of two puretext characters.
  Outcome TakePair(std::uint16_t pair_unit) {
    Tally(state_.dte, pair_unit);
    state_.dte += 2;
    state_.pure += 4;
    // The second code 0x1F gives the unit of the first character; the first
    // code 0x10 gives a unit that reads as an argument-taking code.
    if (format::IsTextCharacter(pair_unit) ||
        format::TakesArgument(pair_unit)) {
      collisions_.resize(state_.collisions);
      collisions_.push_back({pair_unit, state_.string + 1});
      ++state_.collisions;
    }
    return Outcome::kGoOn;
  }

  // Takes one dte unit, which must be `unit`, and one puretext unit.
  Outcome Take(std::uint16_t unit) {
    if (DteLeft() < 2) {
      return Mismatch("it goes on past the end of the dte file");
    }
    const std::uint16_t d = DteUnit(0);
    if (d != unit) {
      return Mismatch(
          StringPrintf("at byte %lld it holds %04X, where pairpick "
                       "makes %04X of the puretext at byte %lld",
                       static_cast<long long>(state_.dte), d, unit,
                       static_cast<long long>(state_.pure)));
    }
    Tally(state_.dte, d);
    state_.dte += 2;
    state_.pure += 2;
    return Outcome::kGoOn;
  }

  // Keeps the fault found farthest into the dte file: of the ways tried, the
  // one that went farthest is the likeliest to be pairpick's.
  Outcome Mismatch(const std::string& where) {
    if (fault_.empty() || state_.dte > fault_at_) {
      fault_at_ = state_.dte;
      fault_ =
          StringPrintf(kNotFromPuretext, dte_name_.c_str(), state_.string + 1,
                       pure_name_.c_str(), where.c_str());
    }
    return Outcome::kMismatch;
  }

  // Goes back to the last choice and takes its other way, the pair.
  // kMismatch when there is none left.
  Outcome Backtrack() {
    if (choices_.empty() || ++backtracks_ > kMaxBacktracks) {
      return Outcome::kMismatch;
    }
    state_ = choices_.back();
    choices_.pop_back();
    // Every way from the places passed since this choice was made failed:
    // the choices made after it had both their ways tried.
    dead_.insert(passed_.begin() + static_cast<std::ptrdiff_t>(state_.passed),
                 passed_.end());
    passed_.resize(state_.passed);
    // This place too, once its pair's way fails as well.
    passed_.push_back(Place());
    // The pair's dte unit is the first character's, as the choice was
    // made only then.
    return TakePair(DteUnit(0));
  }

  // Where the replay stands, as far as what follows depends on it.
  PlaceKey Place() const {
    return {state_.pure, state_.dte, state_.string, state_.past_end};
  }

  // One line per pair unit that reads as something else; false if any.
  bool ReportCollisions() {
    collisions_.resize(state_.collisions);
    std::map<std::uint16_t, std::pair<std::size_t, std::int64_t>> by_unit;
    for (const auto& [unit, string] : collisions_) {
      auto [it, added] = by_unit.try_emplace(unit, string, 0);
      ++it->second.second;
    }
    for (const auto& [unit, first_and_count] : by_unit) {
      const unsigned c1 = unit & 0xFFu;
      const unsigned c2 = unit >> 8u;
      const std::string reads_as =
          format::IsTextCharacter(unit)
              ? StringPrintf("the text character %02X", c1)
              : StringPrintf("the argument-taking code %04X",
                             static_cast<unsigned>(unit));
      err_ << StringPrintf(kPairReadsAsSomethingElse, dte_name_.c_str(),
                           first_and_count.first, c1, c2, reads_as.c_str(),
                           static_cast<long long>(first_and_count.second));
    }
    return by_unit.empty();
  }

  const std::string dte_name_;
  const std::string pure_name_;
  const std::span<const std::uint8_t> pure_;
  const std::span<const std::uint8_t> dte_;
  const std::span<const std::uint64_t> string_ends_;
  const UnitLengths& lengths_;
  ScriptFigures& figures_;
  std::vector<std::int64_t>& uses_;
  std::ostream& err_;
  // The tally: dte bytes counted so far, the string they reached and the
  // bits of its units counted so far.
  std::uint64_t tallied_ = 0;
  std::size_t tally_string_ = 0;
  std::int64_t string_bits_ = 0;
  bool no_leaf_ = false;
  State state_;
  std::vector<State> choices_;
  int backtracks_ = 0;
  // Places (Place()) that every way from failed. From a place all ways
  // failed from once, they always fail, so a run of choices costs what its
  // places are, not what its ways are, and a way that joins one tried
  // before ends where they meet.
  std::set<PlaceKey> dead_;
  // Places that the ways after an open choice went through: each choice
  // whose second way is being tried, and one every kKeepEvery dte bytes.
  // When the replay goes back to before one, every way from it has failed.
  std::vector<PlaceKey> passed_;
  // Each pair unit that reads as something else, with its string; those
  // beyond state_.collisions were undone by coming back.
  std::vector<std::pair<std::uint16_t, std::size_t>> collisions_;
  std::string fault_;
  std::uint64_t fault_at_ = 0;
};

// Reads one script's files and checks them against the code and each
// other, adding each unit's uses to `uses`. Returns nullopt after the
// faults.
std::optional<ScriptFigures> CheckScript(
    storage::Env& env, const std::string& script, const UnitLengths& lengths,
    ScriptFiles& files, std::vector<std::uint64_t>& ends,
    std::vector<std::int64_t>& uses, std::ostream& err) {
  ScriptFigures figures;
  figures.script = script;
  if (!ReadScriptFiles(env, script, files, err) ||
      !CoverDte(script, files, ends, err)) {
    return std::nullopt;
  }
  figures.puretext_bytes = static_cast<std::int64_t>(files.pure.size());
  figures.dte_bytes = static_cast<std::int64_t>(files.dte.size());
  figures.strings = static_cast<std::int64_t>(ends.size());
  if (!Replay(script, files, ends, lengths, figures, uses, err).Run()) {
    return std::nullopt;
  }
  return figures;
}

// What checking the scripts found: a row for each sound script, the uses of
// each unit over them all, and the exit status.
struct CheckedScripts {
  std::vector<ScriptFigures> rows;
  std::vector<std::int64_t> uses =
      std::vector<std::int64_t>(format::kUnitValueCount, 0);  // by unit
  int status = 0;
};

// Checks every script in turn; each script's faults are told as soon as
// it is checked.
CheckedScripts CheckScripts(storage::Env& env,
                            const std::vector<std::string>& scripts,
                            const UnitLengths& lengths, std::ostream& err) {
  ScriptFiles files;
  std::vector<std::uint64_t> ends;
  CheckedScripts checked;
  for (const std::string& script : scripts) {
    if (std::optional<ScriptFigures> row =
            CheckScript(env, script, lengths, files, ends, checked.uses, err)) {
      checked.rows.push_back(std::move(*row));
    } else {
      checked.status = 1;
    }
  }
  return checked;
}

std::string Percent(std::int64_t part, std::int64_t whole) {
  if (whole == 0) return "-";
  return StringPrintf(
      "%.1f%%", 100.0 * static_cast<double>(part) / static_cast<double>(whole));
}

// Prints a row per script and the total row, which adds the node table
// that the game holds beside the text; returns the total of the scripts.
ScriptFigures PrintRows(const std::vector<ScriptFigures>& rows,
                        std::size_t table_bytes, std::ostream& out) {
  std::size_t width = 6;
  for (const ScriptFigures& row : rows) {
    width = std::max(width, cli::CharacterCount(row.script));
  }
  out << StringPrintf(kHeader, table_bytes);
  out << StringPrintf("%s %8s %12s %12s %14s %12s %7s\n",
                      cli::PaddedName("script", width).c_str(), "strings",
                      "puretext", "dte", "encoded bits", "bytes", "ratio");
  ScriptFigures total;
  total.script = "total";
  const auto print_row = [&](const ScriptFigures& row, std::int64_t extra) {
    out << StringPrintf(
        "%s %8lld %12lld %12lld %14lld %12lld %7s\n",
        cli::PaddedName(row.script, width).c_str(),
        static_cast<long long>(row.strings),
        static_cast<long long>(row.puretext_bytes),
        static_cast<long long>(row.dte_bytes),
        static_cast<long long>(row.encoded_bits),
        static_cast<long long>(row.encoded_bytes + extra),
        Percent(row.encoded_bytes + extra, row.puretext_bytes).c_str());
  };
  for (const ScriptFigures& row : rows) {
    print_row(row, 0);
    total.strings += row.strings;
    total.puretext_bytes += row.puretext_bytes;
    total.dte_bytes += row.dte_bytes;
    total.encoded_bits += row.encoded_bits;
    total.encoded_bytes += row.encoded_bytes;
  }
  print_row(total, static_cast<std::int64_t>(table_bytes));
  return total;
}

// The code's leaves by pattern length, weighted by use.
struct Histogram {
  std::vector<std::int64_t> symbols_at =
      std::vector<std::int64_t>(format::kPatternFieldSize, 0);
  std::vector<std::int64_t> uses_at =
      std::vector<std::int64_t>(format::kPatternFieldSize, 0);
  std::size_t in_use = 0;
  std::size_t longest = 0;
  std::int64_t units = 0;
};

Histogram BuildHistogram(const format::HuffmanCode& code,
                         const std::vector<std::int64_t>& uses) {
  Histogram histogram;
  for (const format::BitRecord& leaf : code.leaves) {
    const std::int64_t used = uses[leaf.symbol];
    const std::size_t length = leaf.pattern.size();
    ++histogram.symbols_at[length];
    histogram.uses_at[length] += used;
    histogram.units += used;
    if (used > 0) {
      ++histogram.in_use;
      histogram.longest = std::max(histogram.longest, length);
    }
  }
  return histogram;
}

void PrintHistogram(const Histogram& histogram, std::size_t leaves,
                    std::int64_t encoded_bits, std::ostream& out) {
  out << StringPrintf("\nLeaves in use: %zu of %zu\n", histogram.in_use,
                      leaves);
  out << StringPrintf("Longest pattern in use: %zu bits\n", histogram.longest);
  out << StringPrintf("Mean pattern length, weighted by use: %.2f bits\n",
                      histogram.units == 0
                          ? 0.0
                          : static_cast<double>(encoded_bits) /
                                static_cast<double>(histogram.units));
  out << StringPrintf("\nPattern lengths:\n%5s %8s %12s\n", "bits", "symbols",
                      "uses");
  const std::int64_t most =
      *std::max_element(histogram.uses_at.begin(), histogram.uses_at.end());
  for (std::size_t length = 0; length < histogram.symbols_at.size(); ++length) {
    if (histogram.symbols_at[length] == 0) continue;
    const std::int64_t used = histogram.uses_at[length];
    int bar = 0;
    if (used > 0) {
      bar = std::max<int>(
          1, static_cast<int>((used * kBarWidth + most / 2) / most));
    }
    out << StringPrintf("%5zu %8lld %12lld", length,
                        static_cast<long long>(histogram.symbols_at[length]),
                        static_cast<long long>(used));
    if (bar > 0) out << "  " << std::string(static_cast<std::size_t>(bar), '#');
    out << "\n";
  }
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "chainreport", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  const std::optional<format::HuffmanCode> code = ReadCode(env, err);
  if (!code) return 1;

  UnitLengths lengths(format::kUnitValueCount, 0);
  for (const format::BitRecord& leaf : code->leaves) {
    lengths[leaf.symbol] = static_cast<std::uint8_t>(leaf.pattern.size());
  }
  // Each script once: a name given again, also written another way, would
  // count its bytes twice in the total.
  const std::vector<std::string> scripts = cli::EachScriptOnce(env, args);
  const CheckedScripts checked = CheckScripts(env, scripts, lengths, err);
  if (checked.rows.empty()) return checked.status;
  const ScriptFigures total =
      PrintRows(checked.rows, code->table.size() * format::kNodeEntrySize, out);
  PrintHistogram(BuildHistogram(*code, checked.uses), code->leaves.size(),
                 total.encoded_bits, out);
  if (!cli::Flushed(out)) {
    err << kCannotWriteReport;
    return 1;
  }
  return checked.status;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace chainreport
