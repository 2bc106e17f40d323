#include "exchange/workbooks/challans.h"

#include <map>
#include <regex>

#include "core/india/gst_codes.h"
#include "core/money/rounding.h"
#include "exchange/reader/reader.h"
#include "exchange/reader/xlsx/xlsx_reader.h"
#include "exchange/workbooks/labels.h"

namespace vl::workbooks::challans {

namespace {

constexpr auto ICASE = std::regex::ECMAScript | std::regex::icase;

struct LabelPattern {
    const char* key;
    std::regex re;
};

// In order; `date` is tested apart (date_label below).
const std::vector<LabelPattern>& labels() {
    static const std::vector<LabelPattern> l = {
        {"number",
         std::regex(R"(challan\.? ?(no|number|#|num)\b|^dc ?(no|number)|delivery challan (no|number)|^challan$)")},
        {"date", std::regex("$^")},
        {"consignor",
         std::regex(R"(^(consignor|consigner|from|dispatch(ed)? from|despatch from|seller|supplier|ship from)\b)")},
        {"consignee",
         std::regex(
             R"(^(consignee|ship(ped)? to|to|bill(ed)? to|buyer|deliver(ed)? to|delivery to|customer|party|m/s)\b)")},
        {"supply", std::regex("place of supply")},
        {"mode", std::regex(R"(mode of transport|transport mode|mode of transportation|transportation mode|^mode\b)")},
        {"vehicle", std::regex("vehicle|truck|lorry no")},
        {"transporter", std::regex("^transporter|transport name|^carrier")},
        {"lr", std::regex(R"(\blr ?no|lr number|lorry receipt|^l\.?r\.?\b)")},
        {"reason", std::regex(R"(^(reason|purpose|nature of supply|supply type|type of supply)\b)")},
    };
    return l;
}

bool date_label(const std::string& n) {
    static const std::regex whole("(challan |dispatch |despatch |document )?date( of challan)?");
    return n == "dated" || n == "dt" || std::regex_match(n, whole);
}

const std::regex& date_word() {
    static const std::regex r(R"(\bdate\b|\bdated\b|\bdt\b)");
    return r;
}

const std::regex& footer() {
    static const std::regex r(
        R"(^(declaration|we declare|amount in words|in words|rupees|bank|terms|subject to|signature|for |authori[sz]ed|certified|thank|e ?& ?o ?e|received|note|remarks|grand total|total|sub ?total|round|cgst|sgst|igst))",
        ICASE);
    return r;
}

const std::regex& placeholder() {
    static const std::regex r(
        R"(^(n\.? ?a\.?|nil|none|-+|\.+)$|name and address|\(if other|\( ?name|address\)|^your |\(your)", ICASE);
    return r;
}

bool strong(const Mapping& m) {
    return m.count("desc") && m.count("qty") && (m.count("rate") || m.count("total") || m.count("taxable"));
}

double r2(double v) { return rounding::binary_to(v, 2); }
double r4(double v) { return rounding::binary_to(v, 4); }

std::string first_line(const std::string& s) { return s.substr(0, s.find('\n')); }

std::string digits(std::string_view s) {
    std::string out;
    for (char c : s)
        if (c >= '0' && c <= '9') out += c;
    return out;
}

bool is_challan_sheet(const std::string& title, const Grid& g) {
    return lower(title).find("challan") != std::string::npos ||
           lower(first_rows_text(g, 8)).find("challan") != std::string::npos;
}

Record empty_record(const std::string& file, const std::string& sheet) {
    Record r;
    r.file = file;
    r.sheet = sheet;
    return r;
}

const Cell& cell_at(const Row& row, const Mapping& m, const char* field) {
    static const Cell none;
    auto it = m.find(field);
    if (it == m.end() || it->second < 0 || size_t(it->second) >= row.size()) return none;
    return row[size_t(it->second)];
}

std::optional<double> number_at(const Row& row, const Mapping& m, const char* field) {
    if (!m.count(field)) return std::nullopt;
    return number(cell_at(row, m, field));
}

// A row's item before its missing values are worked out.
struct RawItem {
    std::string name, hsn, unit;
    std::optional<double> quantity, rate, taxable, total, cgst, sgst, igst, pct;
};

Line complete(const RawItem& it) {
    Line l;
    l.name = it.name;
    l.hsn = it.hsn;
    l.unit = it.unit;
    double q = it.quantity.value_or(0);
    double c = it.cgst.value_or(0), s = it.sgst.value_or(0), i = it.igst.value_or(0);
    double taxable = 0;
    bool from_total = false;
    if (it.taxable) {
        taxable = *it.taxable;
    } else if (it.rate) {
        taxable = r2(q * *it.rate);
    } else {
        taxable = it.total.value_or(0) - c - s - i;
        from_total = true;
    }
    double rate = it.rate ? *it.rate : (q != 0 ? r4(taxable / q) : 0);
    double tax = r2(c + s + i);
    bool tax_from_pct = false;
    if (tax == 0 && it.pct && taxable != 0) {
        tax = r2(taxable * *it.pct / 100);
        tax_from_pct = true;
    }
    double total = 0;
    // A total that was the only amount besides a GST percentage was the
    // value before tax: the tax worked out from it is added.
    if (!it.total || (from_total && tax_from_pct))
        total = r2(taxable + tax);
    else
        total = *it.total;
    l.quantity = q;
    l.rate = rate;
    l.taxable = r2(taxable);
    l.cgst = r2(c);
    l.sgst = r2(s);
    l.igst = r2(i);
    l.total = r2(total);
    if (tax != 0 && taxable != 0)
        l.gst_rate = r4(tax * 100 / taxable);
    else
        l.gst_rate = it.pct.value_or(0);
    return l;
}

std::vector<Line> read_items(const Grid& g, int from, const Mapping& m) {
    std::vector<RawItem> items;
    std::vector<std::string> pending;
    bool blank_since = false;
    for (int r = from; r < int(g.size()); ++r) {
        Row row = g[size_t(r)];
        row.resize(MAX_COLS);
        if (row_blank(row)) {
            blank_since = true;
            continue;
        }
        std::string desc = m.count("desc") ? text(cell_at(row, m, "desc")) : std::string();
        std::string first_text;
        for (const auto& c : row)
            if (c.is_text())
                if (std::string t = text(c); !t.empty()) {
                    first_text = t;
                    break;
                }
        if (std::regex_search(norm(desc.empty() ? first_text : desc), footer())) {
            if (!items.empty()) break;
            continue;
        }
        RawItem it;
        QtyUnit qu = m.count("qty") ? qty_unit(cell_at(row, m, "qty")) : QtyUnit{};
        it.quantity = qu.quantity;
        it.rate = number_at(row, m, "rate");
        it.taxable = number_at(row, m, "taxable");
        it.total = number_at(row, m, "total");
        it.cgst = number_at(row, m, "cgst");
        it.sgst = number_at(row, m, "sgst");
        it.igst = number_at(row, m, "igst");
        it.pct = number_at(row, m, "gst_pct");
        bool numbers = it.quantity || it.rate || it.taxable || it.total || it.cgst || it.sgst || it.igst;
        if (!desc.empty() && !numbers) {
            if (!items.empty()) {
                if (!blank_since) items.back().name = cut(items.back().name + " " + desc, 300);
            } else {
                pending.push_back(desc);
            }
            continue;
        }
        if (desc.empty() && !numbers) continue;
        auto joined = [](const std::vector<std::string>& parts) {
            std::string out;
            for (const auto& p : parts) out += (out.empty() ? "" : " ") + p;
            return out;
        };
        if (desc.empty()) {
            if (!items.empty()) continue;
            desc = pending.empty() ? std::string("Goods") : cut(joined(pending), 300);
            pending.clear();
        } else if (items.empty() && !pending.empty()) {
            pending.push_back(desc);
            desc = joined(pending);
            pending.clear();
        }
        std::string unit_from_qty = qu.unit;
        if (!it.quantity) {
            DescQty d = split_qty_from_description(desc);
            if (d.quantity) {
                it.quantity = d.quantity;
                unit_from_qty = d.unit;
                desc = d.description;
            }
        }
        it.name = cut(desc, 300);
        it.hsn = cut(digits(text(cell_at(row, m, "hsn"))), 8);
        std::string unit = m.count("unit") ? text(cell_at(row, m, "unit")) : std::string();
        it.unit = cut(unit.empty() ? unit_from_qty : unit, 20);
        items.push_back(std::move(it));
        blank_since = false;
    }
    std::vector<Line> out;
    out.reserve(items.size());
    for (const auto& it : items) out.push_back(complete(it));
    return out;
}

std::string collapse_spaces_upper_alnum(std::string_view s) {
    std::string out;
    for (char c : s)
        if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))
            out += char(c >= 'a' && c <= 'z' ? c - 32 : c);
    return cut(out, 20);
}

}  // namespace

