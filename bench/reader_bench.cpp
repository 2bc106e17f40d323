// The file reader against what users would otherwise run.
//
//  - xlsx: a workbook of N rows x 10 columns (shared strings, numbers, dates,
//    as Excel writes them) streamed by for_each_xlsx_row: wall time, processor
//    time and peak memory; against `unzip -p` of the sheet's XML (inflating
//    alone, the format's floor) and Python's openpyxl in read-only mode.
//  - CSV: a file of about M MB streamed by for_each_text_row, against reading
//    the file's bytes (warm in the page cache, as the upload just was).
//
// The inputs are made in /tmp and removed. Each figure is the median of the
// rounds; the machine's load average is printed before and after, since
// other work on the machine slows the wall-clock figures (processor time is
// printed beside them).
//
//   veldora-reader-bench [--rows 1000000] [--csv-mb 200] [--rounds 3] [--openpyxl script.py] [--no-openpyxl]
#include <sys/resource.h>
#include <zip.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/support/bench_support.h"
#include "exchange/reader/reader.h"
#include "platform/process.h"

namespace fs = std::filesystem;
using namespace vl;

namespace {

// Makes a large workbook and a large CSV in a scratch directory, streams each through the file
// reader for several rounds and prints the median beside a baseline on the same data. timed turns
// a callable into one Figure, and median picks the Figure to print, so its wall and processor
// times come from the same round. Programs run as children are charged to a separate processor
// counter, chosen by timed's flag. The workbook is measured and deleted before the CSV is made,
// and two options do a single job and exit before any of this.
struct Figure {
    double wall_s = 0, cpu_s = 0;
};

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}
// The system adds a child's time here only once the child has ended and been waited for, so the
// callable being timed must not return before its program is done.
double children_cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_CHILDREN, &ru);
    return ru.ru_utime.tv_sec + ru.ru_stime.tv_sec + (ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// With child set, processor time is that of the finished child processes alone; what this process
// spends starting them or handling their output shows only in the wall time.
Figure timed(const std::function<void()>& f, bool child = false) {
    double c0 = child ? children_cpu_seconds() : cpu_seconds();
    auto t0 = std::chrono::steady_clock::now();
    f();
    auto t1 = std::chrono::steady_clock::now();
    double c1 = child ? children_cpu_seconds() : cpu_seconds();
    return {std::chrono::duration<double>(t1 - t0).count(), c1 - c0};
}

// Orders by wall time and returns a whole Figure, so the processor time is that of the chosen
// round, not a median of its own. The vector must not be empty. An even count takes the slower of
// the middle two: of 4 rounds, the third fastest.
Figure median(std::vector<Figure> v) {
    std::sort(v.begin(), v.end(), [](const Figure& a, const Figure& b) { return a.wall_s < b.wall_s; });
    return v[v.size() / 2];
}

// Takes the first three fields, the 1, 5 and 15 minute averages. If the file cannot be read they
// stay empty and only the separating spaces come back.
std::string load_average() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

std::string col(int c) { return std::string(1, char('A' + c)); }

// A workbook as Excel writes one: shared strings, a date style, cell
// references on every cell. The sheet's XML is written to a file first and
// deflated into the zip from there, so nothing large sits in memory.
void make_xlsx(const fs::path& out, int rows, const fs::path& scratch) {
    const char* cities[] = {"Tiruppur", "Ludhiana", "Surat", "Panipat", "Karur", "Erode", "Bhiwandi", "Jaipur"};
    std::vector<std::string> names;
    // Cells refer to shared strings by position, so the order written below matters: parties take
    // 0 to 999 and cities 1000 to 1007. A change in either count must be carried into the sheet's
    // index arithmetic and uniqueCount.
    for (int i = 0; i < 1000; ++i) names.push_back("Party " + std::to_string(i) + " Exports Pvt Ltd");
    {
        // The enclosing block closes the stream, so the table is fully on disk before the zip step
        // reads it.
        std::ofstream sst(scratch / "sst.xml", std::ios::binary);
        sst << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" << 2 * rows << "\" uniqueCount=\"1008\">";
        for (const auto& n : names) sst << "<si><t>" << n << "</t></si>";
        for (const char* c : cities) sst << "<si><t>" << c << "</t></si>";
        sst << "</sst>";
    }
    {
        FILE* f = std::fopen((scratch / "sheet1.xml").c_str(), "wb");
        std::fputs("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">", f);
        std::fprintf(f, "<dimension ref=\"A1:J%d\"/><sheetData>", rows);
        for (int r = 1; r <= rows; ++r) {
            // Arguments go in column order, each cell's row number before its value. Row 10 gets A
            // 10, B 45010, C string 10 (Party 10), D 370.10, E 10, F string 1002 (Surat), G
            // 83.0010, H 5215, I 10.5 and J string 70. B is a day serial that reads as a date only
            // through s="1", the second cellXfs entry in styles.xml.
            std::fprintf(f,
                         "<row r=\"%d\" spans=\"1:10\"><c r=\"A%d\"><v>%d</v></c><c r=\"B%d\" s=\"1\"><v>%d</v></c>"
                         "<c r=\"C%d\" t=\"s\"><v>%d</v></c><c r=\"D%d\"><v>%d.%02d</v></c><c r=\"E%d\"><v>%d</v></c>"
                         "<c r=\"F%d\" t=\"s\"><v>%d</v></c><c r=\"G%d\"><v>83.%04d</v></c><c r=\"H%d\"><v>%d</v></c>"
                         "<c r=\"I%d\"><v>%d.5</v></c><c r=\"J%d\" t=\"s\"><v>%d</v></c></row>",
                         r, r, r, r, 45000 + r % 800, r, r % 1000, r, (r * 37) % 100000, r % 100, r, r % 500, r,
                         1000 + r % 8, r, r % 10000, r, 5205 + r % 40, r, r % 1000, r, (r * 7) % 1000);
        }
        std::fputs("</sheetData></worksheet>", f);
        // Flushes the buffered tail of the sheet; the zip step reads this file by path and would
        // otherwise find it cut short.
        std::fclose(f);
    }
    const std::string ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    // These strings must outlive zip_close: libzip keeps pointers to them and reads them only when
    // the archive is written.
    std::vector<std::pair<std::string, std::string>> small = {
        {"[Content_Types].xml",
         "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
         "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
         "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
         "<Override PartName=\"/xl/workbook.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
         "<Override PartName=\"/xl/worksheets/sheet1.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
         "<Override PartName=\"/xl/styles.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
         "<Override PartName=\"/xl/sharedStrings.xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/>"
         "</Types>"},
        {"_rels/.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"},
        {"xl/workbook.xml", "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"" + ns + "\"><sheets><sheet name=\"Data\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>"},
        {"xl/_rels/workbook.xml.rels", "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"rId1\" Type=\"" + ns + "/worksheet\" Target=\"worksheets/sheet1.xml\"/><Relationship Id=\"rId2\" Type=\"" + ns + "/styles\" Target=\"styles.xml\"/><Relationship Id=\"rId3\" Type=\"" + ns + "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>"},
        {"xl/styles.xml", "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><numFmts count=\"1\"><numFmt numFmtId=\"164\" formatCode=\"dd/mm/yyyy\"/></numFmts><cellXfs count=\"2\"><xf numFmtId=\"0\"/><xf numFmtId=\"164\" applyNumberFormat=\"1\"/></cellXfs></styleSheet>"},
    };
    int err = 0;
    zip_t* z = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    for (const auto& [name, text] : small) zip_file_add(z, name.c_str(), zip_source_buffer(z, text.data(), text.size(), 0), 0);
    zip_file_add(z, "xl/sharedStrings.xml", zip_source_file(z, (scratch / "sst.xml").c_str(), 0, 0), 0);
    // A start and length of 0 take the whole file. The entry name has to match the target in
    // workbook.xml.rels, and main asks unzip for the same name.
    zip_file_add(z, "xl/worksheets/sheet1.xml", zip_source_file(z, (scratch / "sheet1.xml").c_str(), 0, 0), 0);
    // The deflating happens here, not in the add calls, so the scratch files can be removed only
    // after this succeeds.
    if (zip_close(z) != 0) throw std::runtime_error("the workbook could not be written");
    fs::remove(scratch / "sheet1.xml");
    fs::remove(scratch / "sst.xml");
}

// A megabyte is 1,000,000 bytes here. Only data rows are counted, so the file passes the target by
// the header and at most part of one row; with mb at 0 it holds the header alone.
void make_csv(const fs::path& out, size_t mb) {
    FILE* f = std::fopen(out.c_str(), "wb");
    std::fputs("Date,Narration,Ref,Debit,Credit,Balance,Branch,Mode,Party,Note\n", f);
    size_t written = 0;
    for (int r = 0; written < mb * 1000000; ++r) {
        // Credit is left empty and the quoted party contains a comma, so a correct parser returns
        // 10 fields a row, where plain splitting on commas would give 11.
        int n = std::fprintf(f, "%02d/%02d/2026,NEFT-%08d-ASHA TEXTILES,UTR%010d,%d.%02d,,%d.%02d,Tiruppur,NEFT,\"Kumar, Yarns\",ok\n",
                             1 + r % 28, 1 + r % 12, r, r * 7, r % 1000, r % 100, 1000000 + r, r % 100);
        written += size_t(n);
    }
    std::fclose(f);
}

// Sizes the string from the end position, then fills it in one read. The file must be there: tellg
// gives -1 on a stream that failed to open, which is no usable size.
std::string slurp(const fs::path& p) {
    std::string s;
    std::ifstream in(p, std::ios::binary);
    in.seekg(0, std::ios::end);
    s.resize(size_t(in.tellg()));
    in.seekg(0);
    in.read(s.data(), std::streamsize(s.size()));
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    int rows = 1000000, rounds = 3;
    size_t csv_mb = 200;
    std::string openpyxl_script;
    bool openpyxl = true;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        // Options take effect in the order given, so --rows must come before --make to change its
        // size. An option that needs a value but stands last matches no branch and is ignored.
        if (a == "--rows" && i + 1 < argc) rows = std::atoi(argv[++i]);
        else if (a == "--csv-mb" && i + 1 < argc) csv_mb = size_t(std::atol(argv[++i]));
        else if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, std::atoi(argv[++i]));
        else if (a == "--openpyxl" && i + 1 < argc) openpyxl_script = argv[++i];
        else if (a == "--no-openpyxl") openpyxl = false;
        else if (a == "--make" && i + 1 < argc) {  // only make the workbook (for profiling)
            make_xlsx(argv[++i], rows, fs::path(argv[i]).parent_path());
            return 0;
        } else if (a == "--read" && i + 1 < argc) {  // only stream a workbook (for profiling)
            size_t n = 0;
            Figure f = timed([&] {
                // The path is taken from the arguments inside the timed callable, which works
                // because timed calls it exactly once.
                filereader::for_each_xlsx_row(argv[++i], 0, {}, [&](int, filereader::CellRow& c) {
                    n += c.size();
                    return true;
                });
            });
            std::printf("%zu cells in %.2f s wall, %.2f s processor\n", n, f.wall_s, f.cpu_s);
            return 0;
        }
    }
    // The process id keeps runs at the same time out of each other's files.
    fs::path dir = fs::temp_directory_path() / ("veldora-reader-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Removes the directory when main returns. The error_code form matters in a destructor, where
    // an exception would end the program.
    struct Cleanup {
        fs::path d;
        ~Cleanup() {
            std::error_code ec;
            fs::remove_all(d, ec);
        }
    } cleanup{dir};
    std::cout << "load average at start: " << load_average() << "\n";

    // --- xlsx
    fs::path book = dir / "big.xlsx";
    Figure gen = timed([&] { make_xlsx(book, rows, dir); });
    std::printf("xlsx: %d rows x 10 columns, %.1f MB on disk (made in %.1f s)\n", rows, fs::file_size(book) / 1e6, gen.wall_s);

    std::vector<Figure> ours, unz;
    double peak = 0;
    size_t cells = 0;
    for (int r = 0; r < rounds; ++r) {
        bench::reset_peak();
        // The peak is reset first and this level subtracted later, so the figure is the rise
        // during one pass of the reader; the largest rise of all rounds is printed.
        double before = bench::peak_mib();
        // Cleared each round so the printed count is that of one pass, not the sum of the rounds.
        cells = 0;
        ours.push_back(timed([&] {
            filereader::for_each_xlsx_row(book.string(), 0, {}, [&](int, filereader::CellRow& c) {
                cells += c.size();
                return true;
            });
        }));
        peak = std::max(peak, bench::peak_mib() - before);
        fs::path unzip = platform::find_program("unzip");
        // Without unzip the vector stays empty and the comparison is left out. Running it in the
        // same round as the reader lets a change in machine load touch both.
        if (!unzip.empty())
            unz.push_back(timed(
                [&] { platform::run_program({unzip.string(), "-p", book.string(), "xl/worksheets/sheet1.xml"}, {std::chrono::minutes(10)}); },
                true));
    }
    Figure o = median(ours);
    std::printf("  VELDORA streaming reader: %.2f s wall, %.2f s processor, %zu cells, peak memory +%.1f MiB over the start\n",
                o.wall_s, o.cpu_s, cells, peak);
    // Guards median, which needs at least one Figure. A ratio above 1 means the reader was slower:
    // 3.0 s against 2.0 s prints 1.50x.
    if (!unz.empty()) {
        Figure u = median(unz);
        std::printf("  unzip -p of the sheet XML: %.2f s wall, %.2f s processor -> reader / unzip = %.2fx (wall), %.2fx (processor)\n",
                    u.wall_s, u.cpu_s, o.wall_s / u.wall_s, o.cpu_s / u.cpu_s);
    }
    // Needs a script path as well as the flag, so by default there is no Python comparison.
    if (openpyxl && !openpyxl_script.empty()) {
        fs::path out = dir / "openpyxl.txt";
        // Runs once, whatever the number of rounds, so a single Python run is set against the
        // reader's median.
        Figure p = timed([&] { platform::run_program({"/usr/bin/python3", openpyxl_script, book.string()}, {std::chrono::minutes(30), out}); }, true);
        std::string said = slurp(out);
        // Prints only the first line of the script's output; with no newline, find returns npos
        // and substr keeps it all.
        std::printf("  openpyxl read-only: %.1f s wall, %.1f s processor (said: %s) -> openpyxl / reader = %.1fx (wall)\n",
                    p.wall_s, p.cpu_s, said.substr(0, said.find('\n')).c_str(), p.wall_s / o.wall_s);
    }
    // Frees the space before the CSV is written, so the two big files are never on disk together.
    fs::remove(book);

    // --- CSV
    fs::path csv = dir / "big.csv";
    make_csv(csv, csv_mb);
    std::printf("csv: %.1f MB\n", fs::file_size(csv) / 1e6);
    std::vector<Figure> reads, parses;
    size_t fields = 0;
    for (int r = 0; r < rounds; ++r) {
        reads.push_back(timed([&] {
            std::string bytes = slurp(csv);
            // An empty read would make the baseline meaningless, so the program stops at once.
            if (bytes.empty()) std::abort();
        }));
        parses.push_back(timed([&] {
            // The parse reads the file again within its own timing, so its ratio to the plain read
            // includes that read: 0.5 s against 0.1 s prints 5.00x, of which about 1 is reading.
            std::string bytes = slurp(csv);
            fields = 0;
            filereader::for_each_text_row(bytes, [&](filereader::CellRow& c) {
                fields += c.size();
                return true;
            });
        }));
    }
    // The two medians are picked separately and may come from different rounds.
    Figure rd = median(reads), ps = median(parses);
    std::printf("  reading the bytes: %.3f s wall, %.3f s processor\n", rd.wall_s, rd.cpu_s);
    std::printf("  reading + decoding + CSV rows (streamed): %.3f s wall, %.3f s processor, %zu fields -> %.2fx the read (wall), %.2fx (processor)\n",
                ps.wall_s, ps.cpu_s, fields, ps.wall_s / rd.wall_s, ps.cpu_s / rd.cpu_s);
    std::cout << "load average at end: " << load_average() << "\n";
    return 0;
}
