// The product pages through the real server: the form's checks in their
// order, barcode codes, names unique without regard to ASCII case (archived
// products included), the low-stock view, archiving, and who may do what.
#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <sstream>

#include "documents/products/products.h"
#include "pdf/kit.h"
#include "pdf/layout/barcode.h"
#include "pdf/layouts/labels/labels_pdf.h"
#include "tests/core/company/company_test_support.h"
#include "tests/pdf/pdf_tools.h"

namespace vl {
namespace {

using test::TestClient;

// Every test starts with an owner and one company, posts product forms as a signed-in client, and
// then compares the server's answer with the rows in its database. fields() gives a form that
// passes, save() sends it to the page for a new or a stored product, and product() and products()
// read back the rows of `company` alone. Stock movements are written straight to the table, since
// no page used here makes them. The label tests go further and read the PDF's text, or draw the
// sheet as an image and scan it.
class Products : public test::CompanyTest {
protected:
    // The owner is made before the company, because add_company takes the owner's id.
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner1");
        company = srv().add_company(owner, "Asha Textiles");
    }

    // The form's fields with good values; `changes` replaces some.
    static httplib::Params fields(const std::map<std::string, std::string>& changes = {}) {
        // A change whose key is not listed here is added as one more field, so a misspelt name
        // does not replace anything and the good value is still sent.
        std::map<std::string, std::string> f = {{"name", "Cotton 40s"},  {"category", "fabric"},   {"hsn_code", "5205"},
                                                {"unit", "meters"},      {"purchase_price", "120"}, {"selling_price", "150.5"},
                                                {"barcode_code", ""},    {"opening_stock", "10"},  {"min_stock", "0"}};
        for (const auto& [k, v] : changes) f[k] = v;
        return httplib::Params(f.begin(), f.end());
    }
    // Saves through the form; returns the answer.
    httplib::Result save(TestClient& c, const httplib::Params& p, int64_t pid = 0) {
        // A pid of 0 stands for a new product; any other number goes to that product's edit page.
        return c.post_form(pid ? "/products/" + std::to_string(pid) + "/edit" : "/products/new", p);
    }
    // Looks only in the fixture's company, archived products included. Callers that use -> at once
    // count on the save before it having stored the product.
    std::optional<Row> product(const std::string& name) {
        return srv().db()->query_one("SELECT * FROM products WHERE company_id = ? AND name = ?", {company, name});
    }
    // Archived products are counted too. The method may share its name with the products
    // namespace: a name before :: is looked up among namespaces and types only, so
    // products::kNameRule still finds the namespace.
    int64_t products() { return count("SELECT COUNT(*) FROM products WHERE company_id = ?", {company}); }
    void add_movement(int64_t pid, double delta) {
        auto d = srv().db();
        Transaction tx(*d);
        // Shared by all calls in the run, so every movement gets its own source_id: 900001, 900002
        // and so on. No invoice stands behind them. A negative delta takes stock away.
        static int n = 0;
        d->execute("INSERT INTO stock_movements (company_id, product_id, source_type, source_id, quantity_delta) "
                   "VALUES (?, ?, 'invoice', ?, ?)",
                   {company, pid, 900000 + ++n, delta});
        tx.commit();
    }

