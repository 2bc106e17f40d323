// GSTR-1 of a generated month with every kind of supply: the tables and
// totals against figures worked by hand, the problems, the JSON download
// against its expected file and the offline tool's field rules, the workbook,
// and the edges of each sorting rule.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "gst/periods/periods.h"
#include "gst/returns/gstr1_file/gstr1_file.h"
#include "gst/returns/outward/outward.h"
#include "tests/core/company/company_test_support.h"
#include "tests/documents/stock/xlsx_reader.h"
#include "tests/gst/returns/outward_fixture.h"

namespace vl {
namespace {

using json = nlohmann::ordered_json;
using test::GoodsLine;
using test::SalesData;

// Seeds sales, notes and challans straight into the database and checks GSTR-1 at three levels:
// the result struct, the JSON and xlsx downloads, and the document series and JSON writer fed by
// hand. Tests that seed call open_db first, because the seeding helper works on that handle. One
// worked month serves the figure, JSON and workbook tests, so changing a seeded line moves
// expectations in all three and in the expected file. The edge and problem tables give each case a
// company of its own, so cases cannot mix.
constexpr const char* kOwnGstin = "33AAFCA1111N1Z1";
// The first two digits of a GSTIN are the state code. This one starts with 29 and the company's
// own with 33, so a sale between them is inter-state and carries IGST.
constexpr const char* kBuyerGstin = "29ABCDE1234F1Z5";

class Gstr1Test : public test::CompanyTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the user and the company are created on the
        // server it provides. The GSTIN and state are then written directly, because the sorting
        // into inter-state and intra-state depends on them.
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
        set_company(kOwnGstin, "Tamil Nadu");
    }
    // An id of 0 means the fixture's own company; the edge tests pass the id of the company they
    // have just added. The change is committed before returning, so requests and reads on other
    // handles see it.
    void set_company(const std::string& gst, const std::string& state, int64_t id = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        d->execute("UPDATE companies SET gst = ?, gst_state = ? WHERE id = ?", {gst, state, id ? id : company});
        tx.commit();
    }
    // Reads the row anew on each call, so a later set_company shows in the next run. The result is
    // dereferenced unchecked, so the company must already exist.
    Row company_row() { return *CompanyTest::company_row(company); }
    // Calls the calculation directly, without the server's routes, on a handle of its own. What
    // the seeding helpers wrote must therefore be visible outside the handle in db_.
    gst::Gstr1Result run(const std::string& period = "2026-11") {
        auto d = srv().db();
        return gst::gstr1(*d, company_row(), period);
    }
    // Dereferences db_, which is null until open_db has run, so a test must call open_db before
    // this or seed_month.
    SalesData data() { return SalesData{*db_, company}; }

