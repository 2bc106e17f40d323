// PDF engine speed: pages per second for a one-page invoice-like document
// (fitted, as the bills are) and for a 50-page table, with the peak memory
// and the size of the PDF (pdf_KB).
//
//   veldora-pdf-bench                 runs the benchmarks
//   veldora-pdf-bench --out FILE      writes the full sample document to FILE
//   veldora-pdf-bench --invoice-out FILE   writes a fitted 15-item invoice to FILE
//   veldora-pdf-bench --bench-out DIR      writes the two benchmarked documents to DIR
//   veldora-pdf-bench --table-out FILE     writes the 50-page table to FILE
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <sys/resource.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bench/support/bench_support.h"
#include "pdf/kit.h"
#include "pdf/layout/text.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::pdf;
using layout::Cell;
using layout::TableRow;
using layout::TableStyle;

namespace {

// Column names and values are pushed in step, so position i of one always belongs to position i of
// the other. This lets fixed test data pass through the same row-to-record code as a database row,
// without a database.
Row make_row(const std::vector<std::pair<std::string, Value>>& kv) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (auto& [k, v] : kv) cols->push_back(k), vals.push_back(v);
    return Row(cols, vals);
}

// The keys have to be the column names that company::from_row reads, so a renamed column must be
// renamed here too. The result feeds every document below, and its theme sets the table header
// colour and the first chart series.
records::Company kaveri() {
    return vl::company::from_row(make_row({{"company_name", "Kaveri Export House"},
                     {"address", "12 Anna Salai\nTeynampet"},
                     {"location", "Chennai 600018"},
                     {"phone", "+91 44 2434 1200"},
                     {"email", "accounts@kaveri.example"},
                     {"gst", "33ABCDE1234F1Z5"},
                     {"gst_state", "Tamil Nadu"},
                     {"theme", "jade"},
                     {"watermark_on", 1},
                     {"watermark_text", "Original for recipient"}}));
}

// Draws a 120 by 80 picture in memory and returns it as encoded PNG bytes, so the bench needs no
// image file on disk. The arc runs from 0 to 6.2832, about two pi, which closes the circle.
std::string sample_png() {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 80);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 0.95, 0.75, 0.2);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.1, 0.3, 0.6);
    cairo_arc(cr, 60, 40, 30, 0, 6.2832);
    cairo_fill(cr);
    cairo_destroy(cr);
    std::string out;
    // Cairo hands over the PNG in pieces, so each call appends and none may overwrite. A C
    // callback cannot capture, which is why the string travels through the closure pointer.
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// Fills a 160 by 90 RGB buffer with a colour gradient and has gdk-pixbuf encode it as JPEG in
// memory. A gradient gives the encoder varying pixels instead of one flat colour.
std::string sample_jpeg() {
    GdkPixbuf* pb = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 160, 90);
    int stride = gdk_pixbuf_get_rowstride(pb);
    guchar* px = gdk_pixbuf_get_pixels(pb);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 160; ++x) {
            // Rows may be padded beyond 160 * 3 = 480 bytes, so the row offset has to come from
            // the rowstride. Each pixel is three bytes because the buffer has no alpha.
            guchar* p = px + y * stride + x * 3;
            p[0] = guchar(x * 255 / 160), p[1] = guchar(y * 255 / 90), p[2] = 140;
        }
    gchar* buf = nullptr;
    gsize len = 0;
    gdk_pixbuf_save_to_buffer(pb, &buf, &len, "jpeg", nullptr, "quality", "85", nullptr);
    // JPEG data contains zero bytes, so the length must be given. The string takes its own copy,
    // after which the GLib buffer is released with g_free and the pixbuf by dropping its
    // reference.
    std::string out(buf, len);
    g_free(buf);
    g_object_unref(pb);
    return out;
}

