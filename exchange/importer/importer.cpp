/*
 * Takes the records of an import one at a time, decides whether each is new, already there or
 * refused, and writes the new ones when the run has a batch. Construction loads the company's
 * parties, items and bill numbers into memory; feed() then sends each record to the State method
 * of its kind, which checks it, looks it up, writes it and adds a report line. A bill brings in
 * its party, and in a Tally run its missing items, through those same methods. Previews fill the
 * same tables under negative ids, so later records meet earlier ones there too. finish() counts
 * the warnings last.
 */
#include "exchange/importer/importer.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <nlohmann/json.hpp>
#include <set>
#include <unordered_map>

#include "core/base/key_set.h"
#include "core/base/text_norm.h"
#include "core/money/decimal.h"
#include "core/money/money.h"
#include "core/money/numcheck.h"
#include "core/money/rounding.h"
#include "core/party_match/party_match.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/document_writes.h"
#include "records/purchases/purchase_store.h"
#include "records/sales_bills/sales_bill_store.h"

namespace vl::exchange {

namespace {

std::string cut(std::string_view s, size_t n) { return std::string(text::cut_chars(s, n)); }
// Trimmed after the cut, since cutting at n characters can leave a space at the end.
std::string collapse_cut(std::string_view s, size_t n) {
    return std::string(text::trim(text::cut_chars(text::collapse_spaces(s), n)));
}
// The key of the products map: " Steel Rod " and "steel rod" are one item. Loading and lookups
// must both use it.
std::string fold_key(std::string_view s) { return text::casefold(text::trim(s)); }

// The exact value of the double rounded, halves to even.
double r2(double v) { return rounding::binary_to(v, 2); }

// A sum of amounts, exact in decimal, as the double nearest it.
struct Sum {
    Decimal total;
    void add(double v) { total += Decimal::from_double(v); }
    void add(const Decimal& v) { total += v; }
    double value() const { return total.to_double(); }
};

// Prints a rate for a message without trailing zeros: 118.0 gives "118" and 12.5 gives "12.5". It
// keeps six significant digits, so it is no way to store a figure.
std::string shortest_general(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}

// NaN and infinities fail the first test; the absolute value makes the limit hold for negative
// amounts too.
bool finite_and_holdable(double v) { return std::isfinite(v) && std::fabs(v) <= numcheck::MAX_TOTAL; }

}  // namespace

// ---------------------------------------------------------------- report

KindReport& ImportReport::of(std::string_view kind) { return kinds.at(size_t(report_kind_index(kind))); }
const KindReport& ImportReport::of(std::string_view kind) const { return kinds.at(size_t(report_kind_index(kind))); }

int64_t ImportReport::total_new() const {
    int64_t n = 0;
    for (const auto& k : kinds) n += k.created;
    return n;
}
int64_t ImportReport::total_duplicates() const {
    int64_t n = 0;
    for (const auto& k : kinds) n += k.duplicate;
    return n;
}
int64_t ImportReport::total_errors() const {
    int64_t n = 0;
    for (const auto& k : kinds) n += k.error;
    return n;
}

// Adds the figures only; the rows of the other report are not taken over.
void ImportReport::add_counts(const ImportReport& o) {
    for (size_t i = 0; i < kinds.size(); ++i) {
        kinds[i].created += o.kinds[i].created;
        kinds[i].duplicate += o.kinds[i].duplicate;
        kinds[i].error += o.kinds[i].error;
        kinds[i].hidden += o.kinds[i].hidden;
        kinds[i].warnings += o.kinds[i].warnings;
    }
}

// Names just the kinds with something new, in the order of REPORT_KINDS; empty when the run made
// nothing.
std::string ImportReport::summary_line() const {
    std::string out;
    for (size_t i = 0; i < kinds.size(); ++i) {
        if (!kinds[i].created) continue;
        if (!out.empty()) out += ", ";
        out += counted(REPORT_KINDS[i].kind, kinds[i].created);
    }
    return out;
}

// Writes an entry for every kind, zero counts included. The keys must stay in step with
// report_from_json, which reads them back.
nlohmann::json report_json(const ImportReport& r) {
    nlohmann::json out = nlohmann::json::array();
    for (size_t i = 0; i < r.kinds.size(); ++i) {
        const auto& k = r.kinds[i];
        nlohmann::json rows = nlohmann::json::array();
        for (const auto& l : k.rows) rows.push_back({{"label", l.label}, {"status", l.status}, {"messages", l.messages}});
        out.push_back({{"kind", REPORT_KINDS[i].kind},
                       {"label", REPORT_KINDS[i].label},
                       {"rows", rows},
                       {"new", k.created},
                       {"duplicate", k.duplicate},
                       {"error", k.error},
                       {"hidden", k.hidden},
                       {"warnings", k.warnings}});
    }
    return out;
}

// Entries are matched by their "kind" and not by position, so a stored report survives a change in
// the order of kinds. Unknown kinds are passed over, missing figures read as 0, and anything but
// an array gives an empty report.
ImportReport report_from_json(const nlohmann::json& j) {
    ImportReport r;
    if (!j.is_array()) return r;
    for (const auto& e : j) {
        int i = report_kind_index(e.value("kind", std::string()));
        if (i < 0) continue;
        auto& k = r.kinds[size_t(i)];
        k.created = e.value("new", int64_t(0));
        k.duplicate = e.value("duplicate", int64_t(0));
        k.error = e.value("error", int64_t(0));
        k.hidden = e.value("hidden", int64_t(0));
        k.warnings = e.value("warnings", int64_t(0));
        if (e.contains("rows") && e["rows"].is_array())
            for (const auto& l : e["rows"])
                k.rows.push_back({l.value("label", std::string()), l.value("status", std::string()),
                                  l.value("messages", std::vector<std::string>{})});
    }
    return r;
}

// ---------------------------------------------------------------- state

namespace {

// What a bill and the checks need of one party.
struct PartyRow {
    std::string name, gst, address, city, state, country, email;
};

// Rows and index belong together: every party added to one must be added to the other under the
// same id, because a bill looks up the row of whatever id the index found.
struct PartyTable {
    std::string table;  // "customers" or "suppliers"
    std::unordered_map<int64_t, PartyRow> rows;
    party_match::Index index;
};

// The id is negative for an item that exists only in a preview. An empty gst_rate means the rate
// is not known, which differs from a rate of 0.
struct ProductRow {
    int64_t id = 0;
    std::string hsn, unit;
    std::optional<double> gst_rate;
};

struct PartyOutcome {
    std::optional<int64_t> id;
    std::string status;  // new, duplicate, error
};

}  // namespace

// Everything one run remembers between records. The parties, items and bill numbers here stand for
// the database plus what the run has added, so a record is compared with earlier records of the
// same file as well.
struct Importer::State {
    Db& db;
    Row company;
    int64_t cid = 0;
    std::string seller_state;
    std::optional<int64_t> batch;
    // True exactly when batch has a value, which is what allows *batch to be read behind a test of
    // write.
    bool write = false;
    std::string sales_status;
    int64_t user_id = 0;
    // Also steers the run: the Tally tags move stock and may create items from bill lines, and
    // "excel-invoice" brings its own charges and round off.
    std::string source_tag;
    ImportReport report;
    PartyTable customers{"customers", {}, {}}, suppliers{"suppliers", {}, {}};
    std::unordered_map<std::string, ProductRow> products;  // folded name -> product
    // Every bill number the company holds or the file brought: a Day Book
    // may bring a million, so they are kept compactly.
    KeySet sales_numbers, purchase_numbers;
    // Counts down from 0, giving -1, -2 and so on as ids in a preview, apart from the positive ids
    // of stored rows.
    int64_t placeholder = 0;
    // Matches already recorded, as kind, folded name and existing id, so that a customer named on
    // a thousand bills is recorded once.
    std::set<std::tuple<std::string, std::string, int64_t>> matches;
    BooksFactory make_books;
    // Its lookup function holds a pointer to this State, so it must not outlive it.
    std::unique_ptr<BooksWriter> books;
    writes::PurchaseNumbers purchase_numbers_cache;
    bool finished = false;

