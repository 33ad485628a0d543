#include "cli/code_tables.h"

#include "format/tables.h"
#include "storage/commit.h"

namespace cli {

CodeTableFiles ReadCodeTables(storage::Env& env) {
  CodeTableFiles files;
  // Reading goes on without the lock where it cannot be taken.
  const std::unique_ptr<storage::Folder> lock = storage::LockToRead(env, ".");
  storage::FileFacts tbl_facts;
  storage::FileFacts bit_facts;
  files.tbl_read =
      storage::ReadFile(env, format::kNodeTableName, files.tbl, &tbl_facts);
  files.bit_read = storage::ReadFile(env, format::kBitPatternTableName,
                                     files.bit, &bit_facts);
  files.permissions = tbl_facts.permissions & bit_facts.permissions;
  return files;
}

}  // namespace cli
