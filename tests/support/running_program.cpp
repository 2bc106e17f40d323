/*
 * Brings up a real program for each test, with a user, a company and a signed-in client ready. The
 * steps depend on each other: the port is awaited before the database is opened, the rows give the
 * ids, and the ids go into the session. A failed ASSERT leaves SetUp at once, so the later members
 * are then not set.
 */
#include "tests/support/running_program.h"

#include <string>
#include <vector>

namespace vl::test {

void RunningProgramTest::SetUp() {
    // The program and the client must share this key, or the program would not accept the session
    // cookie the client signs.
    const std::string secret = "a-running-program-test-key-of-enough-length-0123456789";
    const std::vector<std::string> env = {"PATH=/usr/local/bin:/usr/bin:/bin", "HOME=" + run_.path().string(),
                                          "LOCALAPPDATA=" + (run_ / "local").string(),
                                          "PELVARO_DATA_DIR=" + (run_ / "data").string(), "SECRET_KEY=" + secret};
    program_ = std::make_unique<ProgramRun>(run_.path(), env);
    ASSERT_TRUE(program_->started());
    const int port = program_->await_port();
    ASSERT_NE(port, 0) << program_->out() << program_->err();

    const std::filesystem::path database = run_ / "data" / "billing.db";
    db_ = Db::connect(database.string());
    {
        Transaction tx(*db_);
        db_->execute(
            "INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', "
            "'meena@example.com', '!')");
        user_ = db_->last_insert_id();
        db_->execute(
            "INSERT INTO companies (user_id, company_name, gst_state) VALUES (?, 'Meena Exports', 'Tamil Nadu')",
            {user_});
        company_ = db_->last_insert_id();
        tx.commit();
    }
    client_ = std::make_unique<TestClient>(port, secret, "", database);
    client_->sign_in(user_);
    client_->get("/");  // the program's run is written into the session
    const std::string run_id = client_->session().value("run_id", std::string());
    ASSERT_FALSE(run_id.empty());
    client_->set_session({{"user_id", user_}, {"run_id", run_id}, {"company_id", company_}, {"_permanent", true}});
}

}  // namespace vl::test
