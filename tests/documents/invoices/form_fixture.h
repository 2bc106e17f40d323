// The invoice form through the real server: a company with a GST state,
// customers, a consignee and products, a posted invoice built from a few
// defaults, and the whole database as text to compare before and after.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/core/company/company_test_support.h"

namespace vl::test {

// One goods row as posted (every list gets one value).
struct Goods {
    std::string desc, qty, price, hsn, unit = "pcs", discount = "0", gst_rate = "0", product, detail, uqc;
};
struct Packing {
    std::string marks, kind, desc, bundles = "0", net = "0", gross = "0";
};

class InvoiceForm : public CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner");
        staff = user("staff");
        other_owner = user("other");
        company = srv().add_company(owner, "Asha Exports");
        other_company = srv().add_company(other_owner, "Other Traders");
        srv().add_member(company, staff, "staff");
        exec("UPDATE companies SET gst_state = 'Tamil Nadu', gst = '33ABCDE1234F1Z5', export_short_name = 'EXP', "
             "domestic_short_name = 'DOM' WHERE id = ?",
             {company});
        customer = insert("INSERT INTO customers (company_id, name, country, state, city, gst) VALUES "
                          "(?, 'Meena Stores', 'India', 'Karnataka', 'Bengaluru', '29ABCDE1234F1Z5')",
                          {company});
        other_customer = insert("INSERT INTO customers (company_id, name) VALUES (?, 'Elsewhere')", {other_company});
        consignee = insert("INSERT INTO consignees (company_id, name, country) VALUES (?, 'Port Agent', 'India')",
                           {company});
        cotton = insert("INSERT INTO products (company_id, name, unit, hsn_code, opening_stock, purchase_price, "
                        "barcode_code) VALUES (?, 'Cotton Towel', 'pcs', '6302', 50, 40, 'T1')",
                        {company});
        other_product = insert("INSERT INTO products (company_id, name, unit, barcode_code) VALUES (?, 'X', 'pcs', 'T2')",
                               {other_company});
    }

    std::optional<Row> invoice(int64_t id) {
        return srv().db()->query_one("SELECT * FROM invoices WHERE id = ?", {id});
    }
    std::vector<Row> items(int64_t id) {
        return srv().db()->query("SELECT * FROM invoice_items WHERE invoice_id = ? ORDER BY id", {id});
    }
    std::vector<Row> packing(int64_t id) {
        return srv().db()->query("SELECT * FROM packing_lines WHERE invoice_id = ? ORDER BY id", {id});
    }
    int64_t last_invoice() { return count("SELECT COALESCE(MAX(id), 0) FROM invoices"); }

    // A complete export invoice form: buyer in Karnataka, one goods row.
    static httplib::Params base_form(const std::string& type = "export") {
        return {{"invoice_type", type},
                {"invoice_no", ""},
                {"invoice_date", "2026-05-04"},
                {"currency", type == "export" ? "USD" : "INR"},
                {"exchange_rate", type == "export" ? "83.5" : ""},
                {"bill_to_name", "Meena Stores"},
                {"bill_to_country", "India"},
                {"bill_to_state", "Karnataka"},
                {"bill_to_city", "Bengaluru"},
                {"bill_to_gst", "29ABCDE1234F1Z5"},
                {"freight", "0"},
                {"insurance", "0"},
                {"payment_terms", "D.A"}};
    }
    static void add_goods(httplib::Params& p, const std::vector<Goods>& rows) {
        for (const auto& g : rows) {
            p.emplace("item_desc", g.desc);
            p.emplace("item_qty", g.qty);
            p.emplace("item_price", g.price);
            p.emplace("item_hsn", g.hsn);
            p.emplace("item_unit", g.unit);
            p.emplace("item_discount", g.discount);
            p.emplace("item_gst_rate", g.gst_rate);
            p.emplace("item_product", g.product);
            p.emplace("item_detail", g.detail);
            p.emplace("item_uqc", g.uqc);
        }
    }
    static void add_packing(httplib::Params& p, const std::vector<Packing>& rows) {
        for (const auto& k : rows) {
            p.emplace("pk_marks", k.marks);
            p.emplace("pk_kind", k.kind);
            p.emplace("pk_desc", k.desc);
            p.emplace("pk_bundles", k.bundles);
            p.emplace("pk_net", k.net);
            p.emplace("pk_gross", k.gross);
        }
    }
    // Posts a form that must save: the answer is a redirect.
    void post(TestClient& c, const std::string& path, const httplib::Params& fields) {
        auto r = c.post_form(path, fields);
        ASSERT_TRUE(r && r->status == 302)
            << path << ": " << (r ? std::to_string(r->status) + " " + said_text(c, r) : "no answer");
    }

    // For tests that write bills of every kind: stock enough for any sale,
    // and a supplier in Tamil Nadu to buy from (its id).
    int64_t stock_and_supplier() {
        exec("UPDATE products SET opening_stock = 100000 WHERE id = ?", {cotton});
        return insert("INSERT INTO suppliers (company_id, name, state, gst) VALUES (?, 'Kaveri Yarns', "
                      "'Tamil Nadu', '33ABCDE1234F1Z5')",
                      {company});
    }

    // As a file an older program wrote: the triggers whose names start with
    // `prefix` are dropped, so that later writes go past them.
    static void drop_triggers(Db& db, const std::string& prefix) {
        std::string like;
        for (char ch : prefix) {
            if (ch == '_' || ch == '%' || ch == '\\') like += '\\';
            like += ch;
        }
        for (const auto& r : db.query("SELECT name FROM sqlite_master WHERE type = 'trigger' AND name LIKE ? "
                                      "ESCAPE '\\'",
                                      {like + "%"}))
            db.exec_script("DROP TRIGGER \"" + r.s("name") + "\"");
    }

    // A sales bill of one goods row (Cotton Towel at 99.99, GST 5%) to the
    // customer in Karnataka.
    httplib::Params sales_bill_form(const std::string& number, const std::string& date, const std::string& qty,
                                    const std::string& currency = "INR") const {
        httplib::Params p{{"bill_no", number},           {"bill_date", date},
                          {"currency", currency},        {"bill_to_country", "India"},
                          {"bill_to_state", "Karnataka"}, {"bill_to_city", "Bengaluru"},
                          {"ship_to_same", "on"},        {"other_charges", "0"},
                          {"party_id", std::to_string(customer)}};
        for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
                 {"si_desc", "Cotton Towel"}, {"si_detail", ""}, {"si_hsn", "6302"}, {"si_qty", qty},
                 {"si_unit", "pcs"}, {"si_rate", "99.99"}, {"si_disc", ""}, {"si_gst", "5"},
                 {"si_product", std::to_string(cotton)}, {"si_uqc", ""}})
            p.emplace(k, v);
        return p;
    }

    // A purchase entry of one line (Cotton Towel at 41.35, GST 18%) from `supplier`.
    httplib::MultipartFormDataItems purchase_entry_form(int64_t supplier, const std::string& no,
                                                        const std::string& date, const std::string& qty,
                                                        const std::string& currency = "INR") const {
        return {{"supplier_id", std::to_string(supplier), "", ""},
                {"purchase_no", no, "", ""},
                {"purchase_date", date, "", ""},
                {"currency", currency, "", ""},
                {"notes", "", "", ""},
                {"entry_no", "", "", ""},
                {"product_id", std::to_string(cotton), "", ""},
                {"description", "Cotton Towel", "", ""},
                {"quantity", qty, "", ""},
                {"rate", "41.35", "", ""},
                {"gst_rate", "18", "", ""},
                {"hsn_code", "6302", "", ""},
                {"unit", "pcs", "", ""}};
    }

    // Replaces (or adds) one single field.
    static void set(httplib::Params& p, const std::string& name, const std::string& value) {
        p.erase(name);
        p.emplace(name, value);
    }

    // Every table, every row, as text: what a refused save must leave alone.
    std::string dump() {
        auto d = srv().db();
        std::string out;
        for (const auto& t : d->query("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")) {
            std::string name = t.s("name");
            if (name == "sqlite_sequence" || name == "form_keys" || name == "sessions" || name == "session_records" ||
                name == "idempotency_keys")
                continue;  // the request's own bookkeeping, not the invoice's
            out += "## " + name + "\n";
            for (const auto& r : d->query("SELECT * FROM \"" + name + "\"")) {
                for (size_t i = 0; i < r.size(); ++i) out += r.at(i).as_text("NULL") + "|";
                out += "\n";
            }
        }
        return out;
    }

    // The flashes waiting in the session; showing a page drops them, so the
    // next check sees only what comes after.
    std::vector<std::string> drain(TestClient& c) {
        auto waiting = messages(c);
        c.get("/customers");
        return waiting;
    }

    // The values of every input named `name` on a page, in page order.
    static std::vector<std::string> values_of(const std::string& html, const std::string& name) {
        std::vector<std::string> out;
        std::regex re("name=\"" + name + "\" value=\"([^\"]*)\"");
        for (auto it = std::sregex_iterator(html.begin(), html.end(), re); it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1]);
        // the first rows only: the blank row of the <template> comes last
        size_t tpl = html.find("<template id=\"goods-row-template\">");
        if (tpl != std::string::npos && (name.rfind("item_", 0) == 0)) {
            size_t before = 0;
            for (auto it = std::sregex_iterator(html.begin(), html.begin() + tpl, re); it != std::sregex_iterator(); ++it)
                ++before;
            out.resize(before);
        }
        size_t ptpl = html.find("<template id=\"packing-row-template\">");
        if (ptpl != std::string::npos && (name.rfind("pk_", 0) == 0)) {
            size_t before = 0;
            for (auto it = std::sregex_iterator(html.begin(), html.begin() + ptpl, re); it != std::sregex_iterator(); ++it)
                ++before;
            out.resize(before);
        }
        return out;
    }

    int64_t owner = 0, staff = 0, other_owner = 0, company = 0, other_company = 0;
    int64_t customer = 0, other_customer = 0, consignee = 0, cotton = 0, other_product = 0;
};

}  // namespace vl::test
