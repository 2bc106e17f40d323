// Ruled tables: the lines and rectangles a page draws (read from its content
// stream's path operators with qpdf) become horizontal and vertical edges;
// edges are snapped and joined, their crossings found, the smallest closed
// rectangles between crossings are the cells, cells that share corners make
// one table, and poppler's words are placed in the cell their centre falls
// in. Text laid out in columns without drawn lines is not a table here.

// Current qpdf API only (std::shared_ptr, no PointerHolder).
#define POINTERHOLDER_TRANSITION 4
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <set>

#include "exchange/pdf_text/page_words.h"
#include "exchange/pdf_text/pdf_open.h"
#include "exchange/pdf_text/pdf_text.h"

namespace vl::filereader {

namespace {

constexpr double kTol = 3.0;        // snapping, joining and crossing tolerance, points
constexpr double kMinEdge = 3.0;    // shorter edges are dropped
constexpr int kMaxFormDepth = 4;    // nested form XObjects followed
constexpr size_t kMaxEdges = 20000; // a page drawing more lines than this is art, not a table

struct Matrix {
    double a = 1, b = 0, c = 0, d = 1, e = 0, f = 0;
    // this × m (PDF's row-vector convention: apply this first, then m).
    Matrix times(const Matrix& m) const {
        // Order matters: a scaling by 2 times a shift by 10 takes x = 5 to 20, the reverse order
        // to 30.
        return {a * m.a + b * m.c,       a * m.b + b * m.d,       c * m.a + d * m.c,
                c * m.b + d * m.d,       e * m.a + f * m.c + m.e, e * m.b + f * m.d + m.f};
    }
    void apply(double x, double y, double& ox, double& oy) const {
        ox = a * x + c * y + e;
        oy = b * x + d * y + f;
    }
};

// One straight piece of a path, its end points already transformed to page space.
struct Seg {
    double x0, y0, x1, y1;
};

// Reads path operators, keeping the segments of every painted path in page
// space (PDF units, origin bottom-left).
class PathReader : public QPDFObjectHandle::ParserCallbacks {
public:
    // `out` is shared with the readers of nested forms, so kMaxEdges bounds the page together with
    // its forms. `depth` is 0 for the page itself and one more for each form inside.
    PathReader(std::vector<Seg>& out, Matrix ctm, QPDFObjectHandle resources, int depth)
        : out_(out), resources_(resources), depth_(depth) {
        stack_.push_back(ctm);
    }

    // In a content stream the operands come before their operator. They are collected until one
    // arrives and dropped after it, even when run() ignores it, so that they cannot shift the
    // operands of the next.
    void handleObject(QPDFObjectHandle obj) override {
        if (!obj.isOperator()) {
            operands_.push_back(obj);
            return;
        }
        std::string op = obj.getOperatorValue();
        run(op);
        operands_.clear();
    }
    void handleEOF() override {}

private:
    // has() checks only how many operands there are; one of the wrong type reads as 0 here.
    double num(size_t i) {
        if (i >= operands_.size() || !operands_[i].isNumber()) return 0;
        return operands_[i].getNumericValue();
    }
    bool has(size_t n) const { return operands_.size() >= n; }
    const Matrix& ctm() const { return stack_.back(); }
    void point(double x, double y, double& ox, double& oy) const { ctm().apply(x, y, ox, oy); }

    void line_to(double x, double y) {
        double px, py;
        point(x, y, px, py);
        path_.push_back({cx_, cy_, px, py});
        cx_ = px;
        cy_ = py;
    }

