// A generated Tally Day Book as Tally's Export of masters and Day Book writes
// one: 2,000 stock items and 5,000 customers (Tamil Nadu) of the company
// "Bench Exports", then sales vouchers (S-1, S-2 ...: one item line of 4 Kg
// at 250, CGST and SGST of 25 each, the party's bill allocation) until the
// file holds `mib` MiB; some 660 vouchers a MiB (678,000 in 1 GiB).
#pragma once

#include <cstdint>
#include <filesystem>

namespace vl::bench {

// Writes the file (UTF-8, or UTF-16 without a mark) and gives the number of
// vouchers in it.
int64_t write_tally_day_book(const std::filesystem::path& file, int64_t mib, bool utf16 = false);

}  // namespace vl::bench
