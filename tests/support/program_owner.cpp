/*
 * Prepares an account with a company directly in the program's database, then builds a client
 * signed in as that account. add_program_owner comes first, since the client's session is made
 * from the two ids it returns.
 */
#include "tests/support/program_owner.h"

#include <gtest/gtest.h>

#include "core/base/text_norm.h"
#include "core/db/db.h"

namespace vl::test {

ProgramOwner add_program_owner(const std::filesystem::path& database, const std::string& name,
                               const std::string& company) {
    auto db = Db::connect(database.string());
    const std::string login = text::ascii_lower(name);
    ProgramOwner out;
    Transaction tx(*db);
    db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, '!')",
                {name, login, login + "@example.com"});
    // Read before the next insert, which would replace it with the company's id.
    out.user_id = db->last_insert_id();
    db->execute("INSERT INTO companies (user_id, company_name, gst_state) VALUES (?, ?, 'Tamil Nadu')",
                {out.user_id, company});
    out.company_id = db->last_insert_id();
    tx.commit();
    return out;
}

TestClient program_owner_client(int port, const std::string& secret, const std::filesystem::path& database,
                                const ProgramOwner& owner) {
    TestClient c(port, secret, "", database);
    c.sign_in(owner.user_id);
    c.get("/");  // the program's run is written into the session
    const std::string run_id = c.session().value("run_id", std::string());
    EXPECT_FALSE(run_id.empty()) << "the program wrote no run into the session";
    // The run id read back goes in again beside the company, so the session still belongs to the
    // program's present run.
    c.set_session(
        {{"user_id", owner.user_id}, {"run_id", run_id}, {"company_id", owner.company_id}, {"_permanent", true}});
    return c;
}

}  // namespace vl::test
