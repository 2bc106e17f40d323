// Stock on hand and the movements the documents write.
//
// A product's stock on hand is its `opening_stock` plus the sum of its signed
// `stock_movements` in the company, whatever their dates. That sum is kept
// running in `stock_totals` (per company and product) by triggers on
// stock_movements, so it moves in the same transaction as every movement of
// every writer, and a check reads one row instead of the product's history. Every document that moves stock writes one
// movement per line that moves a product, keyed by (source_type, source_id,
// source_line_id), and rewrites its own movements on every save, cancel and
// restore; deleting the document deletes them. An outflow may never take a
// product below zero (a shortfall of at most 0.0000001 is let through, so a
// quantity that went through decimal arithmetic is not refused for a
// rounding speck).
//
// The document stores write them (records/*): each store rewrites its
// document's movements at the end of every write, from the lines it keeps:
//
//     Transaction tx(db, Transaction::Immediate);  // before the save's first read
//     ... the store writes the invoice and its rows ...
//     stock::replace_movements(db, company_id, stock::kInvoice, id, lines);  // may throw UserError
//     tx.commit();
//
// insert_stock_movement and delete_movements are the only two writes of the
// table in this module (the importer writes its own movements; the triggers
// keep the running figure for it too).
//
// Tables written: stock_movements (insert, delete); stock_totals through its
// triggers, and directly only to drop totals over no movements.
// Tables read besides them: the documents' dates, numbers and parties (the
// dated movements), and products (names and units, the stock on hand of the
// product list, the low-stock count).
//
// Transactions: every writer runs inside the caller's vl::Transaction and
// never commits; without one it throws std::logic_error. The caller commits,
// or lets its Transaction roll back when a writer throws, so the document,
// its lines and its old movements stay as they were. A writer takes the
// write lock through a nested immediate Transaction before it reads the
// stock, so the stock it checks cannot change until the caller commits: a
// caller that opened a deferred Transaction and has already read gets
// std::logic_error (open it Immediate, before the first read). The check
// reads on the caller's connection, so it counts every movement written
// earlier in the same transaction.
//
// Failures for the person (vl::UserError, one sentence): kProductGone and
// the not-enough-stock sentence. Engine failures throw DbError. No state of
// its own; each Db is used by the thread that opened it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vl {
class Db;
class Row;
}  // namespace vl

