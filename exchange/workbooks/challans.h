// Delivery challans out of users' own workbooks, whatever their layout: one
// challan per sheet that says "challan" (in its title or its first eight
// rows) and holds an items table. The number and date, the consignor's and
// consignee's boxes, the transport fields and the items are taken exactly as
// written; an item's missing value is worked out from the others only where
// the sheet gives enough for it, never invented.
//
// Nothing a person's file holds stops the reading: what cannot be read stays
// blank, and a file or sheet that gives no challan gives a record without
// lines, which the importer lists as skipped.
//
// Pure; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/workbooks/columns.h"
#include "exchange/workbooks/grid.h"

namespace vl::workbooks::challans {

// A consignor's or consignee's box; texts, empty when not found.
struct Party {
    std::string name, gstin;
    std::string address;  // address lines joined with ", ", at most 500
    std::string state;
    std::string code;  // two-digit state code
    std::string pin;   // six digits
};

struct Line {
    std::string name;  // at most 300
    std::string hsn;   // digits, at most 8
    std::string unit;  // at most 20
    double quantity = 0, rate = 0;
    double taxable = 0, cgst = 0, sgst = 0, igst = 0, total = 0;  // 2 places
    double gst_rate = 0;
};

struct Record {
    std::string file, sheet;
    std::string number;
    std::string date;  // "YYYY-MM-DD" or empty
    Party consignor, consignee;
    std::string place_of_supply, mode, vehicle, transporter, lr_no, reason;
    std::vector<Line> lines;
};

// The column rules of a challan's items table, in order.
const Rules& rules();

// The challan records of one uploaded file, in sheet order; never empty and
// never throws for what the file holds.
std::vector<Record> parse_workbook(const std::string& filename, std::string_view data);

// The label a text is (number, date, consignor, consignee, supply, mode,
// vehicle, transporter, lr, reason), or empty.
std::string label_key(std::string_view text);
// A label of a challan, or a form label short enough to be one.
bool is_label(std::string_view text);

// The heading rows and column mapping of the items table (strong: a
// description, a quantity and one of rate, total, taxable), or none.
Header find_header(const Grid& g);

// The box of a list of box lines.
Party party(const std::vector<std::string>& lines);

// One challan sheet's record (file and sheet not set); none without an
// items table.
std::optional<Record> parse_sheet(const Grid& g);

}  // namespace vl::workbooks::challans
