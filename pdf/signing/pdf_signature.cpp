// Signs a finished PDF by appending to it: the input bytes are copied unchanged, and replaced
// objects, new objects and a cross-reference section follow them. sign_pdf_bytes drives the work;
// qpdf only reads the structure, while the update is built as plain text so that its byte offsets
// are known. The helpers turn numbers, text, dates and dictionaries into PDF syntax, and
// appearance_stream uses them to draw the visible box. The order is fixed: objects with
// placeholders, cross-reference section, byte range, digest, signature value. Once the offsets are
// recorded, the later steps may overwrite placeholders but must not change the length.
#define POINTERHOLDER_TRANSITION 4
#include "pdf/signing/pdf_signature.h"

#include <openssl/evp.h>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <vector>

namespace vl::dsc {

namespace {

// Advance widths (1/1000 em) of the standard Helvetica and Helvetica-Bold for
// the characters 32 to 126 of WinAnsiEncoding.
constexpr short kHelvetica[95] = {
    278, 278, 355, 556, 556, 889, 667, 191, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 278, 278, 584, 584, 584, 556, 1015, 667, 667, 722, 722, 667, 611, 778,
    722, 278, 500, 667, 556, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 278,
    278, 278, 469, 556, 333, 556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833, 556, 556,
    556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500, 334, 260, 334, 584};
constexpr short kHelveticaBold[95] = {
    278, 333, 474, 556, 556, 889, 722, 238, 333, 333, 389, 584, 278, 333, 278, 278, 556, 556, 556, 556,
    556, 556, 556, 556, 556, 556, 333, 333, 584, 584, 584, 611, 975, 722, 722, 722, 722, 667, 611, 778,
    722, 278, 556, 722, 611, 833, 722, 778, 667, 778, 722, 667, 611, 722, 667, 944, 667, 667, 611, 333,
    278, 333, 584, 556, 333, 556, 611, 556, 611, 556, 333, 611, 611, 278, 278, 556, 278, 889, 611, 611,
    611, 611, 389, 556, 333, 611, 556, 778, 556, 556, 500, 389, 280, 389, 584};
constexpr unsigned char kEllipsis = 0x85;  // "…" in WinAnsiEncoding

// Components run from 0 to 1, the range the PDF colour operators take.
struct Rgb {
    double r, g, b;
};
constexpr Rgb kGreen{0x1a / 255.0, 0x7f / 255.0, 0x37 / 255.0};
constexpr Rgb kRed{0xc6 / 255.0, 0x28 / 255.0, 0x28 / 255.0};
constexpr Rgb kInk{0x11 / 255.0, 0x11 / 255.0, 0x11 / 255.0};

std::string num(double v) {
    if (std::fabs(v) < 0.0005) return "0";
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.3f", v);
    std::string s = buf;
    while (s.back() == '0') s.pop_back();
    // The point stops the zero stripping above, so 10.000 is "10." here and only the point is left
    // to drop; the zero of the 10 is never reached.
    if (s.back() == '.') s.pop_back();
    return s;
}

// The operator picks the use: "RG" sets the stroke colour and "rg" the fill colour. kGreen with
// "rg" gives "0.102 0.498 0.216 rg".
std::string rgb(const Rgb& c, const char* op) { return num(c.r) + " " + num(c.g) + " " + num(c.b) + " " + op + "\n"; }

// Unicode code points of UTF-8 text (bad bytes become U+FFFD).
std::vector<char32_t> code_points(const std::string& s) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < s.size();) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // The lead byte's high bits give the sequence length; 0 marks a byte that cannot start a
        // sequence, such as a stray continuation byte.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // A sequence cut off by the end of the text is caught here too, so the loop below never
        // reads past the string. Only one byte is skipped, and decoding resumes at the next.
        if (len == 0 || i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // The mask keeps the payload bits of the lead byte. For E2 80 A6 the length is 3 and the
        // mask 0x0f, leaving 2; the two continuation bytes then add six bits each, giving 0x80 and
        // finally 0x2026.
        char32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3f);
        out.push_back(cp);
        i += len;
    }
    return out;
}

