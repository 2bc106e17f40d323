// Saves customers into a billing.db in a loop until killed, reporting the id of
// each saved row on a file descriptor only after its commit returned. The
// crash test kills it with SIGKILL at random moments and checks that every
// reported row survived.
//
//   veldora-crashtest DATABASE COMPANY_ID REPORT_FD SEED
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "core/db/db.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: veldora-crashtest DATABASE COMPANY_ID REPORT_FD SEED\n");
        return 2;
    }
    const std::string path = argv[1];
    const long long company_id = std::atoll(argv[2]);
    const int out_fd = std::atoi(argv[3]);
    std::mt19937 rng(unsigned(std::strtoul(argv[4], nullptr, 10)));
    try {
        auto db = vl::Db::connect(path);
        for (;;) {
            vl::Transaction t(*db);
            // A row of varying size plus two edits, so a commit touches several pages.
            db->execute("INSERT INTO customers (company_id, name, address) VALUES (?, '', ?)",
                        {company_id, std::string(200 + rng() % 3000, char('a' + rng() % 26))});
            long long id = db->last_insert_id();
            db->execute("UPDATE customers SET name = ? WHERE id = ?", {"Customer " + std::to_string(id), id});
            db->execute("UPDATE customers SET city = ? WHERE id = (SELECT MIN(id) FROM customers)", {std::to_string(id)});
            t.commit();
            if (::write(out_fd, &id, sizeof id) != sizeof id) return 3;
            if (rng() % 4 == 0) ::usleep(500);
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veldora-crashtest: %s\n", e.what());
        return 1;
    }
}
