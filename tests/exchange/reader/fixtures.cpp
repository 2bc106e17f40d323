/*
 * Builds the spreadsheet files that the reader's tests feed in, and returns each one as a string
 * of bytes. The zip-based formats are put together from XML text and pass through one zip builder,
 * while the other workbooks are written by libxlsxwriter or by a Python script run as a child
 * process. Libraries that need a real path write into a temporary folder, and the result is read
 * back before that folder's object goes out of scope. Failures while building a zip or a
 * libxlsxwriter book throw, whereas the Python route reports failure as an empty string.
 */
#include "tests/exchange/reader/fixtures.h"

#include <fcntl.h>
#include <unistd.h>
#include <xlsxwriter.h>
#include <zip.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "exchange/reader/problems.h"
#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

namespace {

// Binary mode keeps the bytes exactly as stored. A file that cannot be opened gives an empty
// string, not an error.
std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Members are added in the order given, then the zero-filled one if `zero_member` has a name.
// libzip only records the sources here and reads them in zip_close, so the buffers, the sparse
// file and the folder must all last until then.
std::string build_zip(const std::vector<std::pair<std::string, std::string>>& members, const std::string& zero_member,
                      uint64_t zeros) {
    TempDir dir;
    auto path = dir / "out.zip";
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) throw std::runtime_error("zip_open");
    // Buffers must live until zip_close.
    std::vector<std::string> keep;
    // Without the reserve, a growing vector would move its strings, and a short string keeps its
    // characters inside the object, so pointers already handed to libzip would dangle.
    keep.reserve(members.size());
    for (const auto& [name, content] : members) {
        keep.push_back(content);
        // The last argument, 0, tells libzip not to free the data, which `keep` owns.
        zip_source_t* src = zip_source_buffer(z, keep.back().data(), keep.back().size(), 0);
        if (!src || zip_file_add(z, name.c_str(), src, ZIP_FL_ENC_UTF_8) < 0) throw std::runtime_error("zip_file_add");
    }
    if (!zero_member.empty()) {
        // A sparse file of zeros: nothing on disk, fast to read.
        auto zf = dir / "zeros.bin";
        // ftruncate sets the length without writing, so a huge member needs neither memory nor
        // disk blocks for its content.
        int fd = ::open(zf.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        if (fd < 0 || ::ftruncate(fd, off_t(zeros)) != 0) throw std::runtime_error("sparse file");
        ::close(fd);
        // Start 0 with length 0 means the whole file.
        zip_source_t* src = zip_source_file(z, zf.c_str(), 0, 0);
        if (!src || zip_file_add(z, zero_member.c_str(), src, 0) < 0) throw std::runtime_error("zip_file_add zeros");
    }
    // The archive is compressed and written here, so an unreadable source shows up as a failure of
    // this call.
    if (zip_close(z) != 0) throw std::runtime_error("zip_close");
    return slurp(path);
}

}  // namespace

// Only ReadProblem is caught. Any other exception passes through and fails the test, so a
// crash-like error is not mistaken for a polite refusal.
std::string refusal(const std::function<void()>& f) {
    try {
        f();
    } catch (const filereader::ReadProblem& e) {
        return e.what();
    }
    return "(no refusal)";
}

std::string make_zip(const std::vector<std::pair<std::string, std::string>>& members) {
    return build_zip(members, "", 0);
}

std::string make_zip_with_zeros(const std::vector<std::pair<std::string, std::string>>& members,
                                const std::string& zero_member, uint64_t size) {
    return build_zip(members, zero_member, size);
}