    int64_t owner = 0, company = 0;
};

TEST_F(Products, ANewProductWithoutACodeGetsARandomCodeAndATypedCodeIsUpperCased) {
    auto c = as(owner, company);
    auto r = save(c, fields());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(location(r), "/products");
    EXPECT_EQ(messages(c), std::vector<std::string>{"Product saved."});
    auto p = product("Cotton 40s");
    ASSERT_TRUE(p);
    char prefix[16];
    // The width of four is a minimum: company 7 gives T0007. The match below must cover the whole
    // code, so exactly ten capital hexadecimal digits have to follow.
    std::snprintf(prefix, sizeof prefix, "T%04lld", static_cast<long long>(company));
    EXPECT_TRUE(std::regex_match(p->s("barcode_code"), std::regex(std::string(prefix) + "[0-9A-F]{10}")))
        << p->s("barcode_code");
    EXPECT_DOUBLE_EQ(p->d("selling_price"), 150.5);
    EXPECT_EQ(p->i("is_active"), 1);

    // Two codes made one after the other differ (ten random digits).
    save(c, fields({{"name", "Cotton 60s"}}));
    EXPECT_NE(product("Cotton 60s")->s("barcode_code"), p->s("barcode_code"));

    // The blanks around the code are dropped before it is judged; a blank inside, as in "bad
    // code", is refused in the test of the form's checks.
    save(c, fields({{"name", "Silk"}, {"barcode_code", " ab-12 "}}));
    EXPECT_EQ(product("Silk")->s("barcode_code"), "AB-12");
}

TEST_F(Products, ACompanyIdOfMoreThanFourDigitsIsWrittenWhole) {
    EXPECT_EQ(products::new_barcode_code(7).substr(0, 5), "T0007");
    EXPECT_EQ(products::new_barcode_code(123456).substr(0, 7), "T123456");
    // T, six digits of the company id and ten random digits make 17. With an id of up to four
    // digits the code has 1 + 4 + 10 = 15 characters.
    EXPECT_EQ(products::new_barcode_code(123456).size(), 17u);
}

TEST_F(Products, ClearingTheCodeOnAnEditKeepsTheStoredOne) {
    auto c = as(owner, company);
    save(c, fields({{"barcode_code", "COT-40"}}));
    int64_t pid = product("Cotton 40s")->i("id");
    // The price is changed in the same post, so the test can tell a saved edit that kept the code
    // from an edit that did nothing.
    auto r = save(c, fields({{"barcode_code", ""}, {"selling_price", "160"}}), pid);
    EXPECT_EQ(r->status, 302);
    EXPECT_EQ(product("Cotton 40s")->s("barcode_code"), "COT-40");
    EXPECT_DOUBLE_EQ(product("Cotton 40s")->d("selling_price"), 160);
}

// Each case fails one check (and, where it matters, later ones too): the
// first failing check's sentence is shown, the form comes back with what was
// typed, and nothing is written.
TEST_F(Products, TheFormsChecksRunInTheirOrderAndTheFirstFailureIsShown) {
    auto c = as(owner, company);
    // This product is what the last rows clash with, and the one row that products() must still
    // count after each refusal.
    save(c, fields({{"name", "Taken name"}, {"barcode_code", "TAKEN-1"}}));
    c.get("/products");  // the list shows (and so clears) "Product saved."
    const std::string long_name(161, 'n');
    struct Case {
        std::map<std::string, std::string> changes;
        std::string sentence;
    };
    // Many rows break two rules, and the pair fixes their order. A long unit with "bad code" gives
    // the unit's sentence, so the unit is checked before the barcode. "twelve" with a selling
    // price of -1 shows that numbers are read before signs are judged, and -0.5 with a taken name
    // shows that signs come before the search for clashes. When name and barcode are both taken,
    // the name is reported.
    const std::vector<Case> cases = {
        {{{"name", "   "}, {"category", ""}}, products::kNameRule},
        {{{"name", long_name}}, products::kNameRule},
        {{{"category", std::string(81, 'c')}, {"unit", ""}}, products::kCategoryRule},
        {{{"unit", std::string(21, 'u')}, {"barcode_code", "bad code"}}, products::kUnitRule},
        {{{"barcode_code", "bad code"}, {"hsn_code", "12"}}, products::kBarcodeRule},
        {{{"barcode_code", "KÖLN"}}, products::kBarcodeRule},
        {{{"barcode_code", std::string(65, 'A')}}, products::kBarcodeRule},
        {{{"hsn_code", "123"}, {"purchase_price", "-1"}}, products::kHsnRule},
        {{{"hsn_code", "52A5"}}, products::kHsnRule},
        {{{"hsn_code", "123456789"}}, products::kHsnRule},
        {{{"purchase_price", "twelve"}, {"selling_price", "-1"}}, "Purchase price must be a number."},
        {{{"selling_price", "2e12"}}, "Selling price is outside the allowed range."},
        {{{"opening_stock", "nan"}}, "Opening stock must be a number."},
        {{{"min_stock", "-0.5"}, {"name", "Taken name"}}, products::kNegative},
        {{{"selling_price", "-3"}}, products::kNegative},
        {{{"name", "TAKEN NAME"}, {"barcode_code", "TAKEN-1"}}, products::kNameTaken},
        {{{"barcode_code", "taken-1"}}, products::kBarcodeTaken},
    };
    for (const auto& k : cases) {
        auto r = save(c, fields(k.changes));
        ASSERT_TRUE(r);
        // A refusal answers 200 with the form itself; only a successful save redirects with 302.
        EXPECT_EQ(r->status, 200) << k.sentence;
        EXPECT_EQ(said_text(c, r), "[" + k.sentence + "]");
        EXPECT_NE(r->body.find("class=\"flash flash-error\""), std::string::npos) << k.sentence;
        // What was typed comes back (the name is the easiest to see).
        auto f = fields(k.changes);
        std::string typed = f.find("name")->second;
        // A name of blanks only is not looked for. The other names hold no character that HTML
        // would escape, so they can be searched for as typed.
        if (typed.find_first_not_of(' ') != std::string::npos)
            EXPECT_NE(r->body.find("value=\"" + typed + "\""), std::string::npos) << k.sentence;
        EXPECT_EQ(products(), 1) << k.sentence;
    }
    // Blank numbers count as 0; an HSN code may be empty.
    auto r = save(c, fields({{"purchase_price", ""}, {"opening_stock", ""}, {"hsn_code", ""}}));
    // This form has the usual name, Cotton 40s. It is free only because every case above was
    // refused.
    EXPECT_EQ(r->status, 302);
    EXPECT_DOUBLE_EQ(product("Cotton 40s")->d("purchase_price"), 0);
}

TEST_F(Products, NamesDifferingOnlyInAsciiCaseAreRefusedEvenWhenArchived) {
    auto c = as(owner, company);
    save(c, fields({{"name", "Brass Lamp"}}));
    c.get("/products");  // the list shows (and so clears) "Product saved."
    int64_t lamp = product("Brass Lamp")->i("id");
    std::string edit = "/products/" + std::to_string(lamp) + "/edit";
    // The form's action marks the archive button: it must be there before archiving and gone
    // afterwards.
    const std::string archive_action = "action=\"/products/" + std::to_string(lamp) + "/archive\"";
    EXPECT_NE(c.get(edit)->body.find(archive_action), std::string::npos);
    auto a = c.post_form("/products/" + std::to_string(lamp) + "/archive", {});
    EXPECT_EQ(a->status, 302);
    EXPECT_EQ(messages(c), std::vector<std::string>{products::kArchived});
    // There is no way back, and nothing to archive twice.
    EXPECT_EQ(c.get(edit)->body.find(archive_action), std::string::npos);

    // Archiving does not free the name: the archived Brass Lamp still blocks it.
    auto r = save(c, fields({{"name", "brass LAMP"}}));
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(said(c, r, "A product with this name already exists."));
    // Only ASCII letters are compared without case: É and é are different letters here.
    EXPECT_EQ(save(c, fields({{"name", "Écru"}}))->status, 302);
    EXPECT_EQ(save(c, fields({{"name", "écru"}}))->status, 302);
    // The product's own name is no clash on an edit, in any case.
    int64_t ecru = product("Écru")->i("id");
    // With only ASCII letters folded, ÉCRU equals the product's own Écru but not the other
    // product's écru. The edit passes because a product is not compared with itself.
    EXPECT_EQ(save(c, fields({{"name", "ÉCRU"}}), ecru)->status, 302);
    // Another company may use the name.
    int64_t other = user("owner2");
    // Names are unique within one company, not across all of them.
    int64_t theirs = srv().add_company(other, "Second Traders");
    auto o = as(other, theirs);
    EXPECT_EQ(save(o, fields({{"name", "Brass Lamp"}}))->status, 302);
}

TEST_F(Products, TheLabelSheetHoldsTheActiveProductsByNameWithTheChosenCurrency) {
    auto c = as(owner, company);
    // Saved before Amber beads, so a sheet in the order of saving would fail the comparison of
    // places below.
    save(c, fields({{"name", "Zari thread"}, {"barcode_code", "ZR-1"}, {"selling_price", "1234.5"}}));
    save(c, fields({{"name", "Amber beads"}, {"barcode_code", "AB-7"}, {"selling_price", "99"}}));
    save(c, fields({{"name", "Old stock"}, {"barcode_code", "OLD-1"}}));
    c.post_form("/products/" + std::to_string(product("Old stock")->i("id")) + "/archive", {});
    EXPECT_NE(c.get("/products")->body.find("/products/barcode-labels.pdf"), std::string::npos);

    auto r = c.get("/products/barcode-labels.pdf?currency=USD");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200);
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/pdf");
    // rfind with position 0 tests only the start of the header, so any file name may follow.
    EXPECT_EQ(r->get_header_value("Content-Disposition").rfind("attachment;", 0), 0u)
        << r->get_header_value("Content-Disposition");
    test::PdfFile pdf(r->body);
    EXPECT_TRUE(pdf.qpdf_ok());
    std::string text = pdf.text();
    size_t amber = text.find("Amber beads"), zari = text.find("Zari thread");
    // Both names must be found before their places are compared: npos is the largest size_t, so a
    // missing Zari thread would pass as coming later.
    ASSERT_NE(amber, std::string::npos) << text;
    ASSERT_NE(zari, std::string::npos) << text;
    EXPECT_LT(amber, zari);
    EXPECT_EQ(text.find("Old stock"), std::string::npos);
    // The stored 1234.5 is printed with a thousands comma and two decimals.
    EXPECT_NE(text.find("$1,234.50"), std::string::npos) << text;
    // A code not in the currency table prints rupees.
    test::PdfFile rupees(c.get("/products/barcode-labels.pdf?currency=XYZ")->body);
    EXPECT_NE(rupees.text().find("Rs.99.00"), std::string::npos) << rupees.text();
}

