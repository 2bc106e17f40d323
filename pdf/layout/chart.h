// A vertical bar chart: grouped bars per category, a value axis with round
// steps and grid lines, category labels and an optional legend. The values are
// for drawing only (they are already-rounded report figures).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "pdf/layout/flowable.h"

namespace vl::layout {

struct BarSeries {
    std::string name;
    std::vector<double> values;  // one per category
    Color color{0.17, 0.23, 0.40, 1};
};

class BarChart : public Flowable {
public:
    BarChart(double width, double height, std::vector<std::string> categories, std::vector<BarSeries> series);

    std::string title;
    std::string font_family = kDefaultFontFamily;
    double font_size = 7;
    // The value axis labels' size; 0 takes font_size.
    double axis_font_size = 0;
    bool show_legend = true;
    bool show_values = false;
    // Formats an axis or bar value; plain rounding with grouping by default.
    std::function<std::string(double)> format;

    Size wrap(double, double) override { return {w_, h_}; }
    void draw(Canvas& c, double x, double y) override;

    // The axis steps chosen for a largest value (for tests): a round step and the top.
    static std::pair<double, double> axis_step(double max_value);

private:
    double w_, h_;
    std::vector<std::string> categories_;
    std::vector<BarSeries> series_;
};

}  // namespace vl::layout