// Names and XML fragments are pasted in unescaped, so the caller must supply valid XML and can
// also supply odd XML on purpose. `sheet_tail` goes after sheetData in every sheet.
std::string hand_xlsx(const std::vector<std::pair<std::string, std::string>>& sheets, const std::vector<std::string>& shared,
                      const std::string& styles, bool date1904, const std::string& sheet_tail) {
    const std::string ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
    const std::string rns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    std::vector<std::pair<std::string, std::string>> m;
    m.push_back({"[Content_Types].xml",
                 "<?xml version=\"1.0\"?><Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"});
    m.push_back({"_rels/.rels",
                 "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
                 "<Relationship Id=\"rId1\" Type=\"" + rns + "/officeDocument\" Target=\"xl/workbook.xml\"/></Relationships>"});
    std::string wb = "<?xml version=\"1.0\"?><workbook xmlns=\"" + ns + "\" xmlns:r=\"" + rns + "\">";
    if (date1904) wb += "<workbookPr date1904=\"1\"/>";
    wb += "<sheets>";
    std::string rels = "<?xml version=\"1.0\"?><Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    // Sheet i gets the number i + 1 in its sheetId, relationship id and file name. These must
    // agree, since the workbook finds a sheet's part through its relationship.
    for (size_t i = 0; i < sheets.size(); ++i) {
        std::string id = std::to_string(i + 1);
        wb += "<sheet name=\"" + sheets[i].first + "\" sheetId=\"" + id + "\" r:id=\"rId" + id + "\"/>";
        rels += "<Relationship Id=\"rId" + id + "\" Type=\"" + rns + "/worksheet\" Target=\"worksheets/sheet" + id + ".xml\"/>";
        m.push_back({"xl/worksheets/sheet" + id + ".xml", "<?xml version=\"1.0\"?><worksheet xmlns=\"" + ns +
                                                              "\"><sheetData>" + sheets[i].second + "</sheetData>" +
                                                              sheet_tail + "</worksheet>"});
    }
    wb += "</sheets></workbook>";
    size_t n = sheets.size();
    // Styles and shared strings take the ids after the sheets: with two sheets these are rId3 and
    // rId4, so they cannot clash with rId1 and rId2.
    rels += "<Relationship Id=\"rId" + std::to_string(n + 1) + "\" Type=\"" + rns + "/styles\" Target=\"styles.xml\"/>";
    rels += "<Relationship Id=\"rId" + std::to_string(n + 2) + "\" Type=\"" + rns +
            "/sharedStrings\" Target=\"sharedStrings.xml\"/></Relationships>";
    m.push_back({"xl/workbook.xml", wb});
    m.push_back({"xl/_rels/workbook.xml.rels", rels});
    // The default holds a single General format, so cells with style 0 or no style still resolve.
    // Given styles replace it entirely.
    m.push_back({"xl/styles.xml", "<?xml version=\"1.0\"?><styleSheet xmlns=\"" + ns + "\">" +
                                      (styles.empty() ? "<cellXfs count=\"1\"><xf numFmtId=\"0\"/></cellXfs>" : styles) +
                                      "</styleSheet>"});
    std::string sst = "<?xml version=\"1.0\"?><sst xmlns=\"" + ns + "\">";
    // A cell refers to a shared string by its position, so the order of `shared` is the index,
    // starting at 0.
    for (const auto& s : shared) sst += "<si>" + s + "</si>";
    sst += "</sst>";
    m.push_back({"xl/sharedStrings.xml", sst});
    return make_zip(m);
}

std::string lxw_book(const std::function<void(lxw_workbook*)>& fill) {
    TempDir dir;
    auto path = dir / "book.xlsx";
    lxw_workbook* wb = workbook_new(path.c_str());
    fill(wb);
    // workbook_close writes the file and also frees the workbook, so `fill` must not close it or
    // keep the pointer.
    if (workbook_close(wb) != LXW_NO_ERROR) throw std::runtime_error("workbook_close");
    return slurp(path);
}

