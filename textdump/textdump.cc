#include "textdump/textdump.h"

#include <algorithm>
#include <filesystem>
#include <new>
#include <optional>
#include <span>
#include <utility>
#include <variant>

#include "cli/code_tables.h"
#include "cli/command_line.h"
#include "cli/information_file.h"
#include "cli/layout_options.h"
#include "cli/read_problem.h"
#include "cli/script_args.h"
#include "format/bytes.h"
#include "format/code_unit.h"
#include "format/huffman_code.h"
#include "format/info_record.h"
#include "format/packed_text.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "format/table_file.h"
#include "storage/commit.h"
#include "storage/env.h"
#include "storage/read_file.h"

namespace textdump {

// Every message, in the order the README lists them. The text goes to
// standard output, every message to standard error. The faults of a table
// are worded by the table layer (format/table_file.cc) and printed as they
// are.
constexpr const char* kUsage =
    "textdump usage:\n"
    "  textdump [--from pure|dte|huf] [--numbers] [layout options] table "
    "script\n"
    "layout options, with --from huf, as huffpack took them:\n"
    "  --bit-order msb|lsb  --align byte|bit  --base HEX\n"
    "  --pointer-bytes 2|3|4  --big-endian\n";
constexpr const char* kHelpDetails =
    "\n"
    "A script is named by its base name, without an extension. textdump\n"
    "writes the script's text to standard output, in the form puremake reads,\n"
    "through the table file; it never writes a file. It reads S.pure and\n"
    "S.info (--from pure, the default), S.dte and S.info (--from dte), or\n"
    "S.huf, S.ptr and S.info with tesk.tbl and tesk.bit from the current\n"
    "folder (--from huf), each pair unit written as its two characters.\n"
    "With --numbers each string begins with its number, {#0} for the first,\n"
    "which puremake checks where it finds one.\n";
constexpr const char* kUnknownSource =
    "Unknown source \"%s\" after --from: expected pure, dte or huf.\n";
constexpr const char* kUnknownOption = "Unknown option \"%s\".\n";
constexpr const char* kMissingValue = "Option %s needs a value.\n";
constexpr const char* kBadValue = "Invalid value \"%s\" for %s: expected %s.\n";
// An option after the table is told by cli::CheckOptionsFirst.
constexpr const char* kOptionsBefore = "the table and the script";
// An input that cannot be read is told by cli::TellRead, a table file
// refused by cli::ParsedTable.
constexpr const char* kOddLength =
    "%s: %llu bytes are not a whole number of code units.\n";
constexpr const char* kBadRecord = "%s: record %zu has the bad length %d.\n";
constexpr const char* kRecordsMismatch =
    "%s: its records add up to %lld bytes, but %s holds %llu: they are from "
    "different runs; run %s again.\n";
constexpr const char* kPointerCount =
    "%s: it holds %zu pointers, but %s describes %zu strings.\n";
constexpr const char* kBrokenPointer =
    "%s: %zu bytes are not a whole number of %zu-byte pointers.\n";
constexpr const char* kPointerAstray =
    "%s: the pointer to string %zu, %X, does not lead into %s.\n";
constexpr const char* kStringCutShort =
    "%s: string %zu ends after %zu of its %zu units.\n";
constexpr const char* kCannotWriteText =
    "Could not write the text to standard output.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

constexpr const char* kTableKind = "table";
constexpr const char* kInformationKind = "information";
constexpr const char* kPackedKind = "packed text";
constexpr const char* kPointerKind = "pointer";

struct RunState {
  std::ostream& err;
  storage::Env& env;
  // With --from huf: how huffpack packed the text.
  format::PackedLayout layout;
};

// Decoded text on its way to standard output, written out a block at a
// time.
class TextOutput {
 public:
  TextOutput(const format::Table& table, format::DecodeMode mode, bool numbers,
             std::ostream& out)
      : decoder_(table, mode, numbers), out_(out) {
    text_.reserve(kBlockSize + kLongestUnitText);
  }

