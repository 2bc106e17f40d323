// Purchase entries through the real server: the form's checks in their order,
// GST per line and the round-off, numbering, stock, the attached bill (kind by
// its bytes, names that never choose a path, no orphan or lost file when a
// save fails after the file is written), the entry and register PDFs, and who
// may see what.
#include <gtest/gtest.h>

#include <regex>

#include "documents/purchases/attachments.h"
#include "documents/purchases/purchases.h"
#include "pdf/answer/bills_store.h"
#include "tests/documents/purchases/purchase_fixture.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using nlohmann::json;
using test::ItemRow;
using test::PdfFile;

// Posts purchase forms to a running test server and checks the answer together with what it left
// behind: database rows, attachment files, number counters and stored PDFs. Tests that only need
// an entry use save_entry(); those that need the response or an attachment build the form and post
// it themselves. Refusal tests compare a snapshot taken before the request with one taken after
// it. Failures in the middle of a save are forced with SQLite triggers. Expected entry numbers
// depend on the automatically numbered saves made earlier in the same test, so an extra save
// placed before them shifts the numbers.
class Purchases : public test::PurchaseTest {
protected:
    // Binary mode keeps the bytes unchanged for exact comparison. A file that cannot be opened
    // reads as an empty string.
    static std::string read(const std::filesystem::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // The stored PDF of an open-pdf route.
    std::filesystem::path open_pdf(test::TestClient& c, const std::string& url) {
        // The route answers with JSON whose "path" names a file on the server's disk, which the
        // test can read directly. Without a response or a path the result is an empty path, so the
        // caller's own checks fail.
        auto r = c.get(url);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << url << ": " << r->body;
        // With exceptions turned off, malformed JSON gives a discarded value, which is not an
        // object and so ends in the empty path.
        auto j = json::parse(r->body, nullptr, false);
        if (!j.is_object() || !j.contains("path")) return {};
        return j["path"].get<std::string>();
    }
};

TEST_F(Purchases, AnIntraStateEntryTakesTheNextNumberSplitsGstAndRaisesStock) {
    auto c = as(accountant, company);
    // The first row names a product and leaves its texts blank; the second has no product and
    // brings its own description, HSN code and unit.
    auto items = form(local, {{std::to_string(product), "", "2.5", "2", "5", "", ""},
                              {"", "Freight", "1", "100", "18", "9965", "trip"}});
    items.push_back({"include_signature", "1", "", ""});
    auto r = c.post_multipart("/purchases/new", items);
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 302) << said_text(c, r);
    auto e = entry("KY/101");
    ASSERT_TRUE(e);
    EXPECT_EQ(location(r), "/purchases/" + std::to_string(e->i("id")));
    EXPECT_EQ(messages(c), std::vector<std::string>{"Purchase saved."});
    // The company's short name, the counter, and the April-to-March year that holds the default
    // date 2026-05-10.
    EXPECT_EQ(e->s("entry_no"), "PUR/1/26-27");
    EXPECT_EQ(e->i("include_signature"), 1);
    auto rows = items_of(e->i("id"));
    ASSERT_EQ(rows.size(), 2u);
    // Taxable 5.00 at 5 % inside the state: GST 0.25, CGST 0.12, SGST 0.13;
    // the blank description, HSN code and unit come from the product.
    EXPECT_DOUBLE_EQ(rows[0].d("taxable"), 5.0);
    EXPECT_DOUBLE_EQ(rows[0].d("cgst"), 0.12);
    EXPECT_DOUBLE_EQ(rows[0].d("sgst"), 0.13);
    EXPECT_DOUBLE_EQ(rows[0].d("igst"), 0.0);
    EXPECT_EQ(rows[0].s("description"), "Cotton 40s");
    EXPECT_EQ(rows[0].s("hsn_code"), "5205");
    EXPECT_EQ(rows[0].s("unit"), "kg");
    // A line typed without a product stores NULL, not 0 or an empty text.
    EXPECT_TRUE(rows[1]["product_id"].is_null());
    EXPECT_DOUBLE_EQ(rows[1].d("cgst"), 9.0);
    EXPECT_DOUBLE_EQ(rows[1].d("sgst"), 9.0);
    // 5 + 0.25 + 100 + 18 = 123.25 -> round-off -0.25.
    EXPECT_DOUBLE_EQ(e->d("round_off"), -0.25);
    auto m = srv().db()->query("SELECT * FROM stock_movements WHERE source_type = 'purchase_entry'");
    // Two lines but one movement: only the line with a product changes stock.
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].i("source_id"), e->i("id"));
    EXPECT_EQ(m[0].i("source_line_id"), rows[0].i("id"));
    EXPECT_DOUBLE_EQ(m[0].d("quantity_delta"), 2.5);

    // The next one counts on; a typed free number is kept.
    EXPECT_GT(save_entry("KY-102", local, {{"", "Thread", "1", "10", "0", "", ""}}), 0);
    // The first entry took 1, so this one takes 2.
    EXPECT_EQ(entry("KY-102")->s("entry_no"), "PUR/2/26-27");
    EXPECT_GT(save_entry("KY_103", local, {{"", "Thread", "1", "10", "0", "", ""}}, {{"entry_no", "OWN-7"}}), 0);
    EXPECT_EQ(entry("KY_103")->s("entry_no"), "OWN-7");

    // The entry page shows the sums and the total.
    auto page = c.get("/purchases/" + std::to_string(e->i("id")));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The total after round-off: 123.25 less 0.25.
    EXPECT_NE(page->body.find("123.00"), std::string::npos);
    EXPECT_NE(page->body.find("Kaveri Yarns"), std::string::npos);
}