const Rules& rules() {
    static const Rules r = [] {
        std::vector<std::pair<const char*, const char*>> list = {
            {"serial", "^(s ?no|sr ?no|sl ?no|s n|sr|sl|no|#|serial.*)$"},
            {"hsn", R"(\bhsn\b|\bsac\b|hsn/sac)"},
            {"qty", R"(\b(qty|quantity)\b|^(nos|pcs|pieces)$)"},
            {"unit", "^(unit|uom|units|u o m|unit of measure|unit of measurement|measure)$"},
            {"cgst", R"(\bcgst\b(?!.*(%|rate)))"},
            {"sgst", R"(\b(sgst|utgst)\b(?!.*(%|rate)))"},
            {"igst", R"(\bigst\b(?!.*(%|rate)))"},
            {"gst_pct", "(gst|igst|cgst|sgst|tax|vat).*(%|rate)|(%|rate).*(gst|igst|tax)"},
            {"taxable", "taxable"},
            {"rate", R"(\b(rate|price|mrp)\b|unit ?pric)"},
            {"total", R"(\b(total|amount|amt|value)\b|total ?value|line total)"},
            {"desc", "descr|particular|item|product|goods|name of|material|article|commodity|details"},
        };
        Rules out;
        for (const auto& [f, p] : list) out.push_back({f, std::regex(p)});
        return out;
    }();
    return r;
}

