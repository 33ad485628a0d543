/*
 * Reads tesk.tbl and tesk.bit together and checks them. ReadCodeTables gathers their bytes, read
 * results, sizes and shared permissions. VerifyCodeTables checks the sizes before the code itself,
 * so a caller reads first and verifies only once both reads succeeded.
 */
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
      storage::ReadFile(env, format::kNodeTableName, files.tbl, &tbl_facts,
                        nullptr, format::kMaxNodeTableSize);
  files.bit_read =
      storage::ReadFile(env, format::kBitPatternTableName, files.bit,
                        &bit_facts, nullptr, format::kMaxBitPatternTableSize);
  // Too large for a code: its size alone tells the fault.
  for (storage::ReadResult* read : {&files.tbl_read, &files.bit_read}) {
    // An oversized table becomes kOk with empty bytes, so VerifyTableSizes, not the read result,
    // reports it.
    if (*read == storage::ReadResult::kTooLarge)
      *read = storage::ReadResult::kOk;
  }
  files.tbl_size = tbl_facts.size;
  files.bit_size = bit_facts.size;
  // The bitwise AND keeps only the bits set on both tables.
  files.permissions = tbl_facts.permissions & bit_facts.permissions;
  return files;
}

std::optional<format::HuffmanCode> VerifyCodeTables(const CodeTableFiles& files,
                                                    std::ostream& err) {
  if (!format::VerifyTableSizes(files.tbl_size, files.bit_size, err)) {
    return std::nullopt;
  }
  return format::VerifyCode(files.tbl, files.bit, err);
}

}  // namespace cli