TEST_F(Purchases, TaxSideAndRoundOffFollowTheStatesAndTheGrossInEveryCurrency) {
    struct Case {
        int64_t supplier;
        std::string company_state, currency, rate, gst;
        double cgst, sgst, igst, round_off;
    };
    // Halves go to the even rupee: 100.5 becomes 100, a round-off of -0.5, and 101.5 becomes 102,
    // a round-off of +0.5, in dollars as well as rupees. The 12 % line on 100 splits into 6 and 6
    // and needs no round-off at 112.
    const Case cases[] = {
        {local, "Tamil Nadu", "INR", "100.5", "0", 0, 0, 0, -0.5},
        {local, "Tamil Nadu", "USD", "101.5", "0", 0, 0, 0, 0.5},
        {outside, "Tamil Nadu", "INR", "100", "18", 0, 0, 18, 0},
        {local, "", "INR", "100", "5", 0, 0, 5, 0},  // no company state: always IGST
        {local, "TAMIL NADU", "EUR", "100", "12", 6, 6, 0, 0},
    };
    int n = 0;
    for (const auto& k : cases) {
        // Each case sets the state itself, because the value left by the case before would
        // otherwise decide its tax side.
        exec("UPDATE companies SET gst_state = ? WHERE id = ?", {k.company_state, company});
        // A number can be used once in a company, and entry() finds the row by it, so every case
        // needs its own.
        std::string no = "RC-" + std::to_string(++n);
        int64_t id = save_entry(no, k.supplier, {{"", "Cloth", "1", k.rate, k.gst, "", ""}}, {{"currency", k.currency}});
        ASSERT_GT(id, 0) << no;
        auto row = items_of(id).at(0);
        EXPECT_DOUBLE_EQ(row.d("cgst"), k.cgst) << no;
        EXPECT_DOUBLE_EQ(row.d("sgst"), k.sgst) << no;
        EXPECT_DOUBLE_EQ(row.d("igst"), k.igst) << no;
        EXPECT_DOUBLE_EQ(entry(no)->d("round_off"), k.round_off) << no;
        EXPECT_EQ(entry(no)->s("currency"), k.currency);
    }
    // The same two halves asked of the function directly, without form or database.
    EXPECT_DOUBLE_EQ(purchases::round_off_for(Decimal::from_text("100.5")).to_double(), -0.5);
    EXPECT_DOUBLE_EQ(purchases::round_off_for(Decimal::from_text("101.5")).to_double(), 0.5);
}

