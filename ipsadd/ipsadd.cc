#include "ipsadd/ipsadd.h"

#include <new>

#include "cli/command_line.h"
#include "cli/output_problem.h"
#include "format/ips.h"
#include "format/string_printf.h"
#include "storage/commit.h"
#include "storage/read_file.h"

namespace ipsadd {

// Every message, in the order the README lists them. All go to standard
// output. Why a folder's journal keeps a run from writing there is worded
// in cli/output_problem.cc.
constexpr const char* kUsage =
    "ipsadd usage:\n  ipsadd datafile offset\n    datafile - file to link "
    "in.\n    offset - where to link it.\n";
constexpr const char* kHelpDetails =
    "\n"
    "The offset is hexadecimal, from 0 to FFFFFF (1F4000 or 0x1F4000). The\n"
    "data file is appended as IPS records to tesk.ips in the current folder,\n"
    "which is made if it is missing. A complete patch is the five bytes\n"
    "PATCH, the records of tesk.ips, and the three bytes EOF.\n";
constexpr const char* kInvalidOffset =
    "Invalid offset \"%s\": expected a hexadecimal number from 0 to FFFFFF.\n";
constexpr const char* kEndMarker =
    "Offset 454F46 cannot be used: IPS reads it as the end marker.\n";
constexpr const char* kCannotOpenData = "Could not open data file \"%s\".\n";
constexpr const char* kDataNotAFile =
    "Data file \"%s\" is not a regular file.\n";
constexpr const char* kEmptyData =
    "Data file \"%s\" is empty; nothing to add.\n";
constexpr const char* kDataDoesNotFit =
    "Data file \"%s\" does not fit: a record would start above FFFFFF.\n";
constexpr const char* kCannotOpenIps = "Could not open IPS file to add data.\n";
constexpr const char* kCannotOpenIpsBecause =
    "Could not open IPS file to add data: %s.\n";
constexpr const char* kCannotReadData = "Could not read data file \"%s\".\n";
constexpr const char* kCannotWriteIps =
    "Could not write IPS file; it was left unchanged.\n";
constexpr const char* kOutOfMemory = "Out of memory. Shutting down...\n";
const char* const kInterrupted = "Interrupted. Shutting down...\n";

namespace {

using format::StringPrintf;

constexpr const char* kIpsName = "tesk.ips";

// The offset operand, or nullopt after its message.
std::optional<std::uint32_t> TakeOffset(const std::string& text,
                                        std::ostream& out) {
  std::uint32_t offset = 0;
  switch (ParseOffset(text, &offset)) {
    case OffsetResult::kOk:
      return offset;
    case OffsetResult::kInvalid:
      out << StringPrintf(kInvalidOffset, text.c_str());
      break;
    case OffsetResult::kEndMarker:
      out << kEndMarker;
      break;
  }
  return std::nullopt;
}

// Reads the data file whole and plans its records, or returns nullopt after
// the message.
std::optional<std::vector<RecordSpan>> ReadData(const std::string& name,
                                                std::uint32_t offset,
                                                std::vector<std::uint8_t>& data,
                                                storage::FileFacts& facts,
                                                std::ostream& out,
                                                storage::Env& env) {
  // The data file may be one of a group that a killed run left half
  // committed: that is set right before it is read. The lock goes before
  // the append takes the lock of tesk.ips's folder, which may be this one.
  switch (storage::ReadCommitted(env, name, data, &facts)) {
    case storage::ReadResult::kOk:
      break;
    case storage::ReadResult::kMissing:
    case storage::ReadResult::kDenied:
    case storage::ReadResult::kCannotOpen:
      out << StringPrintf(kCannotOpenData, name.c_str());
      return std::nullopt;
    case storage::ReadResult::kNotRegular:
      out << StringPrintf(kDataNotAFile, name.c_str());
      return std::nullopt;
    case storage::ReadResult::kReadError:
    case storage::ReadResult::kTooLarge:  // no limit is given
      out << StringPrintf(kCannotReadData, name.c_str());
      return std::nullopt;
  }
  if (data.empty()) {
    out << StringPrintf(kEmptyData, name.c_str());
    return std::nullopt;
  }
  std::optional<std::vector<RecordSpan>> records =
      PlanRecords(offset, data.size());
  if (!records) out << StringPrintf(kDataDoesNotFit, name.c_str());
  return records;
}

// The records as IPS holds them.
std::vector<std::uint8_t> RecordBytes(const std::vector<std::uint8_t>& data,
                                      const std::vector<RecordSpan>& records) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(data.size() + 5 * records.size());
  format::AppendRecords(data, records, bytes);
  return bytes;
}

// Appends the records to tesk.ips; it is left as it was on any failure.
bool AppendRecords(const std::vector<std::uint8_t>& bytes,
                   std::uint32_t permissions, std::ostream& out,
                   storage::Env& env) {
  const storage::AppendResult result =
      storage::AppendInPlace(env, kIpsName, bytes, true, permissions);
  if (result.ec == std::errc::interrupted) {
    out << kInterrupted;
    return false;
  }
  switch (result.outcome) {
    case storage::AppendOutcome::kDone:
      return true;
    case storage::AppendOutcome::kCannotOpen:
      if (result.journal != storage::JournalProblem::kNone) {
        out << StringPrintf(
            kCannotOpenIpsBecause,
            cli::WhyJournalUnusable(result.journal, kIpsName, result.ec)
                .c_str());
      } else {
        out << kCannotOpenIps;
      }
      break;
    case storage::AppendOutcome::kWriteFailed:
      out << kCannotWriteIps;
      break;
  }
  return false;
}

int RunStages(const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err, storage::Env& env) {
  if (const std::optional<int> status = cli::AnswerHelpOrVersion(
          args, "ipsadd", TESK_VERSION, std::string(kUsage) + kHelpDetails, out,
          err)) {
    return *status;
  }
  if (args.size() != 2) {
    out << kUsage;
    return 1;
  }
  const std::string& data_name = args[0];
  const std::optional<std::uint32_t> offset = TakeOffset(args[1], out);
  if (!offset) return 1;
  std::vector<std::uint8_t> data;
  storage::FileFacts facts;
  const std::optional<std::vector<RecordSpan>> records =
      ReadData(data_name, *offset, data, facts, out, env);
  if (!records) return 1;
  return AppendRecords(RecordBytes(data, *records), facts.permissions, out, env)
             ? 0
             : 1;
}

}  // namespace

OffsetResult ParseOffset(const std::string& text, std::uint32_t* offset) {
  const std::optional<std::uint64_t> value =
      cli::ParseHexNumber(text, kMaxOffset);
  if (!value) return OffsetResult::kInvalid;
  if (*value == kEndMarkerOffset) return OffsetResult::kEndMarker;
  *offset = static_cast<std::uint32_t>(*value);
  return OffsetResult::kOk;
}

int Run(const std::vector<std::string>& args, std::ostream& out,
        std::ostream& err, storage::Env& env) {
  // Every message of ipsadd goes to standard output, but the one that says
  // standard output cannot be written.
  return cli::RunReportingOutOfMemory(
      [&] { return RunStages(args, out, err, env); }, out, kOutOfMemory);
}

}  // namespace ipsadd
