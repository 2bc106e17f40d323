/*
 * Saves bank vouchers under numbers counted on from the first one the books give for a type and
 * financial year, and removes them again. save takes its number from next, which keeps the count
 * in numbers_ as long as the writer lives.
 */
#include "accounting/bank/recon/bank_vouchers.h"

#include "accounting/chart/numbers.h"
#include "core/db/db.h"
#include "records/vouchers/voucher_store.h"

namespace vl::accounting::bank {

namespace {

std::string plus_one(std::string d) {
    // Counts on the text itself, so leading zeros stay: "0099" becomes "0100", "999" grows to
    // "1000", and an empty string gives "1".
    int i = int(d.size()) - 1;
    for (; i >= 0; --i) {
        if (d[size_t(i)] == '9') {
            d[size_t(i)] = '0';
        } else {
            ++d[size_t(i)];
            break;
        }
    }
    if (i < 0) d.insert(d.begin(), '1');
    return d;
}

}  // namespace

std::string VoucherWriter::next(const std::string& vtype, const std::string& date) {
    auto day = try_date(date);
    if (!day) return {};  // save_voucher refuses the date with its own sentence
    auto key = std::make_pair(vtype, fy_label(*day));
    auto it = numbers_.find(key);
    if (it == numbers_.end()) {
        std::string first = next_number(db_, company_, vtype, date);
        // Only the trailing digits are counted on; the text before them is kept unchanged for the
        // numbers that follow.
        size_t cut = first.size();
        while (cut > 0 && first[cut - 1] >= '0' && first[cut - 1] <= '9') --cut;
        it = numbers_.emplace(key, std::make_pair(first.substr(0, cut), first.substr(cut))).first;
        return first;
    }
    it->second.second = plus_one(it->second.second);
    return it->second.first + it->second.second;
}

int64_t VoucherWriter::save(const BankVoucher& v) {
    VoucherInput in;
    in.vtype = v.vtype;
    in.vdate = v.date;
    in.lines = v.lines;
    in.narration = v.narration;
    in.reference = v.reference;
    in.mode = v.mode;
    in.user_id = v.user_id;
    in.number = next(v.vtype, v.date);
    return save_voucher(db_, company_, in);
}

bool VoucherWriter::remove(int64_t voucher_id) {
    if (!voucher_store::has(db_, company_, voucher_id)) return false;
    delete_voucher(db_, company_, voucher_id);
    return true;
}

}  // namespace vl::accounting::bank
