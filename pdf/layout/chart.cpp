/*
 * Lays out and paints a grouped bar chart inside a fixed box. Drawing works inwards: title and
 * legend first take their strips, then the value range gives the axis, whose widest label sets the
 * plot's left edge. One mapping from value to page height then places grid lines, bars and the
 * zero line, so they agree with each other.
 */
#include "pdf/layout/chart.h"

#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/money/money.h"
#include "pdf/layout/text.h"

namespace vl::layout {

BarChart::BarChart(double width, double height, std::vector<std::string> categories, std::vector<BarSeries> series)
    : w_(width), h_(height), categories_(std::move(categories)), series_(std::move(series)) {}

// Aims at about five steps, rounded up to a round size. For 37 the raw step is 7.4 and the
// magnitude 1, so 10 is the first multiple large enough and the top becomes 40.
std::pair<double, double> BarChart::axis_step(double max_value) {
    // Written as a negation so that NaN, like zero and negatives, takes the fallback and never
    // reaches the logarithm.
    if (!(max_value > 0)) return {1, 5};
    double raw = max_value / 5;
    double mag = std::pow(10, std::floor(std::log10(raw)));
    double step = mag;
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * mag >= raw - 1e-12) {
            step = m * mag;
            break;
        }
    }
    // The small subtraction keeps a quotient a hair above a whole number from adding an extra
    // step.
    return {step, std::ceil(max_value / step - 1e-9) * step};
}

namespace {
std::string default_format(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return group_digits(buf, DigitGroups::thousands);
}
}  // namespace

void BarChart::draw(Canvas& c, double x, double y) {
    cairo_t* cr = c.cr;
    auto fmt = format ? format : default_format;
    const Color grid_c{0.85, 0.85, 0.85, 1}, axis_c{0.3, 0.3, 0.3, 1}, text_c{0.2, 0.2, 0.2, 1};
    double top = y, bottom = y + h_;
    if (!title.empty()) {
        draw_text_line(cr, title, font_family, font_size + 2, true, text_c, x + w_ / 2, top + font_size + 2,
                       Align::Center);
        top += (font_size + 2) * 1.6;
    }
    // Legend under the plot, category labels above it.
    bool legend = show_legend && series_.size() > 1;
    if (legend) bottom -= font_size * 1.8;
    double label_h = font_size * 1.6;
    double plot_bottom = bottom - label_h;

    // Both start at zero, so the range includes the baseline the bars grow from.
    double max_v = 0, min_v = 0;
    for (const auto& s : series_)
        for (double v : s.values) max_v = std::max(max_v, v), min_v = std::min(min_v, v);
    auto [step, axis_top] = axis_step(max_v);
    double axis_bottom = min_v < 0 ? -axis_step(-min_v).second : 0;
    const double axis_size = axis_font_size > 0 ? axis_font_size : font_size;
    double axis_w = 0;
    // Must visit the same values as the grid loop below, or a label could be wider than its room.
    // The half step of slack keeps the top line when repeated addition drifts past it.
    for (double v = axis_bottom; v <= axis_top + step / 2; v += step)
        axis_w = std::max(axis_w, text_width(fmt(v), font_family, axis_size));
    double plot_left = x + axis_w + 4, plot_right = x + w_;
    double plot_top = top + font_size / 2;
    // Page y grows downwards, hence the subtraction: on an axis from 0 to 40, the value 10 lands a
    // quarter of the way up. The divisor is positive because axis_step returns a top above zero.
    auto vy = [&](double v) {
        return plot_bottom - (v - axis_bottom) / (axis_top - axis_bottom) * (plot_bottom - plot_top);
    };

    cairo_save(cr);
    cairo_set_line_width(cr, 0.4);
    for (double v = axis_bottom; v <= axis_top + step / 2; v += step) {
        double yy = vy(v);
        cairo_set_source_rgba(cr, grid_c.r, grid_c.g, grid_c.b, 1);
        cairo_move_to(cr, plot_left, yy);
        cairo_line_to(cr, plot_right, yy);
        cairo_stroke(cr);
        draw_text_line(cr, fmt(v), font_family, axis_size, false, text_c, plot_left - 3, yy + axis_size * 0.35,
                       Align::Right);
    }
    size_t ncat = categories_.size();
    // At least one, so that a chart without series still divides safely and labels its categories.
    size_t nser = std::max<size_t>(1, series_.size());
    if (ncat > 0) {
        double band = (plot_right - plot_left) / ncat;
        // With a band of 100 and two series, the group takes 70, leaving 15 on each side, and each
        // bar gets 35.
        double group_w = band * 0.7, bar_w = group_w / nser;
        for (size_t i = 0; i < ncat; ++i) {
            double gx = plot_left + band * i + (band - group_w) / 2;
            for (size_t s = 0; s < series_.size(); ++s) {
                // A series shorter than the category list counts as zero there: a flat bar without
                // a value label.
                double v = i < series_[s].values.size() ? series_[s].values[i] : 0;
                double y0 = vy(0), y1 = vy(v);
                const Color& col = series_[s].color;
                cairo_set_source_rgba(cr, col.r, col.g, col.b, col.a);
                // Minimum and absolute difference let a negative bar hang below the zero line with
                // a positive height.
                cairo_rectangle(cr, gx + bar_w * s, std::min(y0, y1), bar_w * 0.92, std::abs(y1 - y0));
                cairo_fill(cr);
                if (show_values && v != 0)
                    draw_text_line(cr, fmt(v), font_family, font_size * 0.85, false, text_c,
                                   gx + bar_w * s + bar_w * 0.46, std::min(y0, y1) - 2, Align::Center);
            }
            draw_text_line(cr, categories_[i], font_family, font_size, false, text_c, plot_left + band * (i + 0.5),
                           plot_bottom + font_size * 1.2, Align::Center);
        }
    }
    cairo_set_source_rgba(cr, axis_c.r, axis_c.g, axis_c.b, 1);
    cairo_set_line_width(cr, 0.6);
    cairo_move_to(cr, plot_left, plot_top);
    cairo_line_to(cr, plot_left, plot_bottom);
    cairo_move_to(cr, plot_left, vy(0));
    cairo_line_to(cr, plot_right, vy(0));
    cairo_stroke(cr);
    if (legend) {
        // `bottom` was already raised by the legend's strip, so this falls below the category
        // labels and within the box.
        double lx = plot_left, ly = bottom + font_size * 0.6;
        for (const auto& s : series_) {
            cairo_set_source_rgba(cr, s.color.r, s.color.g, s.color.b, s.color.a);
            cairo_rectangle(cr, lx, ly, font_size, font_size);
            cairo_fill(cr);
            draw_text_line(cr, s.name, font_family, font_size, false, text_c, lx + font_size * 1.4,
                           ly + font_size * 0.85);
            lx += font_size * 2.4 + text_width(s.name, font_family, font_size);
        }
    }
    cairo_restore(cr);
}

}  // namespace vl::layout
