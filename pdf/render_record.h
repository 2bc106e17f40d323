// What the signing module needs to know about every PDF drawn while a request
// is answered: the signatory gaps of each drawn PDF and each joined PDF.
//
// The records live in a `RenderLog` that the web layer owns for one request:
// it makes one at the start of the request, installs it for the request's
// thread with `ScopedRenderLog` (or set_current_render_log), and drops it at
// teardown. With no log installed (a background task) nothing is recorded and
// nothing fails.
//
// Thread-safety: the installed log is per thread; a log belongs to one request
// and needs no lock.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace vl::pdf {

// Why a PDF (or a return's filing summary) was not signed, as one sentence.
class DscError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A signatory gap drawn on a page: PDF page coordinates (points, origin at the
// lower left), (x1, y1) its lower left corner, (x2, y2) the upper right.
struct SlotRecord {
    int page_index = 0;  // page number less 1
    double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
    bool operator==(const SlotRecord&) const = default;
};

struct RenderRecord {
    std::string pdf;
    std::vector<SlotRecord> slots;  // in drawing order
};

struct MergeRecord {
    std::string pdf;
    std::string first_part;  // empty when there were no parts
};

struct RenderLog {
    std::vector<SlotRecord> dsc_pending;    // drawn since the last recorded rendering
    std::vector<RenderRecord> dsc_renders;  // one per finished rendering
    std::vector<MergeRecord> dsc_merges;    // one per joined PDF
};

// The calling thread's log, or nullptr outside a request.
RenderLog* current_render_log();
// Installs (or, with nullptr, removes) the calling thread's log. The web layer
// calls this at the start of a request and with nullptr at teardown.
void set_current_render_log(RenderLog* log);

// Installs a log for a scope and restores the previous one at its end.
class ScopedRenderLog {
public:
    explicit ScopedRenderLog(RenderLog& log);
    ~ScopedRenderLog();
    ScopedRenderLog(const ScopedRenderLog&) = delete;
    ScopedRenderLog& operator=(const ScopedRenderLog&) = delete;

private:
    RenderLog* previous_;
};

// A signatory gap was drawn (called by SignatureSlot). Outside a request: nothing.
void record_slot(const SlotRecord& slot);
// A layout finished drawing `pdf`: moves the pending slots into a new rendering.
// Outside a request: nothing.
void record_render(const std::string& pdf);
// Finished PDFs were joined into `pdf`. Outside a request: nothing.
void record_merge(const std::string& pdf, const std::vector<std::string>& parts);

}  // namespace vl::pdf
