// The Tally XML reader: turns a Tally "Export" of masters or transactions
// (XML, possibly gigabytes) into import records for the one import engine.
//
// The file is read in 1 MiB chunks and never whole. A quick look through its
// raw bytes first finds whether every master comes before the first voucher
// (as in Tally's export of masters and Day Book); then one pass collects each
// company's masters (groups, ledgers, stock items, voucher types ...), yields
// companies, parties, ledgers, masters and items as the first voucher comes,
// and converts every voucher with the masters of its company. Any other file
// is read in two passes, masters then vouchers, with the same records. Only
// the record element being read is kept as a tree; every finished record is
// detached as soon as it has been looked at.
//
// Bytes are decoded from a byte-order mark, from zero bytes (UTF-16 without a
// mark, as Tally writes it), as UTF-8 when the first MiB is UTF-8, else as
// Windows-1252; bad bytes become U+FFFD. Character references that XML 1.0
// forbids (Tally writes &#4; before "Not Applicable") and literal C0 controls
// are removed. A file with a DOCTYPE or ENTITY declaration is refused before
// the parser sees it.
//
// A file nested deeper than filereader::MAX_NESTING (inside its records or
// around them), or whose one record would take more than 32 MB as a tree, is
// refused with a sentence, so that its size alone never decides the memory
// a read takes; trees are freed without recursion.
//
// Runs of top-level TALLYMESSAGE elements are parsed, and their vouchers
// converted, on worker threads; the records are handed out on the caller's
// thread in file order, the same records and fault messages as one parser's.
//
// Records before any company name carry the empty company key. Amounts read
// are debit positive (Tally writes debits negative). Nothing is shared
// between calls.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exchange/records/records.h"

namespace vl::exchange::tally {

// A file that cannot be read as a Tally XML export, in one sentence. The
// engine shows it as it stands and drops the upload.
class TallyError : public ImportError {
public:
    using ImportError::ImportError;
};

inline constexpr size_t CHUNK = 1048576;

// GST rates (percent) that worked-out rates are snapped to.
inline constexpr double STANDARD_RATES[] = {0, 0.1, 0.25, 1, 1.5, 3, 5, 6, 7.5, 12, 18, 28, 40};

struct Element;
// Deletes an element, or on a parsing thread keeps it (its buffers emptied,
// not freed) for the next one that thread builds.
struct ElementRelease {
    void operator()(Element* e) const;
};
using ElementPtr = std::unique_ptr<Element, ElementRelease>;

// One element of a record: its local name (namespace and prefix dropped,
// upper-cased), its attributes as written, its own text (the blanks it
// begins with left out) and its children.
// The name lives in the reader's table of names (or in `own_tag`) for as
// long as the element.
struct Element {
    std::string_view tag;
    std::vector<std::pair<std::string, std::string>> attrs;
    std::string text;
    std::vector<ElementPtr> children;
    Element* parent = nullptr;
    std::unique_ptr<std::string> own_tag;  // a name the table had no room for