    State(Db& d, const Row& c) : db(d), company(c) {}

    bool tally() const { return source_tag == "tally" || source_tag == "tally-tables"; }

    // A status other than "new" or "duplicate" counts as an error, including whatever a books
    // writer may answer.
    void add_line(std::string_view kind, ReportLine line) {
        KindReport& k = report.of(kind);
        if (line.status == "new")
            ++k.created;
        else if (line.status == "duplicate")
            ++k.duplicate;
        else
            ++k.error;
        // Counts cover every record, but rows are limited. Errors get room up to twice the limit,
        // so that a long run of good rows cannot push them out: with a limit of 100, the 101st new
        // row is only counted as hidden, while an error is still kept until 200 rows are there.
        const size_t kept = k.rows.size();
        if (kept < size_t(REPORT_ROWS) || (line.status == "error" && kept < size_t(2 * REPORT_ROWS)))
            k.rows.push_back(std::move(line));
        else
            ++k.hidden;
    }

    // Any kind other than customers gives the suppliers, so callers must pass one of the two.
    PartyTable& parties(std::string_view kind) { return kind == kCustomers ? customers : suppliers; }

    // The run's books writer, made on first need; null when the program has none.
    BooksWriter* books_writer() {
        if (!books && make_books) {
            PartyLookup lookup = [this](std::string_view name) -> std::optional<std::pair<std::string, int64_t>> {
                // Customers are searched first, so a name found in both tables answers as the
                // customer.
                for (PartyTable* t : {&customers, &suppliers}) {
                    auto found = t->index.find(name, "");
                    // A near match is good enough to link a bill with a message to check, but not
                    // to tie a ledger to a party, so it counts as not found here.
                    if (found.id && found.how != "near") return std::make_pair(t->table, *found.id);
                }
                return std::nullopt;
            };
            // The writer gets the same write flag as the run, so a preview writes nothing through
            // it either.
            books = make_books(db, cid, write, lookup);
        }
        return books.get();
    }

