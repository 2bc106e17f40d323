// Exact copies of a document's rows, kept beside the database so that the
// undo of an import can put back a document the import deleted or
// overwrote. The stores call these with their own fixed table lists; nothing
// else writes the copies.
//
// The copies of table T live in "import_kept_<T>": `import_batch_id`, then
// T's own columns without a declared type, so that every value comes back
// exactly as stored (no affinity turns a text into a number). A column T
// gained since a copy was made is added to the copy table; a column T lost
// is left behind on the way back.
//
// Table names and conditions come only from the stores' fixed lists; the
// values of a condition are bound. Every function runs on the caller's
// connection inside its vl::Transaction and never commits. Engine failures
// throw DbError. No state of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::stored {

// One table of a document kept with it: the rows whose `column` names the
// document, narrowed by `extra` ("" or " AND ..." over the table's own
// columns, no parameters).
struct KeptPart {
    const char* table;
    const char* column;
    const char* extra;
};

// A document table and the tables kept with it, in the order they are put
// back (and in which its rows are deleted).
struct KeptDocument {
    const char* table;
    std::vector<KeptPart> parts;
};

// Copies document `id` with its parts into the batch's copies; false (and
// nothing copied) when there is no such row.
bool keep_document(Db& db, int64_t batch_id, const KeptDocument& doc, int64_t id);

// Puts document `id` back as the batch kept it: its parts as they stand are
// deleted, the document row is rewritten in place when a row of that id is
// there (so that what points at it, a payment or a note, is not cut loose by
// a delete) and inserted under its own id otherwise, and the kept parts are
// inserted again in the order they were copied. A document the batch did not
// keep only loses its parts' rows.
void restore_document(Db& db, int64_t batch_id, const KeptDocument& doc, int64_t id);

// Deletes the batch's copies of every document of that kind.
void drop_kept_documents(Db& db, int64_t batch_id, const KeptDocument& doc);

// Deletes the documents `ids` with their parts' rows (parts first, 500 ids
// to a statement); gives the document rows deleted.
int64_t remove_documents(Db& db, const KeptDocument& doc, const std::vector<int64_t>& ids);

}  // namespace vl::stored
