/*
 * Collects slots, finished renderings and joined PDFs through one thread-local pointer; slots pile
 * up as pending until the next record_render takes them all.
 */
#include "pdf/render_record.h"

namespace vl::pdf {

namespace {
thread_local RenderLog* t_log = nullptr;
}

RenderLog* current_render_log() { return t_log; }
void set_current_render_log(RenderLog* log) { t_log = log; }

ScopedRenderLog::ScopedRenderLog(RenderLog& log) : previous_(t_log) { t_log = &log; }
// Scopes have to end in the reverse order of their start, on the same thread, or an outdated log
// is put back.
ScopedRenderLog::~ScopedRenderLog() { t_log = previous_; }

void record_slot(const SlotRecord& slot) {
    if (t_log) t_log->dsc_pending.push_back(slot);
}

void record_render(const std::string& pdf) {
    if (!t_log) return;
    t_log->dsc_renders.push_back({pdf, std::move(t_log->dsc_pending)});
    t_log->dsc_pending.clear();
}

void record_merge(const std::string& pdf, const std::vector<std::string>& parts) {
    if (!t_log) return;
    t_log->dsc_merges.push_back({pdf, parts.empty() ? std::string() : parts.front()});
}

}  // namespace vl::pdf