// A sheet of twelve labels with random fifteen-character codes, printed and
// scanned at 300 dpi: every code reads back, and every barcode stands inside
// its own label with a quiet zone of at least ten modules on each side.
TEST_F(Products, EveryLabelOfASheetScans) {
    std::random_device device;
    const unsigned seed = device();
    // The codes differ from run to run. A failure prints the seed, and putting that number in
    // place of device() brings the same codes back.
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-";
    std::vector<std::string> codes;
    for (int i = 0; i < 12; ++i) {
        std::string code;
        for (int k = 0; k < 15; ++k) code += alphabet[rng() % alphabet.size()];
        // Eight digits replace eight characters, so the length stays fifteen. Code 128 can pack
        // two digits into one symbol, so these codes also try labels with fewer modules.
        if (i % 3 == 0) code.replace(3, 8, std::to_string(10000000 + rng() % 90000000));  // a long run of digits
        codes.push_back(code);
    }
    auto c = as(owner, company);
    for (int i = 0; i < 12; ++i) {
        char name[16];
        // The two-digit number makes the order by name the same as the order of i, which the
        // search for label i further down relies on. Without the zero, Item 10 would come before
        // Item 2.
        std::snprintf(name, sizeof name, "Item %02d", i);
        auto r = save(c, fields({{"name", name}, {"barcode_code", codes[i]}}));
        ASSERT_EQ(r->status, 302) << said_text(c, r);
    }
    auto r = c.get("/products/barcode-labels.pdf");
    ASSERT_EQ(r->status, 200);
    test::PdfFile pdf(r->body);
    ASSERT_TRUE(pdf.qpdf_ok());

    const auto stem = pdf.path().parent_path() / "sheet";
    // With -gray and -singlefile the tool writes one image, named as the stem with .pgm added.
    ASSERT_EQ(test::run_tool({"pdftoppm", "-r", "300", "-gray", "-singlefile", pdf.path().string(), stem.string()}).status,
              0);
    // All kinds of barcode are switched off and Code 128 alone is switched on again, so nothing on
    // the sheet can be read as another kind.
    auto scan = test::run_tool({"zbarimg", "--quiet", "-Sdisable", "-Scode128.enable", stem.string() + ".pgm"});
    std::set<std::string> read;
    std::istringstream lines(scan.out);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind("CODE-128:", 0) == 0) read.insert(line.substr(9));
    for (const auto& code : codes) EXPECT_TRUE(read.count(code)) << code << " did not scan; read: " << scan.out;

    // The bars of each label and the blank on either side of them.
    std::ifstream in(stem.string() + ".pgm", std::ios::binary);
    std::string magic;
    int w = 0, h = 0, maxval = 0;
    in >> magic >> w >> h >> maxval;
    // Exactly one blank character stands between the header and the pixels. Left unread, it would
    // shift every pixel by one.
    in.get();
    std::string px(size_t(w) * h, '\0');
    in.read(px.data(), std::streamsize(px.size()));
    // Without the cast a white pixel, 255, would be -1 where char is signed, and so count as dark.
    auto dark = [&](int x, int y) { return static_cast<unsigned char>(px[size_t(y) * w + x]) < 128; };
    // Pixels per millimetre, about 11.8. The page sizes are divided by pdf::MM below, so cell_w
    // and cell_h are in millimetres: three labels across and eight down.
    const double dpmm = 300 / 25.4;
    const double cell_w = (pdf::PAGE_W - 2 * pdf::kLabelMargin) / 3 / pdf::MM;
    const double cell_h = (pdf::PAGE_H - 2 * pdf::kLabelMargin) / 8 / pdf::MM;
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(codes[i]);
        const int column = i % 3, row = i / 3;
        // The 8 is the sheet's margin in millimetres and has to agree with kLabelMargin, which the
        // cell sizes come from. Rows count from the top, as the image's lines do.
        const double x0 = (8 + column * cell_w) * dpmm, y0 = (8 + row * cell_h) * dpmm;
        // The bars are the marks taller than 8 mm between the name and the price.
        int left = w, right = -1;
        // Goes through the label column by column and keeps the longest unbroken dark run in each.
        // The rows start 9 mm below the label's top and stop 8 mm above its bottom, which leaves
        // the name and the price out.
        for (int x = int(x0); x < int(x0 + cell_w * dpmm); ++x) {
            int run = 0, longest = 0;
            for (int y = int(y0 + 9 * dpmm); y < int(y0 + (cell_h - 8) * dpmm); ++y) {
                run = dark(x, y) ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            // 8 mm is about 94 pixels, more than a letter reaches. A side of the outline dark
            // enough to count would be taken for a bar here.
            if (longest > 8 * dpmm) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
        // If no column was tall enough, left is still w and right still -1, so the test stops here
        // instead of measuring nothing.
        ASSERT_LT(left, right);
        layout::SymbolShape shape = layout::encode_code128(codes[i]);
        // A Code 128 symbol always has bars one module wide, so the narrowest rectangle gives the
        // module in the shape's own units.
        double narrowest = shape.width;
        for (const auto& rect : shape.rects) narrowest = std::min(narrowest, rect.w);
        // Width over narrowest is the number of modules. Fifteen characters of one symbol each,
        // with start, check and stop, make 17 × 11 + 13 = 200 modules; bars 600 pixels wide would
        // then give 3 pixels a module, about 0.25 mm.
        const double module_px = (right - left + 1) / (shape.width / narrowest);
        // Inside the outline (1.5 mm in), ten modules clear of it on both sides.
        const double outline_left = x0 + 1.5 * dpmm, outline_right = x0 + (cell_w - 1.5) * dpmm;
        // One pixel is allowed for rounding: at 3 pixels a module, at least 29 must be blank.
        EXPECT_GE(left - outline_left, 10 * module_px - 1);
        EXPECT_GE(outline_right - right, 10 * module_px - 1);
        EXPECT_LE((right - left + 1) / (shape.width / narrowest) / dpmm, 0.32 + 0.01) << "never wider than 0.32 mm";
    }
}