// A line's taxes come in whole paise, the halves of the GST adding back to it
// exactly: 2.50 at 5 % is 0.125, to the even 0.12, split 0.06 and 0.06.
TEST(PurchaseLineTax, WholePaiseThatAddBackToTheGst) {
    const auto inside = purchases::line_tax(Decimal::from_text("2.50"), 5, true);
    EXPECT_EQ(inside.cgst, Money::from_paise(6));
    EXPECT_EQ(inside.sgst, Money::from_paise(6));
    EXPECT_TRUE(inside.igst.is_zero());
    // The GST is 0.25 and half of it 0.125. CGST takes 0.12 and SGST the remaining 0.13; rounding
    // both halves alike would add up to 0.24 or 0.26.
    const auto odd = purchases::line_tax(Decimal::from_text("5.00"), 5, true);
    EXPECT_EQ(odd.cgst, Money::from_paise(12));
    EXPECT_EQ(odd.sgst, Money::from_paise(13));
    // 18 % of 1234.56 is 222.2208, which comes to 222.22, or 22222 paise, all of it IGST.
    const auto across = purchases::line_tax(Decimal::from_text("1234.56"), 18, false);
    EXPECT_TRUE(across.cgst.is_zero());
    EXPECT_EQ(across.igst, Money::from_paise(22222));
}