    // The month of the worked example: B2B with a nil line, B2C large and
    // small on both sides of the limit, an itemised and a single-line sales
    // bill, exports with and without tax, a left-out foreign invoice, a
    // cancelled invoice, notes to registered and unregistered parties, and
    // challans of three kinds.
    void seed_month() {
        SalesData s = data();
        // The value is 1000 + 180 tax + 500 + 100 freight + 0.20 round-off = 1780.20. Only the 18%
        // line makes a rate row in the B2B table; the 500 at 0% goes to the nil figures for
        // inter-state sales to registered buyers.
        s.invoice({.no = "INV/1", .date = "2026-11-02", .buyer = "Karnataka Silks", .gstin = kBuyerGstin,
                   .state = "Karnataka", .freight = 100, .round_off = 0.2,
                   .lines = {{"5208", "Cotton fabric", "Mtr", 100, 18, 1000, 0, 0, 180},
                             {"5208", "Cotton fabric", "Mtr", 50, 0, 500, 0, 0, 0}}});
        // 211864.41 + 38135.60 = 250000.01, one paisa above the B2C large limit. INV/3 below is
        // one paisa less, exactly 250000.00, and so counts as small.
        s.invoice({.no = "INV/2", .date = "2026-11-03", .buyer = "Anil Kumar", .state = "Kerala",
                   .lines = {{"6205", "Shirts", "Pcs", 1000, 18, 211864.41, 0, 0, 38135.60}}});
        s.invoice({.no = "INV/3", .date = "2026-11-04", .buyer = "Anil Kumar", .state = "Kerala",
                   .lines = {{"6205", "Shirts", "Pcs", 999, 18, 211864.40, 0, 0, 38135.60}}});
        // Worth 1120000 with tax, far above the limit, yet it belongs in B2C small: the limit
        // matters only for inter-state sales, and this one stays in Tamil Nadu.
        s.invoice({.no = "INV/4", .date = "2026-11-05", .buyer = "Chennai Offices", .state = "Tamil Nadu",
                   .lines = {{"8471", "Laptops", "Nos", 20, 12, 1000000, 60000, 60000, 0}}});
        int64_t ravi = s.customer("Ravi Traders");
        // The two lines part ways: rice at 5% becomes a B2C small row of 200 with 5 and 5 tax,
        // while the 300 of pulses at 0% becomes the nil figure for intra-state sales to
        // unregistered buyers.
        s.sales_bill({.no = "SB/1", .date = "2026-11-06", .customer = ravi, .state = "Tamil Nadu", .round_off = -0.4,
                      .lines = {{"1006", "Rice", "Kg", 40, 5, 200, 5, 5, 0}, {"0713", "Pulses", "Kg", 30, 0, 300, 0, 0, 0}}});
        // A bill with its one item and its tax list on the bill itself. 2 x 500 gives 1000
        // taxable, and the two 9% entries give 90 and 90, so it must come out as an 18% row. It
        // has no HSN, which causes the one error of the month.
        s.legacy_bill("SB-L/2", "2026-11-07", ravi, "Tailoring", 2, 500, 0,
                      R"([{"name":"CGST","rate":9},{"name":"SGST","rate":9}])", "Tamil Nadu");
        // Freight and insurance are in dollars too and are converted with the goods: (100 + 10 +
        // 2) x 83.5 = 9352.00. The rate row holds the goods alone, 100 x 83.5 = 8350.
        s.invoice({.no = "EXP/1/26-27", .date = "2026-11-10", .type = "export", .currency = "USD", .rate = 83.5,
                   .buyer = "Global Imports LLC",
                   .details = R"({"export":{"port_code":"INMAA1","shipping_bill_no":"SB-1234567","shipping_bill_date":"2026-11-20"}})",
                   .freight = 10, .insurance = 2, .lines = {{"5208", "Cotton fabric", "Mtr", 200, 0, 100, 0, 0, 0}}});
        // Has tax of 1800, which makes it an export with payment, and no shipping details, which
        // brings a warning but keeps the invoice in the table.
        s.invoice({.no = "EXP/2/26-27", .date = "2026-11-11", .type = "export", .buyer = "Dubai Textiles",
                   .lines = {{"6205", "Shirts", "Pcs", 100, 18, 10000, 0, 0, 1800}}});
        // The empty rate is the point of this invoice: dollars without a rate cannot be turned
        // into rupees, so it is left out of the tables, the invoice count and the document series,
        // and is named in the skipped list.
        s.invoice({.no = "EXP/3/26-27", .date = "2026-11-12", .type = "export", .currency = "USD", .rate = Value(),
                   .lines = {{"6205", "Shirts", "Pcs", 1, 0, 10, 0, 0, 0}}});
        // A cancelled invoice adds no value anywhere, but its number still counts in the document
        // series: INV/1 to INV/5 is 5 issued, 1 cancelled, 4 net.
        s.invoice({.no = "INV/5", .date = "2026-11-13", .buyer = "Anil Kumar", .state = "Kerala", .status = "cancelled",
                   .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
        // Dated the day after the period ends, so it tests the upper bound. If it slipped in, the
        // Kerala row, the invoice count and the INV series would all change.
        s.invoice({.no = "INV/9", .date = "2026-12-01", .state = "Kerala",
                   .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
        // A credit note to a registered buyer, worth 118. It does not reduce the B2B invoice; it
        // has its own table, and only the HSN summary sets it off against the sale.
        s.note({.type = "credit", .no = "CN/1", .date = "2026-11-15", .orig_no = "INV/1", .orig_date = "2026-11-02",
                .party = "Karnataka Silks", .gstin = kBuyerGstin, .state = "Karnataka",
                .lines = {{"5208", "Cotton fabric", "Mtr", 10, 18, 100, 0, 0, 18}}});
        // An export note to a buyer without a GSTIN, so it goes to the table for unregistered
        // parties. The reason matters as well: a rate difference moves no goods, so its 5 pieces
        // must not add to the HSN quantity.
        s.note({.type = "debit", .no = "DN/1", .date = "2026-11-16", .reason = "Rate difference",
                .party = "Overseas Buyer", .export_note = true,
                .lines = {{"6205", "Shirts", "Pcs", 5, 0, 50, 0, 0, 0}}});
        s.challan("DC/1", "2026-11-18", "Job work");
        s.challan("DC/2", "2026-11-18", "Supply on approval");
        s.challan("DC/3", "2026-11-18", "Branch transfer");
        // Another company's sale of the same month stays out.
        int64_t other = srv().add_company(user("owner2"), "Other Mills");
        // It repeats the number INV/1 on purpose. If the companies were mixed, the Kerala row
        // would grow by 777 and the repeated number would be reported as a problem.
        SalesData{*db_, other}.invoice({.no = "INV/1", .date = "2026-11-02", .state = "Kerala",
                                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 777, 0, 0, 139.86}}});
    }

    // Opens in binary mode so that no line ending is translated before the byte comparison. A file
    // that cannot be opened gives an empty string, which then differs from the download.
    static std::string read_file(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    int64_t owner = 0, company = 0;
    std::unique_ptr<Db> db_holder_;
    Db* db_ = nullptr;

    void TearDown() override {
        // The handle is released before the base class takes down what it belongs to. db_ only
        // points into the holder, so it must not be used after this line.
        db_holder_.reset();
        CompanyTest::TearDown();
    }

public:
    // Keeps one handle for the whole test. The unique pointer owns it and db_ is the plain view
    // that the seeding helpers take by reference.
    void open_db() {
        db_holder_ = srv().db();
        db_ = db_holder_.get();
    }
};

// The worked month, figure by figure.
TEST_F(Gstr1Test, GeneratedMonthSortsEverySupplyIntoItsTable) {
    open_db();
    seed_month();
    gst::Gstr1Result r = run();

    EXPECT_EQ(r.label, "November 2026");
    EXPECT_EQ(r.start, "2026-11-01");
    EXPECT_EQ(r.end, "2026-11-30");
    EXPECT_EQ(r.seller_code, "33");
    // INV/1 to INV/4, the two sales bills and the first two exports make 8. The cancelled, the
    // unconverted and the December invoice are not counted.
    EXPECT_EQ(r.invoice_count, 8);

    ASSERT_EQ(r.b2b.size(), 1u);
    EXPECT_EQ(r.b2b[0].doc.number, "INV/1");
    EXPECT_EQ(r.b2b[0].value.to_double(), 1780.20);  // both lines, freight and round-off
    EXPECT_EQ(r.b2b[0].doc.pos, "29");
    EXPECT_EQ(r.b2b[0].rows, (std::vector<gst::RateGroup>{{18, 1000, 180, 0, 0, 0}}));

    ASSERT_EQ(r.b2cl.size(), 1u);
    EXPECT_EQ(r.b2cl[0].doc.number, "INV/2");
    EXPECT_EQ(r.b2cl[0].value.to_double(), 250000.01);
    EXPECT_EQ(r.b2cl[0].doc.pos, "32");

    // One row for each place of supply and rate, in that order. The three Tamil Nadu rows come
    // from SB/1 at 5%, INV/4 at 12% and SB-L/2 at 18%.
    EXPECT_EQ(r.b2cs, (std::vector<gst::B2csRow>{{"32", 18, "INTER", 211864.40, 38135.60, 0, 0},
                                                 {"33", 5, "INTRA", 200, 0, 5, 5},
                                                 {"33", 12, "INTRA", 1000000, 0, 60000, 60000},
                                                 {"33", 18, "INTRA", 1000, 0, 90, 90}}));

    ASSERT_EQ(r.exports.size(), 2u);
    EXPECT_EQ(r.exports[0].doc.export_type, "EXPWOP");
    EXPECT_EQ(r.exports[0].value.to_double(), 9352.00);  // (100 + 10 + 2) x 83.5
    // An export takes the seller's own state as place of supply and is not marked inter-state,
    // although it carries IGST when tax is paid.
    EXPECT_EQ(r.exports[0].doc.pos, "33");
    EXPECT_FALSE(r.exports[0].doc.inter);
    EXPECT_EQ(r.exports[0].rows, (std::vector<gst::RateGroup>{{0, 8350, 0, 0, 0, 0}}));
    EXPECT_EQ(r.exports[1].doc.export_type, "EXPWP");
    EXPECT_EQ(r.exports[1].value.to_double(), 11800.00);

    ASSERT_EQ(r.cdnr.size(), 1u);
    EXPECT_EQ(r.cdnr[0].note.type, "C");
    EXPECT_EQ(r.cdnr[0].value.to_double(), 118.00);
    ASSERT_EQ(r.cdnur.size(), 1u);
    EXPECT_EQ(r.cdnur[0].note.type, "D");
    EXPECT_TRUE(r.cdnur[0].note.is_export);
    EXPECT_EQ(r.cdnur[0].note.pos, "33");

    // The first figure is inter-state to registered buyers and the last intra-state to
    // unregistered ones. The exports at 0% are missing here because they are zero-rated, not nil.
    EXPECT_EQ(r.nil, (gst::NilValues{500, 0, 0, 300}));
    // Values with tax, in the order B2B, B2C large, B2C small, exports. B2C small is 250000.00 +
    // 210 + 1120000 + 1180 = 1371390.00, and exports are 9352 + 11800 = 21152.
    EXPECT_EQ(r.totals, (gst::Gstr1Totals{1780.20, 250000.01, 1371390.00, 21152.00}));

    // HSN text, then rate; a credit note for a return takes back quantity,
    // a debit note for a rate difference none.
    EXPECT_EQ(r.hsn, (std::vector<gst::HsnRow>{
                         {"", "Tailoring", "OTH", 18, 2, 1180, 1000, 0, 90, 90},
                         {"0713", "Pulses", "KGS", 0, 30, 300, 300, 0, 0, 0},
                         {"1006", "Rice", "KGS", 5, 40, 210, 200, 0, 5, 5},
                         {"5208", "Cotton fabric", "MTR", 0, 250, 8850, 8850, 0, 0, 0},
                         {"5208", "Cotton fabric", "MTR", 18, 90, 1062, 900, 162, 0, 0},
                         {"6205", "Shirts", "PCS", 0, 0, 50, 50, 0, 0, 0},
                         {"6205", "Shirts", "PCS", 18, 2099, 511800.01, 433728.81, 78071.20, 0, 0},
                         {"8471", "Laptops", "NOS", 12, 20, 1120000, 1000000, 0, 60000, 60000}}));

    // Numbers are grouped by the text before their last digits. In EXP/1/26-27 those digits are
    // 27, so the running number sits in the prefix and each export forms a series of its own.
    EXPECT_EQ(r.documents,
              (std::vector<gst::DocBlock>{
                  {1, "Invoices for outward supply",
                   {{"EXP/1/26-27", "EXP/1/26-27", 1, 0, 1},
                    {"EXP/2/26-27", "EXP/2/26-27", 1, 0, 1},
                    {"INV/1", "INV/5", 5, 1, 4},
                    {"SB-L/2", "SB-L/2", 1, 0, 1},
                    {"SB/1", "SB/1", 1, 0, 1}}},
                  {4, "Debit note", {{"DN/1", "DN/1", 1, 0, 1}}},
                  {5, "Credit note", {{"CN/1", "CN/1", 1, 0, 1}}},
                  {9, "Delivery challan for job work", {{"DC/1", "DC/1", 1, 0, 1}}},
                  {10, "Delivery challan for supply on approval", {{"DC/2", "DC/2", 1, 0, 1}}},
                  {12, "Delivery challan in cases other than 9, 10 and 11", {{"DC/3", "DC/3", 1, 0, 1}}}}));

    EXPECT_EQ(r.skipped, std::vector<std::string>{"Invoice EXP/3/26-27 (USD): no saved exchange rate, left out"});
    // Errors come first and then warnings, whatever order the documents have. The left-out invoice
    // appears again here as a warning, so a reader of the problem list alone does not miss it.
    EXPECT_EQ(r.problems,
              (std::vector<gst::Problem>{
                  {"error", "Sales bill SB-L/2", "HSN \"\" of Tailoring must be 4 to 8 digits."},
                  {"warning", "Invoice EXP/2/26-27",
                   "Shipping bill number, date or port code is missing (add it under the invoice's GST details)."},
                  {"warning", "Debit note DN/1", "No original invoice number and date (GSTR-1 asks for them)."},
                  {"warning", "Left out", "Invoice EXP/3/26-27 (USD): no saved exchange rate, left out"}}));
    EXPECT_EQ(r.error_count(), 1);
}

// The download through the server equals the expected file, and every value
// has the type and form the offline tool takes.
TEST_F(Gstr1Test, JsonDownloadMatchesTheExpectedFileAndTheToolsFieldRules) {
    open_db();
    seed_month();
    int64_t accountant = user("acct1");
    srv().add_member(company, accountant, "accountant");
    int64_t staff = user("staff1");
    srv().add_member(company, staff, "staff");

    std::string body;
    // The owner and the accountant may both download, while the staff member further down gets
    // 403. After the loop, body holds the accountant's answer, and the checks below work on that
    // one.
    for (int64_t who : {owner, accountant}) {
        auto c = as(who, company);
        auto r = c.get("/gst/gstr1.json?period=2026-11");
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 200) << r->body;
        EXPECT_NE(r->get_header_value("Content-Type").find("application/json"), std::string::npos);
        EXPECT_NE(r->get_header_value("Content-Disposition").find("GSTR1_33AAFCA1111N1Z1_112026.json"),
                  std::string::npos)
            << r->get_header_value("Content-Disposition");
        body = r->body;
    }
    // Byte for byte: the indent, the number forms and the key order are the file's format.
    const std::string path = std::string(VELDORA_SOURCE_DIR) + "/tests/expected/gst/gstr1_month.json";
    // Run with the variable set to 1, the test writes the download over the expected file before
    // reading it, so the next comparison matches by itself. The stream is a temporary and is
    // closed at the end of its statement, so the file is complete when it is read. Check the
    // file's diff after such a run.
    if (const char* rw = std::getenv("VELDORA_REWRITE_EXPECTED"); rw && std::string(rw) == "1")
        std::ofstream(path, std::ios::binary) << body;
    EXPECT_EQ(body, read_file(path));

    auto staff_client = as(staff, company);
    auto refused = staff_client.get("/gst/gstr1.json?period=2026-11");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 403);

    // Field rules: fixed zeros and counters are integers, amounts and rates
    // binary numbers, places of supply two-digit texts, dates DD-MM-YYYY.
    json j = json::parse(body);
    // The ordered JSON type keeps keys as they stand in the text; the plain nlohmann type would
    // sort them, and this order check would mean nothing.
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"gstin", "fp", "version", "hash", "gt", "cur_gt", "b2b", "b2cl", "b2cs",
                                              "exp", "cdnr", "cdnur", "nil", "hsn", "doc_issue"}));
    const std::regex date_re("[0-9]{2}-[0-9]{2}-[0-9]{4}"), pos_re("[0-9]{2}");
    // The parser keeps 0 as an integer and 0.0 as a float, so the sets below can tell a fixed zero
    // from an amount that happens to be zero. A key in none of the sets is not checked itself, but
    // its contents are still walked.
    const std::set<std::string> integers{"gt", "cur_gt", "csamt", "expt_amt", "ngsup_amt", "num",
                                         "doc_num", "totnum", "cancel", "net_issue"};
    const std::set<std::string> floats{"val", "rt", "txval", "iamt", "camt", "samt", "nil_amt", "qty"};
    const std::set<std::string> dates{"idt", "nt_dt", "sbdt"};
    int checked = 0;
    // Held in a std::function because it calls itself, which a lambda stored in an auto variable
    // cannot do by name. It goes through arrays and objects to any depth and returns at plain
    // values.
    std::function<void(const json&)> walk = [&](const json& v) {
        if (v.is_array()) {
            for (const auto& e : v) walk(e);
            return;
        }
        if (!v.is_object()) return;
        for (auto it = v.begin(); it != v.end(); ++it) {
            const std::string& k = it.key();
            if (integers.count(k)) {
                EXPECT_TRUE(it->is_number_integer()) << k << " " << it->dump();
                ++checked;
            } else if (floats.count(k)) {
                EXPECT_TRUE(it->is_number_float()) << k << " " << it->dump();
                ++checked;
            } else if (dates.count(k)) {
                EXPECT_TRUE(it->is_string() && std::regex_match(it->get<std::string>(), date_re)) << k;
                ++checked;
            } else if (k == "pos") {
                EXPECT_TRUE(it->is_string() && std::regex_match(it->get<std::string>(), pos_re)) << it->dump();
                ++checked;
            }
            walk(*it);
        }
    };
    walk(j);
    // Guards against a walk that passes because it met no known key, for example after a change of
    // key names.
    EXPECT_GT(checked, 100);
    EXPECT_EQ(j["version"], "GST3.0.4");
    EXPECT_EQ(j["exp"][0]["exp_typ"], "WOPAY");
    // Only the digits of the saved SB-1234567 are written, and the saved date 2026-11-20 is turned
    // round to day first. The second export has no shipping details, so its key is absent, not
    // empty.
    EXPECT_EQ(j["exp"][0]["inv"][0]["sbnum"], "1234567");
    EXPECT_EQ(j["exp"][0]["inv"][0]["sbdt"], "20-11-2026");
    EXPECT_FALSE(j["exp"][1]["inv"][0].contains("sbnum"));
    EXPECT_EQ(j["cdnur"][0]["typ"], "EXPWP");
    // The month has nil sales of two kinds only, yet four entries are expected, the other two with
    // zero amounts.
    EXPECT_EQ(j["nil"]["inv"].size(), 4u);
    // A whole rate is written as a binary number: 18.0, not 18.
    EXPECT_NE(body.find("\"rt\": 18.0"), std::string::npos);
}

