// The cost of a language: the main menu of an empty company through the
// whole application on loopback, in English, Tamil and Hindi, signed in.
// Median, 99th percentile and worst of each, the processor time per request
// and the bytes of the page. A page in Tamil or Hindi should cost about what
// the English one does (within a fifth more time and bytes); the language's
// texts for page scripts travel once, in a file the browser keeps, whose
// size and first fetch are shown too.
//
//   veldora-i18n-bench [requests per language, default 200]
#include <httplib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/app.h"
#include "bench/support/bench_support.h"
#include "core/base/config.h"
#include "core/db/db.h"
#include "core/web/server.h"
#include "core/web/session.h"

using namespace vl;

namespace {

// The address of the language's texts file a page names, or "".
std::string texts_address(const std::string& html) {
    auto p = html.find("src=\"/static/i18n/");
    if (p == std::string::npos) return {};
    p += 5;
    return html.substr(p, html.find('"', p) - p);
}

}  // namespace

int main(int argc, char** argv) {
    int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    auto home = bench::make_home("i18n-bench");
    int code = 0;
    try {
        Config& cfg = home.cfg;
        auto app = build_app(cfg, BuildOptions{});
        {
            auto db = Db::connect(cfg.DATABASE.string());
            bench::seed_owner(*db, "Bench Traders");
            Transaction tx(*db);
            // The tour stays out of the way of the measured page.
            db->exec_script("CREATE TABLE IF NOT EXISTS app_flags (user_id INTEGER NOT NULL, flag TEXT NOT NULL, "
                            "value TEXT NOT NULL DEFAULT '', PRIMARY KEY (user_id, flag))");
            db->execute("INSERT INTO app_flags (user_id, flag, value) VALUES (1, 'tour_done', '1')");
            db->execute("INSERT INTO user_preferences (user_id, language) VALUES (1, 'en')");
            tx.commit();
        }
        web::Server server(*app);
        int port = server.start();
        std::string cookie;
        {
            auto db = Db::connect(cfg.DATABASE.string());
            cookie = bench::signed_in_cookie(*app, *db, 1, 1);
        }
        httplib::Client cli("127.0.0.1", port);
        cli.set_keep_alive(true);
        cli.set_read_timeout(120, 0);
        const httplib::Headers headers = {{"Cookie", std::string(web::kSessionCookie) + "=" + cookie},
                                          {"Accept", "text/html"}};
        std::string last;
        auto get = [&](const std::string& path) {
            return [&, path]() -> size_t {
                auto r = cli.Get(path, headers);
                if (!r || r->status != 200)
                    throw std::runtime_error(path + " answered " + (r ? std::to_string(r->status) : "nothing"));
                last = r->body;
                return r->body.size();
            };
        };
        auto choose = [&](const std::string& lang) {
            auto db = Db::connect(cfg.DATABASE.string());
            Transaction tx(*db);
            db->execute("UPDATE user_preferences SET language = ? WHERE user_id = 1", {lang});
            tx.commit();
        };
        // Every language's page made a few times first, so that the first
        // measured one does not pay for the program's first pages.
        for (const char* lang : {"en", "ta", "hi"}) {
            choose(lang);
            bench::measure(20, get("/menu"));
        }
        for (const char* lang : {"en", "ta", "hi"}) {
            choose(lang);
            std::string what = std::string("GET /menu (") + lang + ")";
            bench::report(what.c_str(), bench::measure(runs, get("/menu")));
            std::string texts = texts_address(last);
            if (texts.empty()) continue;
            std::string file = std::string("GET texts file (") + lang + ")";
            bench::report(file.c_str(), bench::measure(std::max(1, runs / 10), get(texts)));
        }
        server.stop();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        code = 1;
    }
    return bench::finish(home, code, false);
}