// Rows depend only on their number, so every run lays out the same text. Row 1 gets quantity (1 %
// 7 + 1) * 10 = 20 and amount 1037.01; row 7 gets quantity 10 and amount 1259.07. Each row has six
// cells, one for each width in kItemCols.
std::vector<TableRow> item_rows(int n) {
    std::vector<TableRow> rows;
    for (int i = 1; i <= n; ++i) {
        char qty[32], amt[32];
        std::snprintf(qty, sizeof qty, "%d", (i % 7 + 1) * 10);
        std::snprintf(amt, sizeof amt, "%d.%02d", 1000 + i * 37, i % 100);
        rows.push_back(
            {std::to_string(i), "Cotton yarn 40s combed, lot " + std::to_string(1000 + i), "5205", qty, "KGS", amt});
    }
    return rows;
}

// Cell positions are {column, row}, with -1 for the last one. Row 0 is styled as the heading, so
// callers must put their heading there. Right alignment starts at column 3, which covers Qty, Unit
// and Amount, heading included.
TableStyle item_style(const Color& theme) {
    TableStyle ts;
    ts.grid({0, 0}, {-1, -1}, 0.5, layout::Color::grey(0.4))
        .background({0, 0}, {-1, 0}, theme)
        .text_color({0, 0}, {-1, 0}, layout::kWhite)
        .font({0, 0}, {-1, -1}, pdf_font().family, false, 8, 10)
        .font({0, 0}, {-1, 0}, pdf_font_bold().family, true, 8, 10)
        .align({3, 0}, {-1, -1}, layout::Align::Right)
        .valign({0, 0}, {-1, -1}, layout::VAlign::Middle);
    return ts;
}

// One width per item column, 549.92 in total. The picture table in full_document adds up to the
// same total, so the tables line up; a change to one width needs a matching change elsewhere.
const std::vector<double> kItemCols = {34, 244, 50, 60, 50, 111.92};

// Takes the template by value and returns it with the page-end hook replaced. The text ends at the
// right margin, half a margin above the bottom edge, outside the area of the body.
layout::DocTemplate with_footer(layout::DocTemplate d) {
    d.on_page_end = [](layout::Canvas& c) {
        layout::draw_text_line(c.cr, "Page " + std::to_string(c.page_number) + " of " + std::to_string(c.page_count),
                               pdf_font().family, 7, false, layout::Color::grey(0.3), c.page_w - PDF_MARGIN,
                               c.page_h - PDF_MARGIN / 2, layout::Align::Right);
    };
    return d;
}

// A fitted one-page invoice of `rows` items.
std::string invoice_pdf(const records::Company& co, const records::Invoice& inv, int rows) {
    auto items = item_rows(rows);
    // The callback can be run with different filler and styles, so it builds a new story each
    // time; only the item rows, which depend on neither, are made once outside it.
    return fit_one_page(
        [&](double filler, const StyleSet& st) {
            Story story = letterhead(&co, st);
            story.push_back(std::make_shared<layout::Paragraph>("<b>INVOICE</b>", st.c_title_style));
            story.push_back(header_table("INVOICE", &co, inv, true, {}, st,
                                         {{"Transporter", "Blue Dart"}, {"Mode", "Road"}}));
            story.push_back(std::make_shared<layout::Spacer>(0, 4));
            // The total is fixed text, not the sum of the items, so it stays the same whatever the
            // row count.
            std::vector<TableRow> tail = {{"", "", "", "", "", ""}, {"", "Total", "", "", "", "99,999.00"}};
            Story tables = paged_tables(
                {"No.", "Description", "HSN", "Qty", "Unit", "Amount"}, items, tail, kItemCols,
                [&](bool) { return item_style(theme_color(&co)); }, filler, 0);
            story.insert(story.end(), tables.begin(), tables.end());
            story.push_back(signature_space(&co, inv.include_signature, 200));
            auto doc = with_footer(compact_doc());
            double h = story_height(story);
            std::string pdf = build_doc(doc, story, &co);
            // The page count is read from doc only after build_doc has laid the document out. It
            // goes back with the height so that the fitting code can judge the attempt.
            return BuildResult{pdf, doc.page_count(), h};
        },
        rows);
}

