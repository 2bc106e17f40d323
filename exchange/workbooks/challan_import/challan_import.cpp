/*
 * Takes an upload of workbooks to stored delivery challans within one request. The handler reads
 * the files into records, plans which of them would be saved, backs up the database, opens a batch
 * and then saves inside one immediate transaction. The plan is made twice: first to stop an upload
 * that would save nothing before a backup exists, then inside the transaction, where the numbers
 * it finds are the ones that count. A plan points into the vector of records, so that vector must
 * outlive it and stay unchanged. The batch is opened before the transaction, so a rollback does
 * not remove it and each later path that saves nothing has to drop it.
 */
#include "exchange/workbooks/challan_import/challan_import.h"

#include <set>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/base/dates.h"
#include "core/base/log.h"
#include "core/base/text_norm.h"
#include "core/india/gst_codes.h"
#include "core/money/decimal.h"
#include "core/party_match/party_match.h"
#include "core/site/form_guard.h"
#include "core/site/guards.h"
#include "core/site/page_context.h"
#include "core/web/app.h"
#include "exchange/batches/batches.h"
#include "exchange/importer/importer.h"
#include "exchange/workbooks/upload/upload.h"
#include "records/challans/challan_store.h"

namespace vl::exchange::challan_import {

namespace {

using workbooks::challans::Record;

// The form in which challan numbers are compared, never the one stored: " DC-7 " and "dc-7" both
// give "dc-7".
std::string folded(std::string_view s) { return workbooks::lower(workbooks::strip(s)); }

// Cuts at the last point only, so "april.v2.xlsx" gives "april.v2". A name without a point, or
// with its only point in front (".xlsx"), stays whole, so a name that is not empty never becomes
// empty here.
std::string stem_of(const std::string& name) {
    size_t dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

// Names a record both in the note on skipped files and in the challan's stored import_file. A
// record that stands for a whole file has no sheet and gives the file name alone.
std::string label_of(const Record& r) {
    std::string label = workbooks::base_name(r.file);
    if (!r.sheet.empty()) label += " / " + r.sheet;
    return label;
}

// A GSTIN that fails the format check is stored as empty, not as read. save_challans then matches
// the customer, and makes a new one, with this cleared value.
records::ChallanParty stored_party(const workbooks::challans::Party& p) {
    return {p.name, gst_codes::gstin_format_ok(p.gstin) ? p.gstin : std::string(), p.address, p.state, p.pin};
}

// The skipped files and duplicates, in one note in the reader's language;
// empty when there are none.
std::string notes_of(web::Request& req, const std::vector<std::string>& empty, int64_t duplicates) {
    return workbooks::skipped_note(
        empty, duplicates, "{count} already saved (same challan number) skipped",
        [&req](const std::string& form, const std::vector<std::pair<std::string, std::string>>& values) {
            return translate_format(req, form, values);
        });
}

constexpr const char* kNothingToImport =
    "Nothing was imported: no new delivery challan with items was found in what you chose.";

web::Response to_data_page(web::Request& req, const std::string& sentence, const std::string& level) {
    web::flash(req, sentence, level);
    return web::redirect_to(req, "data_exchange");
}

// An upload that saves no challan says why, with what it passed over.
web::Response nothing_imported(web::Request& req, const std::vector<std::string>& empty, int64_t duplicates) {
    web::flash(req, kNothingToImport, "error");
    if (std::string notes = notes_of(req, empty, duplicates); !notes.empty()) web::flash(req, notes, "info");
    return web::redirect_to(req, "data_exchange");
}

// Each return leads to the data page with a flashed message. Nothing is written to the company's
// records until the backup has succeeded.
web::Response import_challans_upload(web::Request& req) {
    const Row company = need_company(req);
    std::vector<workbooks::UploadEntry> entries;
    // A form sent with no file chosen still carries a file part with an empty name. Passing it
    // over here lets the check below see an empty list.
    for (const auto* f : req.files("files"))
        if (f && !f->filename.empty()) entries.push_back({f->filename, f->path});
    if (entries.empty()) return to_data_page(req, workbooks::NO_FILES_CHOSEN, "error");

    std::vector<Record> records;
    // One workbook may add several records, one for each challan sheet, and an unreadable one adds
    // a single record without lines.
    const auto counts = workbooks::read_upload(entries, [&](workbooks::UploadFile& file) {
        // A file too large, or past the upload's total, is listed as giving
        // no challan.
        if (!file.problem.empty()) {
            Record empty;
            empty.file = file.name;
            records.push_back(std::move(empty));
            return;
        }
        for (auto& r : workbooks::challans::parse_workbook(file.name, file.data)) records.push_back(std::move(r));
    });
    // parse_workbook gives at least one record for whatever it is handed, so an empty list means
    // that no file reached the callback at all.
    if (records.empty()) return to_data_page(req, workbooks::NO_SPREADSHEETS, "error");
    // Flashed before the planning, so the user sees it whether or not a challan is saved in the
    // end.
    if (counts.passed_over) web::flash(req, workbooks::passed_over_message(counts.passed_over), "warning");
    // An upload that would save nothing (no sheet with items, or only numbers
    // already saved) makes no backup and no batch, which an undo would
    // otherwise take in place of the real last import.
    if (const Plan plan = plan_challans(req.db(), company.i("id"), records); plan.saving.empty()) {
        return nothing_imported(req, plan.empty, plan.duplicates);
    }

    // The backup comes before the batch because the batch records its file name, and a failed
    // backup must stop the import while there is nothing to take back.
    std::filesystem::path backup;
    try {
        backup = create_database_backup(backup_places(req.app()));
    } catch (const std::exception& e) {
        log::exception("exchange", "Backup before challan import failed");
        return to_data_page(
            req, translate_format(req, workbooks::BACKUP_FAILED_FORM, {{"reason", translate(req, e.what())}}), "error");
    }
    Db& db = req.db();
    const int64_t user = session_user_id(req);
    // The figure in the title counts the records read, among them those without lines and those
    // that turn out to be duplicates. The number saved is written by finish_batch.
    const int64_t batch = open_batch(db, company.i("id"), user,
                                     "Excel delivery challans (" + std::to_string(records.size()) + " sheet(s))",
                                     backup.filename().string());
    const BatchWriting writing(batch);
    // Takes the opened batch away again. It needs a transaction of its own, as the import's has
    // ended by the time it is called. Its failure is logged and goes no further, so the user still
    // gets the message about the import itself.
    auto drop = [&] {
        try {
            Transaction tx(db, Transaction::Immediate);
            drop_batch(db, batch);
            tx.commit();
        } catch (...) {
            log::exception("exchange", "Removing the failed challan import's batch failed");
        }
    };
    Outcome outcome;
    try {
        // Immediate, so that the write lock is held before save_challans reads the numbers in use
        // and no other save can take one of them before the commit.
        Transaction tx(db, Transaction::Immediate);
        outcome = save_challans(db, company, user, batch, records);
        // Another save may have taken the numbers since they were planned.
        if (outcome.saved) {
            // Closing the batch and committing happen only with at least one challan saved.
            // Otherwise tx leaves its scope without a commit.
            finish_batch(db, batch,
                         std::to_string(outcome.saved) + " Excel delivery challan(s), " +
                             std::to_string(outcome.made_customers) + " new customer(s), " +
                             std::to_string(outcome.made_items) + " new item(s)");
            tx.commit();
        }
    } catch (...) {
        log::exception("exchange", "Challan import failed");
        drop();
        return to_data_page(req, "The import failed and nothing was changed. Your data is as it was.", "error");
    }
    // Reached when the second plan found nothing left to save. The message then uses the counts of
    // that plan and not those of the first one.
    if (!outcome.saved) {
        drop();
        return nothing_imported(req, outcome.empty, outcome.duplicates);
    }
    web::flash(req,
               translate_format(req,
                                "Imported {count} delivery challan(s) from Excel, with {customers} new customer(s) and "
                                "{items} new item(s). A backup was saved first ({backup}). \"Undo last import\" takes "
                                "them out again.",
                                {{"count", std::to_string(outcome.saved)},
                                 {"customers", std::to_string(outcome.made_customers)},
                                 {"items", std::to_string(outcome.made_items)},
                                 {"backup", backup.filename().string()}}),
               "ok");
    if (std::string notes = notes_of(req, outcome.empty, outcome.duplicates); !notes.empty())
        web::flash(req, notes, "info");
    return web::redirect_to(req, "data_exchange");
}

}  // namespace

// Looks for the words anywhere in the text, and the first test that fits decides: "By Railway
// Parcel" gives Rail, "Sea freight" Ship, and "rail and sea" Rail. Empty or unknown text gives
// Road.
std::string challan_modes(std::string_view text) {
    const std::string t = workbooks::lower(text);
    auto has = [&](const char* w) { return t.find(w) != std::string::npos; };
    if (has("rail")) return "Rail";
    if (has("air") || has("flight")) return "Air";
    if (has("ship") || has("sea") || has("vessel")) return "Ship";
    return "Road";
}

Plan plan_challans(Db& db, int64_t company_id, const std::vector<Record>& records) {
    // Folded numbers already taken: the company's own first, then each one planned below, which is
    // how duplicates within one upload are found.
    std::set<std::string> used;
    for (const auto& listed : challan_store::list(db, company_id, {})) used.insert(folded(listed.challan_no));
    Plan out;
    for (const Record& rec : records) {
        // Set aside before any numbering, so a record without lines takes no number from the
        // others.
        if (rec.lines.empty()) {
            out.empty.push_back(label_of(rec));
            continue;
        }
        // Cut before the comparison, so that what is compared is what will be stored: two numbers
        // alike in their first 80 characters count as the same.
        std::string number = workbooks::cut(text::collapse_spaces(rec.number), 80);
        // A record without a number is named after its file. With "april.xlsx" and unnumbered
        // sheets A and B, the first becomes "april" and the second, finding that taken, "april B";
        // were that taken too, it would be "april B (2)". The loop ends only on a free number, so
        // such a record never counts as a duplicate.
        if (workbooks::strip(number).empty()) {
            std::string stem = stem_of(workbooks::base_name(rec.file));
            if (workbooks::strip(stem).empty()) stem = "Imported challan";
            if (used.count(folded(stem)) && !rec.sheet.empty()) stem += " " + rec.sheet;
            number = stem;
            for (int n = 2; used.count(folded(number)); ++n) number = stem + " (" + std::to_string(n) + ")";
        }
        if (used.count(folded(number))) {
            ++out.duplicates;
            continue;
        }
        used.insert(folded(number));
        out.saving.push_back({&rec, number});
    }
    return out;
}

// Works through the plan record by record: the customer first, since the challan stores its id,
// then the items, then the challan and its entry in the batch.
Outcome save_challans(Db& db, const Row& company, int64_t user_id, int64_t batch_id,
                      const std::vector<Record>& records) {
    const int64_t cid = company.i("id");
    auto importer = make_importer(db, company, {}, batch_id, "unpaid", user_id, workbooks::SOURCE_TAG);
    // Read once, so that all undated challans of one import get the same date even when it runs
    // past midnight.
    const std::string today = dates::iso(dates::today());
    Plan plan = plan_challans(db, cid, records);
    Outcome out;
    out.empty = std::move(plan.empty);
    out.duplicates = plan.duplicates;
    for (const auto& [record, number] : plan.saving) {
        const Record& rec = *record;
        const std::string label = label_of(rec);
        records::Challan draft;
        draft.consignor = stored_party(rec.consignor);
        draft.consignee = stored_party(rec.consignee);
        draft.consignor_state_code = rec.consignor.code;
        draft.consignee_state_code = rec.consignee.code;
        // Without a consignor name the company itself is the sender, and whatever else was read
        // for the consignor is replaced. The first two characters of a GSTIN are its state code;
        // an empty GSTIN gives an empty code.
        if (draft.consignor.name.empty()) {
            const std::string gst = company.s("gst");
            draft.consignor = {company.s("company_name"), gst, company.s("address"), company.s("gst_state"), ""};
            draft.consignor_state_code = gst.substr(0, std::min<size_t>(2, gst.size()));
        }
        // The placeholder name is stored on the challan but makes no customer, because the test
        // below looks at the name as read. The search still runs with the GSTIN.
        draft.consignee.name = rec.consignee.name.empty() ? "Unknown consignee" : rec.consignee.name;
        auto found = party_match::find_in_db(db, "customers", cid, draft.consignee.name, draft.consignee.gstin);
        if (!found.row && !rec.consignee.name.empty()) {
            PartyRecord p;
            p.name = rec.consignee.name;
            p.gstin = draft.consignee.gstin;
            p.address = rec.consignee.address;
            p.state = rec.consignee.state;
            importer->feed({"customers", p});
            // The same search again, to get the id of the customer just fed. customer_id keeps its
            // default when neither search finds a row.
            found = party_match::find_in_db(db, "customers", cid, draft.consignee.name, draft.consignee.gstin);
        }
        if (found.row) draft.customer_id = found.row->i("id");

        for (const auto& l : rec.lines) {
            ItemRecord item;
            item.name = l.name;
            item.hsn = l.hsn;
            // "Nos" is filled in for the item only; the challan line below keeps an empty unit as
            // it was read.
            item.unit = l.unit.empty() ? "Nos" : l.unit;
            item.gst_rate = l.gst_rate;
            item.selling_price = l.rate;
            importer->feed({"items", item});
        }

        draft.challan_no = number;
        draft.challan_date = rec.date.empty() ? today : rec.date;
        draft.reason = workbooks::cut(rec.reason.empty() ? std::string("Others") : rec.reason, 60);
        draft.transporter = workbooks::cut(rec.transporter, 120);
        draft.vehicle_no = rec.vehicle;
        draft.transport_mode = challan_modes(rec.mode);
        draft.lr_no = workbooks::cut(rec.lr_no, 40);
        draft.remarks.clear();
        draft.status = "Open";
        draft.created_by = user_id;
        draft.place_of_supply = workbooks::cut(rec.place_of_supply, 120);
        draft.import_source = workbooks::SOURCE_TAG;
        draft.import_file = workbooks::cut(label, 300);
        for (const auto& l : rec.lines) {
            records::ChallanLine line;
            line.description = l.name;
            line.hsn_code = l.hsn;
            line.quantity = l.quantity;
            line.unit = l.unit;
            // The approximate value is the amount before tax; the amount with tax goes to
            // line_total. The reader has already rounded both to two places.
            line.approx_value = Decimal::from_double(l.taxable);
            line.gst_rate = l.gst_rate;
            line.rate = Decimal::from_double(l.rate);
            line.cgst = Decimal::from_double(l.cgst);
            line.sgst = Decimal::from_double(l.sgst);
            line.igst = Decimal::from_double(l.igst);
            line.line_total = Decimal::from_double(l.total);
            draft.lines.push_back(std::move(line));
        }
        const int64_t id = challan_store::create(db, cid, draft);
        // Listing the challan in the batch is what ties it to this import, so it must follow every
        // create.
        list_row(db, batch_id, "delivery_challans", id);
        ++out.saved;
    }
    // Called once, after the last feed. The counts come from its report and not from the number of
    // feeds, since several lines may feed the same item.
    const ImportReport& report = importer->finish();
    out.made_customers = report.of("customers").created;
    out.made_items = report.of("items").created;
    return out;
}

void register_challan_import_route(web::App& app) {
    // The data screen's hook raises the body limit to the same figure
    // before the body is read.
    const web::RouteOptions upload{.max_body = workbooks::MAX_UPLOAD_BODY, .uploads = true};
    app.post("/data/import/challans", "import_challans_upload", web::OwnerLevel, import_challans_upload, upload);
}

}  // namespace vl::exchange::challan_import
