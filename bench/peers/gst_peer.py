"""One GST line in Python's decimal, the way VELDORA's gst_line_totals
(core/money.cpp) works it out: taxable = quantity x price x (1 - discount/100)
and tax = taxable x rate / 100, each rounded half-up to paise; within one
state CGST = tax/2 half-up and SGST the rest, else all of it is IGST. The
answers are floats, as VELDORA's are doubles.

    gst_peer.py     one JSON line: ns per call for the two cases of
                    bench/helpers_bench.cpp (from text, from numbers)
"""

import json
import time
from decimal import ROUND_HALF_UP, Decimal

ONE, HUNDRED, TWO, PAISE = Decimal(1), Decimal(100), Decimal(2), Decimal("0.01")


def gst_line_totals(quantity, unit_price, discount_percent, gst_rate, same_state):
    taxable = (Decimal(quantity) * Decimal(unit_price) * (ONE - Decimal(discount_percent) / HUNDRED)).quantize(
        PAISE, ROUND_HALF_UP)
    tax = (taxable * Decimal(gst_rate) / HUNDRED).quantize(PAISE, ROUND_HALF_UP)
    if same_state:
        cgst = (tax / TWO).quantize(PAISE, ROUND_HALF_UP)
        return float(taxable), float(cgst), float(tax - cgst), 0.0
    return float(taxable), 0.0, 0.0, float(tax)


def from_numbers(q, p, d, r, same):
    # Floats are read through their shortest text, as VELDORA's Number does,
    # so 33.335 is 33.335 and not its binary neighbour.
    return gst_line_totals(repr(q), repr(p), repr(d), repr(r), same)


def ns_per_call(fn, seconds=1.0):
    n, batch = 0, 1000
    t0 = time.perf_counter_ns()
    while True:
        fn(batch)
        n += batch
        elapsed = time.perf_counter_ns() - t0
        if elapsed >= seconds * 1e9:
            return elapsed / n


def run_text(n):
    for _ in range(n):
        gst_line_totals("12.5", "1234.567", "2.5", "12", False)


def run_numbers(n):
    p = 33.335
    for _ in range(n):
        from_numbers(3.0, p, 10.0, 18.0, True)
        p += 0.001


def main():
    assert gst_line_totals("12.5", "1234.567", "2.5", "12", False) == (15046.29, 0.0, 0.0, 1805.55)
    assert from_numbers(3.0, 33.335, 10.0, 18.0, True) == (90.0, 8.1, 8.1, 0.0)
    print(json.dumps({"text_ns": ns_per_call(run_text), "numbers_ns": ns_per_call(run_numbers)}))


if __name__ == "__main__":
    main()
