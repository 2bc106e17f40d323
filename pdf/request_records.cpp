#include "pdf/request_records.h"

#include <memory>

#include "core/web/app.h"
#include "pdf/render_record.h"

namespace vl::pdf {

namespace {

// The log and its installation on the request thread, as one owned object.
struct RequestLog {
    RenderLog log;
    ScopedRenderLog scope{log};
};

}  // namespace

void register_request_records(web::App& app) {
    app.request_scope("pdf_render_records", [](web::Request&) -> std::shared_ptr<void> {
        return std::make_shared<RequestLog>();
    });
}

}  // namespace vl::pdf
