#include "huffpack/huffpack.h"

#include <new>
#include <optional>
#include <span>

#include "cli/code_tables.h"
#include "cli/command_line.h"
#include "cli/information_file.h"
#include "cli/layout_options.h"
#include "cli/output_problem.h"
#include "cli/script_args.h"
#include "format/bytes.h"
#include "format/code_unit.h"
#include "format/huffman_code.h"
#include "format/info_record.h"
#include "format/packed_text.h"
#include "format/script_files.h"
#include "format/string_printf.h"
#include "storage/commit.h"
#include "storage/output_file.h"
#include "storage/read_file.h"

namespace huffpack {

// Every message, in the order the README lists them. All go to standard
// error. The faults of the tables themselves are worded in
// format/huffman_code.cc, why an output cannot be written in
// cli/output_problem.cc.
constexpr const char* kUsage =
    "huffpack usage:\n"
    "  huffpack [options] script1 [script2] [script3] ...\n"
    "options, before the scripts (-- ends them):\n"
    "  --bit-order msb|lsb     the first bit of a byte is its most or least\n"
    "                          significant bit (msb)\n"
    "  --align byte|bit        each string starts on a fresh byte, or right\n"
    "                          behind the one before (byte)\n"
    "  --base HEX              added to every pointer (0)\n"
    "  --pointer-bytes 2|3|4   the width of a pointer (4)\n"
    "  --big-endian            pointers high byte first (low byte first)\n";
constexpr const char* kHelpDetails =
    "\n"
    "A script is named by its base name, without an extension. huffpack\n"
    "reads tesk.tbl and tesk.bit from the current folder and each script's\n"
    "S.dte and S.info, and writes S.huf (the packed text) and S.ptr (a\n"
    "pointer to each string) for every script, or, on any fault, none\n"
    "(status 1).\n";
constexpr const char* kUnknownOption = "Unknown option \"%s\".\n";
constexpr const char* kMissingValue = "Option %s needs a value.\n";
constexpr const char* kBadValue = "Invalid value \"%s\" for %s: expected %s.\n";
// An option among the scripts is told by cli::CheckOptionsFirst.
constexpr const char* kOptionsBefore = "the scripts";
constexpr const char* kCannotRead = "Could not read %s.\n";
constexpr const char* kOddDte =
    "%s: %lld bytes are not a whole number of code units\n";
constexpr const char* kBadRecord =
    "%s: record %zu at byte %zu has the bad length %d\n";
constexpr const char* kRecordsMismatch =
    "%s: its records add up to %lld bytes, but %s holds %lld: they are from "
    "different runs; run pairpick again\n";
constexpr const char* kCannotBegin = "Could not write %s: %s.\n";
constexpr const char* kNoLeaf =
    "%s: unit %04X in string %zu has no leaf in tesk.bit\n";
constexpr const char* kPointerTooLarge =
    "%s: the pointer to string %zu, %llX, does not fit in %zu bytes\n";
constexpr const char* kNotDecodedBack =
    "%s: string %zu does not decode back to its units\n";
constexpr const char* kPointerAstray =
    "%s: the pointer to string %zu does not lead to its start\n";
constexpr const char* kCannotWrite = "Could not write %s.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

// A script's files, and the base of its pointers.
struct Script {
  std::string dte;
  std::string info;
  std::string huf;
  std::string ptr;
  std::uint32_t base = 0;
};

// A unit's pattern as the writer takes it: its bits in stream order and
// their number (0 where the unit has no leaf), or, for a pattern longer than
// one put takes, the pattern itself.
struct UnitCode {
  std::uint64_t bits = 0;
  unsigned length = 0;
  const std::string* pattern = nullptr;
};

// What packs every script: the layout, the code and each unit's pattern.
struct Packer {
  Packer(const format::PackedLayout& packed_layout,
         const format::HuffmanCode& huffman_code)
      : layout(packed_layout),
        code(huffman_code),
        codes(format::kUnitValueCount) {
    for (const format::BitRecord& leaf : code.leaves) {
      UnitCode& unit = codes[leaf.symbol];
      unit.length = static_cast<unsigned>(leaf.pattern.size());
      if (unit.length <= format::BitWriter::kMaxPut) {
        unit.bits = format::PatternBits(leaf.pattern, layout.bit_order);
      } else {
        unit.pattern = &leaf.pattern;
      }
    }
  }