namespace vl::stock {

// The tables this store owns: no SQL outside records/ writes them (the sales
// bill store still writes its bills' movements itself).
inline constexpr const char* kOwnedTables[] = {"stock_movements", "stock_totals"};

// Kinds of document that move stock (stock_movements.source_type).
inline constexpr std::string_view kInvoice = "invoice";              // -quantity per invoice_items row
inline constexpr std::string_view kSalesBill = "sales_bill";         // -quantity per sales_bill_items row, or line 0
inline constexpr std::string_view kPurchaseBill = "purchase_bill";   // +quantity on line 0
inline constexpr std::string_view kPurchaseEntry = "purchase_entry";  // +quantity per purchase_entry_items row
inline constexpr std::string_view kGstNote = "gst_note";             // in or out by the note's reason

// Refusal sentences.
inline constexpr const char* kProductGone = "The selected product no longer exists.";
// "Not enough stock for {name}. Available: {on_hand} {unit}." with the
// quantity written by vl::num (at most three decimals, grouped).
std::string not_enough_stock(const std::string& name, double on_hand, const std::string& unit);

// The largest shortfall an outflow may leave.
inline constexpr double kShortfallTolerance = 0.0000001;

struct ProductStock {
    std::string name;
    std::string unit;
    double on_hand = 0;  // opening_stock + the running sum of its movements in the company
};

// ---------------------------------------------------------------- dated movements
// Reads for the books' stock value and the stock report.
//
// A movement is dated by its document: the invoice's, sales bill's, purchase
// bill's or purchase entry's date or the note's, else (a document gone) the
// day the movement was written.

// Each product's movements of the company dated on or before `upto` (ISO
// day; the first ten characters compared), summed by the database, handed
// to `each(product_id, moved)` in product order.
void each_moved_upto(Db& db, int64_t company_id, std::string_view upto,
                     const std::function<void(int64_t, double)>& each);

// The condition of a product search on products `p`: a LIKE pattern bound as
// ?4 (escape character '\') against name, alias, HSN code and category.
extern const char* const kProductSearch;

// Every dated movement of the company, walked in document order (a large
// file reads each document page once), handed to `each(product_id,
// quantity, day)` as the engine steps; the day is valid only during the
// call. With `search` (a pattern as kProductSearch takes), only the
// movements of the company's products it finds.
void each_dated_movement(Db& db, int64_t company_id, const std::string* search,
                         const std::function<void(int64_t, double, std::string_view)>& each);

// The sum of the product's movements dated before `start`.
double moved_before(Db& db, int64_t company_id, int64_t product_id, const std::string& start);

struct DatedMovement {
    int64_t id = 0;
    double quantity = 0;  // quantity_delta
    std::string source_type;
    int64_t source_id = 0;
    std::string date;    // the document's date, else the day it was written
    std::string number;  // the document's number, empty when it is gone
    std::string party;   // the document's party name, empty when none or gone
};
// The product's movements dated from `start` to `end`, in order of date, then id.
std::vector<DatedMovement> dated_between(Db& db, int64_t company_id, int64_t product_id, const std::string& start,
                                         const std::string& end);

// `_product_stock`: the product of the company with its stock on hand, or
// nothing when the company has no such product (archived products count).
std::optional<ProductStock> product_stock(Db& db, int64_t company_id, int64_t product_id);

// ---------------------------------------------------------------- stock on hand of the products
// The product list and the dashboard's low-stock count. Both join
// `products`, the master table documents/products owns, which a store here
// cannot call: the sums of the movements are this module's, and each
// statement needs the products' own columns beside them.

// Every active product of the company, each column of its row as stored
// (`p.*`) and `on_hand`: opening_stock plus TOTAL(quantity_delta) of its
// movements (summed once for the whole company, in one pass over its
// index; 0 without any). In plain text (byte) order of name, then id.
std::vector<Row> products_with_stock(Db& db, int64_t company_id);

// How many active products of the company have a minimum stock above 0 and
// no more than it on hand: the opening stock (null counts 0) plus the SUM of
// the product's movements (none counts 0).
int64_t count_low(Db& db, int64_t company_id);

// `_insert_stock_movement`: writes one movement after the check. Throws
// UserError kProductGone when the company has no such product, and the
// not-enough-stock sentence when a negative delta would leave less than
// -kShortfallTolerance; an inflow is never refused. A second movement with
// the same (source_type, source_id, source_line_id) is a DbError
// (constraint): rebuild a document's movements with the replace functions.
void insert_stock_movement(Db& db, int64_t company_id, int64_t product_id, std::string_view source_type,
                           int64_t source_id, int64_t source_line_id, double quantity_delta);

// Deletes every movement of one document (a deleted document, or the first
// step of a rebuild). Returns the number of rows deleted.
int64_t delete_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id);

// Deletes the running totals of products whose movements have all gone
// (a total over no movements is 0, the same as no row), so that what an
// undone import moved leaves no row behind. Returns the number deleted.
int64_t drop_empty_totals(Db& db);

// One movement a document's line makes: its line id (0 for a bill's header),
// the product and the signed quantity.
struct StockLine {
    int64_t line_id = 0;
    int64_t product_id = 0;
    double quantity_delta = 0;
};

// Deletes the document's movements, then writes one per line in the order
// given, each checked by insert_stock_movement: each line's check sees the
// stock without the document's former movements but with the lines written
// before it. Throws the writer's UserError.
void replace_movements(Db& db, int64_t company_id, std::string_view source_type, int64_t source_id,
                       const std::vector<StockLine>& lines);

// One of the two kinds of older bill (`BILL_KINDS`), shared with the bill pages.
struct BillKind {
    std::string_view kind;          // "sales" or "purchase" (the address's <kind>)
    std::string_view table;         // sales_bills or purchase_bills
    std::string_view title;         // "Sales Bills"
    std::string_view one;           // "Sales Bill"
    std::string_view party_label;   // "Customer" or "Supplier"
    std::string_view source_type;   // kSalesBill or kPurchaseBill
};
extern const std::array<BillKind, 2> BILL_KINDS;

// The entry of a kind, or null for any other text (the pages answer 404).
const BillKind* find_bill_kind(std::string_view kind);

// `_replace_bill_stock`: deletes the bill's movements of its kind's source
// type; then, when the bill exists in the company and is not cancelled: for a
// sales bill -quantity for each sales_bill_items row with a product and a
// quantity other than 0 (rows in id order, the row id as line id), and for
// either kind one more movement on line 0 when its header has a product and
// a quantity other than 0 (+quantity for a purchase bill, -quantity for a
// sales bill). Throws std::invalid_argument for an unknown kind, and the
// writer's UserError.
void replace_bill_stock(Db& db, int64_t company_id, std::string_view kind, int64_t bill_id);

}  // namespace vl::stock
