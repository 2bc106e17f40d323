/*
 * Turns database values into amounts, doubles, ids, text and flags, and throws BadStoredValue when
 * a figure cannot be one. The amount readers rest on amount_or_null, which holds their checks;
 * number and id of a Cursor take nulls and numbers straight from the column and hand other kinds
 * to their Value versions. Sum keeps two running parts, whole paise and decimals, joined only in
 * value(). The last functions guard and build the stores' SQL, where parameters must follow the
 * order of their placeholders.
 */
#include "records/base/stored.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "core/base/text_norm.h"
#include "records/base/cursor.h"

namespace vl::stored {

namespace {

[[noreturn]] void refuse(const Value& v) {
    // Text is cut to 40 so that a long cell does not fill the message; the bytes of a blob are not
    // shown.
    std::string shown = v.is_blob() ? std::string("a blob") : "\"" + text::clip(v.as_text(), 40) + "\"";
    throw BadStoredValue("A stored amount is not a number: " + shown);
}

bool blank(const Value& v) { return v.is_text() && text::trim(v.as_text()).empty(); }

}  // namespace

std::optional<Decimal> amount_or_null(const Value& v) {
    if (v.is_null() || blank(v)) return std::nullopt;
    if (v.is_int()) return Decimal(static_cast<long long>(v.as_int()));
    if (v.is_real()) {
        const double d = v.as_double();
        // The finite test is needed beside the range test: not a number compares false with
        // kLargest and would pass it.
        if (!std::isfinite(d) || std::fabs(d) > kLargest) refuse(v);
        return Decimal::from_double(d);
    }
    if (v.is_text()) {
        auto d = Decimal::parse(v.as_text());
        if (!d || d->abs() > Decimal::from_double(kLargest)) refuse(v);
        return *d;
    }
    refuse(v);
}

Decimal amount(const Value& v) { return amount_or_null(v).value_or(Decimal()); }

Decimal amount_or_zero(const Value& v) {
    try {
        // Only BadStoredValue is turned into 0; any other exception still reaches the caller.
        return amount(v);
    } catch (const BadStoredValue&) {
        return Decimal();
    }
}

double number(const Value& v) {
    if (v.is_null() || blank(v)) return 0.0;
    if (v.is_int()) return double(v.as_int());
    if (v.is_real()) {
        const double d = v.as_double();
        if (!std::isfinite(d) || std::fabs(d) > kLargest) refuse(v);
        return d;
    }
    // Only text and blobs get this far: amount parses the text and refuses the blob.
    return amount(v).to_double();
}

Decimal floating(double v) {
    if (std::isfinite(v)) return Decimal::from_double(v);
    // Far beyond the largest double (about 1.8e308): its to_double overflows
    // to the infinity of its sign.
    return Decimal::from_parts(v < 0 ? -1 : 1, 400);
}

Decimal floating(const Cursor& c, int col) { return floating(c.real(col)); }

std::optional<Decimal> floating_or_null(const Cursor& c, int col) {
    if (c.is_null(col)) return std::nullopt;
    return floating(c.real(col));
}

std::optional<int64_t> id(const Value& v) {
    if (v.is_null()) return std::nullopt;
    return v.as_int();
}

double number(const Cursor& c, int col) {
    switch (c.kind(col)) {
        case Cursor::Kind::null: return 0.0;
        case Cursor::Kind::integer: return double(c.integer_of_kind(col));
        case Cursor::Kind::real: {
            const double d = c.real_of_kind(col);
            if (!std::isfinite(d) || std::fabs(d) > kLargest) refuse(c.value(col));
            return d;
        }
        default: return number(c.value(col));
    }
}

std::optional<int64_t> id(const Cursor& c, int col) {
    switch (c.kind(col)) {
        case Cursor::Kind::null: return std::nullopt;
        case Cursor::Kind::integer: return c.integer_of_kind(col);
        default: return id(c.value(col));
    }
}

std::string text(const Value& v) { return v.is_null() ? std::string() : v.as_text(); }

bool flag(const Value& v, bool if_null) { return v.is_null() ? if_null : v.as_int() != 0; }

void Sum::add(const Value& v) {
    if (v.is_real()) {
        const double d = v.as_double();
        if (std::fabs(d) < 1e13) {
            const double p = std::nearbyint(d * 100);
            // Counted as paise only if dividing back gives the same double: 12.34 gives 1234 and
            // matches, while 0.125 gives 12, which reads back as 0.12, so it goes to rest_.
            if (p / 100 == d) {
                paise_ += static_cast<long long>(p);
                return;
            }
        }
    }
    rest_ += amount(v);
}

Decimal Sum::value() const { return rest_ + Decimal::from_parts(paise_, -2); }

void need_transaction(Db& db, const char* who) {
    if (!db.in_transaction())
        throw std::logic_error(std::string(who) +
                               " needs the caller's vl::Transaction (Immediate, opened before the save's first read).");
}

std::string among(std::string_view column, const std::vector<int64_t>& ids, Params& params) {
    // Adds no parameter, so the caller's placeholders and params still match in number.
    if (ids.empty()) return " AND 0";
    std::string in;
    for (int64_t id : ids) {
        in += in.empty() ? "?" : ", ?";
        params.emplace_back(id);
    }
    return " AND " + std::string(column) + " IN (" + in + ")";
}

std::unordered_map<int64_t, int64_t> count_by_customer(Db& db, std::string_view table, int64_t company_id,
                                                       const std::vector<int64_t>& customer_ids) {
    std::unordered_map<int64_t, int64_t> out;
    if (customer_ids.empty()) return out;
    // company_id goes in first because its placeholder stands before the ones that among appends.
    Params params{company_id};
    const std::string in = among("customer_id", customer_ids, params);
    Cursor c(db, "SELECT customer_id, COUNT(*) FROM " + std::string(table) + " WHERE company_id = ?" + in +
                     " GROUP BY customer_id",
             params);
    while (c.next()) out[c.integer(0)] = c.integer(1);
    return out;
}

}  // namespace vl::stored
