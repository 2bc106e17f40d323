// The accounting module's registration: the screens of the books. The books
// learn of a changed document inside the write itself (the stale triggers of
// core/schema), so no hook of the request pipeline marks them.
#pragma once

namespace vl::web {
class App;
}  // namespace vl::web

namespace vl::accounting {

void register_accounting_routes(web::App& app);

}  // namespace vl::accounting