// Unlike invoice_pdf this does no fitting: the table runs over as many pages as it needs in the
// normal styles. Callers who want the page count pass a pointer; null skips it.
std::string long_table_pdf(const records::Company& co, int rows, int* pages = nullptr) {
    TableRow head = {"No.", "Description", "HSN", "Qty", "Unit", "Amount"};
    std::vector<TableRow> all = {head};
    auto items = item_rows(rows);
    all.insert(all.end(), items.begin(), items.end());
    auto t = std::make_shared<layout::Table>(all, kItemCols, item_style(theme_color(&co)), 1);
    Story story = letterhead(&co, normal_styles());
    story.push_back(t);
    auto doc = with_footer(compact_doc());
    std::string pdf = build_doc(doc, story, &co);
    if (pages) *pages = doc.page_count();
    return pdf;
}

// Puts the engine's varied features in one document: Tamil and Devanagari text, the rupee sign,
// PNG and JPEG images, a barcode, a QR code, a chart and a 120-item table that breaks across
// pages.
std::string full_document() {
    records::Company co = kaveri();
    records::Invoice inv = bench::export_invoice();
    StyleSet st = make_styles();
    Story s = letterhead(&co, st);
    s.push_back(std::make_shared<layout::Paragraph>("<b>EXPORT INVOICE</b>", st.c_title_style));
    s.push_back(header_table("INVOICE", &co, inv, true, {}, st,
                             {{"Transporter", "Blue Dart"}, {"Mode", "Road"}, {"Port Code", "INMAA1"}}));
    s.push_back(std::make_shared<layout::Spacer>(0, 6));
    s.push_back(pc("Tamil: விலைப்பட்டியல் எண் / சரக்கு விவரம்", st.c_body_b));
    s.push_back(pc("Hindi: बीजक संख्या / माल का विवरण", st.c_body_b));
    s.push_back(pc("Rupee: ₹ 1,23,456.00", st.c_body));
    s.push_back(std::make_shared<layout::Spacer>(0, 6));
    auto png = layout::ImageData::decode(sample_png());
    auto jpg = layout::ImageData::decode(sample_jpeg());
    TableStyle media;
    media.valign({0, 0}, {-1, -1}, layout::VAlign::Middle).box({0, 0}, {-1, -1}, 0.5);
    // The four widths belong to the four cells in order, and each is wider than the picture or
    // code it holds, for example 110 for the 90-wide PNG box.
    s.push_back(std::make_shared<layout::Table>(
        std::vector<TableRow>{{Cell(layout::Image::fit(png, 90, 60)), Cell(layout::Image::fit(jpg, 110, 60)),
                               Cell(layout::Barcode::code128("KEH/2026-27/0142", 150, 36, true, pdf_font().family)),
                               Cell(layout::Barcode::qr("upi://pay?pa=kaveri@bank&am=123456.00", 70))}},
        std::vector<double>{110, 130, 170, 139.92}, media));
    s.push_back(std::make_shared<layout::Spacer>(0, 8));
    // Each series has six values, one for each month label, in the same order.
    auto chart = std::make_shared<layout::BarChart>(
        PDF_CONTENT_W, 170, std::vector<std::string>{"Apr", "May", "Jun", "Jul", "Aug", "Sep"},
        std::vector<layout::BarSeries>{
            {"Sales", {420000, 515000, 380000, 610000, 575000, 690000}, theme_color(&co)},
            {"Purchases", {300000, 280000, 350000, 410000, 390000, 450000}, Color::hex("#c9a227")}});
    chart->title = "Sales and purchases (Rs.)";
    chart->font_family = pdf_font().family;
    s.push_back(chart);
    s.push_back(std::make_shared<layout::Spacer>(0, 8));
    TableRow head = {"No.", "Description", "HSN", "Qty", "Unit", "Amount"};
    std::vector<TableRow> rows = {head};
    auto items = item_rows(120);
    rows.insert(rows.end(), items.begin(), items.end());
    s.push_back(std::make_shared<layout::Table>(rows, kItemCols, item_style(theme_color(&co)), 1));
    s.push_back(signature_space(&co, inv.include_signature, 200));
    auto doc = with_footer(compact_doc());
    doc.title = "Sample document";
    return build_doc(doc, s, &co);
}

