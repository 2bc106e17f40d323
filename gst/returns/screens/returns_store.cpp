// Tables written: companies (gst_frequency), gst_filed.
#include "gst/returns/screens/returns_store.h"

namespace vl::gst {

// The text is stored as given, so the caller must pass one of the two accepted words. An id that
// matches no company updates no row and raises no error.
void set_frequency(Db& db, int64_t company_id, std::string_view frequency) {
    db.execute("UPDATE companies SET gst_frequency = ? WHERE id = ?", {std::string(frequency), company_id});
}

void mark_filed(Db& db, int64_t company_id, std::string_view return_type, std::string_view period,
                std::string_view day) {
    // The upsert needs a unique key on exactly these three columns. Marking the same return on
    // 2025-05-10 and then 2025-05-12 leaves one row, dated 2025-05-12.
    db.execute("INSERT INTO gst_filed (company_id, return_type, period, filed_on) VALUES (?, ?, ?, ?) "
               "ON CONFLICT (company_id, return_type, period) DO UPDATE SET filed_on = excluded.filed_on",
               {company_id, std::string(return_type), std::string(period), std::string(day)});
}

void unmark_filed(Db& db, int64_t company_id, std::string_view return_type, std::string_view period) {
    // A return counts as filed while its row exists, so unmarking deletes the row instead of
    // blanking the date.
    db.execute("DELETE FROM gst_filed WHERE company_id = ? AND return_type = ? AND period = ?",
               {company_id, std::string(return_type), std::string(period)});
}

std::string filed_on(Db& db, int64_t company_id, std::string_view return_type, std::string_view period) {
    auto rows = db.query("SELECT filed_on FROM gst_filed WHERE company_id = ? AND return_type = ? AND period = ?",
                         {company_id, std::string(return_type), std::string(period)});
    // The key that mark_filed upserts on allows at most one row here, so the first is the whole
    // answer.
    return rows.empty() ? std::string() : rows.front().s("filed_on");
}

}  // namespace vl::gst
