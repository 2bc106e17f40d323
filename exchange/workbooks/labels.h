// Labels of a form-like sheet and the values that belong to them: the
// header boxes ("Buyer", "Consignee", "Exporter"), the shipping fields
// ("Port of Loading"), the invoice number and date labels, and the lines of
// a labelled box read downward until the next label.
//
// Pure; thread-safe.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "exchange/workbooks/grid.h"

namespace vl::workbooks {

// Where the first GSTIN standing as a word in upper-cased text begins, from
// `from` on; npos when there is none.
size_t gstin_at(std::string_view upper, size_t from = 0);
// The GSTINs standing as words in upper-cased text, in order.
std::vector<std::string> gstins_in(std::string_view upper);
// Some form label ("Port of", "Description", "Bank", ...), any case.
bool is_field_label(std::string_view s);
// A printed form's hint in a box ("Name and address", "N.A."), any case.
bool is_placeholder(std::string_view s);
// The hints of every printed form: "N.A.", "Nil", "---", "(if other ...)",
// "(Name ...", "... address)", "Your ...", any case.
bool is_form_hint(std::string_view s);
// A date label that is not the invoice date ("Due date"), any case.
bool rejects_date_label(std::string_view s);
// The single labels, in normalised text.
bool is_number_label(std::string_view n);
bool is_date_label(std::string_view n);
bool is_ship_label(std::string_view n);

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