TEST_F(Purchases, EachRefusalSaysItsSentenceAndLeavesEverythingAsItWas) {
    // Stored for `outside` while the cases below post for `local`, so the refusal shows that a
    // number is taken across suppliers.
    save_entry("TAKEN-1", outside, {{"", "Thread", "1", "10", "0", "", ""}});
    std::vector<ItemRow> good = {{"", "Thread", "1", "10", "5", "", ""}};
    struct Case {
        std::string name;
        std::map<std::string, std::string> header;
        std::vector<ItemRow> rows;
        std::string sentence;
        std::string file, file_name;
    };
    // One character more than the longest number allowed.
    const std::string eighty_one(81, 'A');
    // Each case spoils one thing in an otherwise acceptable form. The total case has 21 rows of
    // 1,000,000 x 5,000, which is 105,000,000,000, written with Indian digit grouping in the
    // sentence. The last case is 4 bytes of "%PDF" plus the limit less 3, so exactly one byte over
    // the limit.
    const std::vector<Case> cases = {
        {"space", {{"purchase_no", "KY 1"}}, good, purchases::kPurchaseNoRule, "", ""},
        {"dot", {{"purchase_no", "KY.1"}}, good, purchases::kPurchaseNoRule, "", ""},
        {"81", {{"purchase_no", eighty_one}}, good, purchases::kPurchaseNoRule, "", ""},
        {"taken for another supplier", {{"purchase_no", "TAKEN-1"}}, good, purchases::kPurchaseNoTaken, "", ""},
        {"bad date", {{"purchase_date", "10/05/2026"}}, good, purchases::kPurchaseDate, "", ""},
        {"currency", {{"currency", "XYZ"}}, good, purchases::kCurrencyNotes, "", ""},
        {"notes", {{"notes", std::string(4001, 'n')}}, good, purchases::kCurrencyNotes, "", ""},
        {"no rows", {}, {}, purchases::kNoCompleteItem, "", ""},
        {"inactive product", {}, {{"999999", "", "1", "1", "0", "", ""}}, purchases::kProductNotActive, "", ""},
        {"quantity 0", {}, {{"", "Thread", "0", "10", "0", "", ""}}, purchases::kQuantityRate, "", ""},
        {"negative rate", {}, {{"", "Thread", "1", "-1", "0", "", ""}}, purchases::kQuantityRate, "", ""},
        {"gst 100.01", {}, {{"", "Thread", "1", "10", "100.01", "", ""}}, purchases::kQuantityRate, "", ""},
        {"quantity word", {}, {{"", "Thread", "ten", "10", "0", "", ""}}, "Quantity must be a number.", "", ""},
        {"quantity that rounds to nothing", {}, {{"", "Thread", "0.0001", "10", "0", "", ""}},
         purchases::kQuantityRate, "", ""},
        {"total beyond the limit", {}, std::vector<ItemRow>(21, ItemRow{"", "Thread", "1000000", "5000", "0", "", ""}),
         "The purchase total 1,05,00,00,00,000.00 is too large. Please check the quantities and rates.", "", ""},
        {"hsn 3", {}, {{"", "Thread", "1", "10", "0", "520", ""}}, purchases::kHsnRule, "", ""},
        {"hsn 9", {}, {{"", "Thread", "1", "10", "0", "520512345", ""}}, purchases::kHsnRule, "", ""},
        {"hsn letter", {}, {{"", "Thread", "1", "10", "0", "52A5", ""}}, purchases::kHsnRule, "", ""},
        {"unit 21", {}, {{"", "Thread", "1", "10", "0", "", std::string(21, 'u')}}, purchases::kTooLong, "", ""},
        {"all rows skipped", {}, {{"", "", "5", "10", "0", "", ""}}, purchases::kNoItems, "", ""},
        {"gif", {}, good, purchases::kAttachmentKind, "GIF89a....", "bill.pdf"},
        {"empty file", {}, good, purchases::kAttachmentKind, "", "bill.pdf"},
        {"text named ../../x.pdf", {}, good, purchases::kAttachmentKind, "not a pdf", "../../x.pdf"},
        {"one byte too many", {}, good, purchases::kAttachmentTooBig,
         "%PDF" + std::string(purchases::MAX_ATTACHMENT_BYTES - 3, 'x'), "big.pdf"},
    };
    // Taken after TAKEN-1 is saved, so its row and its number belong to the baseline. All cases
    // share this one snapshot, so anything a refused save leaves behind also fails the cases after
    // it.
    auto before = snapshot();
    for (const auto& k : cases) {
        // A fresh connection each time: a kept-alive one may close while the
        // previous case is checked.
        auto c = as(owner, company);
        auto items = form(local, k.rows, k.header);
        // The name decides whether a file is sent, which lets the empty file case send a named
        // part with no bytes.
        if (!k.file_name.empty()) attach(items, k.file, k.file_name);
        auto r = c.post_multipart("/purchases/new", items);
        ASSERT_TRUE(r) << k.name;
        // A refused new entry is answered with a page, status 200; only a saved one redirects.
        EXPECT_EQ(r->status, 200) << k.name;
        EXPECT_TRUE(said(c, r, k.sentence)) << k.name << ": " << said_text(c, r);
        EXPECT_EQ(snapshot(), before) << k.name;
    }
    // Used as a path, the name "../../x.pdf" would climb two directories above the attachments.
    EXPECT_FALSE(std::filesystem::exists(srv().root() / "x.pdf"));
}

TEST_F(Purchases, EdgeValuesThatAreAllowed) {
    // 77 letters and 3 signs make 80 characters, the longest number allowed, using the slash,
    // hyphen and underscore that the rule accepts.
    const std::string eighty = std::string(77, 'A') + "/-_";
    // A rate of 0, GST of exactly 100 % and a four-digit HSN code are all within their limits; the
    // next entry has the eight-digit code.
    EXPECT_GT(save_entry(eighty, local, {{"", "Free", "1", "0", "100", "5205", ""}}), 0);
    EXPECT_GT(save_entry("H8", local, {{"", "Free", "1", "1", "0", "52051234", ""}}), 0);
    // A row with a quantity but neither product nor description is skipped.
    int64_t id = save_entry("SKIP", local, {{"", "", "3", "1", "0", "", ""}, {"", "Kept", "1", "1", "0", "", ""}});
    ASSERT_GT(id, 0);
    EXPECT_EQ(items_of(id).size(), 1u);
}

