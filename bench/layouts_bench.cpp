// Build time of the bill layouts: the fitted one-page export invoice (10 goods
// lines) and its packing list, one fitted tax invoice copy, the set of three
// copies joined in one file, and a 200-entry purchase register.
//
//   veldora-layouts-bench                  runs the benchmarks
//   veldora-layouts-bench --out DIR [TRANSLATIONS_DIR]
//                                          writes every layout to DIR to look
//                                          at (Tamil and Hindi invoices too
//                                          when the translation tables' folder
//                                          is given)
#include <benchmark/benchmark.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>

#include "bench/support/bench_support.h"
#include "pdf/layouts/bills/bill_pdfs.h"
#include "pdf/layouts/invoice/export_invoice.h"
#include "records/company/company_store.h"

using namespace vl;
using namespace vl::pdf;

namespace {

// Puts a row together in memory as a query would return it. Names and values are pushed in pairs,
// because the row matches them by position.
Row make_row(const std::vector<std::pair<std::string, Value>>& kv) {
    auto cols = std::make_shared<std::vector<std::string>>();
    std::vector<Value> vals;
    for (auto& [k, v] : kv) cols->push_back(k), vals.push_back(v);
    return Row(cols, vals);
}

// The sample seller goes through company::from_row, so the layouts get a record made by the same
// conversion as a stored company, with no database needed. Only the columns listed here are given.
records::Company kaveri() {
    return vl::company::from_row(make_row({{"company_name", "Kaveri Export House"},
                     {"owner_name", "Meena Raman"},
                     {"address", "12 Anna Salai\nTeynampet"},
                     {"location", "Chennai 600018"},
                     {"phone", "+91 44 2434 1200"},
                     {"email", "accounts@kaveri.example"},
                     {"gst", "33ABCDE1234F1Z5"},
                     {"pan", "ABCDE1234F"},
                     {"gst_state", "Tamil Nadu"},
                     {"bank_name", "Indian Bank"},
                     {"bank_account_name", "Kaveri Export House"},
                     {"bank_account_no", "6012345678"},
                     {"bank_ifsc_swift", "IDIB000T015"},
                     {"bank_branch", "Teynampet"},
                     {"theme", "jade"},
                     {"watermark_on", 1},
                     {"watermark_text", "Original for recipient"},
                     {"invoice_comments", "Total payment due in 30 days."}}));
}


std::vector<BillItem> export_items(int n) {
    std::vector<BillItem> out;
    for (int i = 1; i <= n; ++i) {
        double qty = (i % 7 + 1) * 10, rate = 3.5 + i * 0.25;
        out.push_back({"Cotton yarn 40s combed, lot " + std::to_string(1000 + i), "", "5205", "Kg", qty, rate, 0, 0,
                       qty * rate, 0, 0, 0});
    }
    return out;
}

std::vector<PackingLine> packing(int n) {
    std::vector<PackingLine> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({"KEH/" + std::to_string(i), "10 cartons", "Cotton yarn lot " + std::to_string(1000 + i), 4,
                       250.0 + i, 262.5 + i});
    return out;
}

// The header of a domestic invoice, without goods lines; with_lines adds those. The buyer's state
// is the seller's own, Tamil Nadu, which fits the goods of tax_items, where the tax is split into
// CGST and SGST and IGST is zero.
Invoice tax_invoice() {
    Invoice inv;
    inv.invoice_no = "TN/26-27/0007";
    inv.invoice_date = "02-05-2026";
    inv.customer_id = 7;
    inv.unit_of_measure = "Nos";
    inv.bill_to = {"Lakshmi Silks", "45 Car Street", "India",           "Tamil Nadu",
                   "Kanchipuram",   "044 2722 1100", "33AAACL1234K1Z2", ""};
    inv.ship_to_same = true;
    inv.salesperson = "Anand";
    inv.buyer_order_no = "PO-88";
    inv.dispatched_through = "KPN Parcel";
    inv.vehicle_no = "TN21X9";
    inv.payment_terms = "15 days";
    inv.freight = 150;
    return inv;
}

std::vector<BillItem> tax_items(int n) {
    std::vector<BillItem> out;
    for (int i = 1; i <= n; ++i) {
        double rate = i % 2 ? 5 : 12, taxable = 1000 + 50 * i;
        out.push_back({"Kanchi silk saree " + std::to_string(i), "Pure zari border", "5007", "", 2, taxable / 2, 0,
                       rate, taxable, taxable * rate / 200, taxable * rate / 200, 0});
    }
    return out;
}

// The invoice with these goods lines and packing lines.
Invoice with_lines(Invoice inv, const std::vector<BillItem>& items, std::vector<PackingLine> packing = {}) {
    // `inv` is a copy, so the caller's invoice can serve as a template for many calls. Any lines
    // it already had are dropped first.
    inv.lines.clear();
    for (const auto& it : items) {
        InvoiceLine l;
        l.description = it.description;
        l.detail = it.detail;
        l.hsn_code = it.hsn_code;
        l.unit = it.unit;
        l.quantity = it.quantity;
        l.unit_price = Decimal::from_double(it.rate);
        l.discount_percent = it.discount_percent;
        l.gst_rate = it.gst_rate;
        // Tests whether a value is present, not whether it is zero: a taxable value of 0 is still
        // copied, and a missing one leaves the line's field as it was built.
        if (it.taxable) l.taxable_value = Decimal::from_double(*it.taxable);
        l.cgst_amount = Decimal::from_double(it.cgst);
        l.sgst_amount = Decimal::from_double(it.sgst);
        l.igst_amount = Decimal::from_double(it.igst);
        inv.lines.push_back(std::move(l));
    }
    // Replaces the packing lines in every case, so a call without the third argument gives an
    // invoice with none.
    inv.packing = std::move(packing);
    return inv;
}

// The days go round from 01 to 28, with a zero put before those under 10: entry 1 is on the 2nd,
// entry 27 on the 28th and entry 28 on the 1st. All dates therefore lie in the April range the
// callers ask for. The totals add up too: entry 1 has 1001 + 25 + 25 = 1051.
std::vector<RegisterEntry> register_entries(int n) {
    std::vector<RegisterEntry> out;
    for (int i = 1; i <= n; ++i)
        out.push_back({"2026-04-" + std::string(i % 28 + 1 < 10 ? "0" : "") + std::to_string(i % 28 + 1),
                       "PUR-" + std::to_string(i), "B-" + std::to_string(900 + i), "Supplier " + std::to_string(i),
                       "33AAAFA1111B1Z9", "Tamil Nadu", 1000 + i, 25, 25, 0, 0, 1050 + i});
    return out;
}

// The sample data is made once, outside the loop. with_lines runs inside it, so copying the
// invoice and converting its lines are part of the measured time, here and in the other invoice
// and packing list benchmarks.
void BM_ExportInvoiceOnePage(benchmark::State& state) {
    records::Company co = kaveri();
    Invoice inv = vl::bench::export_invoice();
    auto items = export_items(10);
    auto lines = packing(3);
    for (auto _ : state) {
        std::string pdf = build_invoice_pdf(co, with_lines(inv, items, lines), {}, "$");
        benchmark::DoNotOptimize(pdf.data());
        // Set again on each pass, so the counter shows the size of the last PDF built and not a
        // sum.
        state.counters["bytes"] = double(pdf.size());
    }
}
BENCHMARK(BM_ExportInvoiceOnePage)->Unit(benchmark::kMillisecond);

// Passes no goods lines, only ten packing lines, so the packing list is measured apart from the
// invoice.
void BM_PackingListOnePage(benchmark::State& state) {
    records::Company co = kaveri();
    Invoice inv = vl::bench::export_invoice();
    auto lines = packing(10);
    for (auto _ : state) {
        std::string pdf = build_packing_pdf(co, with_lines(inv, {}, lines));
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_PackingListOnePage)->Unit(benchmark::kMillisecond);

// Uses the same seller, invoice and ten lines as the benchmark of the three copies, so the two
// times can be set side by side to see what the further copies and the joining cost.
void BM_TaxInvoiceCopy(benchmark::State& state) {
    records::Company co = kaveri();
    Invoice inv = tax_invoice();
    auto items = tax_items(10);
    for (auto _ : state) {
        std::string pdf = build_tax_invoice_pdf(co, with_lines(inv, items), {}, "original");
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_TaxInvoiceCopy)->Unit(benchmark::kMillisecond);

// Keep the data the same as in BM_TaxInvoiceCopy; with a different number of lines the two results
// could no longer be compared.
void BM_TaxInvoiceThreeCopies(benchmark::State& state) {
    records::Company co = kaveri();
    Invoice inv = tax_invoice();
    auto items = tax_items(10);
    for (auto _ : state) {
        std::string pdf = build_tax_invoice_set_pdf(co, with_lines(inv, items), {});
        benchmark::DoNotOptimize(pdf.data());
        state.counters["bytes"] = double(pdf.size());
    }
}
BENCHMARK(BM_TaxInvoiceThreeCopies)->Unit(benchmark::kMillisecond);

// One measurement of a tax invoice copy's story (the fitting takes up to
// about a dozen) next to the copy's one drawn render.
void BM_TaxInvoiceMeasureOnce(benchmark::State& state) {
    records::Company co = kaveri();
    Invoice inv = tax_invoice();
    // Normalising the items and building the spec happen once, before the loop, so the time is
    // that of measure alone.
    auto spec = modern::sales_invoice_spec(co, std::nullopt, normalise_items(tax_items(10), inv.unit_of_measure),
                                           tax_invoice_args(inv, "original"));
    for (auto _ : state) benchmark::DoNotOptimize(modern::measure(spec, 1.0, 20));
}
BENCHMARK(BM_TaxInvoiceMeasureOnce)->Unit(benchmark::kMillisecond);

// The entries are made before the loop, so only the building of the register is timed.
void BM_PurchaseRegister200(benchmark::State& state) {
    records::Company co = kaveri();
    auto entries = register_entries(200);
    for (auto _ : state) {
        std::string pdf = build_purchase_register_pdf(co, entries, "2026-04-01", "2026-04-30");
        benchmark::DoNotOptimize(pdf.data());
    }
}
BENCHMARK(BM_PurchaseRegister200)->Unit(benchmark::kMillisecond);

// Expects a flat JSON object whose values are all strings. A missing file, broken JSON or a value
// of another type throws here instead of giving a partial table.
Labels read_table(const std::filesystem::path& file) {
    std::ifstream in(file);
    nlohmann::json j = nlohmann::json::parse(in);
    Labels out;
    for (auto& [k, v] : j.items()) out[k] = v.get<std::string>();
    return out;
}

// Writes one sample of each layout from the same made-up data the benchmarks use, creating the
// folder if needed. Files of the same name from an earlier run are replaced.
int write_all(const std::filesystem::path& dir, const char* translations) {
    std::filesystem::create_directories(dir);
    // The stream is a temporary, so the file is flushed and closed at the end of the statement.
    // Binary mode keeps the PDF's bytes, and the offsets that point into them, unchanged on
    // platforms that translate line ends.
    auto put = [&](const char* name, const std::string& pdf) {
        std::ofstream(dir / name, std::ios::binary).write(pdf.data(), std::streamsize(pdf.size()));
    };
    records::Company co = kaveri();
    Invoice inv = vl::bench::export_invoice();
    // The same invoice at 10, 15 and 16 goods lines, so the pages can be compared as the bill
    // grows, the last two by a single line.
    put("export-invoice.pdf", build_invoice_pdf(co, with_lines(inv, export_items(10), packing(3)), {}, "$"));
    put("export-invoice-15.pdf", build_invoice_pdf(co, with_lines(inv, export_items(15), packing(3)), {}, "$"));
    put("export-invoice-16.pdf", build_invoice_pdf(co, with_lines(inv, export_items(16), packing(3)), {}, "$"));
    put("packing-list.pdf", build_packing_pdf(co, with_lines(inv, {}, packing(10))));
    if (translations) {
        // For "ta" this reads ta.json from the given folder and writes export-invoice-ta.pdf. The
        // joined name is a temporary, but it lives until put returns, so passing its c_str is
        // valid.
        for (const char* language : {"ta", "hi"})
            put((std::string("export-invoice-") + language + ".pdf").c_str(),
                build_invoice_pdf(co, with_lines(inv, export_items(10), packing(3)), {}, "$", "", language,
                                  read_table(std::filesystem::path(translations) / (std::string(language) + ".json"))));
    }
    Invoice tax = tax_invoice();
    put("tax-invoice-set.pdf", build_tax_invoice_set_pdf(co, with_lines(tax, tax_items(10)), {}));
    // Thirty lines, three times the benchmarks' number, show how a long tax invoice is laid out.
    put("tax-invoice-30.pdf", build_tax_invoice_pdf(co, with_lines(tax, tax_items(30)), {}));
    SalesBill bill;
    bill.bill_no = "SB-0042";
    bill.bill_date = "06-05-2026";
    // The fields are filled by position, so the empty strings have to stay: they keep the state,
    // town and phone in their places for a buyer with no address or GSTIN.
    bill.bill_to = {"Walk-in Buyer", "", "", "Tamil Nadu", "Chennai", "98400 12345", "", ""};
    bill.other_charges = 40;
    // A sales bill has a line type of its own, so with_lines can't be used. The conversion here
    // also differs in one point: a missing taxable value becomes 0 instead of staying unset.
    for (const auto& it : tax_items(4)) {
        records::SalesBillLine l;
        l.description = it.description;
        l.detail = it.detail;
        l.hsn_code = it.hsn_code;
        l.unit = it.unit;
        l.quantity = it.quantity;
        l.rate = it.rate;
        l.gst_rate = it.gst_rate;
        l.taxable = Decimal::from_double(it.taxable.value_or(0));
        l.cgst = Decimal::from_double(it.cgst);
        l.sgst = Decimal::from_double(it.sgst);
        l.igst = Decimal::from_double(it.igst);
        bill.lines.push_back(std::move(l));
    }
    put("sales-bill.pdf", build_sales_bill_pdf(co, bill));
    // The goods aren't stored in the entry but handed to build_purchase_pdf next to it.
    PurchaseEntry pu;
    pu.entry_no = "PUR-0031";
    pu.purchase_no = "AS/991";
    pu.purchase_date = "04-05-2026";
    pu.supplier_id = 31;
    pu.supplier = "Arani Silk Weavers";
    pu.address = "8 Mill Road, Arani";
    pu.state = "Tamil Nadu";
    pu.gst = "33AAAFA1111B1Z9";
    put("purchase.pdf", build_purchase_pdf(co, pu, tax_items(3)));
    put("purchase-register.pdf", build_purchase_register_pdf(co, register_entries(60), "2026-04-01", "2026-04-30"));
    return 0;
}

}  // namespace

// Looks for --out at any position before the benchmark library sees the arguments, so writing the
// samples runs no benchmark. Without a folder after it the program prints the usage and returns 2.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--out") == 0) {
            if (i + 1 >= argc) {
                std::cerr << "usage: veldora-layouts-bench --out DIR [TRANSLATIONS_DIR]\n";
                return 2;
            }
            // The translations folder is optional: a null pointer makes write_all leave out the
            // Tamil and Hindi invoices.
            return write_all(argv[i + 1], i + 2 < argc ? argv[i + 2] : nullptr);
        }
    // Initialize takes the library's own flags, such as --benchmark_filter, out of argc and argv,
    // so it has to come before the run.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