    BooksOutcome no_books() const { return {"error", {kNoBooksWriter}, std::nullopt}; }

    void load() {
        // A company still to be made has nothing to load; the run then compares records only with
        // each other.
        if (cid <= 0) return;
        for (PartyTable* t : {&customers, &suppliers}) {
            for (const auto& r : db.query("SELECT id, name, gst, address, city, state, country, email FROM " +
                                              t->table + " WHERE company_id = ? ORDER BY id",
                                          {cid})) {
                PartyRow p{r.s("name"), r.s("gst"), r.s("address"), r.s("city"), r.s("state"), r.s("country"),
                           r.s("email")};
                t->index.add(r.i("id"), p.name, p.gst);
                t->rows.emplace(r.i("id"), std::move(p));
            }
        }
        for (const auto& r : db.query(
                 "SELECT id, name, hsn_code, unit, gst_rate FROM products WHERE company_id = ? ORDER BY id", {cid})) {
            ProductRow p{r.i("id"), r.s("hsn_code"), r.s("unit"), std::nullopt};
            // Null stays empty and is not read as 0, so that a bill line and the report can tell
            // an unknown rate from a nil rate.
            if (!r["gst_rate"].is_null()) p.gst_rate = r.d("gst_rate");
            // Rows come in order of id and try_emplace keeps the first, so of two items with one
            // folded name the older id is used.
            products.try_emplace(fold_key(r.s("name")), std::move(p));
        }
        // Stepped row by row: a company that took a large file before holds
        // as many numbers, too many to read into rows at once.
        sales_bill_store::each_sales_bill_number(
            db, cid, [&](const std::string& n) { sales_numbers.insert(text::casefold(n)); });
        // Folded in the same way as the key in bill(); with any other folding, known bills would
        // be taken for new ones.
        purchase_store::each_purchase_number(
            db, cid, [&](const std::string& n) { purchase_numbers.insert(text::casefold(n)); });
    }

    // ------------------------------------------------------------ parties