  format::PackedLayout layout;
  const format::HuffmanCode& code;
  std::vector<UnitCode> codes;  // by unit value
};

// What every script of the run is packed with.
struct PackContext {
  const Packer& packer;
  storage::Env& env;
  // The permission bits the tables share: no output shows more than they
  // and its script's files do.
  std::uint32_t table_permissions = 0777;
};

// The run's buffers, reused for each script.
struct RunBuffers {
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> dte;
  std::vector<std::uint8_t> huf;
  std::vector<std::uint8_t> ptr;
};

// A script's two outputs, finished and kept until the commit.
struct ScriptOutputs {
  explicit ScriptOutputs(storage::Env& env) : huf(env), ptr(env) {}

  storage::OutputFile huf;
  storage::OutputFile ptr;
};

// The options and the scripts named, or nullopt after the message.
struct CommandLine {
  format::PackedLayout layout;
  std::vector<std::string> scripts;
};

std::optional<CommandLine> ParseCommandLine(
    const std::vector<std::string>& args, std::ostream& err) {
  const cli::LayoutArguments parsed = cli::ParseLayoutOptions(args);
  switch (parsed.problem) {
    case cli::LayoutArguments::Problem::kNone:
      break;
    case cli::LayoutArguments::Problem::kUnknownOption:
      err << StringPrintf(kUnknownOption, args[parsed.at].c_str());
      return std::nullopt;
    case cli::LayoutArguments::Problem::kMissingValue:
      err << StringPrintf(kMissingValue, args[parsed.at].c_str());
      return std::nullopt;
    case cli::LayoutArguments::Problem::kBadValue:
      err << StringPrintf(kBadValue, args[parsed.at + 1].c_str(),
                          args[parsed.at].c_str(),
                          cli::LayoutValuesOf(parsed.option));
      return std::nullopt;
  }
  if (parsed.first_operand == args.size()) {
    err << kUsage;
    return std::nullopt;
  }
  const std::span<const std::string> scripts(
      args.begin() + static_cast<std::ptrdiff_t>(parsed.first_operand),
      args.end());
  if (!parsed.options_ended &&
      !cli::CheckOptionsFirst(scripts, kOptionsBefore, err)) {
    return std::nullopt;
  }
  return CommandLine{
      parsed.layout,
      {args.begin() + static_cast<std::ptrdiff_t>(parsed.first_operand),
       args.end()}};
}

// The code both tables describe, or nullopt after the messages.
std::optional<format::HuffmanCode> ReadCode(std::ostream& err,
                                            storage::Env& env,
                                            std::uint32_t* permissions) {
  const cli::CodeTableFiles files = cli::ReadCodeTables(env);
  *permissions = files.permissions;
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

// Each script once: a name given again, also written another way, names the
// same files.
std::vector<ScriptToPack> ScriptsOnce(storage::Env& env,
                                      const std::vector<std::string>& names,
                                      std::uint32_t base) {
  std::vector<ScriptToPack> scripts;
  for (const std::string& name : cli::EachScriptOnce(env, names)) {
    scripts.push_back({name, base});
  }
  return scripts;
}

// Reads the dte file whole and the records of the information file that
// cover it; returns how many they are, or nullopt after the message.
std::optional<std::size_t> ReadInputs(const Script& script, RunBuffers& buffers,
                                      storage::FileFacts& info_facts,
                                      storage::FileFacts& dte_facts,
                                      storage::Env& env, std::ostream& err) {
  // pairpick commits the two files as one group: they are read together.
  const std::unique_ptr<storage::Folder> lock =
      storage::LockToRead(env, storage::FolderOf(script.info));
  const bool dte_read =
      storage::ReadFile(env, script.dte, buffers.dte, &dte_facts) ==
      storage::ReadResult::kOk;
  const std::uint64_t dte_size = dte_read ? buffers.dte.size() : 0;
  // The information file's fault is told first.
  format::Coverage coverage;
  if (cli::ReadCoveringRecords(env, script.info, dte_size, buffers.info,
                               coverage,
                               &info_facts) != storage::ReadResult::kOk) {
    err << StringPrintf(kCannotRead, script.info.c_str());
    return std::nullopt;
  }
  if (!dte_read) {
    err << StringPrintf(kCannotRead, script.dte.c_str());
    return std::nullopt;
  }
  if (dte_size % 2 != 0) {
    err << StringPrintf(kOddDte, script.dte.c_str(),
                        static_cast<long long>(dte_size));
    return std::nullopt;
  }
  switch (coverage.kind) {
    case format::Coverage::Kind::kExact:
      return coverage.needed;
    case format::Coverage::Kind::kBadLength:
      err << StringPrintf(kBadRecord, script.info.c_str(), coverage.bad_record,
                          (coverage.bad_record - 1) * format::kInfoRecordSize,
                          coverage.bad_length);
      break;
    case format::Coverage::Kind::kMismatch:
      err << StringPrintf(kRecordsMismatch, script.info.c_str(),
                          static_cast<long long>(coverage.described),
                          script.dte.c_str(), static_cast<long long>(dte_size));
      break;
  }
  return std::nullopt;
}

// Creates the temporary of one output; false after the message.
bool BeginOutput(storage::OutputFile& output, const std::string& name,
                 std::uint32_t limit, std::ostream& err) {
  std::error_code ec;
  const storage::OutputProblem problem = output.Begin(name, ec, limit);
  if (problem == storage::OutputProblem::kNone) return true;
  err << StringPrintf(kCannotBegin, name.c_str(),
                      cli::WhyNotWritten(problem, name, ec).c_str());
  return false;
}

// The length in units of string k of the information file.
std::size_t StringUnits(std::span<const std::uint8_t> info, std::size_t k) {
  return static_cast<std::size_t>(
      format::DecodeInfoRecord(info.data() + k * format::kInfoRecordSize)
          .byteLength /
      2);
}

// Encodes the strings into buffers.huf and their pointers into
// buffers.ptr; false after the message.
bool EncodeStrings(const Script& script, std::size_t strings,
                   const Packer& packer, RunBuffers& buffers,
                   std::ostream& err) {
  format::PackedLayout layout = packer.layout;
  layout.base = script.base;
  buffers.huf.clear();
  buffers.ptr.clear();
  format::BitWriter bits(layout.bit_order, buffers.huf);
  const std::uint8_t* unit_bytes = buffers.dte.data();
  for (std::size_t k = 0; k < strings; ++k) {
    const std::size_t number = k + 1;
    const std::uint64_t pointer = format::PointerTo(bits.position(), layout);
    if (pointer > format::MaxPointer(layout)) {
      err << StringPrintf(kPointerTooLarge, script.ptr.c_str(), number,
                          static_cast<unsigned long long>(pointer),
                          layout.pointer_bytes);
      return false;
    }
    std::uint8_t stored[format::kMaxPointerBytes];
    format::StorePointer(static_cast<std::uint32_t>(pointer), layout, stored);
    buffers.ptr.insert(buffers.ptr.end(), stored,
                       stored + layout.pointer_bytes);
    const std::size_t units = StringUnits(buffers.info, k);
    for (std::size_t i = 0; i < units; ++i, unit_bytes += 2) {
      const std::uint16_t unit = format::ReadLe16(unit_bytes);
      const UnitCode& code = packer.codes[unit];
      if (code.length == 0) {
        err << StringPrintf(kNoLeaf, script.dte.c_str(), unit, number);
        return false;
      }
      if (code.pattern == nullptr) {
        bits.Put(code.bits, code.length);
      } else {
        bits.PutPattern(*code.pattern);
      }
    }
    if (layout.alignment == format::Alignment::kByte) bits.PadToByte();
  }
  // The last byte is padded with 0 bits.
  bits.PadToByte();
  return true;
}

// Proves the script's packed text (huffpack::ProvePacked); false after the
// message.
bool ProveStrings(const Script& script, std::size_t strings,
                  const Packer& packer, const RunBuffers& buffers,
                  std::ostream& err) {
  format::PackedLayout layout = packer.layout;
  layout.base = script.base;
  const std::optional<ProofFault> fault =
      ProvePacked(packer.code.table, layout, buffers.huf, buffers.ptr,
                  buffers.dte, buffers.info, strings);
  if (!fault) return true;
  if (fault->kind == ProofFault::Kind::kPointerAstray) {
    err << StringPrintf(kPointerAstray, script.ptr.c_str(), fault->string);
  } else {
    err << StringPrintf(kNotDecodedBack, script.huf.c_str(), fault->string);
  }
  return false;
}

// Packs one script into finished temporaries, kept in `outputs` for the
// commit; false after the message, with no temporary left.
bool PackScript(const Script& script, const PackContext& context,
                RunBuffers& buffers, std::optional<ScriptOutputs>& outputs,
                std::ostream& err) {
  storage::Env& env = context.env;
  storage::FileFacts info_facts;
  storage::FileFacts dte_facts;
  const std::optional<std::size_t> strings =
      ReadInputs(script, buffers, info_facts, dte_facts, env, err);
  if (!strings) return false;
  const std::uint32_t limit = context.table_permissions &
                              info_facts.permissions & dte_facts.permissions;

  ScriptOutputs& files = outputs.emplace(env);
  std::error_code ec;
  bool packed = BeginOutput(files.huf, script.huf, limit, err) &&
                BeginOutput(files.ptr, script.ptr, limit, err) &&
                EncodeStrings(script, *strings, context.packer, buffers, err);
  packed =
      packed && ProveStrings(script, *strings, context.packer, buffers, err);
  if (packed) {
    files.huf.Write(buffers.huf);
    files.ptr.Write(buffers.ptr);
  }
  if (packed && !files.huf.Finish(ec)) {
    err << StringPrintf(kCannotWrite, script.huf.c_str());
    packed = false;
  }
  if (packed && !files.ptr.Finish(ec)) {
    err << StringPrintf(kCannotWrite, script.ptr.c_str());
    packed = false;
  }
  // The temporaries of a script that failed go at once, so that no file
  // stays open.
  if (!packed) outputs.reset();
  return packed;
}

// Packs every script, each with the run's buffers. Every script is looked
// at, so that each one's first fault is told. Returns whether all were
// packed.
bool PackEach(const std::vector<Script>& scripts, const PackContext& context,
              RunBuffers& buffers,
              std::vector<std::optional<ScriptOutputs>>& outputs,
              std::ostream& err) {
  bool all_packed = true;
  for (std::size_t i = 0; i < scripts.size(); ++i) {
    if (!PackScript(scripts[i], context, buffers, outputs[i], err)) {
      all_packed = false;
    }
  }
  return all_packed;
}

// Renames every output over its target, all of them as one group.
bool CommitOutputs(const std::vector<Script>& scripts,
                   std::vector<std::optional<ScriptOutputs>>& outputs,
                   storage::Env& env, std::ostream& err) {
  // Each script's two files in turn: file 2i is script i's packed text,
  // file 2i + 1 its pointers.
  std::vector<storage::FinishedFile> group;
  for (std::optional<ScriptOutputs>& files : outputs) {
    group.push_back(files->huf.HandOver());
    group.push_back(files->ptr.HandOver());
  }
  storage::Commit commit(env);
  commit.Add(std::move(group));
  const storage::Commit::Outcome outcome = commit.CommitAll(true).front();
  if (outcome.ec == std::errc::interrupted) {
    err << kInterrupted;
    return false;
  }
  if (!outcome.committed) {
    const Script& script = scripts[outcome.file / 2];
    const std::string& name = outcome.file % 2 == 0 ? script.huf : script.ptr;
    if (outcome.journal != storage::JournalProblem::kNone) {
      err << StringPrintf(
          kCannotBegin, name.c_str(),
          cli::WhyJournalUnusable(outcome.journal, name, outcome.ec).c_str());
    } else {
      err << StringPrintf(kCannotWrite, name.c_str());
    }
    return false;
  }
  return true;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (args.empty()) {
    err << kUsage;
    return 1;
  }
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "huffpack", TESK_VERSION, std::string(kUsage) + kHelpDetails,
          out, err)) {
    return *status;
  }
  const std::optional<CommandLine> command = ParseCommandLine(args, err);
  if (!command) return 1;
  return PackScripts(command->layout,
                     ScriptsOnce(env, command->scripts, command->layout.base),
                     err, env);
}

}  // namespace

