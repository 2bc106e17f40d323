// Labels of a form-like sheet and the values that belong to them: the
// header boxes ("Buyer", "Consignee", "Exporter"), the shipping fields
// ("Port of Loading"), the invoice number and date labels, and the lines of
// a labelled box read downward until the next label.
//
// Pure; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "exchange/workbooks/grid.h"

namespace vl::workbooks {

// A GSTIN standing as a word, searched in upper-cased text.
const std::regex& gstin_re();
// Some form label ("Port of", "Description", "Bank", ...), any case.
const std::regex& field_label_re();
// A printed form's hint in a box ("Name and address", "N.A."), any case.
const std::regex& placeholder_re();
// A date label that is not the invoice date ("Due date"), any case.
const std::regex& label_reject_date_re();
// The single labels, searched in normalised text.
const std::regex& number_label_re();
const std::regex& date_label_re();
const std::regex& ship_label_re();

// The FIELDS key of a label text (exporter, consignee, buyer, order,
// otherref, origin, dest, precarriage, receipt, vessel, loading, discharge,
// delivery, terms, payment), or the empty text.
std::string field_key(std::string_view s);
std::string after_colon(std::string_view s);
bool is_label(std::string_view s);

// Candidate values of the label at (row, col): the text after its colon, the
// cells to its right, then the cells below it and two to the right.
std::vector<Cell> cells_near(const Grid& g, int row, int col, int right = 3, int below = 3);

using LabelTest = std::function<bool(std::string_view)>;
// The lines of the box labelled at (row, col), read down to `stop`.
std::vector<std::string> block(const Grid& g, int row, int col, int stop, const LabelTest& test = {});

struct LabelPos {
    int row = 0, col = 0, rows = 1;
};
// The first label of every header box in the first `top` rows.
std::map<std::string, LabelPos> find_labels(const Grid& g, int top);
std::vector<std::string> box_lines(const Grid& g, const std::map<std::string, LabelPos>& labels,
                                   const std::string& key, int stop);
// The non-empty lines joined by ", ", at most 200 characters.
std::string single(const std::vector<std::string>& lines);
// The invoice date of the first `top` rows, "YYYY-MM-DD" or empty.
std::string find_date(const Grid& g, int top);

}  // namespace vl::workbooks
