/*
 * Turns storage's output and journal problem codes into the phrases the programs put into their
 * messages. Each phrase names the target's folder or its journal, and some add the system's reason
 * from the error code.
 */
#include "cli/output_problem.h"

#include "format/string_printf.h"

namespace cli {

std::string WhyNotWritten(storage::OutputProblem problem,
                          const std::filesystem::path& target,
                          const std::error_code& ec) {
  switch (problem) {
    case storage::OutputProblem::kNone:
      break;
    case storage::OutputProblem::kNotAFile:
      return "it is not a regular file";
    case storage::OutputProblem::kReadOnly:
      return "it may not be written";
    case storage::OutputProblem::kCannotCreate:
      // The folder is named, not the target, because the temporary file is created there.
      return format::StringPrintf("cannot create a temporary file in %s (%s)",
                                  storage::FolderOf(target).string().c_str(),
                                  ec.message().c_str());
  }
  // kNone has no reason and falls through to the empty string.
  return "";
}

std::string WhyJournalUnusable(storage::JournalProblem problem,
                               const std::filesystem::path& target,
                               const std::error_code& ec) {
  // lexically_normal drops "." parts and resolves "..", so a folder of "." gives the journal's
  // bare name.
  const std::string journal =
      "the journal " + (storage::FolderOf(target) / storage::kJournalName)
                           .lexically_normal()
                           .string();
  switch (problem) {
    case storage::JournalProblem::kNone:
      break;
    case storage::JournalProblem::kNotAFile:
      return journal + " is not a regular file; remove it";
    case storage::JournalProblem::kLink:
      return journal + " is a symbolic link; remove it";
    case storage::JournalProblem::kOtherOwner:
      return journal +
             " is another user's, left by a run of theirs that was killed; "
             "their next run there sets it right";
    case storage::JournalProblem::kNotPrivate:
      return journal +
             " has a second name, or others may write it, so it is not "
             "acted on; remove it";
    // Only the cases of reading or carrying out the journal add the system's reason from ec.
    case storage::JournalProblem::kUnreadable:
      return journal + " cannot be read (" + ec.message() + ")";
    case storage::JournalProblem::kNotRepaired:
      return journal + ", left by a run that was killed, cannot be carried " +
             "out (" + ec.message() + ")";
  }
  return "";
}

}  // namespace cli