    // The attribute's value, empty when absent (names compared by local name).
    std::string attr(std::string_view name) const;
};

// The local name of a tag: "{ns}X" and "p:X" give "X", upper-cased.
std::string local_name(std::string_view tag);

// Element helpers, names given as local names.
std::vector<const Element*> children_named(const Element& e, std::initializer_list<std::string_view> names);
// For each name in order the first direct child with text; else (deep) the
// first element of each name anywhere below in document order; stripped.
std::string child_text(const Element& e, std::initializer_list<std::string_view> names, bool deep = true);
// Only direct children.
inline std::string direct_text(const Element& e, std::initializer_list<std::string_view> names) {
    return child_text(e, names, false);
}
// The NAME attribute, else the first NAME element below with text.
std::string element_name(const Element& e);
// Every element of these names at any depth (the element itself included), document order.
void descendants_named(const Element& e, std::initializer_list<std::string_view> names, std::vector<const Element*>& out);
const Element* first_of(const Element& e, std::initializer_list<std::string_view> names);

// Value helpers.
double number(std::string_view text);
inline double number_of(std::string_view text) { return number(text); }
std::string unit_of(std::string_view text);
// ISO date; throws std::invalid_argument "wrong date \"...\"" or "no date".
std::string tally_date(std::string_view text);
double snap_rate(double rate);
// Two places, an exact tie of the double to even.
double round2(double value);

// ---------------------------------------------------------------- streaming

// Cleaned UTF-8 text pieces of one file; each raw chunk's size is told to
// `bytes_read` before it is decoded. Throws TallyError.
class TextPieces {
public:
    TextPieces(std::istream& in, std::function<void(size_t)> bytes_read);
    ~TextPieces();
    // The next piece; false at the end.
    bool next(std::string& piece);

private:
    struct State;
    std::unique_ptr<State> s_;
};

// Every finished record element (RECORD_TAGS and SVCURRENTCOMPANY) of one
// pass, nested records before their container, each detached from the tree
// once `on_record` returns. `cancelled` is asked before every piece.
// Records whose tag `keep` refuses are passed over without building their
// tree and are not handed out (each pass reads only what it converts); it is
// asked from several threads. Runs of top-level messages are parsed on
// `workers` threads besides the caller's (-1: as many as the machine spares,
// 0: none); `on_record` is always called on the caller's thread, in file
// order.
void stream_records(std::istream& in, const std::function<void(size_t)>& bytes_read, const IsCancelled& cancelled,
                    const std::function<void(const std::string& tag, Element& element)>& on_record,
                    const std::function<bool(const std::string& tag)>& keep = {}, int workers = -1);

// A finished record and whether it lies inside a master record (a ledger,
// group, stock item ...), where a pass that reads only vouchers never looks.
using PlacedRecord = std::function<void(const std::string& tag, Element& element, bool in_master)>;
void stream_placed_records(std::istream& in, const std::function<void(size_t)>& bytes_read,
                           const IsCancelled& cancelled, const PlacedRecord& on_record,
                           const std::function<bool(const std::string& tag)>& keep = {}, int workers = -1);

// What a parsing thread made of a record ahead of its turn (the records it
// gives), and the `context` it was made in (0: nothing made). The consumer
// takes it only when its own context at the record's turn is the same.
struct Prepared {
    uint64_t context = 0;
    std::vector<ImportRecord> records;
};
// Called on a parsing thread for every record of a batch, in file order
// within the batch, before any of them is handed out; it may only read what
// the consumer has published to it.
using Prepare = std::function<void(const std::string& tag, const Element& element, bool in_master, Prepared& out)>;
// As PlacedRecord, with what `prepare` made of the record (none for a record
// read on the caller's thread).
using PreparedRecord =
    std::function<void(const std::string& tag, Element& element, bool in_master, Prepared* prepared)>;
void stream_prepared_records(std::istream& in, const std::function<void(size_t)>& bytes_read,
                             const IsCancelled& cancelled, const Prepare& prepare, const PreparedRecord& on_record,
                             const std::function<bool(const std::string& tag)>& keep = {}, int workers = -1);

// A quick look through the raw bytes, without parsing, at where records
// start. When every record other than vouchers and messages (companies,
// groups, ledgers, items ...) starts before the first voucher, gives the
// bytes read up to the chunk holding the first voucher (all of them when
// there is none); none when such a record starts after a voucher or the look
// cannot tell (a tag name cut by a control character, say). `cancelled` is
// asked before every chunk.
std::optional<uint64_t> masters_lead(std::istream& in, const IsCancelled& cancelled);

// ---------------------------------------------------------------- reading

using Opener = std::function<std::unique_ptr<std::istream>()>;

// The records of a Tally XML file: the quick look, then one pass or two (the
// opener is called once for each). Throws TallyError or Cancelled; errors of the stream pass
// through.
void iter_read(const Opener& opener, uint64_t size, const Progress& progress, const IsCancelled& cancelled,
               const RecordSink& sink);
// The same with the number of parsing threads besides the caller's given
// (see stream_records); the records are the same whatever the number.
void iter_read(const Opener& opener, uint64_t size, const Progress& progress, const IsCancelled& cancelled,
               const RecordSink& sink, int workers);

}  // namespace vl::exchange::tally
