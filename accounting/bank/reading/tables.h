// The five tables of the statement import, made on first use:
//   bimp_batches   one imported statement (status review, posted or undone)
//   bimp_lines     its lines with the suggested or chosen entry
//   bimp_learned   what was chosen before for a kind of description
//   bimp_formats   a column choice remembered for a heading row's signature
//   bimp_uploads   a file waiting for its password or its column choice
// No foreign keys are declared on them: a batch outlives the vouchers and
// realisations it names (undo finds them gone and goes on).
#pragma once

namespace vl {
class Db;
}

namespace vl::accounting::bank {

// Creates the missing tables, the scan_flag column of an older bimp_lines and
// the indexes. Schema statements only: runs outside any transaction (each
// statement is its own), or inside the caller's.
void ensure_tables(Db& db);

}  // namespace vl::accounting::bank