    PartyOutcome party(std::string_view kind, const PartyRecord& rec, const std::string* bill_label) {
        // Finds or adds one party and answers its id, for a party record of its own as well as for
        // the party of a bill. bill_label is null in the first case. Refused parties have no id,
        // and the reason stands in the report under the party's kind.
        PartyTable& t = parties(kind);
        const std::string name = collapse_cut(rec.name, 200);
        const std::string gstin = tidy_gstin(rec.gstin);
        std::string label = !name.empty() ? name : !rec.label.empty() ? rec.label : "(no name)";
        // Tells the reader which bill a party came from, since such a party has no row of its own
        // in the file.
        if (bill_label) label += " (from " + *bill_label + ")";
        if (name.empty()) {
            add_line(kind, {label, "error", {"no name"}});
            return {std::nullopt, "error"};
        }
        // Checked before the lookup, so a malformed GSTIN refuses the party even when its name is
        // known. An empty one is allowed.
        if (!gstin.empty() && !gstin_ok(gstin)) {
            add_line(kind, {label, "error", {"GSTIN \"" + text::clip(gstin) + "\" is not a valid 15-character GSTIN"}});
            return {std::nullopt, "error"};
        }
        auto found = t.index.find(name, gstin);
        if (found.id) {
            const int64_t existing = *found.id;
            const auto row = t.rows.find(existing);
            const std::string theirs = row != t.rows.end() ? row->second.name : std::string();
            // The write test comes first, so a preview neither records a match nor reads the empty
            // batch. The insert answers true only for a match not seen before in this run.
            if (write && matches.insert({std::string(kind), text::casefold(name), existing}).second)
                record_match(db, *batch, kind, cut(name, 200), existing, cut(theirs, 200), found.how);
            // A known party adds a line only when it is a record of its own; otherwise a file of
            // 5,000 bills for one customer would report 5,000 duplicates.
            if (!bill_label) {
                std::string message = found.how == "near"
                                          ? "CHECK: written almost like the existing \"" + text::clip(theirs) +
                                                "\"; linked to it, nothing new was made"
                                          : "already there (" +
                                                std::string(found.how == "gstin" ? "same GSTIN" : "same name") +
                                                "): skipped";
                add_line(kind, {label, "duplicate", {message}});
            }
            return {existing, "duplicate"};
        }
        std::vector<std::string> messages;
        if (gstin.empty()) messages.push_back("missing GSTIN (imported as an unregistered party)");
        std::string country = std::string(text::trim(rec.country));
        // The party taken from a bill carries no country, so it too gets this default.
        if (country.empty()) country = "India";
        writes::PartyValues v{name,
                              gstin,
                              cut(rec.address, 500),
                              cut(rec.city, 100),
                              cut(text::trim(rec.state), 100),
                              cut(country, 100),
                              cut(rec.phone, 40),
                              cut(text::trim(rec.email), 254)};
        // The preview says it too, so that it shows what the import will do.
        const bool to_books = !source_tag.empty() && (rec.opening != 0 || !rec.notes.empty());
        if (to_books && !make_books)
            messages.push_back(
                "its opening balance and notes were not put in the books: this program has no books "
                "to write them into");
        int64_t id;
        // The row must exist before the rest: the batch lists its id, and the ledger is opened for
        // it.
        if (write) {
            id = writes::insert_party(db, t.table, cid, v);
            list_row(db, *batch, t.table, id);
            if (to_books) {
                // A figure that is no finite number opens the ledger at zero, as one too large for the books does.
                const Decimal opening = std::isfinite(rec.opening) ? Decimal::from_double(rec.opening) : Decimal();
                if (BooksWriter* w = books_writer()) w->party_ledger(t.table, id, name, opening, rec.notes);
            }
        } else {
            // The preview needs an id as well, so that later bills can refer to this party.
            id = --placeholder;
        }
        // From here on the same name or GSTIN is found as already there, in a preview just as in a
        // real run.
        t.rows.emplace(id, PartyRow{v.name, v.gst, v.address, v.city, v.state, v.country, v.email});
        t.index.add(id, v.name, v.gst);
        add_line(kind, {label, "new", std::move(messages)});
        return {id, "new"};
    }

    // ------------------------------------------------------------ items

    void item(const ItemRecord& rec) {
        // Adds one item, or reports why not. It is called for item records and also by bill() for
        // an item that a Tally bill uses but the masters lack.
        const std::string name = collapse_cut(rec.name, 200);
        const std::string label = !name.empty() ? name : !rec.label.empty() ? rec.label : "(no name)";
        std::vector<std::string> problems = rec.problems;
        std::vector<std::string> messages;
        std::string hsn = rec.hsn;
        bool hsn_digits = hsn.size() >= 4 && hsn.size() <= 8 &&
                          std::all_of(hsn.begin(), hsn.end(), [](char c) { return c >= '0' && c <= '9'; });
        // A bad HSN does not cost the item: "12AB" is dropped with a message and the item goes in
        // without one.
        if (!hsn.empty() && !hsn_digits) {
            messages.push_back("HSN \"" + text::clip(hsn) + "\" is not 4 to 8 digits: left empty");
            hsn.clear();
        }
        // Written as "not within 0 to 100" so that NaN, which fails every comparison, is refused
        // as well.
        if (rec.gst_rate && !(*rec.gst_rate >= 0 && *rec.gst_rate <= 100))
            problems.push_back("GST % " + shortest_general(*rec.gst_rate) + " is not between 0 and 100");
        if (name.empty()) problems.push_back("no item name");
        // Problems are gathered first, those found by the reader included, so that one report line
        // tells them all.
        if (!problems.empty()) {
            add_line(kItems, {label, "error", problems});
            return;
        }
        const std::string key = fold_key(name);
        // Items are matched by folded name alone. The existing item keeps its figures; nothing of
        // the record is merged into it.
        if (products.count(key)) {
            add_line(kItems, {label, "duplicate", {"an item with this name is already there: skipped"}});
            return;
        }
        // Missing, negative, NaN and infinite figures all become 0, without a message.
        auto not_negative = [](const std::optional<double>& v) {
            return v && std::isfinite(*v) && *v > 0 ? *v : 0.0;
        };
        std::string unit = std::string(text::trim(rec.unit));
        if (unit.empty()) unit = "Nos";
        writes::ProductValues v;
        v.name = name;
        v.category = cut(rec.category, 80);
        v.hsn = hsn;
        v.unit = cut(unit, 20);
        v.purchase_price = not_negative(rec.purchase_price);
        v.selling_price = not_negative(rec.selling_price);
        v.opening_stock = not_negative(rec.opening_stock);
        v.opening_value = not_negative(rec.opening_value);
        v.gst_rate = rec.gst_rate;
        v.alias = cut(rec.alias, 120);
        v.godown = cut(rec.godown, 120);
        for (const auto& g : rec.godowns)
            v.godowns.push_back({cut(g.name, 120), std::isfinite(g.qty) && g.qty > 0 ? g.qty : 0.0,
                                 std::isfinite(g.value) && g.value > 0 ? g.value : 0.0});
        // Takes the cleaned values and not the record's, so that bill lines fall back on the HSN
        // and unit as they are stored.
        ProductRow p{0, v.hsn, v.unit, v.gst_rate};
        if (write) {
            p.id = writes::insert_product(db, cid, v);
            list_row(db, *batch, "products", p.id);
        } else {
            p.id = --placeholder;
        }
        // A message on a new row makes finish() count it as a warning.
        if (!v.gst_rate) messages.push_back("no GST rate given");
        if (!v.alias.empty()) messages.push_back("alias: " + text::clip(v.alias));
        if (rec.derived) messages.push_back("not in the masters: added from the vouchers that use it");
        products.emplace(key, std::move(p));
        add_line(kItems, {label, "new", std::move(messages)});
    }