// The WinAnsi bytes of text for the standard fonts; what they cannot show is "?".
std::string win_ansi(const std::string& utf8) {
    std::string out;
    for (char32_t cp : code_points(utf8)) {
        // Printable ASCII and the range A0 to FF have the same value in Unicode and WinAnsi, so
        // they are copied as one byte. The ellipsis is the one character mapped to a different
        // code; control characters, line breaks included, become "?".
        if (cp >= 32 && cp < 127)
            out += char(cp);
        else if (cp >= 0xA0 && cp <= 0xFF)
            out += char(cp);
        else if (cp == 0x2026)
            out += char(kEllipsis);
        else
            out += '?';
    }
    return out;
}

// Width in points of WinAnsi bytes, not UTF-8: each byte counts as one glyph. The tables start at
// the space, so "T" (84) is entry 52. "TEST" in bold is 611 + 667 + 667 + 611 = 2556 units, or
// 35.784 points at size 14. Characters outside the tables, accented letters among them, count with
// one fixed width per font, so their result is an estimate.
double text_width(const std::string& win, bool bold, double size) {
    double units = 0;
    for (unsigned char c : win) {
        if (c >= 32 && c < 127)
            units += bold ? kHelveticaBold[c - 32] : kHelvetica[c - 32];
        else if (c == kEllipsis)
            units += 1000;
        else
            units += bold ? 611 : 556;
    }
    return units * size / 1000.0;
}

// Parentheses and backslashes would end or alter a PDF literal string, so each gets a backslash in
// front. The bytes must already be in the encoding the reader of the string expects.
std::string literal(const std::string& bytes) {
    std::string out = "(";
    for (char c : bytes) {
        if (c == '(' || c == ')' || c == '\\') out += '\\';
        out += c;
    }
    return out + ")";
}

// A PDF text string: literal for plain ASCII, else UTF-16BE with its mark.
std::string text_string(const std::string& utf8) {
    // Control characters fail this test as well as non-ASCII bytes, so a line break in the text
    // leads to the hexadecimal form rather than a raw byte in a literal.
    bool ascii = std::all_of(utf8.begin(), utf8.end(), [](char c) { return c >= 32 && c < 127; });
    if (ascii) return literal(utf8);
    static const char* hex = "0123456789ABCDEF";
    std::string out = "<FEFF";
    // Writes one 16-bit unit as four hexadecimal digits, high digit first, which gives the
    // big-endian order announced by FEFF.
    auto unit = [&](unsigned u) {
        for (int shift = 12; shift >= 0; shift -= 4) out += hex[(u >> shift) & 15];
    };
    for (char32_t cp : code_points(utf8)) {
        // Code points above FFFF need two units. U+1F600 less 0x10000 is 0xF600; its upper bits
        // give D83D and its lower ten bits DE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            unit(0xD800 + unsigned(cp >> 10));
            unit(0xDC00 + unsigned(cp & 0x3ff));
        } else {
            unit(unsigned(cp));
        }
    }
    return out + ">";
}

// Path only, without a paint operator: the caller sets colours before it and fills or strokes
// after it. It runs counter-clockwise from the bottom edge, one line and one Bezier curve per side
// and corner, and h closes it. The radius should not exceed half the shorter side, or the straight
// edges run backwards.
std::string rounded_rect(double x, double y, double w, double h, double r) {
    // Distance from a corner's centre lines to the curve's control points, which makes each curve
    // close to a quarter circle. For r = 2 it is about 1.105.
    const double k = 0.5523 * r;
    std::string s;
    s += num(x + r) + " " + num(y) + " m\n";
    s += num(x + w - r) + " " + num(y) + " l\n";
    s += num(x + w - r + k) + " " + num(y) + " " + num(x + w) + " " + num(y + r - k) + " " + num(x + w) + " " +
         num(y + r) + " c\n";
    s += num(x + w) + " " + num(y + h - r) + " l\n";
    s += num(x + w) + " " + num(y + h - r + k) + " " + num(x + w - r + k) + " " + num(y + h) + " " +
         num(x + w - r) + " " + num(y + h) + " c\n";
    s += num(x + r) + " " + num(y + h) + " l\n";
    s += num(x + r - k) + " " + num(y + h) + " " + num(x) + " " + num(y + h - r + k) + " " + num(x) + " " +
         num(y + h - r) + " c\n";
    s += num(x) + " " + num(y + r) + " l\n";
    s += num(x) + " " + num(y + r - k) + " " + num(x + r - k) + " " + num(y) + " " + num(x + r) + " " + num(y) +
         " c\nh\n";
    return s;
}

