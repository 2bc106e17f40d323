// The built-in HSN and SAC list: 205 codes of the goods and services an
// exporter of textiles and garments meets most, with a short description and
// the GST rate in percent. It fills the list in use on first use (and again
// whenever that list is found empty); a newer list from the maker's site or
// the user's own workbook replaces it (gst/hsn/hsn.h).
#pragma once

#include <array>

namespace vl::gst::hsn {

inline constexpr int LIST_VERSION = 1;
inline constexpr const char* LIST_DATE = "2026-11-10";
inline constexpr const char* NOTE = "Please verify the HSN code and GST rate on the official GST portal.";

struct BuiltinRow {
    const char* code;
    const char* description;
    int rate;
};

inline constexpr size_t kBuiltinRows = 205;
extern const std::array<BuiltinRow, kBuiltinRows> HSN_LIST;

}  // namespace vl::gst::hsn