    void run(const std::string& op) {
        if (op == "q") {
            if (stack_.size() < 64) stack_.push_back(ctm());
        } else if (op == "Q") {
            // The first matrix stays, so ctm() has an entry to return even when a stream has more
            // Q than q.
            if (stack_.size() > 1) stack_.pop_back();
        } else if (op == "cm" && has(6)) {
            Matrix m{num(0), num(1), num(2), num(3), num(4), num(5)};
            // The new matrix is applied before the current one, as PDF asks: coordinates that
            // follow are in the new, inner space.
            stack_.back() = m.times(ctm());
        } else if (op == "m" && has(2)) {
            point(num(0), num(1), cx_, cy_);
            sx_ = cx_;
            sy_ = cy_;
        } else if (op == "l" && has(2)) {
            line_to(num(0), num(1));
        } else if (op == "c" && has(6)) {
            point(num(4), num(5), cx_, cy_);  // curves are no table lines
        } else if ((op == "v" || op == "y") && has(4)) {
            // Both operators end at their second pair. The current point must move there, or a
            // line drawn next would start from the wrong place.
            point(num(2), num(3), cx_, cy_);
        } else if (op == "h") {
            path_.push_back({cx_, cy_, sx_, sy_});
            cx_ = sx_;
            cy_ = sy_;
        } else if (op == "re" && has(4)) {
            // The corners are transformed one by one, so a turned rectangle keeps its true sides.
            // A ruling drawn as a filled bar also works: 200 wide and 0.5 high, it gives two long
            // edges that snap_and_join merges into one, and two 0.5 point sides that it drops as
            // too short.
            double x = num(0), y = num(1), w = num(2), h = num(3);
            double p[4][2];
            point(x, y, p[0][0], p[0][1]);
            point(x + w, y, p[1][0], p[1][1]);
            point(x + w, y + h, p[2][0], p[2][1]);
            point(x, y + h, p[3][0], p[3][1]);
            for (int k = 0; k < 4; ++k) path_.push_back({p[k][0], p[k][1], p[(k + 1) % 4][0], p[(k + 1) % 4][1]});
            cx_ = sx_ = p[0][0];
            cy_ = sy_ = p[0][1];
        } else if (op == "S" || op == "s" || op == "f" || op == "F" || op == "f*" || op == "B" || op == "B*" ||
                   op == "b" || op == "b*") {
            // These three operators close the path themselves; without this segment the last side
            // of a frame would be missing.
            if (op == "s" || op == "b" || op == "b*") path_.push_back({cx_, cy_, sx_, sy_});
            for (const auto& s : path_)
                if (out_.size() < kMaxEdges) out_.push_back(s);
            path_.clear();
        } else if (op == "n") {
            // A path ended without painting, as one used for clipping, leaves no mark on the page
            // and so gives no edges.
            path_.clear();
        } else if (op == "Do" && has(1) && operands_[0].isName() && depth_ < kMaxFormDepth) {
            form(operands_[0].getName());
        }
    }

    // Reads a form XObject's own content with a nested reader that adds to the same segments.
    // Names that are not found and XObjects of another subtype, such as images, are passed over.
    void form(const std::string& name) {
        if (!resources_.isDictionary()) return;
        QPDFObjectHandle xobjects = resources_.getKey("/XObject");
        if (!xobjects.isDictionary()) return;
        QPDFObjectHandle x = xobjects.getKey(name);
        if (!x.isStream()) return;
        QPDFObjectHandle dict = x.getDict();
        if (!dict.getKey("/Subtype").isNameAndEquals("/Form")) return;
        Matrix m;
        QPDFObjectHandle mat = dict.getKey("/Matrix");
        if (mat.isArray() && mat.getArrayNItems() == 6) {
            double v[6];
            for (int i = 0; i < 6; ++i) {
                QPDFObjectHandle item = mat.getArrayItem(i);
                v[i] = item.isNumber() ? item.getNumericValue() : 0;
            }
            m = {v[0], v[1], v[2], v[3], v[4], v[5]};
        }
        QPDFObjectHandle res = dict.getKey("/Resources");
        // The form's matrix comes first, then the matrix in force at the Do. A form without its
        // own resources looks up nested names in those of its parent.
        PathReader inner(out_, m.times(ctm()), res.isDictionary() ? res : resources_, depth_ + 1);
        // A form that fails halfway keeps the segments it has painted so far, and the page is read
        // on.
        try {
            x.parseAsContents(&inner);
        } catch (...) {
        }
    }

