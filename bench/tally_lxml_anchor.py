#!/usr/bin/python3
"""The anchor for veldora-tally-read-bench: a Tally Day Book read the way a
Python script usually does it, with lxml's iterparse and element clearing.

Each finished VOUCHER gives its number, party and the sum of its ledger
amounts (a light stand-in for turning it into a record); every finished
TALLYMESSAGE is cleared and dropped from its parent so the tree stays small.

    tally_lxml_anchor.py FILE

Prints the vouchers read, the seconds taken and the peak resident memory.
"""
import resource
import sys
import time

from lxml import etree


def status_mib(field):
    """VmRSS or VmHWM of this process in MiB (this process's own, unlike
    ru_maxrss, which keeps the size of the process that started it)."""
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith(field + ":"):
                    return int(line.split()[1]) / 1024.0
    except OSError:
        pass
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024.0


def main(path):
    start_mib = status_mib("VmRSS")
    start = time.monotonic()
    vouchers = 0
    total = 0.0
    for _, el in etree.iterparse(path, events=("end",), huge_tree=True, resolve_entities=False):
        tag = el.tag
        if tag == "VOUCHER":
            vouchers += 1
            el.findtext("VOUCHERNUMBER")
            el.findtext("PARTYLEDGERNAME")
            for amount in el.iterfind("LEDGERENTRIES.LIST/AMOUNT"):
                total += float(amount.text or 0)
        elif tag == "TALLYMESSAGE":
            el.clear()
            parent = el.getparent()
            while el.getprevious() is not None:
                del parent[0]
    secs = time.monotonic() - start
    peak_mib = status_mib("VmHWM")
    print(f"lxml iterparse: {vouchers} vouchers in {secs:.1f} s, peak resident {peak_mib:.1f} MiB "
          f"({start_mib:.1f} MiB at start)")


if __name__ == "__main__":
    main(sys.argv[1])