TEST_F(Gstr1Test, WorkbookHasASheetPerTableWithTheHeaderLook) {
    open_db();
    seed_month();
    auto c = as(owner, company);
    auto r = c.get("/gst/gstr1.xlsx?period=2026-11");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
    EXPECT_NE(r->get_header_value("Content-Disposition").find("GSTR1_2026-11.xlsx"), std::string::npos);

    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer. The archive reads straight from the response
    // body, so r must stay alive and unchanged until zip_close.
    zip_source_t* src = zip_source_buffer_create(r->body.data(), r->body.size(), 0, &err);
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    ASSERT_TRUE(z);
    pugi::xml_document book, strings;
    book.load_string(test::zip_part(z, "xl/workbook.xml").c_str());
    strings.load_string(test::zip_part(z, "xl/sharedStrings.xml").c_str());
    std::vector<std::string> names;
    for (auto s : book.child("workbook").child("sheets").children("sheet")) names.push_back(s.attribute("name").value());
    EXPECT_EQ(names, (std::vector<std::string>{"Summary", "B2B", "B2CL", "B2CS", "Exports", "Credit-Debit notes",
                                               "Nil rated", "HSN summary", "Documents", "Problems"}));
    // Texts in an xlsx file are stored once in a shared table and cells hold their index, so this
    // list has to be filled before any cell is read.
    std::vector<std::string> shared;
    for (auto si : strings.child("sst").children("si")) shared.push_back(si.child("t").text().get());
    // Sheets are numbered from 1 in the order of the names above, so 2 is B2B and 10 is Problems.
    // A cell of type s is looked up in the shared texts, any other gives its raw text, so numbers
    // are compared as text such as 1780.2. A cell that is not there gives an empty string. Each
    // call reads from the archive, so calls must come before zip_close.
    auto cell = [&](int sheet, const std::string& ref) {
        pugi::xml_document ws;
        ws.load_string(test::zip_part(z, "xl/worksheets/sheet" + std::to_string(sheet) + ".xml").c_str());
        for (auto row : ws.child("worksheet").child("sheetData").children("row"))
            for (auto c : row.children("c"))
                if (ref == c.attribute("r").value()) {
                    std::string v = c.child("v").text().get();
                    return std::string(c.attribute("t").value()) == "s" ? shared.at(std::stoul(v)) : v;
                }
        return std::string();
    };
    EXPECT_EQ(cell(1, "A1"), "GSTR-1");
    EXPECT_EQ(cell(1, "B1"), "Asha Textiles");
    EXPECT_EQ(cell(1, "C1"), kOwnGstin);
    EXPECT_EQ(cell(1, "D1"), "November 2026");
    EXPECT_EQ(cell(1, "A3"), "B2B invoices");
    EXPECT_EQ(cell(1, "B3"), "1");
    EXPECT_EQ(cell(1, "A8"), "B2C small (state and rate wise rows)");
    // This counts rows, not invoices: the four combinations of state and rate in the worked month.
    EXPECT_EQ(cell(1, "B8"), "4");
    EXPECT_EQ(cell(1, "A9"), "Problems to fix");
    // The month has four problems, but only the one error counts here; the three warnings do not.
    EXPECT_EQ(cell(1, "B9"), "1");
    EXPECT_EQ(cell(2, "A1"), "GSTIN");
    EXPECT_EQ(cell(2, "A2"), kBuyerGstin);
    EXPECT_EQ(cell(2, "D2"), "2026-11-02");
    EXPECT_EQ(cell(2, "E2"), "1780.2");
    EXPECT_EQ(cell(5, "A2"), "Without payment");
    EXPECT_EQ(cell(5, "A3"), "With payment");
    EXPECT_EQ(cell(6, "C2"), "Credit");
    EXPECT_EQ(cell(6, "C3"), "Debit");
    EXPECT_EQ(cell(7, "A5"), "Intra-state to unregistered");
    EXPECT_EQ(cell(7, "B5"), "300");
    EXPECT_EQ(cell(10, "C2"), "HSN \"\" of Tailoring must be 4 to 8 digits.");

    // Table sheets: frozen below the header, widths from the header text
    // within 12 to 34, header cells bold white on blue.
    pugi::xml_document b2b, styles;
    b2b.load_string(test::zip_part(z, "xl/worksheets/sheet2.xml").c_str());
    styles.load_string(test::zip_part(z, "xl/styles.xml").c_str());
    // The last two parts are already parsed into their own documents, so the archive can be closed
    // before they are examined.
    zip_close(z);
    auto pane = b2b.child("worksheet").child("sheetViews").child("sheetView").child("pane");
    EXPECT_STREQ(pane.attribute("topLeftCell").value(), "A2");
    EXPECT_STREQ(pane.attribute("state").value(), "frozen");
    // Keyed by the first column each entry covers, counted from 1, so 5 is column E, the invoice
    // value.
    std::map<int, double> widths;
    for (auto col : b2b.child("worksheet").child("cols").children("col"))
        widths[col.attribute("min").as_int()] = col.attribute("width").as_double();
    EXPECT_NEAR(widths[1], 12, 0.75);   // "GSTIN": 5 + 6, at least 12
    EXPECT_NEAR(widths[5], 19, 0.75);   // "Invoice value": 13 + 6
    EXPECT_NEAR(widths[8], 19, 0.75);   // "Taxable value"
    // Cells refer to styles by index, so the colours are looked for in the style sheet as a whole.
    // Colours are written with the opacity first, hence FF before 1E4FD8.
    bool blue_fill = false, white_bold = false;
    for (auto fill : styles.child("styleSheet").child("fills").children("fill"))
        if (std::string(fill.child("patternFill").child("fgColor").attribute("rgb").value()) == "FF1E4FD8")
            blue_fill = true;
    for (auto font : styles.child("styleSheet").child("fonts").children("font"))
        if (font.child("b") && std::string(font.child("color").attribute("rgb").value()) == "FFFFFFFF")
            white_bold = true;
    EXPECT_TRUE(blue_fill);
    EXPECT_TRUE(white_bold);
}

