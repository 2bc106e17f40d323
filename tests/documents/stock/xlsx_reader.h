// Reads back the first sheet of a workbook (.xlsx) as the tests need it: the
// sheet's name, each cell's kind and text, formulas, bold cells and column
// widths. A zip opened from memory (libzip) and its XML parts (pugixml).
#pragma once

#include <pugixml.hpp>
#include <zip.h>

#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace vl::test {

// Unpacks the parts of a workbook from memory and turns them into a sheet that a test can ask for
// by cell reference. read_xlsx() opens the zip and fetches the XML through zip_part(), then builds
// the lists of shared strings and bold styles first, since the cells refer to them by position. A
// part that is absent comes back as empty text and leaves its share of the result empty; bytes
// that are no zip throw instead.
struct XlsxCell {
    std::string kind;  // "text", "number", "bool", ...
    std::string text;  // the text, or the number as written in the file
    bool formula = false;
    bool bold = false;
};

struct XlsxSheet {
    std::string name;
    std::map<std::string, XlsxCell> cells;  // by reference, "A1"
    std::map<int, double> widths;            // column index from 0 -> width
    std::vector<std::string> parts;          // every file of the zip
    // A missing cell and an empty one both give ""; has() tells them apart. Neither adds a cell,
    // as indexing the map would.
    std::string text(const std::string& ref) const {
        auto it = cells.find(ref);
        return it == cells.end() ? "" : it->second.text;
    }
    bool has(const std::string& ref) const { return cells.count(ref) > 0; }
};

inline std::string zip_part(zip_t* z, const std::string& name) {
    zip_stat_t st;
    if (zip_stat(z, name.c_str(), 0, &st) != 0) return "";
    zip_file_t* f = zip_fopen(z, name.c_str(), 0);
    if (!f) return "";
    std::string out(st.size, '\0');
    zip_int64_t n = zip_fread(f, out.data(), st.size);
    zip_fclose(f);
    if (n < 0) throw std::runtime_error("unreadable part " + name);
    out.resize(size_t(n));
    return out;
}

inline XlsxSheet read_xlsx(const std::string& bytes) {
    zip_error_t err;
    zip_error_init(&err);
    // The 0 tells libzip not to free the buffer; it does not copy it, so the bytes must stay alive
    // until the archive is closed.
    zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
    if (!src) throw std::runtime_error("no zip source");
    zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
    if (!z) {
        // A failed open leaves the source with the caller; after a successful one the archive owns
        // it.
        zip_source_free(src);
        throw std::runtime_error("not a zip file");
    }
    XlsxSheet sheet;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) sheet.parts.push_back(zip_get_name(z, zip_uint64_t(i), 0));

    pugi::xml_document book, strings, styles, ws;
    book.load_string(zip_part(z, "xl/workbook.xml").c_str());
    strings.load_string(zip_part(z, "xl/sharedStrings.xml").c_str());
    styles.load_string(zip_part(z, "xl/styles.xml").c_str());
    ws.load_string(zip_part(z, "xl/worksheets/sheet1.xml").c_str());
    zip_close(z);

    sheet.name = book.child("workbook").child("sheets").child("sheet").attribute("name").value();
    std::vector<std::string> shared;
    // Text with mixed formatting is split into several t nodes, joined here into one string.
    for (auto si : strings.child("sst").children("si")) {
        std::string t;
        for (auto node : si.select_nodes(".//t")) t += node.node().text().get();
        shared.push_back(t);
    }
    std::vector<bool> bold_font;
    for (auto font : styles.child("styleSheet").child("fonts").children("font"))
        bold_font.push_back(bool(font.child("b")));
    std::vector<bool> bold_style;
    // A cell's style number picks an xf entry, whose fontId picks the font; both are positions
    // from 0.
    for (auto xf : styles.child("styleSheet").child("cellXfs").children("xf")) {
        size_t font = size_t(xf.attribute("fontId").as_int());
        bold_style.push_back(font < bold_font.size() && bold_font[font]);
    }
    auto root = ws.child("worksheet");
    // One col element can cover a run of columns counted from 1: min 3 and max 5 set the indexes
    // 2, 3 and 4.
    for (auto col : root.child("cols").children("col"))
        for (int c = col.attribute("min").as_int(); c <= col.attribute("max").as_int(); ++c)
            sheet.widths[c - 1] = col.attribute("width").as_double();
    for (auto row : root.child("sheetData").children("row"))
        for (auto c : row.children("c")) {
            XlsxCell cell;
            std::string t = c.attribute("t").value();
            std::string v = c.child("v").text().get();
            cell.formula = bool(c.child("f"));
            size_t s = size_t(c.attribute("s").as_int());
            cell.bold = s < bold_style.size() && bold_style[s];
            if (t == "s") {
                cell.kind = "text";
                // The value is a position in the shared strings, not the text itself.
                size_t k = size_t(std::stoul(v));
                cell.text = k < shared.size() ? shared[k] : "";
            } else if (t == "inlineStr" || t == "str") {
                cell.kind = "text";
                cell.text = t == "str" ? v : c.child("is").child("t").text().get();
            } else if (t == "b") {
                cell.kind = "bool";
                cell.text = v;
            } else {
                // A cell that carries a style but no value is blank.
                cell.kind = v.empty() ? "blank" : "number";
                cell.text = v;
            }
            sheet.cells[c.attribute("r").value()] = cell;
        }
    return sheet;
}

}  // namespace vl::test