std::string label_key(std::string_view s) {
    std::string n = cut(norm(s), 60);
    if (n.empty()) return {};
    for (const auto& l : labels()) {
        if (std::string_view(l.key) == "date") {
            if (date_label(n)) return l.key;
            continue;
        }
        if (std::regex_search(n, l.re)) return l.key;
    }
    return {};
}

bool is_label(std::string_view s) {
    if (!label_key(s).empty()) return true;
    std::string n = norm(s);
    return length(n) < 45 && std::regex_search(cut(n, 40), field_label_re());
}

Header find_header(const Grid& g) { return find_header_with(g, &rules(), strong, strong); }

Party party(const std::vector<std::string>& lines) {
    static const std::regex gst_words(R"(\b(GSTIN|GST NO\.?|GST UIN|GST)(?=\W|$))", ICASE);
    static const std::regex id_line(R"(^(gst|gstin|pan|cin|iec|fssai|vat|tin)\b)", ICASE);
    static const std::regex state_line(R"(^state( name)?\s*[:\-]\s*(.*)$)", ICASE);
    static const std::regex code_end(R"((\d{2})\s*\)?\s*$)");
    static const std::regex code_part(R"([\(\[]?\s*state\s*code\s*[:\-]?\s*\d{0,2}\s*[\)\]]?)", ICASE);
    static const std::regex trailing_code(R"([\(\[]?\s*\d{2}\s*[\)\]]?\s*$)");
    static const std::regex code_line(R"(^state\s*code\s*[:\-]?\s*(\d{2})\b)", ICASE);
    static const std::regex contact_line(R"(^(ph|phone|mob|mobile|tel|cell|fax|e-mail|email|attn|contact)\b)", ICASE);
    static const std::regex honorific(R"(^(m/s|messrs)\b\.?)", ICASE);
    static const std::regex pin_re(R"((?:^|[^0-9])(\d{6})(?![0-9]))");
    Party p;
    std::vector<std::string> address;
    for (const auto& raw : lines) {
        std::string line = text(raw);
        if (line.empty()) continue;
        std::string up = upper(line);
        std::smatch m;
        if (std::regex_search(up, m, gstin_re())) {
            if (p.gstin.empty()) p.gstin = m[1].str();
            std::string rest =
                up.substr(0, size_t(m.position(0))) + " " + up.substr(size_t(m.position(0) + m.length(0)));
            rest = std::regex_replace(rest, gst_words, " ");
            if (strip(rest, " \t:-,").empty()) continue;
        }
        if (std::regex_search(line, id_line)) continue;
        if (std::regex_search(line, m, state_line)) {
            std::string value = m[2].str();
            std::smatch cm;
            if (std::regex_search(value, cm, code_end)) p.code = cm[1].str();
            std::string st = std::regex_replace(value, code_part, " ");
            st = std::regex_replace(st, trailing_code, "");
            st = strip(st, " \t,-:(");
            if (!st.empty()) p.state = st;
            continue;
        }
        if (std::regex_search(line, m, code_line)) {
            p.code = m[1].str();
            continue;
        }
        if (std::regex_search(line, contact_line)) continue;
        if (p.name.empty()) {
            std::string name =
                strip(std::regex_replace(line, honorific, "", std::regex_constants::format_first_only), " \t:-,");
            if (!name.empty()) {
                p.name = name;
                continue;
            }
            continue;
        }
        address.push_back(line);
        if (p.pin.empty() && std::regex_search(line, m, pin_re)) p.pin = m[1].str();
    }
    std::string joined;
    for (const auto& a : address) joined += (joined.empty() ? "" : ", ") + a;
    p.address = cut(joined, 500);
    if (!p.gstin.empty() && p.code.empty()) p.code = p.gstin.substr(0, 2);
    if (!p.code.empty() && p.state.empty()) {
        try {
            p.state = gst_codes::state_name(p.code);
        } catch (const std::exception&) {
            p.state.clear();
        }
    }
    return p;
}