TEST_F(Products, TheListShowsActiveProductsWithStockAndTheLowOnes) {
    auto c = as(owner, company);
    // Stock equal to the minimum already counts as low.
    save(c, fields({{"name", "Zari thread"}, {"opening_stock", "5"}, {"min_stock", "5"}}));
    // A minimum of 0 keeps a product out of the low-stock box even with nothing on hand.
    save(c, fields({{"name", "apron"}, {"opening_stock", "0"}, {"min_stock", "0"}}));
    save(c, fields({{"name", "Buttons"}, {"opening_stock", "20"}, {"min_stock", "5"}}));
    save(c, fields({{"name", "Old stock"}}));
    int64_t buttons = product("Buttons")->i("id");
    add_movement(buttons, -16);  // 4 left, below its minimum
    c.post_form("/products/" + std::to_string(product("Old stock")->i("id")) + "/archive", {});

    auto r = c.get("/products");
    ASSERT_EQ(r->status, 200);
    const std::string& b = r->body;
    // Plain text order: capitals before small letters; archived left out.
    ASSERT_NE(b.find(">apron<"), std::string::npos);
    EXPECT_EQ(b.find(">Old stock<"), std::string::npos);
    // No button leads to a label sheet this program cannot draw yet.
    if (!srv().app().has_endpoint("product_barcode_labels"))
        EXPECT_EQ(b.find("barcode-labels.pdf"), std::string::npos);
    // The low-stock box lists Buttons and Zari thread (5 on hand, minimum 5), never apron (minimum 0).
    size_t box = b.find("class=\"low-stock\""), box_end = b.find("</details>");
    ASSERT_NE(box, std::string::npos);
    // Cut out so that the checks for the box cannot be met by the full list, where all three names
    // stand as well.
    std::string low = b.substr(box, box_end - box);
    EXPECT_NE(low.find(">Buttons<"), std::string::npos);
    EXPECT_NE(low.find(">Zari thread<"), std::string::npos);
    EXPECT_EQ(low.find(">apron<"), std::string::npos);
    // The number of low products: Buttons and Zari thread.
    EXPECT_NE(low.find("(2)"), std::string::npos);
    // The full list after the box, in order, with the stock on hand.
    size_t list_b = b.find(">Buttons<", box_end), list_z = b.find(">Zari thread<", box_end), list_a = b.find(">apron<", box_end);
    // The searches start after the box, which names these two as well. Small a sorts after capital
    // Z, so apron comes last.
    EXPECT_LT(list_b, list_z);
    EXPECT_LT(list_z, list_a);
    std::string buttons_row = b.substr(list_b, b.find("</tr>", list_b) - list_b);
    // 20 at opening less 16 moved out leaves 4, shown with the low-stock mark in the same row.
    EXPECT_NE(buttons_row.find(">4 <span class=\"state state-unpaid\">"), std::string::npos) << buttons_row;
}