// Local time with its offset from UTC, in the PDF date form. An offset of 19800 seconds is written
// as +05'30'. The sign is taken first and the offset made positive, so that the division and
// remainder below give plain hours and minutes for zones west of UTC.
std::string pdf_date(std::time_t t) {
    struct tm tm {};
    localtime_r(&t, &tm);
    char buf[64];
    long off = tm.tm_gmtoff;
    char sign = off < 0 ? '-' : '+';
    off = std::labs(off);
    std::snprintf(buf, sizeof buf, "D:%04d%02d%02d%02d%02d%02d%c%02ld'%02ld'", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, sign, off / 3600, (off % 3600) / 60);
    return buf;
}

// Where the last cross-reference section of a PDF starts.
long long last_startxref(const std::string& pdf) {
    // Searched from the end because each incremental update adds its own startxref, and the last
    // one is in force.
    size_t at = pdf.rfind("startxref");
    if (at == std::string::npos) throw std::runtime_error("the PDF has no startxref");
    // Skips the nine letters of the keyword; the digits follow after white space.
    size_t i = at + 9;
    while (i < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[i]))) ++i;
    long long v = 0;
    bool any = false;
    while (i < pdf.size() && std::isdigit(static_cast<unsigned char>(pdf[i]))) {
        v = v * 10 + (pdf[i++] - '0');
        any = true;
    }
    if (!any) throw std::runtime_error("the PDF has no startxref offset");
    return v;
}

// For objects this update creates, which have generation 0. The overload below is for objects from
// the input, whose generation may differ and must be kept.
std::string ref(int id) { return std::to_string(id) + " 0 R"; }
std::string ref(QPDFObjectHandle& o) {
    return std::to_string(o.getObjectID()) + " " + std::to_string(o.getGeneration()) + " R";
}

// A dictionary's text with `extra` keys replacing or joining its own.
std::string dict_with(QPDFObjectHandle dict, const std::vector<std::pair<std::string, std::string>>& extra) {
    std::string out = "<<";
    for (const auto& key : dict.getKeys()) {
        // A key in extra must carry its slash, as getKeys returns it, or the old entry would stay
        // beside the new one.
        bool replaced = std::any_of(extra.begin(), extra.end(), [&](const auto& e) { return e.first == key; });
        if (replaced) continue;
        // unparse writes an indirect value as its reference, such as "12 0 R", so the objects it
        // points to stay where they are in the original bytes.
        out += " " + QPDFObjectHandle::newName(key).unparse() + " " + dict.getKey(key).unparse();
    }
    for (const auto& [key, value] : extra) out += " " + key + " " + value;
    return out + " >>";
}

// An array's text with one more item.
std::string array_plus(QPDFObjectHandle arr, const std::string& item) {
    // Anything that is not an array, such as a missing key's null, counts as empty: the result is
    // then an array of the one new item.
    std::string out = "[";
    if (arr.isArray())
        for (int i = 0; i < arr.getArrayNItems(); ++i) out += arr.getArrayItem(i).unparse() + " ";
    return out + item + "]";
}

}  // namespace