std::optional<Record> parse_sheet(const Grid& g) {
    Header h = find_header(g);
    if (!h.first) return std::nullopt;
    const int top = *h.first;
    std::map<std::string, std::pair<int, int>> found;
    for (int r = 0; r < top && r < int(g.size()); ++r)
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            if (!cell.is_text() || blank(cell.text())) continue;
            std::string key = label_key(first_line(cut(cell.text(), MAX_CELL_TEXT)));
            if (!key.empty() && !found.count(key)) found[key] = {r, c};
        }
    const LabelTest test = [](std::string_view s) { return is_label(s); };
    Record rec;

    if (auto it = found.find("number"); it != found.end()) {
        for (const Cell& v : cells_near(g, it->second.first, it->second.second)) {
            std::string t = text(v);
            if (t.empty() || std::regex_search(t, placeholder())) continue;
            if (is_label(t.substr(0, t.find(':')))) continue;
            if (is_just_date(t)) continue;
            if (std::string n = clean_number_text(Cell(t)); !n.empty()) {
                rec.number = n;
                break;
            }
        }
    }

    for (int r = 0; r < top && r < int(g.size()) && rec.date.empty(); ++r)
        for (int c = 0; c < int(g[size_t(r)].size()) && rec.date.empty(); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            std::string n = norm(cell);
            if (n.empty() || length(n) >= 40 || !std::regex_search(n, date_word())) continue;
            bool rejected = false;
            for (const char* w : {"due", "order", "supply", "valid"}) rejected |= n.find(w) != std::string::npos;
            if (rejected) continue;
            for (const Cell& v : cells_near(g, r, c))
                if (auto d = parse_date(v); !d.empty()) {
                    rec.date = d;
                    break;
                }
            if (rec.date.empty()) rec.date = parse_date(Cell(text(cell)));
        }
    if (rec.date.empty()) rec.date = find_date(g, top);

    auto lines_of = [&](const char* key) -> std::optional<std::vector<std::string>> {
        auto it = found.find(key);
        if (it == found.end()) return std::nullopt;
        return block(g, it->second.first, it->second.second, top, test);
    };
    if (auto l = lines_of("consignor")) rec.consignor = party(*l);
    if (auto l = lines_of("consignee")) rec.consignee = party(*l);

    rec.lines = read_items(g, *h.last + 1, h.mapping);

    auto single_value = [&](const char* key) {
        auto l = lines_of(key);
        if (!l) return std::string();
        for (const auto& line : *l) {
            std::string t = strip(line);
            if (t.empty() || std::regex_search(t, placeholder())) continue;
            return cut(t, 200);
        }
        return std::string();
    };
    rec.mode = single_value("mode");
    rec.place_of_supply = single_value("supply");
    rec.vehicle = collapse_spaces_upper_alnum(single_value("vehicle"));
    rec.transporter = single_value("transporter");
    rec.lr_no = single_value("lr");
    rec.reason = single_value("reason");
    return rec;
}

std::vector<Record> parse_workbook(const std::string& filename, std::string_view data) {
    std::string bytes;
    try {
        bytes = filereader::ensure_xlsx(filename, data).second;
    } catch (const std::exception&) {
        return {empty_record(filename, "")};
    }
    std::unique_ptr<filereader::xlsx::Workbook> book;
    try {
        book = filereader::xlsx::Workbook::open_memory(bytes);
    } catch (const std::exception&) {
        return {empty_record(filename, "")};
    }
    std::vector<Record> records;
    for (size_t i = 0; i < book->sheets().size(); ++i) {
        const std::string title = book->sheets()[i].title;
        Grid g;
        try {
            g = sheet_grid(*book, i);
        } catch (const std::exception&) {
            // A sheet that cannot be read is looked at by its title alone.
            if (lower(title).find("challan") != std::string::npos) records.push_back(empty_record(filename, title));
            continue;
        }
        if (!is_challan_sheet(title, g)) continue;
        std::optional<Record> rec;
        try {
            rec = parse_sheet(g);
        } catch (const std::exception&) {
            rec.reset();
        }
        if (!rec) {
            records.push_back(empty_record(filename, title));
            continue;
        }
        rec->file = filename;
        rec->sheet = title;
        records.push_back(std::move(*rec));
    }
    if (records.empty()) return {empty_record(filename, "")};
    return records;
}

}  // namespace vl::workbooks::challans