    // ------------------------------------------------------------ bills

    void bill(std::string_view kind, const BillRecord& rec) {
        // Works in a fixed order: check the whole bill, look for its number, find or add the
        // party, work out the lines, then write. A bill refused by the checks or known by its
        // number therefore leaves no new party or item behind.
        const bool sales = kind == kSales;
        const std::string party_word = sales ? "customer" : "supplier";
        const std::string number = collapse_cut(rec.number, 100);
        const std::string label = !rec.label.empty() ? rec.label : "Bill " + number;
        std::vector<std::string> problems = rec.problems;
        if (number.empty()) problems.push_back("no bill number");
        if (rec.date.empty()) {
            // The reader may already have said what is wrong with the date; any problem containing
            // "date" stops a second, vaguer message.
            bool mentioned = std::any_of(problems.begin(), problems.end(),
                                         [](const std::string& p) { return p.find("date") != std::string::npos; });
            if (!mentioned) problems.push_back("no valid bill date");
        }
        if (text::trim(rec.party).empty()) problems.push_back("no " + party_word + " name");
        if (rec.items.empty()) problems.push_back("no items");
        for (const auto& l : rec.items) {
            const std::string item = text::clip(l.name);
            // An absent quantity and NaN fail this test along with 0 and below. The later steps
            // read the quantity without testing it again.
            if (!l.quantity || !(*l.quantity > 0)) problems.push_back(item + ": quantity must be more than 0");
            if (l.rate && *l.rate < 0) problems.push_back(item + ": rate cannot be negative");
            if (l.gst_rate && !(*l.gst_rate >= 0 && *l.gst_rate <= 100))
                problems.push_back(item + ": GST % must be 0 to 100");
            // Amounts no bill of the program could hold are refused here
            // rather than stored, as the bill forms refuse them.
            if (l.quantity && *l.quantity > 0 && !(l.rate && *l.rate < 0)) {
                try {
                    // Reached only with a positive quantity and a rate that is not negative, so a
                    // line already refused for these is not reported twice. The UserError becomes
                    // a problem of this bill instead of ending the run.
                    numcheck::guard(*l.quantity, l.rate.value_or(0.0), l.name);
                } catch (const UserError& e) {
                    problems.push_back(e.what());
                }
            }
            if (rec.taxes_given) {
                // The lines are later read with *l.taxable when the file gives the taxes, so this
                // check must stay ahead of that step.
                if (!l.taxable) problems.push_back(item + ": no taxable value");
                for (const auto& v : {l.taxable, l.cgst, l.sgst, l.igst})
                    if (v && !finite_and_holdable(*v)) {
                        problems.push_back(item + ": an amount is too large");
                        // One message per line is enough, even when several of its amounts are too
                        // large.
                        break;
                    }
            }
        }
        if (rec.taxes_given && !finite_and_holdable(rec.total)) problems.push_back("the total is too large");
        if (!problems.empty()) {
            add_line(kind, {label, "error", problems});
            return;
        }
        // Sales and purchases keep separate sets, so a purchase may carry the same number as a
        // sales bill.
        auto& known = sales ? sales_numbers : purchase_numbers;
        const std::string number_key = text::casefold(number);
        if (known.contains(number_key)) {
            add_line(kind, {label, "duplicate", {"a bill with this number is already there: skipped"}});
            return;
        }
        const std::string party_kind(sales ? kCustomers : kSuppliers);
        // A bill tells only the name, GSTIN and state of its party; a party made from it has its
        // other details empty, or at their defaults.
        PartyRecord pr;
        pr.name = rec.party;
        pr.gstin = rec.party_gstin;
        pr.state = rec.party_state;
        PartyOutcome po = party(party_kind, pr, &label);
        // The bill's number has not been noted yet, so a later bill with the same number can still
        // come in.
        if (!po.id) {
            add_line(kind, {label, "error", {"the " + party_word + " could not be added (see above)"}});
            return;
        }
        std::vector<std::string> messages;
        // The reference stays good for the rest of the bill: an unordered_map does not move its
        // elements, and no party is removed.
        const PartyRow& prow = parties(party_kind).rows.at(*po.id);
        if (po.status == "new") messages.push_back("new " + party_word + " \"" + text::clip(prow.name) + "\" added");
        // The state on the bill goes before the one stored with the party.
        std::string buyer_state = text::casefold(text::trim(!rec.party_state.empty() ? rec.party_state : prow.state));
        // Decides the kind of tax when the file gives none: a seller in "gujarat" and a buyer in "
        // Gujarat " count as the same state, while a buyer in "Kerala" does not. A state missing
        // on either side is taken as the same.
        const bool same_state = seller_state.empty() || buyer_state.empty() || seller_state == buyer_state;

        std::vector<writes::LineValues> lines;
        bool any_rate = false;
        Sum taxable_sum, gross_sum;
        for (const auto& l : rec.items) {
            const std::string pkey = fold_key(l.name);
            auto prod = products.find(pkey);
            // Only Tally files with their own taxes and a stock line lead to a new item; any other
            // unknown name is kept as plain text on the bill line.
            if (prod == products.end() && tally() && rec.taxes_given && l.stock) {
                ItemRecord made;
                made.name = l.name;
                made.hsn = l.hsn;
                made.unit = l.unit.empty() ? "Nos" : l.unit;
                made.gst_rate = l.gst_rate;
                // Opening stock is 0 because the bill itself moves the stock. The line's rate
                // becomes the selling or purchase price by the side of the bill, and the other
                // price is 0.
                made.opening_stock = 0.0;
                made.derived = true;
                (sales ? made.selling_price : made.purchase_price) = l.rate;
                (sales ? made.purchase_price : made.selling_price) = 0.0;
                item(made);
                // Looked up again because item() may have added it. When nothing is found the line
                // is still kept, just without a link to an item.
                prod = products.find(pkey);
            }
            const ProductRow* p = prod != products.end() ? &prod->second : nullptr;
            writes::LineValues v;
            // The line's own rate goes first, even a rate of 0; then the item's, and 0 when
            // neither is known.
            v.gst_rate = l.gst_rate ? *l.gst_rate : (p && p->gst_rate ? *p->gst_rate : 0.0);
            // Preview ids are negative and must not reach a stored bill as a product.
            if (write && p && p->id > 0) v.product_id = p->id;
            v.description = cut(l.name, 500);
            v.hsn = !l.hsn.empty() ? l.hsn : p ? p->hsn : std::string();
            v.quantity = *l.quantity;
            std::string unit = !l.unit.empty() ? l.unit : (p && !p->unit.empty()) ? p->unit : "Nos";
            v.unit = cut(unit, 20);
            v.rate = l.rate.value_or(0.0);
            v.discount_percent = l.discount_percent.value_or(0.0);
            if (rec.taxes_given) {
                // Amounts given by the file are taken as they stand, not worked out anew from
                // quantity and rate; a tax that is missing counts as 0.
                v.taxable = Decimal::from_double(*l.taxable);
                v.cgst = Decimal::from_double(l.cgst.value_or(0.0));
                v.sgst = Decimal::from_double(l.sgst.value_or(0.0));
                v.igst = Decimal::from_double(l.igst.value_or(0.0));
            } else {
                auto t = gst_line_totals(v.quantity, v.rate, v.discount_percent, v.gst_rate, same_state);
                v.taxable = t.taxable_value.decimal();
                v.cgst = t.cgst_amount.decimal();
                v.sgst = t.sgst_amount.decimal();
                v.igst = t.igst_amount.decimal();
            }
            // Remembered so that the message about a missing state appears only where some tax
            // depends on it.
            if (v.gst_rate != 0) any_rate = true;
            taxable_sum.add(v.taxable);
            gross_sum.add(v.taxable);
            gross_sum.add(v.cgst);
            gross_sum.add(v.sgst);
            gross_sum.add(v.igst);
            // The sums are taken before this, since the line is moved away here.
            lines.push_back(std::move(v));
        }
        if (!rec.taxes_given && (seller_state.empty() || buyer_state.empty()) && any_rate)
            messages.push_back("state missing: GST taken as CGST + SGST");

        const double taxable_total = r2(taxable_sum.value());
        const double gross = r2(gross_sum.value());
        // Without a given total the bill is rounded to whole rupees and the difference is the
        // round off. A taxable 250.25 at 18% has 22.52 CGST and 22.52 SGST, which makes 295.29
        // gross, 295 in total and -0.29 round off. With taxes given, the file's total stands and
        // the difference is kept.
        const double grand = rec.taxes_given ? r2(rec.total) : rounding::binary_to(gross, 0);
        // Subtracted in decimal, so that binary remainders do not show up in the paise.
        double round_off = r2((Decimal::from_double(grand) - Decimal::from_double(gross)).to_double());
        double other_charges = 0;
        // An Excel invoice states its charges and round off itself, so the worked-out difference
        // is replaced and no message about it is given.
        if (source_tag == "excel-invoice") {
            other_charges = r2(rec.other_charges);
            round_off = r2(rec.round_off);
        } else if (std::fabs(round_off) > 1) {
            // More than one rupee is not ordinary rounding: a given total of 1,200 against 1,180
            // of items and tax keeps 20 as round off and says so.
            messages.push_back("total " + money(grand) + " differs from items + tax by " + money(round_off) +
                               " (kept as round off)");
        }
        // Noted in a preview too, so that a number repeated in the file shows as a duplicate
        // there.
        known.insert(number_key);

        if (write) {
            int64_t id;
            std::string table;
            const std::string import_source = source_tag == "tally" ? "tally-books" : source_tag;
            if (sales) {
                writes::SalesBillValues b;
                b.customer_id = *po.id;
                // The bill gets the party's details as the run holds them, which for a known party
                // are the stored ones and not those on the bill.
                b.party = {prow.address, prow.gst, prow.email, prow.country, prow.state, prow.city};
                b.bill_no = number;
                b.bill_date = rec.date;
                b.notes = rec.notes;
                b.status = sales_status;
                b.import_source = import_source;
                b.other_charges = rounding::binary(other_charges);
                b.items_subtotal = rounding::binary(taxable_total);
                b.round_off = rounding::binary(round_off);
                b.grand_total = rounding::binary(grand);
                b.created_by = user_id;
                b.lines = std::move(lines);
                // Only Tally bills move stock; bills from other sources leave it as it is.
                b.stock_movements = tally();
                id = writes::insert_sales_bill(db, cid, b);
                table = "sales_bills";
            } else {
                writes::PurchaseValues p;
                p.supplier_id = *po.id;
                p.purchase_no = number;
                p.purchase_date = rec.date;
                p.notes = rec.notes;
                p.round_off = rounding::binary(round_off);
                // Purchases from an Excel invoice are stored without a source tag, whereas sales
                // bills from there keep theirs.
                p.import_source = source_tag == "excel-invoice" ? std::string() : import_source;
                p.lines = std::move(lines);
                p.stock_movements = tally();
                // purchase_no is the number on the bill and the last argument is the program's own
                // entry number. Asking for it moves the stored counter, so it happens only in a
                // writing run.
                id = writes::insert_purchase_entry(db, cid, p, purchase_numbers_cache.next(db, company, rec.date));
                table = "purchase_entries";
            }
            list_row(db, *batch, table, id);
        }
        std::string line_label =
            label + " \u00b7 " + rec.date + " \u00b7 " + prow.name + " \u00b7 \u20b9" + money(grand);
        add_line(kind, {line_label, "new", std::move(messages)});
    }