// Linux gives ru_maxrss in KiB, as the high-water mark of the whole process. It never falls, so a
// benchmark that runs second also reports any higher peak left by the first; run one alone with a
// benchmark filter to compare memory.
long peak_kib() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Company and invoice are made before the loop, so only fitting and building the PDF is timed.
// Each pass counts as one page without asking the document, which relies on the invoice fitting on
// one page.
void BM_OnePageInvoice(benchmark::State& state) {
    records::Company co = kaveri();
    records::Invoice inv = bench::export_invoice();
    int64_t pages = 0;
    for (auto _ : state) {
        std::string pdf = invoice_pdf(co, inv, 10);
        benchmark::DoNotOptimize(pdf.data());
        pages += 1;
        state.counters["bytes"] = double(pdf.size());
    }
    // kIsRate divides the total by the measured time, which is CPU time by default: 200 pages in 2
    // seconds show as 100.
    state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = double(peak_kib()) / 1024;
}
BENCHMARK(BM_OnePageInvoice)->Unit(benchmark::kMillisecond);

void BM_FiftyPageTable(benchmark::State& state) {
    records::Company co = kaveri();
    int64_t pages = 0;
    for (auto _ : state) {
        // About 47 rows a page: 50 pages.
        int n = 0;
        std::string pdf = long_table_pdf(co, 2360, &n);
        benchmark::DoNotOptimize(pdf.data());
        // Adds the real page count of each pass, so pages_per_s stays right if the layout changes
        // and the table no longer fills 50 pages.
        pages += n;
        state.counters["pages"] = n;
        state.counters["bytes"] = double(pdf.size());
    }
    state.counters["pages_per_s"] = benchmark::Counter(double(pages), benchmark::Counter::kIsRate);
    state.counters["peak_rss_MiB"] = double(peak_kib()) / 1024;
}
BENCHMARK(BM_FiftyPageTable)->Unit(benchmark::kMillisecond);

}  // namespace

// The writing options are looked for before the benchmark library sees the arguments. The first
// one matched writes its document and ends the program, so options cannot be combined and no
// benchmark runs.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--bench-out") == 0 && i + 1 < argc) {
            // The documents the benchmarks build, to set beside another maker's.
            records::Company co = kaveri();
    records::Invoice inv = bench::export_invoice();
            std::filesystem::path dir = argv[i + 1];
            std::filesystem::create_directories(dir);
            // The sizes 10 and 2360 repeat those in the two benchmarks and must change with them,
            // or the written files no longer show what is timed.
            std::string a = invoice_pdf(co, inv, 10), b = long_table_pdf(co, 2360);
            std::ofstream(dir / "invoice.pdf", std::ios::binary).write(a.data(), std::streamsize(a.size()));
            std::ofstream(dir / "table.pdf", std::ios::binary).write(b.data(), std::streamsize(b.size()));
            return 0;
        }
        if (std::strcmp(argv[i], "--invoice-out") == 0 && i + 1 < argc) {
            // A fitted invoice of 15 items, to look at.
            records::Company co = kaveri();
    records::Invoice inv = bench::export_invoice();
            std::string pdf = invoice_pdf(co, inv, 15);
            std::ofstream(argv[i + 1], std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
            return 0;
        }
        if (std::strcmp(argv[i], "--table-out") == 0 && i + 1 < argc) {
            records::Company co = kaveri();
            std::string pdf = long_table_pdf(co, 2360);
            std::ofstream(argv[i + 1], std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
            return 0;
        }
        if (std::strcmp(argv[i], "--out") == 0) {
            if (i + 1 >= argc) {
                std::cerr << "usage: veldora-pdf-bench --out FILE\n";
                return 2;
            }
            std::string pdf = full_document();
            std::ofstream out(argv[i + 1], std::ios::binary);
            out.write(pdf.data(), std::streamsize(pdf.size()));
            // A stream that failed to open stays in a failed state, so this test after the write
            // reports that case too. Exit code 1 means the file could not be written, 2 a missing
            // file name.
            if (!out) {
                std::cerr << "could not write " << argv[i + 1] << "\n";
                return 1;
            }
            return 0;
        }
    }
    // Reached when no writing option was carried out. Initialize takes the library's own flags out
    // of argv and must come before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