  void Put(format::CodeUnit unit) {
    decoder_.Put(unit, text_);
    if (text_.size() >= kBlockSize) Flush();
  }
  // False once a write to the stream failed.
  bool good() const { return out_.good(); }
  // Writes out what is held; false when any write failed.
  bool Finish() {
    Flush();
    return cli::Flushed(out_);
  }

 private:
  static constexpr std::size_t kBlockSize = 64 * 1024;
  // Room for the text of one unit beyond a block, so that the buffer
  // rarely grows: a pair unit's two characters, each a few bytes, and a
  // string's marker.
  static constexpr std::size_t kLongestUnitText = 64;

  void Flush() {
    out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    text_.clear();
  }

  format::ScriptDecoder decoder_;
  std::ostream& out_;
  std::string text_;
};

// One way to read a script's units, chosen with --from.
struct Source {
  const char* name;
  // How its units read back as text.
  format::DecodeMode mode;
  // Takes the options before the operands other than --from; false after
  // the message.
  bool (*take_options)(std::span<const std::string> options, RunState& run);
  // Opens the script's files and puts its units, in order, into `output`;
  // false after the message.
  bool (*dump)(const std::string& script, TextOutput& output, RunState& run);
};

bool TakeNoOptions(std::span<const std::string> options, RunState& run) {
  if (options.empty()) return true;
  if (options[0].starts_with("-")) {
    run.err << StringPrintf(kUnknownOption, options[0].c_str());
  } else {
    run.err << kUsage;
  }
  return false;
}

// Reads a file of the given kind whole; false after the message.
bool ReadWhole(const std::string& name, const char* kind,
               std::vector<std::uint8_t>& bytes, RunState& run) {
  return cli::TellRead(storage::ReadFile(run.env, name, bytes), name, kind,
                       run.err);
}

// Reads a file of units whole and the records of its information file that
// cover it, both under a shared lock of their folder, so that a run
// committing the two meanwhile cannot hand over one old and one new. False
// after the message.
bool ReadUnitsAndInformation(const std::string& name, const char* kind,
                             const std::string& info_name,
                             std::vector<std::uint8_t>& units,
                             std::vector<std::uint8_t>& info,
                             format::Coverage& coverage, RunState& run) {
  // Reading goes on without the lock where it cannot be taken.
  const std::unique_ptr<storage::Folder> lock =
      storage::LockToRead(run.env, storage::FolderOf(name));
  return ReadWhole(name, kind, units, run) &&
         cli::TellRead(cli::ReadCoveringRecords(run.env, info_name,
                                                units.size(), info, coverage),
                       info_name, kInformationKind, run.err);
}

// Checks that the information file describes the whole file, in whole
// units; false after the message, which names `maker`, the program that
// writes the two files together.
bool CheckCoverage(const std::string& name, const std::string& info_name,
                   const char* maker, std::uint64_t length,
                   const format::Coverage& coverage, RunState& run) {
  if (length % 2 != 0) {
    run.err << StringPrintf(kOddLength, name.c_str(),
                            static_cast<unsigned long long>(length));
    return false;
  }
  switch (coverage.kind) {
    case format::Coverage::Kind::kExact:
      return true;
    case format::Coverage::Kind::kBadLength:
      run.err << StringPrintf(kBadRecord, info_name.c_str(),
                              coverage.bad_record, coverage.bad_length);
      return false;
    case format::Coverage::Kind::kMismatch:
      run.err << StringPrintf(kRecordsMismatch, info_name.c_str(),
                              static_cast<long long>(coverage.described),
                              name.c_str(),
                              static_cast<unsigned long long>(length), maker);
      return false;
  }
  return false;
}

// Dumps a flat file of units that an information file describes: the
// strings are read back to back, as the table ends them.
bool DumpUnitFile(const std::string& name, const char* kind, const char* maker,
                  const std::string& script, TextOutput& output,
                  RunState& run) {
  const std::string info_name = format::InformationName(script);
  std::vector<std::uint8_t> units;
  std::vector<std::uint8_t> info;
  format::Coverage coverage;
  if (!ReadUnitsAndInformation(name, kind, info_name, units, info, coverage,
                               run) ||
      !CheckCoverage(name, info_name, maker, units.size(), coverage, run)) {
    return false;
  }
  for (std::size_t i = 0; i < units.size() && output.good(); i += 2) {
    output.Put(format::ReadLe16(units.data() + i));
  }
  return true;
}

bool DumpPuretext(const std::string& script, TextOutput& output,
                  RunState& run) {
  return DumpUnitFile(format::PuretextName(script), "puretext", "puremake",
                      script, output, run);
}

bool DumpDte(const std::string& script, TextOutput& output, RunState& run) {
  return DumpUnitFile(format::DteName(script), "dte", "pairpick", script,
                      output, run);
}

// The layout options of packed text; false after the message.
bool TakeLayoutOptions(std::span<const std::string> options, RunState& run) {
  const std::vector<std::string> args(options.begin(), options.end());
  const cli::LayoutArguments parsed = cli::ParseLayoutOptions(args);
  switch (parsed.problem) {
    case cli::LayoutArguments::Problem::kNone:
      break;
    case cli::LayoutArguments::Problem::kUnknownOption:
      run.err << StringPrintf(kUnknownOption, args[parsed.at].c_str());
      return false;
    case cli::LayoutArguments::Problem::kMissingValue:
      run.err << StringPrintf(kMissingValue, args[parsed.at].c_str());
      return false;
    case cli::LayoutArguments::Problem::kBadValue:
      run.err << StringPrintf(kBadValue, args[parsed.at + 1].c_str(),
                              args[parsed.at].c_str(),
                              cli::LayoutValuesOf(parsed.option));
      return false;
  }
  if (parsed.first_operand != args.size()) {
    run.err << kUsage;
    return false;
  }
  run.layout = parsed.layout;
  return true;
}

// What the packed text needs of the information file: its first records,
// one for each pointer, how many records it holds, and how they cover the
// dte file beside it, where there is one.
struct PointedRecords {
  std::vector<std::uint8_t> first;
  std::uint64_t count = 0;
  std::optional<format::Coverage> coverage;
};

// Reads the information file a block at a time, keeping the first `keep`
// records, and works out how the records cover a dte file of `dte_length`
// bytes where it is given; false after the message.
bool ReadPointedRecords(const std::string& info_name, std::size_t keep,
                        std::optional<std::uint64_t> dte_length,
                        PointedRecords& records, RunState& run) {
  std::optional<format::CoverageCount> count;
  if (dte_length) count.emplace(*dte_length);
  const std::uint64_t wanted = std::uint64_t{keep} * format::kInfoRecordSize;
  std::vector<std::uint8_t>& first = records.first;
  storage::FileFacts facts;
  const storage::ReadResult read = storage::ReadInBlocks(
      run.env, info_name,
      [&](std::span<const std::uint8_t> block) {
        const std::size_t n = static_cast<std::size_t>(
            std::min<std::uint64_t>(block.size(), wanted - first.size()));
        first.insert(first.end(), block.begin(),
                     block.begin() + static_cast<std::ptrdiff_t>(n));
        const bool counting = count && count->Take(block);
        return counting || first.size() < wanted;
      },
      &facts);
  records.count = facts.size / format::kInfoRecordSize;
  if (count) records.coverage = count->Result();
  return cli::TellRead(read, info_name, kInformationKind, run.err);
}

// The lengths, in units, of the strings the information file describes,
// one for each pointer; nullopt after the message. The strings are the
// records that cover the dte file beside it, as huffpack gave the records
// behind them no pointer; without a dte file, as many records as there are
// pointers.
std::optional<std::vector<std::size_t>> StringUnits(
    const std::string& info_name, const std::string& ptr_name,
    const PointedRecords& records, std::size_t strings, RunState& run) {
  std::size_t described = static_cast<std::size_t>(records.count);
  const bool exact = records.coverage &&
                     records.coverage->kind == format::Coverage::Kind::kExact;
  if (exact) described = records.coverage->needed;
  if (exact ? strings != described : strings > records.count) {
    run.err << StringPrintf(kPointerCount, ptr_name.c_str(), strings,
                            info_name.c_str(), described);
    return std::nullopt;
  }
  std::vector<std::size_t> units(strings);
  for (std::size_t k = 0; k < strings; ++k) {
    const std::int32_t length =
        format::DecodeInfoRecord(records.first.data() +
                                 k * format::kInfoRecordSize)
            .byteLength;
    if (length < 0 || length % 2 != 0) {
      run.err << StringPrintf(kBadRecord, info_name.c_str(), k + 1, length);
      return std::nullopt;
    }
    units[k] = static_cast<std::size_t>(length / 2);
  }
  return units;
}

// Decodes SCRIPT.huf at the pointers of SCRIPT.ptr through tesk.tbl, as the
// game reads it: each string from its pointer on, as many units as its
// record in SCRIPT.info says. The packed text of the script is held whole,
// as pointers may lead anywhere in it.
bool DumpPackedText(const std::string& script, TextOutput& output,
                    RunState& run) {
  const std::string huf_name = script + ".huf";
  const std::string ptr_name = script + ".ptr";
  const std::string info_name = format::InformationName(script);
  std::vector<std::uint8_t> huf;
  std::vector<std::uint8_t> ptr;
  PointedRecords records;
  std::optional<format::HuffmanCode> code;
  {
    // The tables as one pair, and the script's files as one set.
    const cli::CodeTableFiles tables = cli::ReadCodeTables(run.env);
    if (!cli::TellRead(tables.tbl_read, format::kNodeTableName, kTableKind,
                       run.err) ||
        !cli::TellRead(tables.bit_read, format::kBitPatternTableName,
                       kTableKind, run.err)) {
      return false;
    }
    code = cli::VerifyCodeTables(tables, run.err);
    if (!code) return false;
    const std::unique_ptr<storage::Folder> lock =
        storage::LockToRead(run.env, storage::FolderOf(huf_name));
    std::optional<std::uint64_t> dte_length;
    std::error_code ec;
    const std::uint64_t length =
        std::filesystem::file_size(format::DteName(script), ec);
    if (!ec) dte_length = length;
    if (!ReadWhole(ptr_name, kPointerKind, ptr, run) ||
        !ReadPointedRecords(info_name, ptr.size() / run.layout.pointer_bytes,
                            dte_length, records, run) ||
        !ReadWhole(huf_name, kPackedKind, huf, run)) {
      return false;
    }
  }
  const format::PackedLayout& layout = run.layout;
  if (ptr.size() % layout.pointer_bytes != 0) {
    run.err << StringPrintf(kBrokenPointer, ptr_name.c_str(), ptr.size(),
                            layout.pointer_bytes);
    return false;
  }
  const std::size_t strings = ptr.size() / layout.pointer_bytes;
  const std::optional<std::vector<std::size_t>> units =
      StringUnits(info_name, ptr_name, records, strings, run);
  if (!units) return false;

  const format::BitReader bits(layout.bit_order, huf);
  for (std::size_t k = 0; k < strings && output.good(); ++k) {
    const std::uint32_t pointer =
        format::LoadPointer(ptr.data() + k * layout.pointer_bytes, layout);
    const std::optional<std::uint64_t> start =
        format::PositionOf(pointer, layout);
    if (!start || *start > bits.size()) {
      run.err << StringPrintf(kPointerAstray, ptr_name.c_str(), k + 1, pointer,
                              huf_name.c_str());
      return false;
    }
    std::uint64_t position = *start;
    for (std::size_t done = 0; done < (*units)[k]; ++done) {
      std::uint16_t unit = 0;
      if (!format::DecodeUnit(code->table, bits, &position, &unit)) {
        run.err << StringPrintf(kStringCutShort, huf_name.c_str(), k + 1, done,
                                (*units)[k]);
        return false;
      }
      output.Put(unit);
    }
  }
  return true;
}

// The sources, the first the default. Another source is one more row: its
// name, how its units decode, its options and its reader.
constexpr Source kSources[] = {
    {"pure", format::DecodeMode::kPlain, TakeNoOptions, DumpPuretext},
    {"dte", format::DecodeMode::kDte, TakeNoOptions, DumpDte},
    {"huf", format::DecodeMode::kDte, TakeLayoutOptions, DumpPackedText},
};

struct CommandLine {
  const Source* source = &kSources[0];
  bool numbers = false;
  // The arguments before the operands, other than --from and its value and
  // --numbers.
  std::vector<std::string> options;
  std::string table;
  std::string script;
};

// The source named after --from; nullptr after the message.
const Source* FindSource(const std::string& name, std::ostream& err) {
  for (const Source& source : kSources) {
    if (name == source.name) return &source;
  }
  err << StringPrintf(kUnknownSource, name.c_str());
  return nullptr;
}

// The arguments from the table on, as read from the front: behind the
// options, their values and "--", which it passes over.
std::span<const std::string> FromTheTable(const std::vector<std::string>& args,
                                          bool& options_ended) {
  std::size_t i = 0;
  while (i < args.size() && cli::ReadsAsOption(args[i])) {
    if (args[i] == "--") {
      options_ended = true;
      return std::span(args).subspan(i + 1);
    }
    const bool takes_value =
        args[i] == "--from" || cli::LayoutOptionTakesValue(args[i]);
    i += takes_value ? 2 : 1;
  }
  return std::span(args).subspan(std::min(i, args.size()));
}

// Options come first, then the two operands: TABLE SCRIPT. Returns nullopt
// after the message.
std::optional<CommandLine> ParseCommandLine(
    const std::vector<std::string>& args, std::ostream& err) {
  if (args.size() < 2) {
    err << kUsage;
    return std::nullopt;
  }
  // An option after the table: the table itself is never taken for one.
  bool options_ended = false;
  const std::span<const std::string> from_table =
      FromTheTable(args, options_ended);
  if (!options_ended && !from_table.empty() &&
      !cli::CheckOptionsFirst(from_table.subspan(1), kOptionsBefore, err)) {
    return std::nullopt;
  }
  const std::size_t operands = args.size() - 2;
  // "--" right before the table ends the options, for every source, so
  // that a table or script whose name begins with "--" can be named.
  const bool ended = operands > 0 && args[operands - 1] == "--";
  if (!ended && (args[operands].starts_with("--") ||
                 args[operands + 1].starts_with("--"))) {
    err << kUsage;
    return std::nullopt;
  }
  CommandLine line;
  line.table = args[operands];
  line.script = args[operands + 1];
  const std::size_t options_end = ended ? operands - 1 : operands;
  for (std::size_t i = 0; i < options_end; ++i) {
    if (args[i] == "--numbers") {
      line.numbers = true;
      continue;
    }
    if (args[i] != "--from") {
      line.options.push_back(args[i]);
      continue;
    }
    if (++i == options_end) {
      err << kUsage;
      return std::nullopt;
    }
    line.source = FindSource(args[i], err);
    if (line.source == nullptr) return std::nullopt;
  }
  return line;
}

// Reads and parses the table; nullopt after the message.
std::optional<format::Table> ReadTable(const std::string& name, RunState& run) {
  std::vector<std::uint8_t> bytes;
  if (!ReadWhole(name, kTableKind, bytes, run)) return std::nullopt;
  return cli::ParsedTable(name, bytes, run.err);
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "textdump", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  const std::optional<CommandLine> line = ParseCommandLine(args, err);
  if (!line) return 1;
  RunState run{err, env, {}};
  if (!line->source->take_options(line->options, run)) return 1;
  const std::optional<format::Table> table = ReadTable(line->table, run);
  if (!table) return 1;
  TextOutput output(*table, line->source->mode, line->numbers, out);
  // The text decoded before a fault is written all the same, so that the
  // reader sees where the script went wrong.
  const bool dumped = line->source->dump(line->script, output, run);
  if (!output.Finish()) {
    err << kCannotWriteText;
    return 1;
  }
  return dumped ? 0 : 1;
}

}  // namespace

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace textdump