std::optional<ProofFault> ProvePacked(
    const std::vector<format::NodeEntry>& table,
    const format::PackedLayout& layout, std::span<const std::uint8_t> huf,
    std::span<const std::uint8_t> ptr, std::span<const std::uint8_t> dte,
    std::span<const std::uint8_t> info, std::size_t strings) {
  const format::BitReader bits(layout.bit_order, huf);
  const std::uint8_t* unit_bytes = dte.data();
  std::uint64_t position = 0;
  // Moves `position` to the next byte boundary over 0 bits only.
  const auto padding_is_zero = [&] {
    for (; position % 8 != 0; ++position) {
      if (position >= bits.size() || bits.Bit(position)) return false;
    }
    return true;
  };
  for (std::size_t k = 0; k < strings; ++k) {
    const std::size_t number = k + 1;
    const std::optional<std::uint64_t> start = format::PositionOf(
        format::LoadPointer(ptr.data() + k * layout.pointer_bytes, layout),
        layout);
    if (!start || *start != position) {
      return ProofFault{ProofFault::Kind::kPointerAstray, number};
    }
    const std::size_t units = StringUnits(info, k);
    for (std::size_t i = 0; i < units; ++i, unit_bytes += 2) {
      std::uint16_t decoded = 0;
      if (!format::DecodeUnit(table, bits, &position, &decoded) ||
          decoded != format::ReadLe16(unit_bytes)) {
        return ProofFault{ProofFault::Kind::kNotDecodedBack, number};
      }
    }
    if (layout.alignment == format::Alignment::kByte && !padding_is_zero()) {
      return ProofFault{ProofFault::Kind::kNotDecodedBack, number};
    }
  }
  if (!padding_is_zero() || position != bits.size()) {
    return ProofFault{ProofFault::Kind::kNotDecodedBack, strings};
  }
  return std::nullopt;
}

int PackScripts(const format::PackedLayout& layout,
                const std::vector<ScriptToPack>& to_pack, std::ostream& err,
                storage::Env& env) {
  std::uint32_t table_permissions = 0777;
  const std::optional<format::HuffmanCode> code =
      ReadCode(err, env, &table_permissions);
  if (!code) return 1;
  const Packer packer(layout, *code);
  const PackContext context{packer, env, table_permissions};
  std::vector<Script> scripts;
  for (const ScriptToPack& script : to_pack) {
    scripts.push_back(
        {format::DteName(script.name), format::InformationName(script.name),
         script.name + ".huf", script.name + ".ptr", script.base});
  }
  RunBuffers buffers;
  std::vector<std::optional<ScriptOutputs>> outputs(scripts.size());
  if (!PackEach(scripts, context, buffers, outputs, err)) return 1;
  return CommitOutputs(scripts, outputs, env, err) ? 0 : 1;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, err, kOutOfMemory);
}

}  // namespace huffpack
