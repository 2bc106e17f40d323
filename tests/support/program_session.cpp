/*
 * Writes a user and its company into the database, signs a client in as that user, and returns
 * both ids with the client. The rows are committed before the client's first request, so the
 * program can find them.
 */
#include "tests/support/program_session.h"

#include "core/db/db.h"

namespace vl::test {

ProgramSession open_company(int port, const std::string& secret, const std::filesystem::path& database) {
    ProgramSession s;
    {
        auto db = Db::connect(database.string());
        Transaction tx(*db);
        db->execute(
            "INSERT INTO users (name, username, email, password_hash) VALUES ('Meena', 'meena', "
            "'meena@example.com', '!')");
        // Taken here because the company row needs it and the next insert changes the last id.
        s.user_id = db->last_insert_id();
        db->execute(
            "INSERT INTO companies (user_id, company_name, gst_state) VALUES (?, 'Meena Exports', 'Tamil Nadu')",
            {s.user_id});
        s.company_id = db->last_insert_id();
        tx.commit();
    }
    s.client = std::make_unique<TestClient>(port, secret, "", database);
    s.client->sign_in(s.user_id);
    s.client->get("/");  // the program's run is written into the session
    const std::string run_id = s.client->session().value("run_id", std::string());
    s.client->set_session(
        {{"user_id", s.user_id}, {"run_id", run_id}, {"company_id", s.company_id}, {"_permanent", true}});
    return s;
}

}  // namespace vl::test
