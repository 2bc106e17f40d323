// A company with an owner, an accountant, a staff member, a supplier in the
// company's state, one in another state, a product, and a second company
// with its own supplier; helpers that post purchase entries the way the form
// does (multipart, seven repeated item fields in row order).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"

namespace vl::test {

// Gives purchase tests two companies with users, suppliers and a product, ways to post an entry as
// the browser would, and ways to look at what was stored. SetUp works in dependency order: users,
// then companies, then members, suppliers and the product, because later rows carry the ids of
// earlier ones. form() turns header values and ItemRows into multipart fields, save_entry() posts
// them and finds the row again by its purchase number. snapshot() is taken before and after a
// refused save and compared. Item values are strings, so a test can also send text that is not a
// number.
struct ItemRow {
    std::string product_id, description, quantity, rate, gst_rate = "0", hsn_code, unit;
};

class PurchaseTest : public CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        accountant = user("acct1");
        staff = user("staff1");
        other_owner = user("owner2");
        company = srv().add_company(owner, "Asha Textiles");
        other_company = srv().add_company(other_owner, "Other Mills");
        srv().add_member(company, accountant, "accountant");
        srv().add_member(company, staff, "staff");
        // The short name becomes the first part of automatic entry numbers, as in PUR/1/26-27. The
        // state decides between CGST with SGST and IGST.
        exec("UPDATE companies SET gst_state = 'Tamil Nadu', purchase_short_name = 'PUR' WHERE id = ?", {company});
        // The state differs from the company's in case and outer spaces, yet tests expect it to
        // count as the same state.
        local = supplier(company, "Kaveri Yarns", " tamil nadu ");
        outside = supplier(company, "Deccan Dyes", "Karnataka");
        // Belongs to the other company, so an entry posted for it by `owner` must not be found.
        foreign = supplier(other_company, "Far Away Ltd", "Kerala");
        product = insert("INSERT INTO products (company_id, name, unit, hsn_code, purchase_price, is_active) "
                         "VALUES (?, 'Cotton 40s', 'kg', '5205', 120, 1)",
                         {company});
    }

    int64_t supplier(int64_t cid, const std::string& name, const std::string& state) {
        return insert("INSERT INTO suppliers (company_id, name, state, gst, address, phone) VALUES (?, ?, ?, ?, ?, ?)",
                      {cid, name, state, "33ABCDE1234F1Z5", "12 Mill Road", "9876543210"});
    }

    // The form's fields; `header` replaces some header values.
    static httplib::MultipartFormDataItems form(int64_t supplier_id, const std::vector<ItemRow>& rows,
                                                const std::map<std::string, std::string>& header = {}) {
        // An empty entry_no asks the server for the next automatic number; a typed one is kept.
        std::map<std::string, std::string> h = {{"supplier_id", std::to_string(supplier_id)},
                                                {"purchase_no", "KY/101"},
                                                {"purchase_date", "2026-05-10"},
                                                {"currency", "INR"},
                                                {"notes", ""},
                                                {"entry_no", ""}};
        for (const auto& [k, v] : header) h[k] = v;
        httplib::MultipartFormDataItems items;
        // "<absent>" leaves the field out of the request, whereas an empty string is still sent as
        // an empty field.
        for (const auto& [k, v] : h)
            if (v != "<absent>") items.push_back({k, v, "", ""});
        // All seven fields are sent even when blank, so the nth value of each name belongs to the
        // nth row.
        for (const auto& r : rows) {
            items.push_back({"product_id", r.product_id, "", ""});
            items.push_back({"description", r.description, "", ""});
            items.push_back({"quantity", r.quantity, "", ""});
            items.push_back({"rate", r.rate, "", ""});
            items.push_back({"gst_rate", r.gst_rate, "", ""});
            items.push_back({"hsn_code", r.hsn_code, "", ""});
            items.push_back({"unit", r.unit, "", ""});
        }
        return items;
    }
    // The content type is the same for every upload, so it tells the server nothing about the kind
    // of file.
    static void attach(httplib::MultipartFormDataItems& items, const std::string& bytes, const std::string& name,
                       const std::string& field = "attachment") {
        items.push_back({field, bytes, name, "application/octet-stream"});
    }

    std::optional<Row> entry(const std::string& purchase_no) {
        return srv().db()->query_one("SELECT * FROM purchase_entries WHERE company_id = ? AND purchase_no = ?",
                                     {company, purchase_no});
    }
    // Ordering by id gives the lines in the order they were inserted, which lets tests match them
    // to the form's rows by index.
    std::vector<Row> items_of(int64_t entry_id) {
        return srv().db()->query("SELECT * FROM purchase_entry_items WHERE purchase_id = ? ORDER BY id", {entry_id});
    }
    std::filesystem::path attachment_dir() { return srv().data_dir() / "purchase_attachments"; }
    std::vector<std::string> stored_files() {
        std::vector<std::string> out;
        std::error_code ec;
        // The directory may not exist before the first upload, and iterating a missing one would
        // throw.
        if (!std::filesystem::exists(attachment_dir(), ec)) return out;
        for (const auto& e : std::filesystem::directory_iterator(attachment_dir())) out.push_back(e.path().filename());
        // Directory order is unspecified; sorting makes two listings comparable with ==.
        std::sort(out.begin(), out.end());
        return out;
    }
    // A snapshot of what a refused save must leave alone.
    struct Snapshot {
        int64_t entries, items, movements, counters;
        std::vector<std::string> files;
        bool operator==(const Snapshot&) const = default;
    };
    Snapshot snapshot() {
        // The counts span all companies. Adding the number of sequence rows to the sum of their
        // next values also reveals a new sequence whose next value is 0.
        return {count("SELECT COUNT(*) FROM purchase_entries"), count("SELECT COUNT(*) FROM purchase_entry_items"),
                count("SELECT COUNT(*) FROM stock_movements"),
                count("SELECT COALESCE(SUM(next_value), 0) + COUNT(*) FROM bill_sequences"), stored_files()};
    }

    // Saves an entry through the form as the owner; returns its id (0 when refused).
    int64_t save_entry(const std::string& purchase_no, int64_t supplier_id, const std::vector<ItemRow>& rows,
                       const std::map<std::string, std::string>& header = {}) {
        auto c = as(owner, company);
        auto h = header;
        // Set last, so it wins over a purchase_no in `header` and the lookup below uses the number
        // that was posted.
        h["purchase_no"] = purchase_no;
        auto r = c.post_multipart("/purchases/new", form(supplier_id, rows, h));
        EXPECT_TRUE(r);
        if (!r || r->status != 302) return 0;
        auto e = entry(purchase_no);
        return e ? e->i("id") : 0;
    }

    static std::string pdf_bytes() { return "%PDF-1.4\n% a supplier bill\n"; }
    // The eight-byte PNG signature followed by plain text, so it passes only where the kind is
    // judged by the leading bytes.
    static std::string png_bytes() { return std::string("\x89PNG\r\n\x1a\n", 8) + "rest-of-png"; }

    int64_t owner = 0, accountant = 0, staff = 0, other_owner = 0;
    int64_t company = 0, other_company = 0, local = 0, outside = 0, foreign = 0, product = 0;
};

}  // namespace vl::test
