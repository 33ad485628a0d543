// Why an output cannot be written, in the words the programs' messages
// share.
#pragma once

#include <filesystem>
#include <string>
#include <system_error>

#include "storage/commit.h"
#include "storage/output_file.h"

namespace cli {

// "it is not a regular file", "it may not be written", or "cannot create a
// temporary file in FOLDER (the system's reason)".
// REQUIRES: problem is not kNone.
std::string WhyNotWritten(storage::OutputProblem problem,
                          const std::filesystem::path& target,
                          const std::error_code& ec);

// Why the journal of the folder of `target` keeps a run from writing there,
// and what to do: "the journal FOLDER/tesk.journal is a symbolic link;
// remove it" and the like. REQUIRES: problem is not kNone.
std::string WhyJournalUnusable(storage::JournalProblem problem,
                               const std::filesystem::path& target,
                               const std::error_code& ec);

}  // namespace cli
