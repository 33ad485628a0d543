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
      return format::StringPrintf("cannot create a temporary file in %s (%s)",
                                  storage::FolderOf(target).string().c_str(),
                                  ec.message().c_str());
  }
  return "";
}

}  // namespace cli