// Draws in the form's own coordinates, with the origin at the box's lower left. First comes the
// white rounded frame, then a mark at the left (the word TEST or a tick), then the text lines in
// the room that remains. The font and graphics state names must match the /Resources that
// sign_pdf_bytes gives the form.
std::string appearance_stream(double w, double h, const SignatureText& text) {
    const Rgb c = text.test ? kRed : kGreen;
    std::string s;
    // The frame sits half a point inside the box, so half of its 0.8 line (0.4) still fits before
    // the /BBox clips it. The q and Q pair keeps the transparency from reaching the mark and the
    // text.
    s += "q\n/GS0 gs\n1 1 1 rg\n" + rgb(c, "RG") + "0.8 w\n" + rounded_rect(0.5, 0.5, w - 1, h - 1, 2) + "B\nQ\n";

    double text_x;
    if (text.test) {
        double size = std::min(0.5 * h, 14.0);
        // Centres the capitals by height, taking 0.72 of the font size for them. With h = 40 the
        // size is 14 and the baseline is (40 - 10.08) / 2 = 14.96.
        double base = (h - 0.72 * size) / 2;
        s += "BT\n/F2 " + num(size) + " Tf\n" + rgb(c, "rg") + "1 0 0 1 4 " + num(base) + " Tm\n(TEST) Tj\nET\n";
        text_x = 4 + text_width("TEST", true, size) + 4;
    } else {
        // The tick is scaled by m, at most 26 points. With h = 40, m is 24.8, its line is 3.472
        // wide and the text starts at 4 + 21.08 + 4 = 29.08.
        double m = std::min(0.62 * h, 26.0);
        double y0 = (h - 0.7 * m) / 2;
        s += "q\n" + rgb(c, "RG") + num(std::max(1.4, 0.14 * m)) + " w\n1 J\n1 j\n";
        s += "4 " + num(y0 + 0.35 * m) + " m\n" + num(4 + 0.32 * m) + " " + num(y0 + 0.05 * m) + " l\n" +
             num(4 + 0.85 * m) + " " + num(y0 + 0.68 * m) + " l\nS\nQ\n";
        text_x = 4 + 0.85 * m + 4;
    }

    struct Line {
        std::string win;
        bool bold;
        bool coloured;
    };
    std::vector<Line> lines;
    std::string when = win_ansi("Date: " + text.when);
    // A box lower than 26 points joins the heading and the name into one line to save height.
    if (h >= 26) {
        lines.push_back({win_ansi("Digitally signed by"), false, false});
        lines.push_back({win_ansi(text.signer), true, false});
    } else {
        lines.push_back({win_ansi("Digitally signed by " + text.signer), true, false});
    }
    lines.push_back({when, false, false});
    if (text.test) lines.push_back({win_ansi("TEST SIGNATURE - NOT VALID"), true, true});

    const double room = w - text_x - 3;
    // Starts from the largest size at which all lines fit the height, capped at 7.5. Three lines
    // in a box 40 high would allow 10.45, so 7.5 is used. The loop after it shrinks that one size
    // until the widest line fits too, and stops once it is 3.5 or less.
    const double n = double(lines.size());
    double size = std::min(7.5, (h - 3) / (n * 1.18));
    for (const auto& l : lines)
        while (size > 3.5 && text_width(l.win, l.bold, size) > room) size -= 0.25;
    const double spacing = 1.18 * size;
    // Baseline of the first line, placed so that the block is centred in the height. For h = 40,
    // three lines and size 7.5 the baselines are 25.775, 16.925 and 8.075.
    double y = (h + spacing * n) / 2 - size;
    for (auto& l : lines) {
        // Lines still too wide at the smallest size lose characters from the end. The limit of
        // four bytes ends the loop even when there is no room at all, so a very narrow box can
        // still overflow.
        while (text_width(l.win, l.bold, size) > room && l.win.size() > 4) {
            // Takes off the ellipsis of the previous round first, so that each round removes a
            // real character and only one ellipsis remains.
            if (!l.win.empty() && static_cast<unsigned char>(l.win.back()) == kEllipsis) l.win.pop_back();
            l.win.pop_back();
            l.win += char(kEllipsis);
        }
        s += "BT\n" + std::string(l.bold ? "/F2 " : "/F1 ") + num(size) + " Tf\n" + rgb(l.coloured ? c : kInk, "rg") +
             "1 0 0 1 " + num(text_x) + " " + num(y) + " Tm\n" + literal(l.win) + " Tj\nET\n";
        y -= spacing;
    }
    return s;
}

