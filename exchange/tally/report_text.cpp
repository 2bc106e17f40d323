// A report saved as CSV read in passes over its text: a Day Book of a few
// tens of megabytes has hundreds of thousands of rows, whose cells would take
// many times the file's size at once. Only the rows of vouchers not complete
// yet are held, and an index of the vouchers' keys.
#include "exchange/tally/report_text.h"

#include <deque>
#include <functional>
#include <map>
#include <unordered_map>

#include "exchange/reader/formats/too_many_cells.h"
#include "exchange/reader/reader.h"
#include "exchange/tally/report_rows.h"

namespace vl::exchange::tally::tables {

using filereader::CellRow;

namespace {

// The title the text reader gives the one sheet of a text file.
constexpr const char* kTextSheet = "Sheet1";
// The rows a heading is looked for in.
constexpr size_t kHeadingRows = 25;
constexpr size_t kNone = size_t(-1);

// Every row of the text from index `first` on, with its index.
void rows_from(std::string_view data, size_t first, const std::function<void(size_t, CellRow&)>& each) {
    size_t i = 0;
    filereader::for_each_text_row(data, [&](CellRow& row) {
        if (i >= first) each(i, row);
        ++i;
        return true;
    });
}

// The one text of a voucher's (date, type, number); the date is always ten
// characters and the type's length comes first, so no two keys run together.
std::string key_of(const RowPlace& p) {
    return p.date + std::to_string(p.type_text.size()) + ':' + p.type_text + p.number;
}

// Each voucher's number (by first appearance) and its last row.
struct VoucherIndex {
    std::unordered_map<std::string, size_t> numbers;
    std::vector<size_t> last_row;
};

// The first pass over a vouchers table: which rows end each voucher.
VoucherIndex index_vouchers(std::string_view data, const Table& t) {
    VoucherIndex index;
    size_t last = kNone;  // the voucher of the row above
    rows_from(data, size_t(t.heading_row) + 1, [&](size_t i, CellRow& row) {
        RowPlace place = place_row(row, t.fields);
        if (place.kind == RowPlace::Blank) return;
        if (place.kind != RowPlace::Opens) {
            if (place.kind == RowPlace::Continues && last != kNone)
                index.last_row[last] = i;
            else
                last = kNone;
            return;
        }
        auto [it, added] = index.numbers.try_emplace(key_of(place), index.last_row.size());
        if (added)
            index.last_row.push_back(i);
        else
            index.last_row[it->second] = i;
        last = it->second;
    });
    return index;
}

// A voucher whose rows are still coming, holding its own rows.
struct Open {
    Group group;
    std::deque<CellRow> rows;
    size_t bytes = 0;
    bool complete = false;
};

// The second pass: each voucher handed on once its last row is read, in the
// order the vouchers first appear, as the whole sheet's reading does. The rows
// held wait only for the vouchers before them; past the bytes a whole read
// may hold, the file is refused as such a read refuses it.
void stream_vouchers(std::string_view data, const Table& t, Context& ctx) {
    const VoucherIndex index = index_vouchers(data, t);
    const std::string default_type = vtype_of(kTextSheet);
    std::map<size_t, Open> open;
    size_t held = 0, last = kNone;
    rows_from(data, size_t(t.heading_row) + 1, [&](size_t i, CellRow& row) {
        RowPlace place = place_row(row, t.fields);
        if (place.kind == RowPlace::Blank) return;
        size_t number = last;
        if (place.kind == RowPlace::Opens) {
            number = index.numbers.at(key_of(place));
            Open& o = open[number];
            if (o.rows.empty())
                o.group = {std::move(place.date), std::move(place.type_text), std::move(place.number), {}};
        } else if (place.kind == RowPlace::Breaks) {
            number = kNone;
        }
        last = number;
        if (number == kNone) return;
        Open& o = open[number];
        const size_t bytes = filereader::row_bytes(row);
        held += bytes;
        if (held > filereader::kWholeRead.bytes) throw filereader::ReadProblem(filereader::kTooManyCells);
        o.bytes += bytes;
        o.rows.push_back(std::move(row));
        row = CellRow();
        o.group.rows.push_back(&o.rows.back());
        if (i == index.last_row[number]) o.complete = true;
        while (!open.empty() && open.begin()->second.complete) {
            voucher_of(open.begin()->second.group, default_type, t.fields, ctx);
            held -= open.begin()->second.bytes;
            open.erase(open.begin());
        }
    });
}

}  // namespace

bool read_text_report(std::string_view data, const RecordSink& sink) {
    std::vector<CellRow> head;
    filereader::for_each_text_row(data, [&](CellRow& row) {
        head.push_back(std::move(row));
        row = CellRow();
        return head.size() < kHeadingRows;
    });
    const std::optional<Table> table = find_table(head, int(kHeadingRows));
    if (!table) return false;
    head.clear();
    Context ctx{sink, {}};
    if (table->kind == "vouchers") {
        stream_vouchers(data, *table, ctx);
        return true;
    }
    rows_from(data, size_t(table->heading_row) + 1, [&](size_t, CellRow& row) {
        if (table->kind == "ledgers")
            ledger_row(kTextSheet, row, table->fields, ctx);
        else
            item_row(row, table->fields, ctx);
    });
    return true;
}

}  // namespace vl::exchange::tally::tables