TEST_F(Purchases, TheAttachmentIsToldByItsBytesAndItsNameNeverChoosesAPath) {
    struct Case {
        std::string bytes, uploaded, display, extension;
    };
    // The length is given because the text contains zero bytes; without it the string would end
    // after the fifth byte.
    const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);
    // The extension on disk follows the bytes while the shown name follows the upload, so PNG
    // bytes sent as scan.pdf are stored as .png and still shown as scan.pdf. Directories are cut
    // off with either kind of slash, and "#" becomes "_". A name of only "/" leaves nothing, so
    // "bill" and the kind's extension stand in. The last case is exactly at the size limit and is
    // accepted.
    const Case cases[] = {
        {png_bytes(), "scan.pdf", "scan.pdf", ".png"},
        {pdf_bytes(), "C:\\Users\\me\\Bills\\bill#7.pdf", "bill_7.pdf", ".pdf"},
        {pdf_bytes(), "../../x.pdf", "x.pdf", ".pdf"},
        {std::string("\xFF\xD8\xFF\xE0jpeg", 8), "/", "bill.jpg", ".jpg"},
        {webp, "photo.webp", "photo.webp", ".webp"},
        {"%PDF" + std::string(purchases::MAX_ATTACHMENT_BYTES - 4, 'x'), "exact.pdf", "exact.pdf", ".pdf"},
    };
    int n = 0;
    for (const auto& k : cases) {
        auto c = as(owner, company);
        std::string no = "AT-" + std::to_string(++n);
        auto items = form(local, {{"", "Thread", "1", "10", "0", "", ""}}, {{"purchase_no", no}});
        attach(items, k.bytes, k.uploaded);
        auto r = c.post_multipart("/purchases/new", items);
        ASSERT_TRUE(r);
        ASSERT_EQ(r->status, 302) << k.uploaded << said_text(c, r);
        auto e = entry(no);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->s("attachment_name"), k.display);
        // The stored name is the company id, the entry id and 16 hex digits, such as
        // 1_2_0123456789abcdef.png. The added backslash escapes the extension's dot, which would
        // otherwise match any character.
        std::regex stored(std::to_string(company) + "_" + std::to_string(e->i("id")) + "_[0-9a-f]{16}\\" + k.extension);
        EXPECT_TRUE(std::regex_match(e->s("attachment_file"), stored)) << e->s("attachment_file");
        EXPECT_EQ(read(attachment_dir() / e->s("attachment_file")), k.bytes);

        auto d = c.get("/purchases/" + std::to_string(e->i("id")) + "/attachment");
        ASSERT_TRUE(d);
        EXPECT_EQ(d->status, 200);
        EXPECT_EQ(d->body, k.bytes);
        // rfind from position 0 is a test for a prefix, so parameters after the content type do
        // not matter.
        EXPECT_EQ(d->get_header_value("Content-Type").rfind(purchases::attachment_content_type("x" + k.extension), 0), 0u);
        EXPECT_EQ(d->get_header_value("Content-Disposition").rfind("inline", 0), 0u);
    }
    // One file per saved entry, with no temporary or duplicate left beside them.
    EXPECT_EQ(stored_files().size(), std::size(cases));
}