// The key is used through KeySource only: its certificates and key size decide how much room to
// keep, and cms_detached_for_digest makes the signature at the end. The box is in page coordinates
// with x1 below x2 and y1 below y2.
std::string sign_pdf_bytes(const std::string& pdf, const SignBox& box, const SignatureText& text, KeySource& key) {
    QPDF q;
    q.setSuppressWarnings(true);
    q.setAttemptRecovery(true);
    q.processMemoryFile("pdf", pdf.data(), pdf.size());
    auto pages = QPDFPageDocumentHelper(q).getAllPages();
    if (pages.empty()) throw std::runtime_error("the PDF has no pages");
    // A negative index means the last page: with five pages, -1 becomes 4.
    int index = box.page_index < 0 ? int(pages.size()) - 1 : box.page_index;
    if (index >= int(pages.size())) throw std::runtime_error("the signature's page is not in the PDF");
    QPDFObjectHandle page = pages[size_t(index)].getObjectHandle();
    QPDFObjectHandle trailer = q.getTrailer();
    QPDFObjectHandle root = q.getRoot();

    // Read from the raw bytes, because the new section must point back to it through /Prev for
    // readers to find the untouched objects.
    const long long prev = last_startxref(pdf);
    size_t scan = size_t(prev);
    while (scan < pdf.size() && std::isspace(static_cast<unsigned char>(pdf[scan]))) ++scan;
    // A classic section begins with the word xref; otherwise the offset leads to a stream object.
    // The update's own section is written in the same form.
    const bool xref_stream = pdf.compare(scan, 4, "xref") != 0;

    int next = int(trailer.getKey("/Size").isInteger() ? trailer.getKey("/Size").getIntValue() : 0);
    // New ids start above both the trailer's /Size and the highest object qpdf knows, so that they
    // cannot replace an object of the input.
    next = std::max<int>(next, int(q.getObjectCount()) + 1);
    const int font1 = next++, font2 = next++, ap = next++, sig = next++, widget = next++;

    const double w = box.x2 - box.x1, h = box.y2 - box.y1;
    std::vector<std::pair<int, std::string>> objects;  // id -> body (generation 0 for new ones)
    std::vector<std::pair<QPDFObjGen, std::string>> rewritten;

    objects.push_back({font1, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"});
    objects.push_back(
        {font2, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica-Bold /Encoding /WinAnsiEncoding >>"});
    std::string stream = appearance_stream(w, h, text);
    objects.push_back({ap, "<< /Type /XObject /Subtype /Form /BBox [0 0 " + num(w) + " " + num(h) +
                               "] /Resources << /Font << /F1 " + ref(font1) + " /F2 " + ref(font2) +
                               " >> /ExtGState << /GS0 << /Type /ExtGState /ca 0.88 >> >> >> /Length " +
                               std::to_string(stream.size()) + " >>\nstream\n" + stream + "\nendstream"});

    // The signature value: /ByteRange and /Contents are filled in at the end.
    const size_t capacity = 8192 + key.certificate_der().size() + 2 * key.key_bytes() + [&] {
        size_t n = 0;
        for (const auto& c : key.chain_der()) n += c.size();
        return n;
    }();
    // Fixed-width room for the byte range, whose numbers are known only when the whole file is
    // laid out. Spaces left over are harmless inside the array.
    const std::string range_hole(48, ' ');
    // /ByteRange and /Contents come before the texts supplied by the caller, so the searches for
    // them further down find these entries first. Each reserved byte takes two hexadecimal digits,
    // hence twice the capacity in zeros.
    std::string sig_body = "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [" +
                           range_hole + "] /Contents <" + std::string(capacity * 2, '0') + "> /M " +
                           literal(pdf_date(std::time(nullptr))) + " /Name " + text_string(text.signer) +
                           " /Reason " + text_string(text.reason);
    if (!text.location.empty()) sig_body += " /Location " + text_string(text.location);
    sig_body += " >>";
    objects.push_back({sig, sig_body});

    objects.push_back({widget, "<< /Type /Annot /Subtype /Widget /FT /Sig /T " + literal(kFieldName) + " /V " +
                                   ref(sig) + " /F 132 /Rect [" + num(box.x1) + " " + num(box.y1) + " " +
                                   num(box.x2) + " " + num(box.y2) + "] /P " + ref(page) + " /AP << /N " + ref(ap) +
                                   " >> >>"});

    // The page lists the new widget among its annotations.
    QPDFObjectHandle annots = page.getKey("/Annots");
    if (annots.isArray() && annots.isIndirect())
        rewritten.push_back({annots.getObjGen(), array_plus(annots, ref(widget))});
    else
        rewritten.push_back({page.getObjGen(), dict_with(page, {{"/Annots", array_plus(annots, ref(widget))}})});

    // The catalogue's form lists the new field and says it holds signatures.
    QPDFObjectHandle form = root.getKey("/AcroForm");
    if (form.isDictionary()) {
        std::string fields = array_plus(form.getKey("/Fields"), ref(widget));
        QPDFObjectHandle old_fields = form.getKey("/Fields");
        std::string form_text;
        // An indirect /Fields array is replaced under its own id and the form keeps its reference
        // to it. A direct one is part of the form's text and is replaced there.
        if (old_fields.isArray() && old_fields.isIndirect()) {
            rewritten.push_back({old_fields.getObjGen(), fields});
            form_text = dict_with(form, {{"/SigFlags", "3"}});
        } else {
            form_text = dict_with(form, {{"/Fields", fields}, {"/SigFlags", "3"}});
        }
        // The same choice one level up: a form that lies directly in the catalogue can only be
        // changed by rewriting the catalogue.
        if (form.isIndirect())
            rewritten.push_back({form.getObjGen(), form_text});
        else
            rewritten.push_back({root.getObjGen(), dict_with(root, {{"/AcroForm", form_text}})});
    } else {
        rewritten.push_back(
            {root.getObjGen(), dict_with(root, {{"/AcroForm", "<< /Fields [" + ref(widget) + "] /SigFlags 3 >>"}})});
    }

    // The update, after the original bytes.
    std::string out = pdf;
    // The first appended object must start on a line of its own. An added line break is part of
    // the update and is signed with the rest.
    if (out.empty() || (out.back() != '\n' && out.back() != '\r')) out += '\n';
    struct Entry {
        int id, gen;
        size_t offset;
    };
    std::vector<Entry> entries;
    size_t contents_at = 0, range_at = 0;
    for (const auto& [og, body] : rewritten) {
        // The offset is noted before the text is appended, so it points at the object's first
        // digit. A replaced object keeps its id and generation.
        entries.push_back({og.getObj(), og.getGen(), out.size()});
        out += std::to_string(og.getObj()) + " " + std::to_string(og.getGen()) + " obj\n" + body + "\nendobj\n";
    }
    for (const auto& [id, body] : objects) {
        entries.push_back({id, 0, out.size()});
        std::string head = std::to_string(id) + " 0 obj\n";
        if (id == sig) {
            // Absolute positions of the two placeholders: range_at is just after the opening
            // bracket, contents_at is on the "<" itself.
            range_at = out.size() + head.size() + body.find("/ByteRange [") + 12;
            contents_at = out.size() + head.size() + body.find("/Contents <") + 10;
        }
        out += head + body + "\nendobj\n";
    }

    std::string trailer_keys = " /Root " + ref(root) + " /Prev " + std::to_string(prev);
    if (trailer.hasKey("/Info")) trailer_keys += " /Info " + trailer.getKey("/Info").unparse();
    if (trailer.hasKey("/ID")) trailer_keys += " /ID " + trailer.getKey("/ID").unparse();

    const size_t xref_at = out.size();
    if (!xref_stream) {
        // The section lists runs of consecutive ids, so the entries must be in id order first. Ids
        // 3, 7 and 21 to 25 give the headers "3 1", "7 1" and "21 5".
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        out += "xref\n";
        for (size_t i = 0; i < entries.size();) {
            size_t j = i;
            while (j + 1 < entries.size() && entries[j + 1].id == entries[j].id + 1) ++j;
            out += std::to_string(entries[i].id) + " " + std::to_string(j - i + 1) + "\n";
            for (size_t k = i; k <= j; ++k) {
                char line[32];
                // Each entry must be exactly 20 bytes, because readers find entries by
                // multiplication: 10 + 1 + 5 + 1 + 1 and the two line-end bytes.
                std::snprintf(line, sizeof line, "%010zu %05d n\r\n", entries[k].offset, entries[k].gen);
                out += line;
            }
            i = j + 1;
        }
        out += "trailer\n<< /Size " + std::to_string(next) + trailer_keys + " >>\n";
    } else {
        // A file whose last section is a cross-reference stream gets one too.
        const int xref_id = next++;
        // The stream is itself an object and lists itself, at the offset where it is about to be
        // written. Its id is taken before /Size is written, so that /Size covers it.
        entries.push_back({xref_id, 0, xref_at});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.id < b.id; });
        std::string data, index;
        for (size_t i = 0; i < entries.size();) {
            size_t j = i;
            while (j + 1 < entries.size() && entries[j + 1].id == entries[j].id + 1) ++j;
            index += std::to_string(entries[i].id) + " " + std::to_string(j - i + 1) + " ";
            for (size_t k = i; k <= j; ++k) {
                // Seven bytes per entry, matching /W [1 4 2]: type 1 for an object in plain sight,
                // the offset and the generation, high byte first. Offset 0x012345 is stored as 00
                // 01 23 45.
                data += char(1);
                for (int shift = 24; shift >= 0; shift -= 8) data += char((entries[k].offset >> shift) & 0xff);
                data += char((entries[k].gen >> 8) & 0xff);
                data += char(entries[k].gen & 0xff);
            }
            i = j + 1;
        }
        index.pop_back();
        out += std::to_string(xref_id) + " 0 obj\n<< /Type /XRef /Size " + std::to_string(next) + trailer_keys +
               " /W [1 4 2] /Index [" + index + "] /Length " + std::to_string(data.size()) + " >>\nstream\n" + data +
               "\nendstream\nendobj\n";
    }
    out += "startxref\n" + std::to_string(xref_at) + "\n%%EOF\n";

    // The byte ranges: everything but the hexadecimal /Contents string.
    const size_t contents_end = contents_at + 2 + capacity * 2;  // "<" hex ">"
    std::string range = "0 " + std::to_string(contents_at) + " " + std::to_string(contents_end) + " " +
                        std::to_string(out.size() - contents_end);
    if (range.size() > range_hole.size()) throw std::runtime_error("the PDF is too large to sign");
    // Overwrites the start of the hole with the same number of bytes. It has to happen before
    // hashing, since the byte range is itself part of the signed bytes.
    out.replace(range_at, range.size(), range);

    unsigned char md[32];
    {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr);
        // Hashes the two ranges as one stream, exactly those named in /ByteRange.
        EVP_DigestUpdate(ctx.get(), out.data(), contents_at);
        EVP_DigestUpdate(ctx.get(), out.data() + contents_end, out.size() - contents_end);
        unsigned int len = 0;
        EVP_DigestFinal_ex(ctx.get(), md, &len);
    }
    std::string cms = cms_detached_for_digest(key, std::string(reinterpret_cast<char*>(md), 32));
    // The room cannot grow now: that would move every later offset and change the bytes already
    // hashed.
    if (cms.size() > capacity) throw std::runtime_error("the signature is larger than the room kept for it");
    static const char* hex = "0123456789ABCDEF";
    for (size_t i = 0; i < cms.size(); ++i) {
        // Fills the digits after the "<". Those beyond the signature stay zero as padding, and the
        // file keeps its length, so the offsets and the digest remain valid.
        out[contents_at + 1 + 2 * i] = hex[static_cast<unsigned char>(cms[i]) >> 4];
        out[contents_at + 1 + 2 * i + 1] = hex[static_cast<unsigned char>(cms[i]) & 15];
    }
    return out;
}

}  // namespace vl::dsc
