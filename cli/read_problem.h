// Why an input was not read, in the words puremake's and textdump's
// messages share.
#pragma once

#include <ostream>
#include <string>

#include "storage/read_file.h"

namespace cli {

// True for a file read whole. Else false after the message: "Could not
// open KIND file NAME." for one that is missing or may not be opened,
// "Could not open KIND file NAME: it is not a regular file." or "Could not
// read KIND file NAME.".
bool TellRead(storage::ReadResult read, const std::string& name,
              const char* kind, std::ostream& err);

}  // namespace cli
