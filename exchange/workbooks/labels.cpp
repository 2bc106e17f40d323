#include "exchange/workbooks/labels.h"

namespace vl::workbooks {

namespace {

constexpr auto ICASE_LABELS = std::regex::ECMAScript | std::regex::icase;

struct FieldPattern {
    const char* key;
    std::regex re;
};

const std::vector<FieldPattern>& fields() {
    static const std::vector<FieldPattern> f = {
        {"exporter", std::regex(R"(^exporter\b)")},
        {"consignee", std::regex(R"(^consignee\b|^ship(ped)? to\b|^deliver(y)? (to|address)\b|^delivered to\b)")},
        {"buyer",
         std::regex(R"(^buyer\b(?!.*order)|^bill(ed)? to\b|^customer( name)?\b|^party( name)?\b|^sold to\b|^m/s\b|^messrs\b|^invoice to\b|^client\b|^name of (the )?(buyer|customer|party)\b)")},
        {"order", std::regex(R"(buyer.?s order|order no)")},
        {"otherref", std::regex("other reference")},
        {"origin", std::regex("country of origin|origin of goods")},
        {"dest", std::regex("country of final destination|final destination")},
        {"precarriage", std::regex("pre[- ]?carriage")},
        {"receipt", std::regex("place of receipt")},
        {"vessel", std::regex("vessel|flight")},
        {"loading", std::regex("port of loading")},
        {"discharge", std::regex("port of discharge")},
        {"delivery", std::regex("place of delivery")},
        {"terms", std::regex("terms of delivery|delivery terms")},
        {"payment", std::regex("payment terms|terms of payment|mode of payment|mode/terms of payment")},
    };
    return f;
}

std::string raw_of(const Cell& c) {
    if (c.is_text()) return cut(c.text(), MAX_CELL_TEXT);
    return text(c);
}

// A cell holding 0 or false counts as empty inside a box.
bool box_blank(const Cell& c) {
    if (c.is_bool() && !c.boolean()) return true;
    if (c.is_number() && c.number() == 0) return true;
    return text(c).empty();
}

std::vector<std::string> split_lines(std::string_view s) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find('\n', start);
        if (end == std::string_view::npos) end = s.size();
        std::string line = strip(s.substr(start, end - start));
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

bool skip_value(const Cell& c) {
    std::string t = text(c);
    return t.empty() || t == ":" || t == "-";
}

}  // namespace

const std::regex& gstin_re() {
    static const std::regex r(R"(\b(\d{2}[A-Z]{5}\d{4}[A-Z][1-9A-Z]Z[0-9A-Z])\b)");
    return r;
}
const std::regex& field_label_re() {
    static const std::regex r(
        R"(reference|order no|buyer.?s order|country of|pre[- ]?carriage|place of|vessel|flight|port of|terms of|delivery|marks|description|payment|origin|destination|invoice no|invoice date|exporter|notify|\bdate\b|dated|description of goods|quantity|unit price|total value|container|packages|pkgs|declaration|signature|bank|ifsc|swift|a/c|account)",
        ICASE_LABELS);
    return r;
}
const std::regex& placeholder_re() {
    static const std::regex r(
        R"(^where (it|its|it's)\b|^going thro|^(n\.? ?a\.?|nil|none|-+|\.+)$|name and address|\(if other|\( ?name|address\)|^your |\(your|\(amount in words\)|^name$|^address$|^consignee$|^buyer$)",
        ICASE_LABELS);
    return r;
}
const std::regex& label_reject_date_re() {
    static const std::regex r("due|ship|deliver|supply|order|po |lr |birth|valid|expiry|dispatch|payment|delivery note",
                              ICASE_LABELS);
    return r;
}
const std::regex& number_label_re() {
    static const std::regex r(
        R"(^(tax )?(invoice|inv|bill|voucher)\.? ?(no|number|#|num)\b|^invoice ?#|^bill ?no|^inv ?no)");
    return r;
}
const std::regex& date_label_re() {
    static const std::regex r(R"(\bdate\b|\bdated\b|\bdt\b)");
    return r;
}
const std::regex& ship_label_re() {
    static const std::regex r(R"(^(ship(ped)? to|consignee|deliver(y)? (to|address)|delivered to)\b)");
    return r;
}

std::string field_key(std::string_view s) {
    std::string n = cut(norm(s), 70);
    if (n.empty()) return {};
    for (const auto& f : fields())
        if (std::regex_search(n, f.re)) return f.key;
    return {};
}

std::string after_colon(std::string_view s) {
    size_t p = s.find(':');
    if (p == std::string_view::npos) return {};
    return text(s.substr(p + 1));
}

bool is_label(std::string_view s) {
    if (!field_key(s).empty()) return true;
    std::string head = cut(norm(s), 40);
    return std::regex_search(head, ship_label_re()) || std::regex_search(head, number_label_re()) ||
           std::regex_search(head, field_label_re());
}

std::vector<Cell> cells_near(const Grid& g, int row, int col, int right, int below) {
    std::vector<Cell> out;
    const Cell& label = at(g, row, col);
    if (std::string a = after_colon(raw_of(label)); !a.empty()) out.emplace_back(a);
    for (int c = col + 1; c <= col + right; ++c)
        if (!skip_value(at(g, row, c))) out.push_back(at(g, row, c));
    for (int r = row + 1; r <= row + below && r < int(g.size()); ++r)
        for (int c = col; c <= col + 2; ++c)
            if (!skip_value(at(g, r, c))) out.push_back(at(g, r, c));
    return out;
}

std::vector<std::string> block(const Grid& g, int row, int col, int stop, const LabelTest& given) {
    LabelTest test = given ? given : LabelTest([](std::string_view s) { return is_label(s); });
    std::vector<std::string> lines;
    const Cell& label = at(g, row, col);
    std::string raw = box_blank(label) ? std::string() : raw_of(label);
    int box_col = col;
    if (raw.find('\n') != std::string::npos) {
        lines = split_lines(raw);
        if (!lines.empty() && test(lines.front())) lines.erase(lines.begin());
    } else if (std::string a = after_colon(raw); !a.empty()) {
        lines.push_back(a);
    } else {
        for (int c = col + 1; c < MAX_COLS; ++c) {
            const Cell& cell = at(g, row, c);
            if (skip_value(cell)) continue;
            std::string t = text(cell);
            if (!test(t)) {
                lines.push_back(t);
                box_col = c;
            }
            break;
        }
    }
    static const std::regex keeps(R"(^(gst|gstin|state|pan|phone|mobile|email|iec)\b)", ICASE_LABELS);
    for (int r = row + 1; r <= row + 8 && r < stop && r < int(g.size()); ++r) {
        const Cell& cell = at(g, r, box_col);
        if (box_blank(cell)) {
            if (lines.empty()) continue;
            bool bridge = false;
            for (int k = r + 1; k <= r + 2 && k < stop && k < int(g.size()); ++k) {
                const Cell& next = at(g, k, box_col);
                if (box_blank(next)) continue;
                bridge = !test(text(next));
                break;
            }
            if (bridge) continue;
            break;
        }
        std::string t = text(cell);
        if (test(t) && !std::regex_search(t, keeps)) break;
        for (auto& l : split_lines(raw_of(cell))) lines.push_back(std::move(l));
    }
    std::vector<std::string> out;
    for (auto& l : lines)
        if (!std::regex_search(l, placeholder_re()) && !std::regex_search(l, field_label_re()))
            out.push_back(std::move(l));
    return out;
}

std::map<std::string, LabelPos> find_labels(const Grid& g, int top) {
    std::map<std::string, LabelPos> found;
    for (int r = 0; r < top && r < int(g.size()); ++r) {
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            if (!cell.is_text() || blank(cell.text())) continue;
            std::string first = cell.text().substr(0, cell.text().find('\n'));
            std::string key = field_key(first);
            int rows = 1;
            if (key.empty()) {
                std::string t = text(cell);
                const Cell& below = at(g, r + 1, c);
                if (length(t) < 25 && r + 1 < top && below.is_text()) {
                    key = field_key(t + " " + text(below));
                    rows = 2;
                }
            }
            if (!key.empty() && !found.count(key)) found[key] = {r, c, rows};
        }
    }
    return found;
}

