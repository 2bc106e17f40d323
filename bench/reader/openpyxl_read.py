# Reads every cell of the first worksheet with openpyxl in read-only mode,
# the way a Python program would read a large workbook, and prints the cell
# count and the seconds it took.
import sys
import time

import openpyxl

start = time.perf_counter()
wb = openpyxl.load_workbook(sys.argv[1], read_only=True, data_only=True)
ws = wb.worksheets[0]
cells = 0
for row in ws.iter_rows(values_only=True):
    cells += len(row)
wb.close()
print(cells, time.perf_counter() - start)
