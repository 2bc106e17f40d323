/*
 * Loads the configuration, sets up the log and prints the data folder; a standard exception on the
 * way becomes exit code 1.
 */
#include "app/launcher.h"

#include <iostream>

#include "core/config.h"
#include "core/log.h"

namespace vl {

int launcher_main(int argc, char** argv) {
    try {
        Config cfg = load_config(executable_dir());
        // The log file's path comes from the configuration, so this must follow load_config.
        log::setup(cfg.LOG_FILE);
        log::info("launcher", "VELDORA starting");
        std::cout << "VELDORA data folder: " << cfg.DATA_DIR.string() << std::endl;
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "VELDORA could not start.\n\n" << e.what() << "\n\nDetails are in the log file in:\n"
                  << log_dir().string() << std::endl;
        return 1;
    }
}

}  // namespace vl