TEST_F(Purchases, ASaveThatFailsAfterTheFileIsWrittenKeepsNoFileNoRowAndNoNumber) {
    save_entry("FIRST", local, {{"", "Thread", "1", "10", "0", "", ""}});
    // A refusal found late in the same save, after the attachment is on disk.
    exec("CREATE TRIGGER refuse_attachment BEFORE UPDATE OF attachment_file ON purchase_entries "
         "BEGIN SELECT RAISE(ABORT, 'attachment refused'); END");
    // Taken after FIRST, so its row and the counter it moved are part of what must stay.
    auto before = snapshot();
    auto c = as(owner, company);
    // The line names a product, so a stock movement left behind by the failed save would show in
    // the snapshot too.
    auto items = form(local, {{std::to_string(product), "", "4", "10", "5", "", ""}}, {{"purchase_no", "LATE-1"}});
    attach(items, pdf_bytes(), "bill.pdf");
    auto r = c.post_multipart("/purchases/new", items);
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(snapshot(), before);
    EXPECT_FALSE(entry("LATE-1"));
    exec("DROP TRIGGER refuse_attachment");
    // The number the failed save would have taken is the next one's.
    save_entry("AFTER", local, {{"", "Thread", "1", "10", "0", "", ""}});
    // FIRST took 1. LATE-1 was rolled back together with its step of the counter, so 2 is still
    // free.
    EXPECT_EQ(entry("AFTER")->s("entry_no"), "PUR/2/26-27");
}

TEST_F(Purchases, ANumberStoredByAnotherSaveMeanwhileIsRefusedWithItsSentence) {
    save_entry("FIRST", local, {{"", "Thread", "1", "10", "0", "", ""}});
    // Another save storing the same supplier's number between the check and
    // the insert: the unique key refuses the insert.
    exec("CREATE TRIGGER meanwhile BEFORE INSERT ON purchase_entries WHEN NEW.notes = 'race' BEGIN "
         "INSERT INTO purchase_entries (company_id, supplier_id, purchase_no, purchase_date) "
         "VALUES (NEW.company_id, NEW.supplier_id, NEW.purchase_no, NEW.purchase_date); END");
    auto before = snapshot();
    auto c = as(owner, company);
    auto items = form(local, {{std::to_string(product), "", "1", "10", "0", "", ""}},
                      {{"purchase_no", "RACE-1"}, {"notes", "race"}});
    attach(items, pdf_bytes(), "bill.pdf");
    auto r = c.post_multipart("/purchases/new", items);
    ASSERT_TRUE(r);
    // The failed insert is reported like a number found taken by the earlier check, not as a
    // server error.
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, purchases::kPurchaseNoTaken)) << said_text(c, r);
    // The trigger's own row is undone with the failed insert, so even the count of entries is back
    // to what it was.
    EXPECT_EQ(snapshot(), before);
}

