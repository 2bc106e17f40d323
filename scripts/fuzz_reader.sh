#!/usr/bin/env bash
# Fuzzes each reader of the file reader with libFuzzer (clang, address and
# undefined-behaviour sanitizers) for SECONDS each (default 180), starting
# from small seed files made here. A test-only tool, not part of CI (the CI
# run feeds mutated files to the same readers for a few seconds, in
# tests/exchange/reader/fuzz_test.cpp).
#
#   scripts/fuzz_reader.sh [SECONDS] [reader ...]     readers: csv html json xlsx ods xls sniff pdf
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-180}
shift || true
READERS=("$@")
[ ${#READERS[@]} -eq 0 ] && READERS=(csv html json xlsx ods xls sniff pdf)
OUT=${FUZZ_DIR:-/tmp/veldora-fuzz}
mkdir -p "$OUT"
BIN="$OUT/reader_fuzz"
SRCS=$(ls exchange/reader/*.cpp exchange/reader/*/*.cpp core/base/scratch_folder.cpp \
  exchange/pdf_text/pdf_open.cpp exchange/pdf_text/text.cpp exchange/pdf_text/page_words.cpp)
if [ ! -x "$BIN" ] || [ -n "$(find exchange tests/exchange/fuzz -newer "$BIN" -name '*.cpp' -o -newer "$BIN" -name '*.h' -o -newer "$BIN" -name '*.cc' | head -1)" ]; then
  clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined -DFUZZ_NO_TABLES -I. \
    $(pkg-config --cflags libzip expat freexl xlsxwriter poppler-cpp) \
    tests/exchange/fuzz/reader_fuzz.cc $SRCS -o "$BIN" \
    $(pkg-config --libs libzip expat freexl xlsxwriter poppler-cpp) -lpthread
fi
seeds() {
  local d="$OUT/seeds-$1"
  rm -rf "$d"; mkdir -p "$d"
  case "$1" in
    csv) printf 'a,b,c\n1,"2\n3",4\n' > "$d/1"; printf 'x;y\r\n1;2\r\n' > "$d/2" ;;
    html) printf '<table><tr><td colspan=2>a&amp;b</td></tr><tr><th>x<br>y</th></tr></table>' > "$d/1" ;;
    json) printf '{"a":{"b":[{"x":1,"y":{"z":[1,2]}},{"x":2.5}]}}' > "$d/1" ;;
    xlsx|sniff) python3 - "$d/1" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
ns = "http://schemas.openxmlformats.org/spreadsheetml/2006/main"
r = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
z.writestr("xl/workbook.xml", f'<workbook xmlns="{ns}" xmlns:r="{r}"><sheets><sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
z.writestr("xl/_rels/workbook.xml.rels", f'<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="{r}/worksheet" Target="worksheets/sheet1.xml"/><Relationship Id="rId2" Type="{r}/sharedStrings" Target="sharedStrings.xml"/></Relationships>')
z.writestr("xl/sharedStrings.xml", f'<sst xmlns="{ns}"><si><t>a</t></si></sst>')
z.writestr("xl/worksheets/sheet1.xml", f'<worksheet xmlns="{ns}"><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1"><f t="shared" ref="B1:B2" si="0">A1</f><v>1</v></c></row></sheetData></worksheet>')
z.close()
PY
    ;;
    ods) python3 - "$d/1" <<'PY'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_DEFLATED)
z.writestr("mimetype", "application/vnd.oasis.opendocument.spreadsheet")
z.writestr("content.xml", '<office:document-content xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"><office:body><office:spreadsheet><table:table table:name="A"><table:table-row table:number-rows-repeated="3"><table:table-cell office:value-type="float" office:value="1.5"/><table:table-cell><text:p>x</text:p></table:table-cell></table:table-row></table:table></office:spreadsheet></office:body></office:document-content>')
z.close()
PY
    ;;
    xls) printf '\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1' > "$d/1"; head -c 1024 /dev/zero >> "$d/1" ;;
    pdf) printf '%%PDF-1.4\n1 0 obj<</Type/Catalog/Pages 2 0 R>>endobj\n2 0 obj<</Type/Pages/Kids[3 0 R]/Count 1>>endobj\n3 0 obj<</Type/Page/Parent 2 0 R/MediaBox[0 0 200 200]/Contents 4 0 R>>endobj\n4 0 obj<</Length 44>>stream\n0 0 m 100 0 l S 10 10 80 40 re S 0 20 m 9 9 l S\nendstream endobj\ntrailer<</Root 1 0 R>>\n%%%%EOF\n' > "$d/1" ;;
  esac
  echo "$d"
}
for r in "${READERS[@]}"; do
  dir=$(seeds "$r")
  echo "== $r for ${SECONDS_EACH}s"
  READER=$r "$BIN" -max_total_time="$SECONDS_EACH" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 "$dir" 2>&1 | grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb|==[0-9]+==ERROR|SUMMARY|Done)" || true
done