TEST_F(Gstr1Test, PeriodsRefusedAndDefaulted) {
    auto c = as(owner, company);
    // One sample for each way to be wrong: a month above 12, a quarter above 4, a month of one
    // digit, and no date at all. Both downloads must refuse them with 400.
    for (std::string bad : {"2026-13", "2026-Q5", "2026-4", "abc"}) {
        auto r = c.get("/gst/gstr1.json?period=" + bad);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << bad;
        EXPECT_NE(r->body.find("Choose a valid return period."), std::string::npos) << bad;
        auto x = c.get("/gst/gstr1.xlsx?period=" + bad);
        ASSERT_TRUE(x);
        EXPECT_EQ(x->status, 400) << bad;
    }
    // A quarter names its third month; a company without GSTIN gets the word.
    set_company("", "Tamil Nadu");
    // Quarters follow the financial year from April, so 2026-Q4 runs from January to March 2027
    // and is filed as 032027.
    auto q = c.get("/gst/gstr1.json?period=2026-Q4");
    ASSERT_TRUE(q);
    ASSERT_EQ(q->status, 200);
    EXPECT_NE(q->get_header_value("Content-Disposition").find("GSTR1_GSTIN_032027.json"), std::string::npos);
    json j = json::parse(q->body);
    EXPECT_EQ(j["gstin"], "");
    EXPECT_EQ(j["fp"], "032027");
    EXPECT_EQ(j.size(), 6u) << "an empty period has the head only";
    // Without a period: the last finished month of a monthly filer.
    auto d = c.get("/gst/gstr1.json");
    ASSERT_TRUE(d);
    EXPECT_EQ(d->status, 200);
}

