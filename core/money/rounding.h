// The rounding rules of the program, each under its own name. Every line
// value, tax, total and round-off is rounded by calling one of them; none is
// written out where it is used, so two screens that must agree cannot drift
// apart, and two that must differ say so by name.
//
//   document  decimal half-up: each stored double taken by its shortest
//             decimal text, worked in decimal, a half going away from zero
//             (2.675 -> 2.68, -2.675 -> -2.68, 3 x 33.335 -> 100.01). A
//             document's line values and taxes, invoice totals, round-offs.
//   binary    the exact binary value of the double, rounded to the nearest,
//             an exact tie to the even digit (the double nearest 2.675 is
//             2.67499... -> 2.67; 0.125 -> 0.12). Used for: sums of
//             stored amounts, the pay state's figures, credit and debit
//             note lines, purchase entries' GST and round-off, invoices made
//             from quotations and challans; display and amounts in words.
//   books     the amount times 100 in double arithmetic, to the nearest
//             whole paisa, a tie to the even one: the books compare and
//             balance in these paise.
//   returns   decimal half-even (2.675 -> 2.68, 2.665 -> 2.66, 0.125 ->
//             0.12): the figures of the GST returns.
//
// Each rule gives `Money` for paise; the `_to` forms keep other places (whole
// units for a round-off, 3 places for a quantity, 6 for a rate). Pure and
// thread-safe. Inputs beyond Money's range throw std::overflow_error; a
// double that is not finite throws std::domain_error, except in binary_to,
// which hands it back unchanged (a quantity sum may be unbounded).
#pragma once

#include "core/money/decimal.h"
#include "core/money/paise.h"

namespace vl::rounding {

Money document(const Decimal& amount);
Decimal document_to(const Decimal& value, int places);

Money binary(double amount);
double binary_to(double value, int places);

Money books(double amount);

Money returns(const Decimal& amount);
Decimal returns_to(const Decimal& value, int places);

}  // namespace vl::rounding