// The office, table and text prefixes are declared on the root element, so `body` can use them as
// they are. The mimetype member goes first, as OpenDocument packages expect.
std::string make_ods(const std::string& body, const std::string& mimetype) {
    std::string content =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
        "<office:document-content xmlns:office=\"urn:oasis:names:tc:opendocument:xmlns:office:1.0\" "
        "xmlns:table=\"urn:oasis:names:tc:opendocument:xmlns:table:1.0\" "
        "xmlns:text=\"urn:oasis:names:tc:opendocument:xmlns:text:1.0\">"
        "<office:body><office:spreadsheet>" +
        body + "</office:spreadsheet></office:body></office:document-content>";
    return make_zip({{"mimetype", mimetype}, {"content.xml", content}});
}

// Formula cells as Excel saves them: the RPN xlwt makes, and the result in
// the record, with a STRING record after a text result.
constexpr const char* kXlwtPrelude = R"(import datetime, struct, sys, xlwt
from xlwt import Cell

ERROR = object()
_RESULTS = {}

def formula(sheet, row, col, text, result, style=None):
    f = xlwt.Formula(text)
    _RESULTS[id(f)] = result
    if style is None:
        sheet.write(row, col, f)
    else:
        sheet.write(row, col, f, style)

def _string(text):
    units = text.encode('utf-16-le')
    out = b''
    head = struct.pack('<HB', len(text), 1)
    room = 8224 - len(head)
    while True:
        part, units = units[:room - room % 2], units[room - room % 2:]
        data = head + part
        out += struct.pack('<2H', 0x0207 if not out else 0x003C, len(data)) + data
        if not units:
            return out
        head = b'\x01'
        room = 8224 - 1

def _record(self):
    result = _RESULTS[id(self.frmla)]
    after = b''
    if result is ERROR:
        value = struct.pack('<BBBBHH', 2, 0, 0x07, 0, 0, 0xFFFF)
    elif isinstance(result, bool):
        value = struct.pack('<BBBBHH', 1, 0, int(result), 0, 0, 0xFFFF)
    elif isinstance(result, str) and result == '':
        value = struct.pack('<BBBBHH', 3, 0, 0, 0, 0, 0xFFFF)
    elif isinstance(result, str):
        value = struct.pack('<BBBBHH', 0, 0, 0, 0, 0, 0xFFFF)
        after = _string(result)
    elif isinstance(result, datetime.date):
        value = struct.pack('<d', float((result - datetime.date(1899, 12, 30)).days))
    else:
        value = struct.pack('<d', float(result))
    data = struct.pack('<3H', self.rowx, self.colx, self.xf_idx) + value + struct.pack('<HL', 0, 0) + self.frmla.rpn()
    return struct.pack('<2H', 0x0006, len(data)) + data + after

Cell.FormulaCell.get_biff_data = _record
book = xlwt.Workbook()
)";

// The prelude replaces xlwt's writer for formula cells with one that looks up the result by the
// formula object, so `body` must create formulas through formula(); a bare xlwt.Formula raises
// KeyError and the book comes back empty. Long texts are split on whole UTF-16 units: 5000 Tamil
// letters take 10000 bytes, of which 8220 fit in the STRING record and 1780 go into one CONTINUE
// record.
std::string xlwt_book(const std::filesystem::path& folder, const std::string& body) {
    // Debian's own python3, which the python3-* packages install into (a
    // python3 earlier on PATH may be another installation without them).
    const std::filesystem::path python = "/usr/bin/python3";
    if (!std::filesystem::exists(python)) return {};
    const auto script = folder / "make_book.py";
    const auto out = folder / "book.xls";
    // The temporary stream closes at the end of this statement, so the script is fully on disk
    // before Python starts. `body` follows the prelude at top level and must start unindented.
    std::ofstream(script) << kXlwtPrelude << body << "\nbook.save(sys.argv[1])\n";
    // A missing xlwt and an error raised by `body` both end in a non-zero exit, and so give the
    // same empty result.
    if (platform::run_program({python.string(), script.string(), out.string()}, {}) != 0) return {};
    return slurp(out);
}

}  // namespace vl::test