    std::vector<Seg>& out_;
    QPDFObjectHandle resources_;
    int depth_;
    std::vector<Matrix> stack_;
    std::vector<QPDFObjectHandle> operands_;
    // The path being built; its segments reach out_ only when a painting operator ends it.
    std::vector<Seg> path_;
    // The current point and the start of the subpath, both in page space, so a later cm does not
    // move them.
    double cx_ = 0, cy_ = 0, sx_ = 0, sy_ = 0;
};

// An edge: its position across (y of a horizontal one, x of a vertical
// one) and its extent along.
struct Line {
    double pos, lo, hi;
};

// Takes edges of one direction only. The order is fixed: positions are made equal first, since the
// joining compares them with ==, and short edges are dropped last.
std::vector<Line> snap_and_join(std::vector<Line> edges) {
    std::sort(edges.begin(), edges.end(), [](const Line& a, const Line& b) { return a.pos < b.pos; });
    // Parallel edges within the tolerance share one position, their mean.
    for (size_t i = 0; i < edges.size();) {
        size_t j = i + 1;
        double sum = edges[i].pos;
        // The distance from the group's first edge is limited as well, so a chain of small steps
        // cannot drift: positions 0, 2 and 4 give one group at 1 and another at 4.
        while (j < edges.size() && edges[j].pos - edges[j - 1].pos <= kTol && edges[j].pos - edges[i].pos <= kTol)
            sum += edges[j++].pos;
        double mean = sum / double(j - i);
        for (size_t k = i; k < j; ++k) edges[k].pos = mean;
        i = j;
    }
    // Collinear pieces that overlap or nearly touch become one edge.
    std::sort(edges.begin(), edges.end(),
              [](const Line& a, const Line& b) { return a.pos != b.pos ? a.pos < b.pos : a.lo < b.lo; });
    std::vector<Line> out;
    for (const auto& e : edges) {
        // Sorted by start within a position, a piece can only continue the last edge: 0 to 50 and
        // 52 to 90 become 0 to 90.
        if (!out.empty() && out.back().pos == e.pos && e.lo <= out.back().hi + kTol)
            out.back().hi = std::max(out.back().hi, e.hi);
        else
            out.push_back(e);
    }
    // Length is judged after joining, so a dashed ruling of 1 point dashes with 2 point gaps
    // survives as one edge.
    std::vector<Line> kept;
    for (const auto& e : out)
        if (e.hi - e.lo >= kMinEdge) kept.push_back(e);
    return kept;
}

// The edges meeting at one point, as indices into the horizontal and vertical lists. Sets are
// needed because two collinear edges may meet there: with ends at 100 and 105, both reach a
// vertical at 102.5 within the tolerance.
struct Cross {
    std::set<size_t> h, v;
};

// A cell in points from the top-left corner, y growing downwards. Its corners are copied from the
// crossing keys, so neighbouring cells have exactly equal coordinates.
struct Box {
    double x0, top, x1, bottom;
};

// Gives the rows of the page's tables, one after another with no mark between tables. Segments
// come in PDF space and are flipped here to match the words, which are already measured from the
// top.
std::vector<std::vector<std::optional<std::string>>> page_tables(const std::vector<Seg>& segs, double page_top,
                                                                 double page_left, std::vector<pdf::Word> words) {
    std::vector<Line> hs, vs;
    for (const auto& s : segs) {
        // Into poppler's space: points from the top-left corner.
        double x0 = s.x0 - page_left, x1 = s.x1 - page_left;
        // With a page top of 792, a line at y = 700 lies 92 points down.
        double y0 = page_top - s.y0, y1 = page_top - s.y1;
        // A line may lean by up to 1 point. Steeper slants and segments of no length fit neither
        // test and are left out.
        if (std::fabs(y0 - y1) <= 1.0 && std::fabs(x1 - x0) > 0) hs.push_back({(y0 + y1) / 2, std::min(x0, x1), std::max(x0, x1)});
        else if (std::fabs(x0 - x1) <= 1.0 && std::fabs(y1 - y0) > 0) vs.push_back({(x0 + x1) / 2, std::min(y0, y1), std::max(y0, y1)});
    }
    hs = snap_and_join(std::move(hs));
    vs = snap_and_join(std::move(vs));
    if (hs.empty() || vs.empty()) return {};

    // Crossings, keyed (y, x) so that they sort top to bottom, left to right.
    std::map<std::pair<double, double>, Cross> cross;
    for (size_t vi = 0; vi < vs.size(); ++vi)
        for (size_t hi = 0; hi < hs.size(); ++hi) {
            const auto& v = vs[vi];
            const auto& h = hs[hi];
            // An edge may stop up to 3 points short of the other: a horizontal ending at x = 98
            // still crosses a vertical at 100.
            if (v.pos >= h.lo - kTol && v.pos <= h.hi + kTol && h.pos >= v.lo - kTol && h.pos <= v.hi + kTol) {
                auto& c = cross[{h.pos, v.pos}];
                c.h.insert(hi);
                c.v.insert(vi);
            }
        }
    // Tells whether one and the same edge runs through two crossings. Being aligned is not enough,
    // since two separate tables can line up with nothing drawn between them.
    auto shares = [](const std::set<size_t>& a, const std::set<size_t>& b) {
        for (size_t x : a)
            if (b.count(x)) return true;
        return false;
    };
    // Cells: from each crossing, the nearest crossing below and to the right
    // joined to it by edges, whose far corner closes the rectangle.
    std::vector<Box> cells;
    for (auto it = cross.begin(); it != cross.end(); ++it) {
        auto [y, x] = it->first;
        const Cross& p = it->second;
        std::vector<std::pair<double, double>> below, right;
        // The map is in key order, so crossings below or to the right come later than this one,
        // and both lists run from the nearest outwards.
        for (auto jt = std::next(it); jt != cross.end(); ++jt) {
            if (jt->first.second == x && shares(p.v, jt->second.v)) below.push_back(jt->first);
            if (jt->first.first == y && shares(p.h, jt->second.h)) right.push_back(jt->first);
        }
        bool found = false;
        // The nearest crossing below is tried with each one to the right before the next one down.
        // Say rows run from y = 0 to 20 and 20 to 40, and the divider at x = 100 starts only at
        // 20: from the top-left corner the nearest crossing to the right is then the outer edge at
        // 200, and the cell spans both columns.
        for (const auto& b : below) {
            for (const auto& r : right) {
                auto corner = cross.find({b.first, r.second});
                if (corner == cross.end()) continue;
                // The right and bottom sides must be drawn too. Both keys were taken from the map,
                // so these lookups add no entry while it is being walked.
                if (shares(corner->second.v, cross[r].v) && shares(corner->second.h, cross[b].h)) {
                    cells.push_back({x, y, r.second, b.first});
                    found = true;
                    break;
                }
            }
            if (found) break;
        }
    }
    if (cells.empty()) return {};

    // Tables: cells that share a corner.
    std::vector<size_t> parent(cells.size());
    std::iota(parent.begin(), parent.end(), 0);
    // Finds the cell that stands for a group and points the cells passed on the way straight at
    // it, which keeps later lookups short.
    std::function<size_t(size_t)> root = [&](size_t i) { return parent[i] == i ? i : parent[i] = root(parent[i]); };
    std::map<std::pair<double, double>, size_t> corner_owner;
    for (size_t i = 0; i < cells.size(); ++i) {
        const Box& c = cells[i];
        for (auto pt : {std::make_pair(c.x0, c.top), std::make_pair(c.x1, c.top), std::make_pair(c.x0, c.bottom),
                        std::make_pair(c.x1, c.bottom)}) {
            auto [at, fresh] = corner_owner.emplace(pt, i);
            // One common corner is enough to merge the groups of this cell and of the first cell
            // seen with that corner. The exact comparison works because both took the corner from
            // the same crossing key.
            if (!fresh) parent[root(i)] = root(at->second);
        }
    }
    std::map<size_t, std::vector<size_t>> groups;
    for (size_t i = 0; i < cells.size(); ++i) groups[root(i)].push_back(i);
    std::vector<std::vector<size_t>> tables;
    for (auto& [r, g] : groups) tables.push_back(g);
    // The corner of the box around a table; its top and its left may come from different cells.
    auto top_left = [&](const std::vector<size_t>& g) {
        double t = 1e18, l = 1e18;
        for (size_t i : g) {
            t = std::min(t, cells[i].top);
            l = std::min(l, cells[i].x0);
        }
        return std::make_pair(t, l);
    };
    // The groups are ordered by cell index, which need not be reading order. Here the higher table
    // comes first and, at equal tops, the one further left.
    std::sort(tables.begin(), tables.end(), [&](const auto& a, const auto& b) { return top_left(a) < top_left(b); });

    std::vector<std::vector<std::optional<std::string>>> rows;
    for (const auto& g : tables) {
        // Each distinct top makes a row and each distinct left edge a column, so the rows of one
        // table have the same width.
        std::set<double> tops, lefts;
        for (size_t i : g) {
            tops.insert(cells[i].top);
            lefts.insert(cells[i].x0);
        }
        std::vector<double> cols(lefts.begin(), lefts.end());
        for (double t : tops) {
            // Starts as nulls, and a place where no cell begins stays null. A heading over columns
            // at 0 and 100 fills the first and leaves the second null.
            std::vector<std::optional<std::string>> row(cols.size());
            for (size_t i : g) {
                const Box& c = cells[i];
                if (c.top != t) continue;
                // The left edge is itself among the columns, so the search lands exactly on it.
                size_t col = size_t(std::lower_bound(cols.begin(), cols.end(), c.x0) - cols.begin());
                std::vector<pdf::Word> inside;
                // Left and top count as inside, right and bottom do not, so a word centred on a
                // shared ruling goes to one cell only, the one to the right or below.
                for (const auto& w : words)
                    if (w.cx() >= c.x0 && w.cx() < c.x1 && w.cy() >= c.top && w.cy() < c.bottom) inside.push_back(w);
                // A cell without words gets empty text here, still distinct from a missing one.
                row[col] = pdf::lines_text(std::move(inside));
            }
            rows.push_back(std::move(row));
        }
    }
    return rows;
}

// Every run of white space (line breaks too) one blank, the ends trimmed.
std::string squash_blanks(const std::string& s) {
    std::string out;
    bool pending = false;
    for (char ch : s) {
        if (ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v') {
            // The blank is only noted and is written before the next visible character. Leading
            // and trailing ones thus vanish: "  Cash \n paid " becomes "Cash paid".
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += ch;
    }
    return out;
}

}  // namespace

// Opens the data twice: first with the PDF module, whose password and damage errors reach the
// caller and which supplies the words, then with qpdf for the drawn lines. When qpdf fails, the
// result is simply empty.
std::vector<std::vector<std::optional<std::string>>> pdf_tables(std::string_view data, const std::string& password) {
    auto doc = pdf::open_checked(data, password);
    std::vector<std::vector<std::optional<std::string>>> out;
    QPDF q;
    try {
        q.setSuppressWarnings(true);
        q.processMemoryFile("upload.pdf", data.data(), data.size(), password.empty() ? nullptr : password.c_str());
    } catch (...) {
        return out;  // the extractor cannot open it: no tables
    }
    std::vector<QPDFPageObjectHelper> pages;
    try {
        pages = QPDFPageDocumentHelper(q).getAllPages();
    } catch (...) {
        return out;
    }
    // Pages are paired by index between the two libraries, so the loop stops at the smaller of
    // their counts.
    for (size_t i = 0; i < pages.size() && int(i) < doc->pages(); ++i) {
        try {
            auto& page = pages[i];
            QPDFObjectHandle box = page.getCropBox();
            // Stand when the page has no usable crop box. Otherwise its left and top edges become
            // the origin, to match the words' coordinates.
            double left = 0, top = 792;
            if (box.isRectangle()) {
                auto r = box.getArrayAsRectangle();
                // Taking the smaller and the larger value works whichever corner the box names
                // first.
                left = std::min(r.llx, r.urx);
                top = std::max(r.lly, r.ury);
            }
            std::vector<Seg> segs;
            PathReader reader(segs, Matrix{}, page.getAttribute("/Resources", false), 0);
            page.parseContents(&reader);
            std::vector<pdf::Word> words;
            // Without words there is nothing to put in the cells, so the page adds no rows.
            if (!doc->words(int(i), words)) continue;
            for (auto& row : page_tables(segs, top, left, std::move(words))) {
                // Empty cells become null like missing ones, so callers meet one kind of blank. In
                // the others, line breaks between the cell's lines turn into single blanks.
                for (auto& c : row)
                    if (c) c = c->empty() ? std::nullopt : std::optional<std::string>(squash_blanks(*c));
                out.push_back(std::move(row));
            }
        } catch (...) {
            // A page that cannot be read gives no tables.
        }
    }
    return out;
}

}  // namespace vl::filereader
