/*
 * Turns a failed read or a refused table parse of an input into one line on the error stream, so a
 * caller only has to test a bool or an optional before it goes on.
 */
#include "cli/read_problem.h"

#include <utility>
#include <variant>

#include "format/string_printf.h"

namespace cli {

bool TellRead(storage::ReadResult read, const std::string& name,
              const char* kind, std::ostream& err) {
  // Several results share one message, so the user learns only whether the file could not be
  // opened, was not a regular file, or failed while its bytes were read.
  switch (read) {
    case storage::ReadResult::kOk:
      return true;
    case storage::ReadResult::kMissing:
    case storage::ReadResult::kDenied:
    case storage::ReadResult::kCannotOpen:
      err << format::StringPrintf("Could not open %s file %s.\n", kind,
                                  name.c_str());
      return false;
    case storage::ReadResult::kNotRegular:
      err << format::StringPrintf(
          "Could not open %s file %s: it is not a regular file.\n", kind,
          name.c_str());
      return false;
    case storage::ReadResult::kReadError:
    case storage::ReadResult::kTooLarge:  // no limit is given
      err << format::StringPrintf("Could not read %s file %s.\n", kind,
                                  name.c_str());
      return false;
  }
  // Reached only for a value outside the listed results. It reports failure but writes no message.
  return false;
}

std::optional<format::Table> ParsedTable(const std::string& name,
                                         std::span<const std::uint8_t> bytes,
                                         std::ostream& err) {
  std::variant<format::Table, format::Refusal> parsed =
      format::ParseTable(name, bytes);
  // The refusal's message already names the table and line, so it is written as it stands.
  if (const auto* refusal = std::get_if<format::Refusal>(&parsed)) {
    err << refusal->message << "\n";
    return std::nullopt;
  }
  // Moves the table out of the variant instead of copying it.
  return std::get<format::Table>(std::move(parsed));
}

}  // namespace cli