TEST_F(Purchases, ReplacingTheBillKeepsOnlyTheNewFileAndARefusedOrFailedOneKeepsTheOld) {
    int64_t id = save_entry("REP-1", local, {{"", "Thread", "1", "10", "0", "", ""}});
    ASSERT_GT(id, 0);
    std::string url = "/purchases/" + std::to_string(id) + "/attach";
    auto c = as(owner, company);
    // Posts with one client, so the messages of all requests belong to the same session and the
    // newest is at the back. With no name and no bytes the form has no file part at all; a name
    // alone sends an empty file.
    auto send = [&](const std::string& bytes, const std::string& name) {
        httplib::MultipartFormDataItems items;
        if (!name.empty() || !bytes.empty()) attach(items, bytes, name);
        return c.post_multipart(url, items);
    };
    auto r = send(pdf_bytes(), "first.pdf");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/purchases/" + std::to_string(id));
    EXPECT_EQ(messages(c).back(), "Bill attached.");
    std::string first = entry("REP-1")->s("attachment_file");
    EXPECT_EQ(stored_files(), std::vector<std::string>{first});

    r = send(png_bytes(), "second.png");
    std::string second = entry("REP-1")->s("attachment_file");
    // A replacement gets a new stored name instead of overwriting the old file, so the old one is
    // still there if the change fails.
    EXPECT_NE(second, first);
    EXPECT_EQ(stored_files(), std::vector<std::string>{second});
    EXPECT_EQ(entry("REP-1")->s("attachment_name"), "second.png");

    struct Refusal {
        std::string bytes, name, sentence;
    };
    // Sending no file and sending an empty one are different refusals: the first asks for a file,
    // the second fails the check of the kind.
    const Refusal refusals[] = {{"GIF89a", "x.gif", purchases::kAttachmentKind},
                                {"", "", purchases::kChooseFile},
                                {"", "empty.pdf", purchases::kAttachmentKind}};
    for (const auto& k : refusals) {
        r = send(k.bytes, k.name);
        ASSERT_TRUE(r);
        // Here a refusal redirects just as a success does, so the message is what tells them
        // apart.
        EXPECT_EQ(r->status, 302);
        EXPECT_EQ(messages(c).back(), k.sentence) << k.name;
        EXPECT_EQ(stored_files(), std::vector<std::string>{second});
        EXPECT_EQ(entry("REP-1")->s("attachment_file"), second);
    }

    // Makes the change of the row fail. The old file may be removed only once the row names the
    // new one; removed earlier, it would be lost here with the row still pointing to it.
    exec("CREATE TRIGGER refuse_attachment BEFORE UPDATE OF attachment_file ON purchase_entries "
         "BEGIN SELECT RAISE(ABORT, 'attachment refused'); END");
    r = send(pdf_bytes(), "third.pdf");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_EQ(stored_files(), std::vector<std::string>{second});
    EXPECT_EQ(entry("REP-1")->s("attachment_file"), second);
}

TEST_F(Purchases, OtherCompaniesGet404AndStaffAreRefused) {
    int64_t id = save_entry("MINE", local, {{"", "Thread", "1", "10", "0", "", ""}});
    ASSERT_GT(id, 0);
    std::string base = "/purchases/" + std::to_string(id);
    auto other = as(other_owner, other_company);
    // To a user of another company the entry is not found, 404, on its page and on both file
    // routes. A staff member of the same company gets 403 further down.
    for (const std::string& url : {base, base + "/attachment", base + "/open-pdf"}) {
        auto r = other.get(url);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << url;
    }
    // A supplier of another company is not found either, and nothing is written.
    auto before = snapshot();
    // The form is valid apart from the supplier's company, so the 404 comes from that alone.
    auto r = as(owner, company).post_multipart("/purchases/new",
                                               form(foreign, {{"", "Thread", "1", "10", "0", "", ""}}, {{"purchase_no", "F1"}}));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(snapshot(), before);
    // No attachment: 404.
    r = as(owner, company).get(base + "/attachment");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    auto s = as(staff, company);
    // The list, an existing entry and the empty form are each closed to staff, not just saving.
    for (const std::string& url : {std::string("/purchases"), base, std::string("/purchases/new")}) {
        auto x = s.get(url);
        ASSERT_TRUE(x);
        EXPECT_EQ(x->status, 403) << url;
    }
}

TEST_F(Purchases, TheEntryPdfIsStoredUnderItsNumberOrTheSuppliersNumber) {
    int64_t id = save_entry("KY/9", local, {{std::to_string(product), "", "2", "50", "5", "", ""}});
    ASSERT_GT(id, 0);
    auto c = as(owner, company);
    auto path = open_pdf(c, "/purchases/" + std::to_string(id) + "/open-pdf");
    // The file's place is built from the kind, the year and the entry number, so the test asks the
    // same store for the path instead of spelling it out.
    EXPECT_EQ(path, pdf::BillsStore(srv().config().BILLS_DIR).target_for("purchase", "2026", "PUR/1/26-27"));
    PdfFile f(read(path));
    EXPECT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    EXPECT_NE(text.find("Kaveri Yarns"), std::string::npos);
    EXPECT_NE(text.find("Cotton 40s"), std::string::npos);

    // An entry written elsewhere without an entry number: the supplier's number.
    exec("UPDATE purchase_entries SET entry_no = '' WHERE id = ?", {id});
    path = open_pdf(c, "/purchases/" + std::to_string(id) + "/open-pdf");
    // The slash in KY/9 cannot stand in a file name and becomes a hyphen.
    EXPECT_EQ(path.filename(), "KY-9.pdf");
}