// Both companies sell in the same month, and the request comes from the first company's owner. The
// other's invoice number is the marker to look for in the answer.
TEST_F(Gstr1Test, AnotherCompanysSalesNeverShow) {
    open_db();
    int64_t other_owner = user("owner2");
    int64_t other = srv().add_company(other_owner, "Other Mills");
    set_company("29ABCDE1234F1Z5", "Karnataka", other);
    SalesData{*db_, other}.invoice({.no = "THEIRS/1", .date = "2026-11-02", .state = "Kerala",
                                    .lines = {{"6205", "Shirts", "Pcs", 1, 18, 777, 0, 0, 139.86}}});
    auto c = as(owner, company);
    auto r = c.get("/gst/gstr1.json?period=2026-11");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("THEIRS"), std::string::npos);
    auto x = c.get("/gst/gstr1.xlsx?period=2026-11");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->status, 200);
}

// Sorting edges, each in a month of its own.
struct SortCase {
    // Serves both as the name of the case's company and as the trace text shown when a check
    // fails.
    const char* name;
    std::function<void(SalesData&)> seed;
    std::function<void(const gst::Gstr1Result&)> check;
};

TEST_F(Gstr1Test, SortingEdges) {
    open_db();
    const std::vector<SortCase> cases = {
        {"exactly the limit is B2C small",
         [](SalesData& s) {
             // 211864.40 + 38135.60 is exactly 250000.00. The limit itself still counts as small,
             // so the comparison must be strictly greater than.
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Kerala",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 211864.40, 0, 0, 38135.60}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_TRUE(r.b2cl.empty());
             ASSERT_EQ(r.b2cs.size(), 1u);
             EXPECT_EQ(r.b2cs[0].type, "INTER");
         }},
        {"a paisa above the limit is B2C large",
         [](SalesData& s) {
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Kerala",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 211864.41, 0, 0, 38135.60}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.b2cl.size(), 1u);
             EXPECT_EQ(r.b2cl[0].value.to_double(), 250000.01);
             EXPECT_TRUE(r.b2cs.empty());
         }},
        {"intra-state to unregistered is small whatever its value",
         [](SalesData& s) {
             // Worth 10620000 with tax, so a rule that looked at the value before the state would
             // put it in the wrong table.
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Tamil Nadu",
                        .lines = {{"8471", "Servers", "Nos", 1, 18, 9000000, 810000, 810000, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_TRUE(r.b2cl.empty());
             ASSERT_EQ(r.b2cs.size(), 1u);
             EXPECT_EQ(r.b2cs[0], (gst::B2csRow{"33", 18, "INTRA", 9000000, 0, 810000, 810000}));
         }},
        {"all-nil invoice is in no sales table but counts",
         [](SalesData& s) {
             // No line is taxed, so there is no rate row to show in the B2B table even though the
             // buyer is registered. The 400 is kept in the nil figures, and the HSN and document
             // tables still list the invoice.
             s.invoice({.no = "A1", .date = "2026-11-02", .gstin = kBuyerGstin,
                        .lines = {{"0713", "Pulses", "Kg", 10, 0, 400, 0, 0, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_TRUE(r.b2b.empty() && r.b2cl.empty() && r.b2cs.empty());
             EXPECT_EQ(r.invoice_count, 1);
             EXPECT_EQ(r.nil, (gst::NilValues{400, 0, 0, 0}));
             ASSERT_EQ(r.hsn.size(), 1u);
             ASSERT_EQ(r.documents.size(), 1u);
         }},
        {"a buyer GSTIN's state wins over the place of supply",
         [](SalesData& s) {
             // Both the state and the stated place of supply say Karnataka, but the GSTIN starts
             // with 33. The code in the GSTIN decides, so the sale is intra-state and its CGST and
             // SGST of 9 each are the right heads.
             s.invoice({.no = "A1", .date = "2026-11-02", .gstin = "33ABCDE1234F1Z5", .state = "Karnataka",
                        .details = R"({"place_of_supply":"Karnataka"})",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 9, 9, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.b2b.size(), 1u);
             EXPECT_EQ(r.b2b[0].doc.pos, "33");
             EXPECT_FALSE(r.b2b[0].doc.inter);
         }},
        {"export without a type: IGST makes it with payment, zero-rated lines are never nil",
         [](SalesData& s) {
             s.invoice({.no = "E1", .date = "2026-11-02", .type = "export",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 0, 100, 0, 0, 0}}});
             s.invoice({.no = "E2", .date = "2026-11-03", .type = "export",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.exports.size(), 2u);
             EXPECT_EQ(r.exports[0].doc.export_type, "EXPWOP");
             EXPECT_EQ(r.exports[1].doc.export_type, "EXPWP");
             EXPECT_EQ(r.nil, (gst::NilValues{}));
         }},
        {"one 18% line and one untaxed 0% line to a registered buyer",
         [](SalesData& s) {
             // The invoice value is the whole document, 1000 + 180 + 200 + 50 freight = 1430,
             // while the rate rows hold the taxed goods only. The two need not add up to each
             // other.
             s.invoice({.no = "A1", .date = "2026-11-02", .gstin = "33ABCDE1234F1Z5", .freight = 50,
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 1000, 90, 90, 0},
                                  {"0713", "Pulses", "Kg", 1, 0, 200, 0, 0, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.b2b.size(), 1u);
             EXPECT_EQ(r.b2b[0].rows, (std::vector<gst::RateGroup>{{18, 1000, 0, 90, 90, 0}}));
             EXPECT_EQ(r.b2b[0].value.to_double(), 1430);
             EXPECT_EQ(r.nil.intra_reg, 200);
         }},
        {"a foreign note without a rate is left out, one with a rate converted",
         [](SalesData& s) {
             // Without a rate the 10 dollars have no rupee value and the note is only named as
             // skipped. CN2 has a rate of 80, so the same 10 dollars become 800.
             s.note({.no = "CN1", .date = "2026-11-02", .orig_no = "A1", .orig_date = "2026-10-01",
                     .currency = "USD", .lines = {{"6205", "Shirts", "Pcs", 1, 0, 10, 0, 0, 0}}});
             s.note({.no = "CN2", .date = "2026-11-03", .orig_no = "A1", .orig_date = "2026-10-01",
                     .gstin = "29ABCDE1234F1Z5", .currency = "USD", .rate = 80.0,
                     .lines = {{"6205", "Shirts", "Pcs", 1, 0, 10, 0, 0, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_EQ(r.skipped, std::vector<std::string>{"Note CN1: no exchange rate, left out"});
             ASSERT_EQ(r.cdnr.size(), 1u);
             EXPECT_EQ(r.cdnr[0].value.to_double(), 800);
         }},
        // Table 9B takes notes to unregistered buyers only for exports and large
        // inter-state supplies; any other such note is netted into table 7.
        {"an intra-state note to an unregistered buyer is netted into B2C small",
         [](SalesData& s) {
             // The sale of 1000 less the returned 100 leaves 900, and tax of 25 less 2.5 leaves
             // 22.5 under each head, so the total is 945. The nil line of 40 in the note must not
             // touch this row.
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Tamil Nadu",
                        .lines = {{"6205", "Shirts", "Pcs", 2, 5, 1000, 25, 25, 0}}});
             s.note({.no = "CN7", .date = "2026-11-05", .orig_no = "A1", .orig_date = "2026-11-02",
                     .state = "Tamil Nadu",
                     .lines = {{"6205", "Shirts", "Pcs", 1, 5, 100, 2.5, 2.5, 0}, {"0713", "Pulses", "Kg", 1, 0, 40}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_TRUE(r.cdnur.empty());
             ASSERT_EQ(r.b2cs.size(), 1u);
             EXPECT_EQ(r.b2cs[0], (gst::B2csRow{"33", 5, "INTRA", 900, 0, 22.5, 22.5}));
             EXPECT_EQ(r.totals.b2cs, 945);
         }},
        {"a small inter-state note to an unregistered buyer is netted too; a debit note adds",
         [](SalesData& s) {
             // There is no sale to set it against, so the row consists of the note alone and its
             // plus sign shows that a debit note adds.
             s.note({.type = "debit", .no = "DN1", .date = "2026-11-05", .reason = "Rate difference",
                     .state = "Kerala", .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_TRUE(r.cdnur.empty());
             ASSERT_EQ(r.b2cs.size(), 1u);
             EXPECT_EQ(r.b2cs[0], (gst::B2csRow{"32", 18, "INTER", 100, 18, 0, 0}));
         }},
        {"a large inter-state note and an export note stay in 9B",
         [](SalesData& s) {
             // CN8 is worth 295000 with tax, above the limit, and inter-state. CN9 is worth only
             // 100 and stays because it is an export note, for which the value plays no part.
             s.note({.no = "CN8", .date = "2026-11-05", .state = "Kerala",
                     .lines = {{"6205", "Shirts", "Pcs", 1, 18, 250000, 0, 0, 45000}}});
             s.note({.no = "CN9", .date = "2026-11-06", .export_note = true,
                     .lines = {{"6205", "Shirts", "Pcs", 1, 0, 100, 0, 0, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.cdnur.size(), 2u);
             EXPECT_EQ(r.cdnur[0].note.number, "CN8");
             EXPECT_EQ(r.cdnur[1].note.number, "CN9");
             EXPECT_TRUE(r.b2cs.empty());
         }},
        // 1000.03 x 83.5 is 83502.505 exactly, which half to even makes 83502.50; the binary
        // product lies a hair above (83502.50500000001) and would give 83502.51.
        {"converted amounts are worked exactly before rounding half to even",
         [](SalesData& s) {
             s.invoice({.no = "E1", .date = "2026-11-02", .type = "export", .currency = "USD", .rate = 83.5,
                        .lines = {{"6205", "Shirts", "Pcs", 1, 0, 1000.03, 0, 0, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             ASSERT_EQ(r.exports.size(), 1u);
             EXPECT_EQ(r.exports[0].value.to_double(), 83502.50);
             EXPECT_EQ(r.exports[0].rows[0].txval, 83502.50);
         }},
        {"a sales bill in another currency is left out",
         [](SalesData& s) {
             // An invoice in foreign money is left out only when it lacks a rate; this sales bill
             // is left out for its currency, and it is not counted either.
             s.sales_bill({.no = "S1", .date = "2026-11-02", .currency = "EUR",
                           .lines = {{"6205", "Shirts", "Pcs", 1, 5, 100, 2.5, 2.5, 0}}});
         },
         [](const gst::Gstr1Result& r) {
             EXPECT_EQ(r.invoice_count, 0);
             EXPECT_EQ(r.skipped, std::vector<std::string>{"Sales bill S1 (EUR): left out"});
         }},
    };
    // Each case gets a new company with the same GSTIN and month, so numbers such as A1 can be
    // used again without being reported as duplicates. A failed ASSERT inside check leaves only
    // that lambda, so the remaining cases still run.
    for (const SortCase& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = srv().add_company(owner, c.name);
        set_company(kOwnGstin, "Tamil Nadu", id);
        SalesData s{*db_, id};
        c.seed(s);
        c.check(gst::gstr1(*db_, *CompanyTest::company_row(id), "2026-11"));
    }
}

// Problems: exact sentences, errors before warnings.
TEST_F(Gstr1Test, ProblemSentences) {
    open_db();
    struct Case {
        const char* name;
        std::function<void(SalesData&)> seed;
        std::vector<gst::Problem> expected;
        // Most cases leave these out and get a valid company. The case without a company state
        // passes two empty strings to replace them.
        std::string own_gst = kOwnGstin, own_state = "Tamil Nadu";
    };
    const std::vector<Case> cases = {
        {"tax 1.01 away is fine, 1.02 away is not",
         [](SalesData& s) {
             // 18% of 1000 is 180. A1 carries 90.5 + 90.51 = 181.01 and raises nothing, A2 carries
             // 181.02 and does. A2 also has no description, so the sentence calls it an item.
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Tamil Nadu",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 1000, 90.5, 90.51, 0}}});
             s.invoice({.no = "A2", .date = "2026-11-03", .state = "Tamil Nadu",
                        .lines = {{"6205", "", "Pcs", 1, 18, 1000, 90.51, 90.51, 0}}});
         },
         {{"warning", "Invoice A2", "an item: tax 181.02 does not match 18% of 1,000.00."}}},
        {"the same number three times gives one error, on the second",
         [](SalesData& s) {
             // The rate of 12.5% fits its tax of 6.25 + 6.25, so the repeated number is the only
             // thing to report, and it is reported once although it occurs twice more.
             for (const char* d : {"2026-11-02", "2026-11-03", "2026-11-04"})
                 s.invoice({.no = "INV1", .date = d, .state = "Tamil Nadu",
                            .lines = {{"6205", "Shirts", "Pcs", 1, 12.5, 100, 6.25, 6.25, 0}}});
         },
         {{"error", "Invoice INV1", "This number is used more than once in the period."}}},
        {"buyer details and tax heads",
         [](SalesData& s) {
             // The GSTIN has 14 characters and is not valid, but the state Karnataka still makes
             // the sale inter-state, which is why CGST and SGST are an error too.
             s.invoice({.no = "A1", .date = "2026-11-02", .gstin = "29ABCDE1234F1Z", .state = "Karnataka",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 9, 9, 0}}});
             // 99 is no state code and no state is given, so nothing points outside Tamil Nadu.
             // The sale counts as intra-state and its IGST is an error.
             s.invoice({.no = "A2", .date = "2026-11-03", .gstin = "99ABCDE1234F1Z5",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
             // The tax of -18 does fit 18% of -100, so only the negative value is reported and no
             // mismatch. The GSTIN says 29 and the state 32; that is a warning, so it comes after
             // all the errors, even those of later invoices.
             s.invoice({.no = "A3", .date = "2026-11-04", .gstin = kBuyerGstin, .state = "Kerala",
                        .lines = {{"62", "Shirts", "Pcs", 1, 18, -100, 0, 0, -18}}});
             // The number has only 13 characters, so the length is fine and the spaces are what
             // breaks the rule.
             s.invoice({.no = "A4 with space", .date = "2026-11-05", .state = "Tamil Nadu",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 0, 0, 18}}});
             // The place of supply in the details makes it inter-state, and 354000 with tax is
             // above the limit. The buyer's state field is empty, which is the error expected
             // here.
             s.invoice({.no = "A5", .date = "2026-11-06", .details = R"({"place_of_supply":"Kerala"})",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 300000, 0, 0, 54000}}});
         },
         {{"error", "Invoice A1", "Buyer GSTIN \"29ABCDE1234F1Z\" is not a valid 15-character GSTIN."},
          {"error", "Invoice A1", "Shirts: CGST/SGST on an inter-state supply (use IGST)."},
          {"error", "Invoice A2", "GSTIN 99ABCDE1234F1Z5 starts with 99, which is not a GST state code."},
          {"error", "Invoice A2", "Shirts: IGST on an intra-state supply (use CGST and SGST)."},
          {"error", "Invoice A3", "HSN \"62\" of Shirts must be 4 to 8 digits."},
          {"error", "Invoice A3", "Shirts: taxable value is negative."},
          {"error", "Invoice A4 with space",
           "The number must be 16 characters or fewer, letters, numbers, / and - only."},
          {"error", "Invoice A4 with space", "Shirts: IGST on an intra-state supply (use CGST and SGST)."},
          {"error", "Invoice A5", "An inter-state B2C invoice above 2.5 lakh needs the buyer's state."},
          {"warning", "Invoice A3", "The state \"Kerala\" (code 32) does not match the GSTIN's state code 29."}}},
        {"no company state: every sale is intra-state",
         [](SalesData& s) {
             // Sold to Kerala with CGST and SGST, which would be an error for a Tamil Nadu
             // company. With no own state to compare, only the two company errors remain.
             s.invoice({.no = "A1", .date = "2026-11-02", .state = "Kerala",
                        .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 9, 9, 0}}});
         },
         {{"error", "Company", "Your own GSTIN is missing or not valid (Settings)."},
          {"error", "Company",
           "Your GST state is not set (Settings), so inter-state and intra-state supplies cannot be told apart."}},
         "", ""},
        {"notes",
         [](SalesData& s) {
             s.note({.no = "CN1", .date = "2026-11-02", .gstin = "12345",
                     .lines = {{"", "", "Pcs", 1, 18, 100, 9, 9, 0}}});
         },
         {{"error", "Credit note CN1", "GSTIN \"12345\" is not valid."},
          {"error", "Credit note CN1", "HSN \"\" of  must be 4 to 8 digits."},
          {"warning", "Credit note CN1", "No original invoice number and date (GSTR-1 asks for them)."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int64_t id = srv().add_company(owner, c.name);
        set_company(c.own_gst, c.own_state, id);
        SalesData s{*db_, id};
        c.seed(s);
        // Compares the whole list, so an extra sentence, a missing one or a changed order fails
        // just as a changed wording does.
        EXPECT_EQ(gst::gstr1(*db_, *CompanyTest::company_row(id), "2026-11").problems, c.expected);
    }
    // Without a company state the inter-state invoice above is intra-state.
    int64_t id = srv().add_company(owner, "No state");
    SalesData{*db_, id}.invoice({.no = "A1", .date = "2026-11-02", .state = "Kerala",
                                 .lines = {{"6205", "Shirts", "Pcs", 1, 18, 100, 9, 9, 0}}});
    auto r = gst::gstr1(*db_, *CompanyTest::company_row(id), "2026-11");
    ASSERT_EQ(r.b2cs.size(), 1u);
    EXPECT_EQ(r.b2cs[0].type, "INTRA");
    EXPECT_EQ(r.b2cs[0].pos, "32");
}

// Table 13: series by the trailing digits.
TEST(Gstr1Documents, RangesBySeries) {
    struct Case {
        std::vector<std::string> numbers, cancelled;
        std::vector<gst::DocRange> expected;
    };
    const std::vector<Case> cases = {
        {{"INV1", "INV2", "INV10"}, {"INV3"}, {{"INV1", "INV10", 4, 1, 3}}},
        {{"A", "B"}, {}, {{"A", "A", 1, 0, 1}, {"B", "B", 1, 0, 1}}},
        {{"A1", "B1"}, {}, {{"A1", "A1", 1, 0, 1}, {"B1", "B1", 1, 0, 1}}},
        {{"EXP/7/26-27", "EXP/8/26-27"}, {}, {{"EXP/7/26-27", "EXP/7/26-27", 1, 0, 1}, {"EXP/8/26-27", "EXP/8/26-27", 1, 0, 1}}},
        {{"X009", "X10", "X0010"}, {}, {{"X009", "X10", 3, 0, 3}}},
    };
    for (const Case& c : cases) {
        gst::OutwardSupplies data;
        // Only the number is set; the other fields keep their defaults, which place every document
        // in the same block.
        for (const auto& n : c.numbers) data.docs.push_back(gst::SalesDoc{.number = n});
        data.cancelled = c.cancelled;
        auto blocks = gst::document_summary(data);
        ASSERT_EQ(blocks.size(), 1u);
        EXPECT_EQ(blocks[0].ranges, c.expected) << c.numbers[0];
    }
    gst::OutwardSupplies none;
    EXPECT_TRUE(gst::document_summary(none).empty());
}

TEST(Gstr1File, PeriodFieldAndOnlySectionsWithContent) {
    struct Case {
        const char* period;
        const char* fp;
    };
    for (const Case& c : std::vector<Case>{{"2026-11", "112026"}, {"2026-Q1", "062026"}, {"2026-Q4", "032027"}}) {
        gst::Gstr1Result r;
        // The end date is taken from the real period rules, so the quarters are tested together
        // with them: 2026-Q1 ends in June 2026 and Q4 in March 2027.
        auto b = gst::period_bounds(c.period);
        r.period = c.period;
        r.end = gst::iso(b.end);
        EXPECT_EQ(gst::gstr1_fp(r), c.fp) << c.period;
    }
    // Intra-state sales to unregistered buyers only: head, b2cs, hsn, doc_issue.
    gst::Gstr1Result r;
    r.end = "2026-11-30";
    r.b2cs = {{"33", 5, "INTRA", 100, 0, 2.5, 2.5}};
    r.hsn = {{"1006", "Rice", "KGS", 5, 10, 105, 100, 0, 2.5, 2.5}};
    r.documents = {{1, "Invoices for outward supply", {{"S1", "S1", 1, 0, 1}}}};
    // A row built by hand with the single column gst, so the writer can be tested without a
    // database. The GSTIN is in small letters to show that the file gets capitals.
    Row company(std::make_shared<std::vector<std::string>>(std::vector<std::string>{"gst"}), {Value("33aafca1111n1z1")});
    json j = json::parse(gst::gstr1_json(company, r));
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"gstin", "fp", "version", "hash", "gt", "cur_gt", "b2cs", "hsn", "doc_issue"}));
    EXPECT_EQ(j["gstin"], "33AAFCA1111N1Z1");
    EXPECT_EQ(j["b2cs"][0].dump(), R"({"sply_ty":"INTRA","rt":5.0,"typ":"OE","pos":"33","txval":100.0,"camt":2.5,"samt":2.5,"csamt":0})");
    // An inter-state row carries iamt and has no camt or samt keys, the reverse of the intra-state
    // row above. Keys that do not apply are left out, not written as zero.
    r.b2cs = {{"32", 18, "INTER", 100, 18, 0, 0}};
    j = json::parse(gst::gstr1_json(company, r));
    EXPECT_EQ(j["b2cs"][0].dump(), R"({"sply_ty":"INTER","rt":18.0,"typ":"OE","pos":"32","txval":100.0,"iamt":18.0,"csamt":0})");
    // A nil section, once written, has all four kinds.
    r.nil.intra_unreg = 12.5;
    j = json::parse(gst::gstr1_json(company, r));
    ASSERT_EQ(j["nil"]["inv"].size(), 4u);
    EXPECT_EQ(j["nil"]["inv"][0].dump(), R"({"sply_ty":"INTRB2B","expt_amt":0,"nil_amt":0.0,"ngsup_amt":0})");
    EXPECT_EQ(j["nil"]["inv"][3]["nil_amt"], 12.5);
    // Text outside ASCII is written as it is; a shipping bill number without
    // digits is none the portal takes, so it is left out.
    gst::Gstr1Doc e;
    e.doc.number = "E1";
    e.doc.date = "2026-11-02";
    e.doc.export_type = "EXPWOP";
    e.doc.sb_no = "ABC";
    e.rows = {{0, 100, 0, 0, 0, 0}};
    r.exports = {e};
    r.hsn[0].desc = "அரிசி";
    std::string text = gst::gstr1_json(company, r);
    EXPECT_NE(text.find("அரிசி"), std::string::npos);
    EXPECT_NE(text.find("\n \"gstin\""), std::string::npos) << "one space per level";
    EXPECT_FALSE(json::parse(text)["exp"][0]["inv"][0].contains("sbnum"));
    // The offline tool takes an HSN description of at most 30 characters.
    r.hsn[0].desc = "Parboiled rice, long grain, sorted and polished";
    EXPECT_EQ(json::parse(gst::gstr1_json(company, r))["hsn"]["data"][0]["desc"], "Parboiled rice, long grain, so");
}

}  // namespace
}  // namespace vl
