// The universal file reader: the one place where every import of the
// program opens an uploaded file. It decides what a file is from its bytes
// (the name only breaks ties), reads every spreadsheet-like kind into the
// shared shape `Sheets` (exchange/reader/cell.h), and turns any of them into
// an xlsx workbook for readers that take only xlsx. PDFs and pictures are
// read by exchange/pdf_text. Everything runs on this computer.
//
// Every failure a person can cause with a file is a ReadProblem carrying one
// sentence (exchange/reader/problems.h); callers show it unchanged. No
// function here keeps state between calls: all are safe to call from any
// thread at the same time.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "exchange/reader/cell.h"
#include "exchange/reader/formats/decode_text.h"
#include "exchange/reader/problems.h"

namespace vl::filereader {

// File kinds: "xlsx", "xls", "ods", "xlsb", "pdf", "image", "xml", "json",
// "html", "text", "zip", "unknown".
using Kind = std::string;

// Pages of a PDF, or frames of a picture, read by text recognition.
inline constexpr int MAX_OCR_PAGES = 40;
// The accept list of file fields that take any readable file.
inline constexpr const char* ALL_EXT_ATTR =
    ".xlsx,.xlsm,.xls,.ods,.csv,.tsv,.txt,.pdf,.jpg,.jpeg,.png,.bmp,.tif,.tiff,.webp,.xml,.json,.html,.htm";

// The most cells read into memory at once by sheets() (empty cells in rows
// included), and the most bytes those cells, their rows and their text may
// take; a larger file is refused with a sentence. Streaming readers
// (for_each_xlsx_row, for_each_text_row) have no such cap.
inline constexpr size_t MAX_CELLS = kWholeRead.cells;
inline constexpr size_t MAX_CELL_BYTES = kWholeRead.bytes;

// The kind's name for messages: "Excel", "Excel (old .xls)", "OpenDocument
// sheet", "PDF", "picture", "XML", "JSON", "web page (HTML)", "text / CSV",
// "zip file", and "unknown" for any other kind (xlsb included).
std::string describe(std::string_view kind);

// The kind of a file from its bytes; never throws for ordinary content.
//   1. "%PDF-" in the first 1024 bytes: pdf.
//   2. A zip (PK 03 04 or PK 05 06): by its members (xl/workbook.xml or
//      xl/worksheets/...: xlsx; content.xml and mimetype: ods when mimetype's
//      first 80 bytes say "spreadsheet", else zip; xl/workbook.bin: xlsb;
//      else zip); a damaged archive: unknown.
//   3. The OLE2 signature: xls.
//   4. PNG, JPEG, GIF, BMP ("BM"), TIFF or WEBP signatures: image.
//   5. From the first 200000 bytes decoded: xml, html, json (when the text
//      begins with "{" or "[" and reads as JSON: the whole of it when the
//      file is no longer, else up to the end of those bytes, so that a list
//      of any size is told from its start), unknown (a NUL in the first 2000
//      characters), xml by a ".xml" name, else text.
Kind sniff(std::string_view filename, std::string_view data);

// The kind of a large file on disk: reads its first MiB; a zip is opened on
// the stream itself, so only its directory is read. `opener` returns a fresh
// readable, seekable stream each time it is called.
Kind sniff_file(const std::function<std::unique_ptr<std::istream>()>& opener, std::string_view filename);
// The same for a file path.
Kind sniff_path(const std::string& path);

// Whether a file picked up from a folder is a spreadsheet: by its name
// (.xlsx .xlsm .xls .ods .csv .tsv), else by sniffing (xlsx, xls, ods).
bool wanted_spreadsheet(std::string_view filename, std::string_view data);

// Every sheet of a spreadsheet-like file (`kind` empty: sniffed). Throws
// ReadProblem: "The file is empty.", the xlsb refusal, each reader's
// sentence, or "This file (<kind name>) is not a type this screen can read.
// Please choose an Excel (.xlsx .xls .ods), CSV or text file.".
Sheets sheets(std::string_view filename, std::string_view data, std::string_view kind = {});

// The sheet with the most filled cells (the first of equal ones). Throws
// ReadProblem "The file has no data in it." when there is none or it has no
// filled cell.
const Sheet& main_sheet(const Sheets& sheets);

// The rows of main_sheet(sheets(...)); failures pass through unchanged.
std::vector<CellRow> rows(std::string_view filename, std::string_view data, std::string_view kind = {});

// The same content as an xlsx workbook: (file name, bytes). An xlsx file is
// given back unchanged without being read; anything else is read with
// sheets() and written one worksheet per sheet (titles cleaned and made
// unique, at most 200 cells a row). The name is the file's without its last
// extension (or "file") + ".xlsx". Throws ReadProblem.
std::pair<std::string, std::string> ensure_xlsx(std::string_view filename, std::string_view data);

// Streaming: every row of one worksheet of an xlsx workbook in a file, with
// nothing of the sheet kept but the row being read. `progress` gets the
// sheet's declared row count (0 when unknown) first. `row` returns false to
// stop. Throws ReadProblem with the xlsx reader's sentence.
void for_each_xlsx_row(const std::string& path, size_t sheet_index, const std::function<void(int rows)>& progress,
                       const std::function<bool(int index, CellRow& cells)>& row);

// Streaming: the records of a text / CSV file held in memory (decoded and
// separated as sheets() does), without keeping them. Throws ReadProblem "The
// file is empty." for blank text.
void for_each_text_row(std::string_view data, const std::function<bool(CellRow& cells)>& row);

}  // namespace vl::filereader