TEST_F(Purchases, TheRegisterCoversItsPeriodAndRefusesBadDates) {
    // R-1 lies on the first day of the period asked for below, which shows that the start date is
    // included; R-3 lies after its end.
    save_entry("R-1", local, {{"", "Thread", "1", "100", "18", "", ""}}, {{"purchase_date", "2026-05-01"}});
    save_entry("R-2", outside, {{"", "Dye", "2", "50", "12", "", ""}}, {{"purchase_date", "2026-06-15"}});
    save_entry("R-3", local, {{"", "Late", "1", "1", "0", "", ""}}, {{"purchase_date", "2026-08-01"}});
    auto c = as(owner, company);
    auto path = open_pdf(c, "/purchases/register/open-pdf?start=2026-05-01&end=2026-06-30");
    EXPECT_EQ(path, pdf::BillsStore(srv().config().BILLS_DIR).target_for("purchase-register", "2026",
                                                                         "register-2026-05-01-to-2026-06-30"));
    PdfFile f(read(path));
    EXPECT_TRUE(f.qpdf_ok());
    std::string text = f.text();
    EXPECT_NE(text.find("R-1"), std::string::npos);
    EXPECT_NE(text.find("R-2"), std::string::npos);
    EXPECT_EQ(text.find("R-3"), std::string::npos);

    // A period without entries and one whose end comes before its start both still give a readable
    // PDF, just without R-1.
    for (const std::string& q : {"start=2027-01-01&end=2027-01-31", "start=2026-07-01&end=2026-05-01"}) {
        auto p = open_pdf(c, "/purchases/register/open-pdf?" + q);
        PdfFile e(read(p));
        EXPECT_TRUE(e.qpdf_ok());
        EXPECT_EQ(e.text().find("R-1"), std::string::npos);
    }
    // A missing end, a word, and a date of the right shape that no calendar has, 30 February, are
    // refused with 400 and the same sentence.
    for (const std::string& q : {"start=2026-05-01", "start=yesterday&end=2026-05-01", "start=2026-02-30&end=2026-05-01"}) {
        auto r = c.get("/purchases/register/open-pdf?" + q);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << q;
        EXPECT_EQ(json::parse(r->body)["error"], purchases::kRegisterDates);
    }
}

TEST_F(Purchases, TheListShowsTotalsNewestFirstAndTheRegisterPeriod) {
    // The round-off of 0.40 brings 9,999.60 to 10,000.00, so finding that sum below shows that the
    // list includes the round-off.
    save_entry("OLD-1", local, {{"", "Thread", "1", "9999.6", "0", "", ""}}, {{"purchase_date", "2026-04-02"}});
    save_entry("NEW-1", local, {{"", "Thread", "1", "10", "0", "", ""}}, {{"purchase_date", "2026-06-02"}});
    auto r = as(owner, company).get("/purchases");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    // Positions in the page stand for the order of the rows: the later date has to come first.
    auto a = r->body.find("NEW-1"), b = r->body.find("OLD-1");
    ASSERT_NE(a, std::string::npos);
    ASSERT_NE(b, std::string::npos);
    EXPECT_LT(a, b);
    EXPECT_NE(r->body.find("10,000.00"), std::string::npos);
    // The register's start is offered as 1 April. The year is left out of the check because it is
    // not fixed by the test's data.
    EXPECT_NE(r->body.find("-04-01\""), std::string::npos);
}

}  // namespace
}  // namespace vl
