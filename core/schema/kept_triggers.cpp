#include "core/schema/init_db_steps.h"

namespace vl::init_steps {

std::string kept_trigger_script(const std::string& prefix, const std::vector<KeptTrigger>& triggers) {
    std::string script;
    for (const auto& t : triggers) {
        const std::string name = prefix + t.name;
        script += "DROP TRIGGER IF EXISTS " + name + ";CREATE TRIGGER " + name + " " + t.when + " BEGIN" + t.body +
                  " END;";
    }
    return script;
}

}  // namespace vl::init_steps