TEST_F(Products, AnotherCompanysProductIsNotFound) {
    int64_t other = user("owner2");
    int64_t theirs = srv().add_company(other, "Second Traders");
    auto o = as(other, theirs);
    save(o, fields({{"name", "Their cloth"}}));
    // product() would not find this one, as it looks only in the fixture's company.
    int64_t pid = srv().db()->scalar("SELECT id FROM products WHERE name = 'Their cloth'").as_int();

    auto c = as(owner, company);
    std::string base = "/products/" + std::to_string(pid);
    EXPECT_EQ(c.get(base + "/edit")->status, 404);
    // The form itself is good and the person owns a company, so only the product's belonging
    // elsewhere can lead to the 404.
    EXPECT_EQ(save(c, fields({{"name", "Stolen"}}), pid)->status, 404);
    EXPECT_EQ(c.post_form(base + "/archive", {})->status, 404);
    // Joins the flag and the name into one text, so a single comparison shows that the product was
    // neither archived nor renamed.
    EXPECT_EQ(srv().db()->scalar("SELECT is_active || name FROM products WHERE id = ?", {pid}).as_text(),
              "1Their cloth");
}

TEST_F(Products, StaffSeeTheListButAreRefusedEverythingElse) {
    int64_t staff = user("staff1");
    int64_t accountant = user("acct1");
    srv().add_member(company, staff, "staff");
    srv().add_member(company, accountant, "accountant");
    auto a = as(accountant, company);
    // The accountant's save goes through, although the sentence shown to staff below speaks of the
    // owner only.
    EXPECT_EQ(save(a, fields())->status, 302);
    int64_t pid = product("Cotton 40s")->i("id");

    auto s = as(staff, company);
    auto list = s.get("/products");
    EXPECT_EQ(list->status, 200);
    EXPECT_NE(list->body.find(">Cotton 40s<"), std::string::npos);
    EXPECT_EQ(list->body.find("/products/new"), std::string::npos);  // no owner actions shown
    std::string base = "/products/" + std::to_string(pid);
    // ASSERT_TRUE in a lambda leaves only the lambda, so the other pages are still tried after one
    // without an answer.
    auto refused = [](const httplib::Result& r) {
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403);
        EXPECT_NE(r->body.find("Only the company owner can access this page."), std::string::npos);
    };
    refused(s.get("/products/new"));
    refused(save(s, fields({{"name", "Staff made"}})));
    refused(s.get(base + "/edit"));
    refused(s.post_form(base + "/archive", {}));
    // The refused save wrote nothing, and the line below shows that the refused archive did not
    // happen either.
    EXPECT_EQ(products(), 1);
    EXPECT_EQ(product("Cotton 40s")->i("is_active"), 1);
}