std::vector<std::string> box_lines(const Grid& g, const std::map<std::string, LabelPos>& labels,
                                   const std::string& key, int stop) {
    auto it = labels.find(key);
    if (it == labels.end()) return {};
    return block(g, it->second.row + it->second.rows - 1, it->second.col, stop);
}

std::string single(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& l : lines) {
        if (strip(l).empty()) continue;
        if (!out.empty()) out += ", ";
        out += l;
    }
    return cut(out, 200);
}

std::string find_date(const Grid& g, int top) {
    int rows = std::min(top, int(g.size()));
    static const std::regex invoice_word("invoice", ICASE_LABELS);
    static const std::regex order_word("order", ICASE_LABELS);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < int(g[size_t(r)].size()); ++c) {
            const Cell& cell = g[size_t(r)][size_t(c)];
            std::string n = norm(cell);
            if (n.empty() || length(n) > 45 || !std::regex_search(n, date_label_re())) continue;
            if (std::regex_search(n, label_reject_date_re()) && !std::regex_search(n, invoice_word)) continue;
            if (std::regex_search(n, order_word)) continue;
            for (const Cell& v : cells_near(g, r, c, 3, 3))
                if (auto d = parse_date(v); !d.empty()) return d;
            if (auto d = parse_date(Cell(text(cell))); !d.empty()) return d;
        }
    for (int r = 0; r < rows; ++r)
        for (const Cell& cell : g[size_t(r)])
            if (cell.is_datetime()) return cell.datetime().date_text();
    static const std::regex shape(R"(\d{1,2}[-/.]\d{1,2}[-/.]\d{2,4})");
    for (int r = 0; r < rows; ++r)
        for (const Cell& cell : g[size_t(r)]) {
            if (!cell.is_text()) continue;
            std::string t = text(cell);
            if (length(t) >= 40 || !std::regex_search(t, shape)) continue;
            if (auto d = parse_date(cell); !d.empty()) return d;
        }
    return {};
}

}  // namespace vl::workbooks
