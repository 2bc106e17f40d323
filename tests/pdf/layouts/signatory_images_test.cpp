// The seal and signature pictures: which stored names are used, how the two
// are fitted and placed side by side, and that the pictures a company uploads
// on its settings page land in the signatory box of every bill layout.
#include "pdf/layouts/signatory/sign_images.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "core/web/context.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/layouts/invoice/export_invoice.h"
#include "tests/core/company/company_test_support.h"
#include "tests/pdf/layouts/layout_fixtures.h"
#include "tests/pdf/pdf_tools.h"
#include "tests/support/temp_dir.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::pdf;
namespace si = vl::pdf::sign_images;
namespace fs = std::filesystem;

namespace {

// A w x h picture: white paper with a dark ink box in its middle half.
std::string scan(int w, int h, const char* format = "png") {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.05, 0.1, 0.4);
    // Integer division sets the box: a 300 x 300 picture gets ink from 75 to 225, which is 150
    // pixels each way. The upload test below counts on these sizes.
    cairo_rectangle(cr, w / 4, h / 4, w / 2, h / 2);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string out;
    // Cairo hands over the PNG in pieces. The lambda captures nothing, so it can serve as a C
    // callback, and the string reaches it through the closure pointer.
    cairo_surface_write_to_png_stream(
        s,
        [](void* closure, const unsigned char* data, unsigned int n) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

void write(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    // The unnamed stream is flushed and closed at the end of the statement, so the file is
    // complete when the function returns.
    std::ofstream(p, std::ios::binary) << bytes;
}

TEST(SignImages, OnlyBarePngNamesInTheFolder) {
    const fs::path data = "/data";
    // One good name against the ways a name can fail: empty, climbing out of the folder, another
    // extension, a subfolder with either kind of slash, an extension with nothing before it, and
    // ".png" that is not at the end. No file is created here, so the name alone decides.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"1_seal_0123456789abcdef.png", true}, {"", false},        {"../x.png", false}, {"x.jpg", false},
        {"sub/x.png", false},                  {"..\\x.png", false}, {".png", false},     {"x.PNG.txt", false},
    };
    for (const auto& [name, ok] : cases) {
        auto p = si::image_path(data, name);
        EXPECT_EQ(p.has_value(), ok) << name;
        if (ok) EXPECT_EQ(*p, data / "company_signatures" / name);
    }
}

// Gives each test a fresh data folder with a square seal, a wide signature, and a file whose name
// is acceptable but whose content is no picture. The folder name must match the one image_path
// uses.
class Placing : public ::testing::Test {
protected:
    void SetUp() override {
        write(folder() / "seal.png", scan(200, 200));
        write(folder() / "sig.png", scan(400, 100));
        write(folder() / "broken.png", "not a picture at all");
    }
    fs::path folder() { return tmp.path() / "company_signatures"; }
    test::TempDir tmp;
};

TEST_F(Placing, FindsTheCompanysFiles) {
    const records::Company both =
        company::from_row(test::make_row({{"seal_filename", "seal.png"}, {"signature_filename", "sig.png"}}));
    // Two different reasons for finding nothing: "missing.png" is a proper name without a file,
    // while "../seal.png" is refused for its path.
    const records::Company gone =
        company::from_row(test::make_row({{"seal_filename", "missing.png"}, {"signature_filename", "../seal.png"}}));
    // A row without the two file name columns, as opposed to columns that name a bad file. A null
    // company must also give no path.
    const records::Company bare = company::from_row(test::make_row({{"company_name", "X"}}));
    EXPECT_EQ(si::company_file(tmp.path(), &both, "seal"), folder() / "seal.png");
    EXPECT_EQ(si::company_file(tmp.path(), &both, "signature"), folder() / "sig.png");
    EXPECT_FALSE(si::company_file(tmp.path(), &gone, "seal"));
    EXPECT_FALSE(si::company_file(tmp.path(), &gone, "signature"));
    EXPECT_FALSE(si::company_file(tmp.path(), &bare, "seal"));
    EXPECT_FALSE(si::company_file(tmp.path(), nullptr, "seal"));
}

TEST_F(Placing, SideBySideWithOneShrinkFactor) {
    // The seal (200 x 200 px) fits 18 x 17 mm as 17 x 17 mm; the signature
    // (400 x 100 px) fits 42 x 15 mm as 42 x 10.5 mm; 3 mm between them.
    const double seal = 17 * MM, sig = 42 * MM, gap = 3 * MM;
    struct Case {
        const char* what;
        std::string seal_name, sig_name;
        bool include;
        double max_width;
        double width;  // < 0: nothing printed
    };
    // Both pictures with their gap take 17 + 3 + 42 = 62 mm, about 175.7 points. That fits in 300
    // unchanged, but with a limit of 100 the row must come out exactly 100 wide. The gap counts
    // only when both pictures are there, and an unreadable seal leaves the signature as if it were
    // alone.
    const std::vector<Case> cases = {
        {"both", "seal.png", "sig.png", true, 300, seal + gap + sig},
        {"seal alone, no gap", "seal.png", "", true, 300, seal},
        {"signature alone", "", "sig.png", true, 300, sig},
        {"too wide: shrunk together", "seal.png", "sig.png", true, 100, 100},
        {"unreadable seal skipped", "broken.png", "sig.png", true, 300, sig},
        {"bill says no", "seal.png", "sig.png", false, 300, -1},
        {"no pictures", "", "", true, 300, -1},
    };
    for (const Case& c : cases) {
        const records::Company co =
            company::from_row(test::make_row({{"seal_filename", c.seal_name}, {"signature_filename", c.sig_name}}));
        auto f = si::signatory_images(tmp.path(), &co, c.include, c.max_width, layout::Align::Right);
        // Nothing to print is a null pointer and not an empty flowable, so users of the result
        // must test for it.
        if (c.width < 0) {
            EXPECT_EQ(f, nullptr) << c.what;
            continue;
        }
        ASSERT_NE(f, nullptr) << c.what;
        // 400 points is more than any max_width in the table, so the width that comes back is the
        // row's own and not a limit set by the offered space.
        auto size = f->wrap(400, 400);
        EXPECT_NEAR(size.w, c.width, 1e-6) << c.what;
        // The height stays ROW_HEIGHT in every printed case, also when the pictures are shrunk or
        // one is left out.
        EXPECT_NEAR(size.h, si::ROW_HEIGHT, 1e-6) << c.what;
        EXPECT_EQ(f->h_align, layout::Align::Right) << c.what;
    }
}

// One picture in a PDF as pdfimages lists it, with its drawn size in points.
struct Listed {
    int page, w, h;
    double drawn_w, drawn_h;
};
// Runs pdfimages and reads its table by column position, one picture per line in the order listed.
// The columns after the two resolutions are not read. If the tool fails, the check reports it and
// the list comes back without usable rows.
std::vector<Listed> images_of(const std::string& pdf) {
    test::PdfFile f(pdf);
    auto r = test::run_tool({"pdfimages", "-list", f.path().string()});
    EXPECT_EQ(r.status, 0);
    std::vector<Listed> out;
    std::istringstream lines(r.out);
    std::string line;
    int n = 0;
    while (std::getline(lines, line)) {
        if (n++ < 2) continue;  // the header and its rule
        std::istringstream cols(line);
        std::string page, num, type, w, h, color, comp, bpc, enc, interp, object, id, xppi, yppi;
        cols >> page >> num >> type >> w >> h >> color >> comp >> bpc >> enc >> interp >> object >> id >> xppi >> yppi;
        if (type != "image") continue;  // an alpha channel is listed as its own "smask"
        Listed l{std::stoi(page), std::stoi(w), std::stoi(h), 0, 0};
        // Points are pixels times 72 over the resolution: 158 pixels at 236 ppi are about 48.2
        // points, or 17 mm. The tool prints the resolution rounded, which is why the drawn sizes
        // are later compared with a tolerance of half a point.
        l.drawn_w = l.w * 72.0 / std::stod(xppi);
        l.drawn_h = l.h * 72.0 / std::stod(yppi);
        out.push_back(l);
    }
    return out;
}

class SignatoryBox : public test::CompanyTest {};

// The pictures uploaded through the settings page print in the signatory box
// of the export invoice, the packing list, every tax invoice copy, the sales
// bill and the purchase entry, fitted into their boxes; a bill that says no
// prints none.
TEST_F(SignatoryBox, UploadedPicturesPrintInEveryLayout) {
    int64_t owner = user("meena");
    int64_t company = srv().add_company(owner, "Kaveri Export House");
    auto c = as(owner, company);
    ASSERT_EQ(c.get("/settings")->status, 200);
    auto r = c.post_multipart("/settings", {{"company_name", "Kaveri Export House", "", ""},
                                            {"company_seal", scan(300, 300), "seal.png", "image/png"},
                                            {"company_signature", scan(800, 240), "sign.png", "image/png"}});
    ASSERT_TRUE(r);
    auto co = company::find(*srv().db(), company);
    ASSERT_TRUE(co);
    auto seal_file = si::company_file(srv().data_dir(), &*co, "seal");
    auto sig_file = si::company_file(srv().data_dir(), &*co, "signature");
    // Without both files the later steps have nothing to measure, so the test stops here and shows
    // what the page said about the upload.
    ASSERT_TRUE(seal_file && sig_file) << said_text(c, r);
    // Cleaned: the ink box with 4 pixels around it.
    const int seal_px = 150 + 8, sig_w = 400 + 8, sig_h = 120 + 8;
    std::ifstream in(*seal_file, std::ios::binary);
    EXPECT_EQ(images::png_size(std::string(std::istreambuf_iterator<char>(in), {})), std::make_pair(seal_px, seal_px));
    const double seal_drawn = 17 * MM;                                          // height-bound in 18 x 17 mm
    // 42/408 = 0.103 mm per pixel is smaller than 15/128 = 0.117, so the width decides and the
    // signature is drawn 42 mm wide and about 13.2 mm high.
    const double sig_scale = std::min(42 * MM / sig_w, 15 * MM / sig_h);        // width-bound in 42 x 15 mm
    const double sig_drawn_w = sig_w * sig_scale, sig_drawn_h = sig_h * sig_scale;

    auto items = test::igst_items(3);
    std::vector<PackingLine> packing{{"KEH/1", "Bales", "Cotton yarn", 3, 300, 310}};
    Invoice inv = test::with_lines(test::export_invoice(), items, packing);
    SalesBill bill;
    bill.bill_no = "SB/0007";
    bill.bill_date = "14-12-2026";
    bill = test::with_lines(bill, items);
    PurchaseEntry pu;
    pu.entry_no = "PE/0003";
    pu.purchase_no = "S-991";
    pu.supplier = "Sri Mills";
    // A copy that differs only in the flag, so missing pictures can have no other cause. The
    // original keeps its pictures for the other cases.
    Invoice no_pictures = inv;
    no_pictures.include_signature = false;

    struct Case {
        const char* layout;
        // The PDF is built when this is called and not when the table is filled, because the
        // application context the pictures depend on is opened only after the table. The lambdas
        // hold references to the locals above, which outlive the loop.
        std::function<std::string()> build;
        int boxes;
    };
    const std::vector<Case> cases = {
        {"export invoice", [&] { return build_invoice_pdf(*co, inv, {}, "$"); }, 1},
        {"packing list", [&] { return build_packing_pdf(*co, inv); }, 1},
        {"tax invoice", [&] { return build_tax_invoice_pdf(*co, inv, {}); }, 1},
        {"tax invoice set", [&] { return build_tax_invoice_set_pdf(*co, inv, {}); }, 3},
        {"sales bill", [&] { return build_sales_bill_pdf(*co, bill); }, 1},
        {"purchase entry", [&] { return build_purchase_pdf(*co, pu, items); }, 1},
        {"without pictures", [&] { return build_tax_invoice_pdf(*co, no_pictures, {}); }, 0},
        {"export invoice without pictures", [&] { return build_invoice_pdf(*co, no_pictures, {}, "$"); }, 0},
    };
    // The pictures come from the data folder of the application at work.
    web::AppContext ctx(srv().app());
    for (const Case& k : cases) {
        auto list = images_of(k.build());
        // Each box holds a seal and a signature. The assert also protects the loop below, which
        // reads the entries in pairs.
        ASSERT_EQ(list.size(), size_t(2 * k.boxes)) << k.layout;
        for (size_t i = 0; i < list.size(); i += 2) {
            const Listed& seal = list[i];
            const Listed& sig = list[i + 1];
            // The pairs follow the pages: in the set of three copies, entries 0, 2 and 4 must lie
            // on pages 1, 2 and 3. In the other layouts with pictures the box is on page 1.
            EXPECT_EQ(seal.page, int(i / 2) + 1) << k.layout;
            EXPECT_EQ(std::make_pair(seal.w, seal.h), std::make_pair(seal_px, seal_px)) << k.layout;
            EXPECT_EQ(std::make_pair(sig.w, sig.h), std::make_pair(sig_w, sig_h)) << k.layout;
            EXPECT_NEAR(seal.drawn_w, seal_drawn, 0.5) << k.layout;
            EXPECT_NEAR(seal.drawn_h, seal_drawn, 0.5) << k.layout;
            EXPECT_NEAR(sig.drawn_w, sig_drawn_w, 0.5) << k.layout;
            EXPECT_NEAR(sig.drawn_h, sig_drawn_h, 0.5) << k.layout;
        }
    }
}

}  // namespace
