// A billing.db made by the program's own init_db in a temporary folder, with a
// company and writers of document rows exactly as the document saves store
// them, for the tests of the books.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "core/db/db.h"
#include "core/schema/init_db.h"
#include "tests/support/temp_dir.h"

namespace vl::test {

class BooksDb : public ::testing::Test {
protected:
    void SetUp() override {
        path = (tmp / "billing.db").string();
        init_db(path);
        db = Db::connect(path);
        company = add_company("Asha Textiles");
    }

    int64_t add_company(const std::string& name) {
        Transaction tx(*db);
        db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, 'x')",
                    {name, name, name + "@example.com"});
        db->execute("INSERT INTO companies (user_id, company_name) VALUES (?, ?)", {db->last_insert_id(), name});
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }

    // Runs one statement in a transaction of its own; answers the new row's id.
    int64_t put(const std::string& sql, const Params& params) {
        Transaction tx(*db);
        db->execute(sql, params);
        int64_t id = db->last_insert_id();
        tx.commit();
        return id;
    }

    int64_t ledger(const std::string& code, int64_t cid = 0) {
        return db->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?", {cid ? cid : company, code})
            .as_int();
    }
    int64_t group(const std::string& code, int64_t cid = 0) {
        return db->scalar("SELECT id FROM acc_groups WHERE company_id = ? AND code = ?", {cid ? cid : company, code})
            .as_int();
    }

    TempDir tmp;
    std::string path;
    std::unique_ptr<Db> db;
    int64_t company = 0;
};

}  // namespace vl::test
