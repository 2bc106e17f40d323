// GST credit and debit notes: the notes and their item lines, the bills a
// note may amend (invoices and sales bills on the sales side, purchase
// entries on the purchase side) read as one record, what earlier return
// notes took back from a bill, and the products a line may name.
//
// Tables written: gst_notes (insert, delete), gst_note_items (insert; deleted
// with their note), stock_movements (delete, through documents/stock).
//
// Every function works on the caller's connection and never commits: a write
// is part of the caller's vl::Transaction (without one it throws
// std::logic_error). Every function that takes a company acts only on that
// company's rows. Engine failures throw DbError (a taken note number is a
// constraint failure of insert_note). No state of its own.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/db/db.h"

namespace vl::notes {

// ---- the notes

struct ListedNote {
    Row note;      // every gst_notes column
    double total;  // the sum of its items' taxable values and taxes
};
// The company's notes, newest note date first then highest id. `q` (already
// cut to 80 characters) matches anywhere in the note number, the party name
// or the amended bill's number, ASCII letters without regard to case; `kind`
// "credit" or "debit" keeps that type, anything else both.
std::vector<ListedNote> list(Db& db, int64_t company_id, std::string_view q, std::string_view kind);

std::optional<Row> find(Db& db, int64_t note_id, int64_t company_id);
// The note's item lines in id order.
std::vector<Row> items(Db& db, int64_t note_id);

// Every number of the company's notes of that type, both sides.
std::vector<std::string> numbers_of_type(Db& db, int64_t company_id, std::string_view note_type);
// Another note of the company with that type and side carries the number,
// compared without regard to the case of ASCII letters.
bool number_used(Db& db, int64_t company_id, std::string_view note_type, std::string_view side,
                 std::string_view number);

struct NewNote {
    std::string note_type, side, note_no, note_date, reason;
    std::string source_type;  // empty without an amended bill
    int64_t source_id = 0;
    std::string original_no, original_date;
    std::optional<int64_t> customer_id, supplier_id;
    std::string party_name, party_gstin, party_state, party_address;
    bool export_note = false;
    std::string currency = "INR";
    std::optional<double> exchange_rate;
    std::string notes;
    int64_t created_by = 0;
};
// Inserts the note; returns its id. A number the company's notes of that type
// and side already carry (exactly) is a DbError with constraint().
int64_t insert_note(Db& db, int64_t company_id, const NewNote& n);

struct NewItem {
    std::optional<int64_t> product_id;
    std::string description, hsn_code, unit;
    double quantity = 0, rate = 0, gst_rate = 0;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0;
};
// Inserts one line of the note; returns its id.
int64_t insert_item(Db& db, int64_t note_id, const NewItem& item);

// Deletes the note's stock movements and the note (its items go with it).
// Returns whether the company had such a note.
bool remove(Db& db, int64_t note_id, int64_t company_id);

// ---- amended bills

struct SourceItem {
    std::optional<int64_t> product_id;
    std::string description, hsn, unit;
    double quantity = 0, gst_rate = 0, rate = 0;
};
struct SourceBill {
    std::string kind;  // invoice, sales_bill, purchase_entry
    int64_t id = 0;
    std::string side;  // sales or purchase
    std::string number, date, currency;
    std::optional<double> rate;  // an invoice's exchange rate
    bool is_export = false;
    std::optional<int64_t> customer_id, supplier_id;
    std::string party_name, party_gstin, party_state, party_address;
    std::vector<SourceItem> items;
};
// The company's bill of that kind, read as a note takes it; none for another
// company's, a missing one or any other kind.
std::optional<SourceBill> source_bill(Db& db, int64_t company_id, std::string_view kind, int64_t id);

struct Choice {
    std::string value, label;
};
// The bills a note of the side may amend: sales - the 400 newest invoices
// that are not cancelled, then the 400 newest sales bills that are not;
// purchase - the 400 newest purchase entries.
std::vector<Choice> bill_choices(Db& db, int64_t company_id, std::string_view side);

// Per description (case-folded), the quantity the company's earlier notes
// against that bill with the reason "Sales return" or "Purchase return" (of
// either type) took back.
std::map<std::string, double> returned_before(Db& db, int64_t company_id, std::string_view source_type,
                                              int64_t source_id);

// ---- products

// The company's active products by name: id, name, hsn_code, unit, gst_rate.
std::vector<Row> products(Db& db, int64_t company_id);
bool product_exists(Db& db, int64_t company_id, int64_t product_id);
// The company's product named so, ASCII letters without regard to case.
std::optional<int64_t> product_named(Db& db, int64_t company_id, std::string_view name);

}  // namespace vl::notes
