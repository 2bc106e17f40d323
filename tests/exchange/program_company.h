// The real program run as a child process on a temporary folder, with a
// user owning one company and an HTTP client signed in as that user with the
// company open: for the tests that need the whole program.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/db/db.h"
#include "tests/support/program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_server.h"

namespace vl::test {

class ProgramCompany {
public:
    // Starts the program and signs the client in. With `thread_stack` the
    // program starts under that stack limit (in bytes), which is the stack
    // each of its threads gets, as on a system whose threads have small ones.
    void start(const std::string& company, std::optional<rlim_t> thread_stack = std::nullopt) {
        const std::string secret = "a-program-test-key-of-enough-length-0123456789abcdef";
        const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + run.path().string(),
                                              "LOCALAPPDATA=" + (run / "local").string(),
                                              "PELVARO_DATA_DIR=" + (run / "data").string(), "SECRET_KEY=" + secret};
        // ThreadSanitizer's own frames on every call need more stack than the
        // program does; under it the program starts with the usual stack.
#if defined(__SANITIZE_THREAD__)
        thread_stack.reset();
#endif
        rlimit kept{};
        if (thread_stack) {
            ASSERT_EQ(getrlimit(RLIMIT_STACK, &kept), 0);
            rlimit small = kept;
            small.rlim_cur = *thread_stack;
            ASSERT_EQ(setrlimit(RLIMIT_STACK, &small), 0);
        }
        program = std::make_unique<ProgramRun>(run.path(), env);
        if (thread_stack) ASSERT_EQ(setrlimit(RLIMIT_STACK, &kept), 0);
        ASSERT_TRUE(program->started());
        port = program->await_port();
        ASSERT_NE(port, 0) << program->out() << program->err();

        const std::filesystem::path database = run / "data" / "billing.db";
        db = Db::connect(database.string());
        {
            Transaction tx(*db);
            db->execute("INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', "
                        "'meena@example.com', '!')");
            uid = db->last_insert_id();
            db->execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (?, ?, 'Tamil Nadu')",
                        {uid, company});
            cid = db->last_insert_id();
            tx.commit();
        }
        client = std::make_unique<TestClient>(port, secret, "", database);
        client->sign_in(uid);
        client->get("/");  // the program's run is written into the session
        const std::string run_id = client->session().value("run_id", std::string());
        ASSERT_FALSE(run_id.empty());
        client->set_session({{"user_id", uid}, {"run_id", run_id}, {"company_id", cid}, {"_permanent", true}});
    }

    TempDir run;
    std::unique_ptr<ProgramRun> program;
    int port = 0;
    std::unique_ptr<Db> db;
    int64_t uid = 0, cid = 0;
    std::unique_ptr<TestClient> client;
};

}  // namespace vl::test
