// veldora-cloud: a stand-in for the maker's cloud server on this computer, so
// that registration, sign-in codes, e-mail, live rates and cloud bill copies
// work without the real service. Everything it keeps lives in --data: the
// account registry, reset codes, the outbox (one JSON file per e-mail, with
// any code readable by a person), rates.json and the bill store.
//
// The first line printed is the address to use as CLOUD_SERVER_URL.
#include <CLI/CLI.hpp>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <mutex>
#include <thread>

#include "core/base/build_info.h"
#include "tools/veldora-cloud/server.h"

int main(int argc, char** argv) {
    CLI::App cli{"Stand-in for the VELDORA cloud server (accounts, e-mail relay, rates, bill copies)"};
    int port = 0;
    std::string data_dir;
    std::string token;
    cli.add_option("--port", port, "Port on 127.0.0.1 (0 picks a free port)")->check(CLI::Range(0, 65535));
    cli.add_option("--data", data_dir, "Folder for the stand-in's data")->required();
    cli.add_option("--token", token, "Application token to accept (default: CLOUD_APP_TOKEN, else the built-in one)")
        ->envname("CLOUD_APP_TOKEN");
    CLI11_PARSE(cli, argc, argv);
    if (token.empty()) token = vl::build_info::cloud_token;

    // Signals are taken by one thread with sigwait, so stopping the server
    // never runs inside a signal handler.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    signal(SIGPIPE, SIG_IGN);

    std::mutex out_mutex;
    auto announce = [&](const std::string& line) {
        std::lock_guard<std::mutex> lock(out_mutex);
        std::cout << line << std::endl;
    };

    try {
        veldora_cloud::StandinServer server({data_dir, token, announce});
        int bound = server.bind(port);
        if (bound <= 0) {
            std::cerr << "veldora-cloud: cannot listen on 127.0.0.1:" << port << std::endl;
            return 1;
        }
        {
            std::lock_guard<std::mutex> lock(out_mutex);
            std::cout << "http://127.0.0.1:" << bound << std::endl;
            std::cout << "E-mails (sign-in, registration and reset codes) are written to: "
                      << server.store().outbox_dir().string() << std::endl;
            if (token.empty()) std::cout << "No app token set: any token is accepted." << std::endl;
        }
        std::thread waiter([&] {
            int sig = 0;
            sigwait(&set, &sig);
            server.stop();
        });
        bool ok = server.serve();
        // serve() also ends when listening fails; wake the waiter so it can be joined.
        if (!ok) kill(getpid(), SIGTERM);
        waiter.join();
        return ok ? 0 : 1;
    } catch (const std::exception& e) {
        std::cerr << "veldora-cloud: " << e.what() << std::endl;
        return 1;
    }
}