    // ------------------------------------------------------------ books

    void ledger(const LedgerRecord& rec) {
        // The name is tidied for the report's label only; the books writer gets the record
        // untouched.
        std::string name = collapse_cut(rec.name, 120);
        std::string label = !name.empty() ? name : !rec.label.empty() ? rec.label : "(no name)";
        BooksWriter* w = books_writer();
        // A program without books still reports every such record, as an error, instead of
        // dropping it silently.
        auto out = w ? w->ledger(rec) : no_books();
        // The id is tested as well as the status, since a dry run answers "new" without one.
        if (write && out.status == "new" && out.id) list_row(db, *batch, "acc_ledgers", *out.id);
        add_line(kLedgers, {label, out.status, out.messages});
    }

    // Masters come back without an id, so there is no row to list in the batch.
    void master(const MasterRecord& rec) {
        std::string label = !rec.label.empty() ? rec.label : rec.name;
        BooksWriter* w = books_writer();
        auto out = w ? w->master(rec) : no_books();
        add_line(kMasters, {label, out.status, out.messages});
    }

    void voucher(const VoucherRecord& rec) {
        // The voucher type stands in when the record has no label, and the date is added in either
        // case.
        std::string label = (!rec.label.empty() ? rec.label : rec.vtype) + " \u00b7 " + rec.date;
        BooksWriter* w = books_writer();
        auto out = w ? w->voucher(rec) : no_books();
        if (write && out.status == "new" && out.id) list_row(db, *batch, "acc_vouchers", *out.id);
        add_line(kVouchers, {label, out.status, out.messages});
    }
};

// ---------------------------------------------------------------- importer

Importer::Importer(Db& db, const Row& company, BooksFactory books, std::optional<int64_t> batch_id,
                   std::string sales_status, int64_t user_id, std::string source_tag)
    : s_(std::make_unique<State>(db, company)) {
    s_->make_books = std::move(books);
    s_->cid = company.i("id");
    // An empty state is allowed and makes bills without given taxes count as within the state.
    s_->seller_state = company.has("gst_state") ? text::casefold(text::trim(company.s("gst_state"))) : std::string();
    s_->batch = batch_id;
    // The batch alone decides between preview and import; no separate flag could disagree with it.
    s_->write = batch_id.has_value();
    s_->sales_status = std::move(sales_status);
    s_->user_id = user_id;
    s_->source_tag = std::move(source_tag);
    // Comes last because it needs the company id set above.
    s_->load();
}

// Defined here, where State is a complete type, as the unique_ptr needs to delete it.
Importer::~Importer() = default;

// The order of records matters: a party or item fed before the bills that use it goes in with its
// full details, while one fed after them meets what the bill made and is reported as a duplicate.
// A record whose type does not fit its kind is passed over without a report line.
void Importer::feed(const ImportRecord& r) {
    const std::string& k = r.kind;
    if (k == kCustomers || k == kSuppliers) {
        if (auto* p = std::get_if<PartyRecord>(&r.record)) s_->party(k, *p, nullptr);
    } else if (k == kItems) {
        if (auto* p = std::get_if<ItemRecord>(&r.record)) s_->item(*p);
    } else if (k == kSales || k == kPurchases) {
        if (auto* p = std::get_if<BillRecord>(&r.record)) s_->bill(k, *p);
    } else if (k == kLedgers) {
        if (auto* p = std::get_if<LedgerRecord>(&r.record)) s_->ledger(*p);
    } else if (k == kMasters) {
        if (auto* p = std::get_if<MasterRecord>(&r.record)) s_->master(*p);
    } else if (k == kVouchers) {
        if (auto* p = std::get_if<VoucherRecord>(&r.record)) s_->voucher(*p);
    }
}

// Only the purchase numbers are read again; the parties, items and bill numbers gathered so far
// stay in use across transactions.
void Importer::new_transaction() { s_->purchase_numbers_cache.forget(); }

// Counts as warnings the kept rows that are new and carry a message; hidden rows are not looked
// at. The finished flag lets it be called again without repeating the work.
const ImportReport& Importer::finish() {
    if (!s_->finished) {
        for (auto& k : s_->report.kinds) {
            k.warnings = 0;
            for (const auto& l : k.rows)
                if (l.status == "new" && !l.messages.empty()) ++k.warnings;
        }
        s_->finished = true;
    }
    return s_->report;
}

// The running state of the report; its warnings stay at 0 until finish() has counted them.
const ImportReport& Importer::report() const { return s_->report; }

std::unique_ptr<Importer> make_importer(Db& db, const Row& company, BooksFactory books, std::optional<int64_t> batch_id,
                                        std::string sales_status, int64_t user_id, std::string source_tag) {
    return std::make_unique<Importer>(db, company, std::move(books), batch_id, std::move(sales_status), user_id,
                                      std::move(source_tag));
}

}  // namespace vl::exchange
