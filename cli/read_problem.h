// Why an input was not read, in the words puremake's, textdump's and
// tesk's messages share.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>

#include "format/table_file.h"
#include "storage/read_file.h"

namespace cli {

// True for a file read whole. Else false after the message: "Could not
// open KIND file NAME." for one that is missing or may not be opened,
// "Could not open KIND file NAME: it is not a regular file." or "Could not
// read KIND file NAME.".
bool TellRead(storage::ReadResult read, const std::string& name,
              const char* kind, std::ostream& err);

// The table file `name` parsed from its bytes, or nullopt after its
// refusal ("TABLE:LINE: ...") on `err`.
std::optional<format::Table> ParsedTable(const std::string& name,
                                         std::span<const std::uint8_t> bytes,
                                         std::ostream& err);

}  // namespace cli
