// The one place that registers the late features, last of the feature
// modules: the friendly messages, help and the welcome tour, then the HSN
// code lookup and the bank statement import, each once its part is built.
#pragma once

namespace vl::web {
class App;
}

namespace vl::features {

void register_features(web::App& app);

}  // namespace vl::features
