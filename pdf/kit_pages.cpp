// Paging, fitting, the theme colour, the watermark and the document build.
#include <cairo.h>
#include <glib.h>

#include <cmath>

#include "core/base/config.h"
#include "pdf/kit.h"
#include "pdf/layout/text.h"
#include "pdf/render_record.h"

namespace vl::pdf {

double story_height(const Story& story) { return layout::story_height(story, PDF_CONTENT_W); }

Story paged_tables(const layout::TableRow& head, const std::vector<layout::TableRow>& body,
                   const std::vector<layout::TableRow>& tail, const std::vector<double>& col_widths,
                   const TableStyleFor& style_for, double filler, int filler_index) {
    std::vector<std::vector<layout::TableRow>> chunks;
    for (size_t i = 0; i < body.size(); i += MAX_SINGLE_PAGE_ROWS)
        chunks.emplace_back(body.begin() + i, body.begin() + std::min(body.size(), i + MAX_SINGLE_PAGE_ROWS));
    if (chunks.empty()) chunks.emplace_back();
    Story out;
    for (size_t k = 0; k < chunks.size(); ++k) {
        bool last = k + 1 == chunks.size();
        std::vector<layout::TableRow> rows;
        rows.push_back(head);
        rows.insert(rows.end(), chunks[k].begin(), chunks[k].end());
        std::vector<double> heights(rows.size(), 0);
        if (last) {
            size_t tail_start = rows.size();
            rows.insert(rows.end(), tail.begin(), tail.end());
            heights.resize(rows.size(), 0);
            if (filler_index >= 0 && size_t(filler_index) < tail.size()) heights[tail_start + filler_index] = filler;
        }
        if (k > 0) out.push_back(std::make_shared<layout::PageBreak>());
        out.push_back(std::make_shared<layout::Table>(
            std::move(rows), col_widths, style_for ? style_for(last) : layout::TableStyle{}, 1, std::move(heights)));
    }
    return out;
}

const std::vector<double>& fit_scales() {
    static const std::vector<double> s = {1.0, 0.94, 0.88, 0.82, 0.76, 0.70, 0.64};
    return s;
}

std::string fit_one_page(const FitBuild& build, int row_count) {
    // The tries repeat the same texts at a few sizes: shape each once.
    layout::TextCacheScope text_cache;
    const bool paged = row_count > MAX_SINGLE_PAGE_ROWS;
    const auto& scales = fit_scales();
    BuildResult last;
    for (size_t i = 0; i < scales.size(); ++i) {
        StyleSet styles = make_styles(scales[i]);
        // A try's bytes are kept only when it is a paged bill's (it flows as
        // it is), the smallest scale's (nothing smaller is left), or when no
        // padded build fits; only the first two are known before the try, so
        // the others only measure and are built again in the rare last case.
        bool drawn = paged || i + 1 == scales.size();
        if (drawn) {
            last = build(1.0, styles);
        } else {
            layout::MeasureOnlyScope measure;
            last = build(1.0, styles);
        }
        if (last.pages > 1) {
            // Paged bills always flow; nothing smaller would change that.
            if (paged) return last.pdf;
            continue;
        }
        auto kept = [&] { return drawn ? last.pdf : build(1.0, styles).pdf; };
        double free = FRAME_H - last.story_height - 2;
        for (int attempt = 0; attempt < 8; ++attempt) {
            if (free < 2) return kept();
            BuildResult padded = build(1.0 + free, styles);
            if (padded.pages == 1) return padded.pdf;
            free -= 6;
        }
        return kept();
    }
    return last.pdf;
}

Color theme_color(const records::Company* company) {
    const std::string theme = company ? company->theme : std::string();
    const std::string prefix = "custom-#";
    if (theme.size() == prefix.size() + 6 && theme.compare(0, prefix.size(), prefix) == 0) {
        if (auto c = Color::parse_hex(std::string_view(theme).substr(prefix.size()))) return *c;
    }
    return Color::hex(doc_theme(theme).main);
}

std::optional<std::string> watermark_text(const records::Company* company) {
    if (!company || !company->watermark_on) return std::nullopt;
    std::string text = company->watermark_text;
    if (text.empty()) text = company->company_name;
    if (!g_utf8_validate(text.c_str(), -1, nullptr)) return std::nullopt;
    // Collapse white space runs, trim.
    std::string collapsed;
    bool pending_space = false;
    for (const char* s = text.c_str(); *s; s = g_utf8_next_char(s)) {
        gunichar ch = g_utf8_get_char(s);
        if (g_unichar_isspace(ch)) {
            pending_space = !collapsed.empty();
            continue;
        }
        if (pending_space) collapsed += ' ';
        pending_space = false;
        collapsed.append(s, g_utf8_next_char(s) - s);
    }
    char* upper = g_utf8_strup(collapsed.c_str(), -1);
    std::string up = upper;
    g_free(upper);
    if (g_utf8_strlen(up.c_str(), -1) > 60) {
        char* cut = g_utf8_substring(up.c_str(), 0, 60);
        up = cut;
        g_free(cut);
    }
    if (up.empty()) return std::nullopt;
    return up;
}

double watermark_font_size(const std::string& text, double page_w, double page_h) {
    double diagonal = std::sqrt(page_w * page_w + page_h * page_h);
    // Measured at 100 points for precision; widths scale linearly without hinting.
    double at1 = layout::text_width(text, pdf_font_bold().family, 100, true) / 100;
    if (at1 <= 0) at1 = 1;
    return std::min(WATERMARK_MAX_SIZE, WATERMARK_LENGTH_RATIO * diagonal / at1);
}

layout::DocTemplate::PageCallback watermark_callback(const records::Company* company, const std::string&) {
    auto text = watermark_text(company);
    if (!text) return {};
    std::string t = *text;
    return [t](layout::Canvas& c) {
        double w = c.page_w, h = c.page_h;
        double size = watermark_font_size(t, w, h);
        cairo_t* cr = c.cr;
        cairo_save(cr);
        cairo_translate(cr, w / 2, h / 2);
        // PDF space runs y upwards; here y runs down, so the angle turns the other way.
        cairo_rotate(cr, -std::atan2(h, w));
        layout::Color grey{WATERMARK_GREY, WATERMARK_GREY, WATERMARK_GREY, WATERMARK_OPACITY};
        layout::draw_text_line(cr, t, pdf_font_bold().family, size, true, grey, 0, 0.35 * size, layout::Align::Center);
        cairo_restore(cr);
    };
}

namespace {

layout::DocTemplate a4_doc(double margin) {
    layout::DocTemplate d;
    d.page_w = PAGE_W;
    d.page_h = PAGE_H;
    d.left_margin = d.right_margin = d.top_margin = d.bottom_margin = margin;
    d.frame_pad_top = d.frame_pad_bottom = 6;
    return d;
}

}  // namespace

layout::DocTemplate compact_doc() { return a4_doc(PDF_MARGIN); }

layout::DocTemplate plain_doc() { return a4_doc(MARGIN); }

std::string build_doc(layout::DocTemplate& doc, Story story, const records::Company* company,
                      const std::string& logo_path) {
    auto wm = watermark_callback(company, logo_path);
    // The watermark is added for this build only, so building the same
    // document again does not stack a second one.
    auto first = doc.on_first_page, later = doc.on_later_pages;
    if (wm) {
        auto chain = [wm](layout::DocTemplate::PageCallback next) -> layout::DocTemplate::PageCallback {
            return [wm, next](layout::Canvas& c) {
                wm(c);
                if (next) next(c);
            };
        };
        doc.on_first_page = chain(first);
        doc.on_later_pages = chain(later);
    }
    std::string pdf;
    try {
        pdf = doc.build(std::move(story));
    } catch (...) {
        doc.on_first_page = first;
        doc.on_later_pages = later;
        throw;
    }
    doc.on_first_page = first;
    doc.on_later_pages = later;
    // A build that only measured drew nothing to record.
    if (!layout::measuring_only()) record_render(pdf);
    return pdf;
}

}  // namespace vl::pdf