TEST_F(Products, TheFormShowsDefaultsForANewProductAndStockOnHandForAStoredOne) {
    auto c = as(owner, company);
    auto blank = c.get("/products/new");
    ASSERT_EQ(blank->status, 200);
    EXPECT_NE(blank->body.find("name=\"category\" value=\"fabric\""), std::string::npos);
    EXPECT_NE(blank->body.find("name=\"unit\" value=\"meters\""), std::string::npos);
    save(c, fields({{"opening_stock", "12.5"}}));
    int64_t pid = product("Cotton 40s")->i("id");
    // The opening stock stays 12.5 in its field, while the stock on hand shown beside it is 12.5 -
    // 2 = 10.5.
    add_movement(pid, -2);
    auto edit = c.get("/products/" + std::to_string(pid) + "/edit");
    ASSERT_EQ(edit->status, 200);
    EXPECT_NE(edit->body.find("name=\"opening_stock\" value=\"12.5\""), std::string::npos);
    EXPECT_NE(edit->body.find("10.5 meters"), std::string::npos);
    // A changed opening stock changes stock on hand at once, sold stock or not.
    save(c, fields({{"opening_stock", "1"}}), pid);
    // 1 - 2 = -1: the rule against negative numbers is for what is typed, and a negative stock on
    // hand is simply shown.
    EXPECT_NE(c.get("/products/" + std::to_string(pid) + "/edit")->body.find("-1 meters"), std::string::npos);
}

}  // namespace
}  // namespace vl
