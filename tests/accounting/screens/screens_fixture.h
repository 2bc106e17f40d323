// The real application on 127.0.0.1 with one company whose books hold the
// standard groups and ledgers, a signed-in owner, and writers of ledgers and
// vouchers through the books' own functions, for the accounting screens.
#pragma once

#include <string>

#include "accounting/chart/chart.h"
#include "accounting/vouchers/vouchers.h"
#include "tests/core/company/company_test_support.h"

namespace vl::test {

class ScreensTest : public CompanyTest {
protected:
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("owner");
        company = srv().add_company(owner, "Asha Exports");
        auto d = srv().db();
        Transaction tx(*d);
        accounting::ensure_defaults(*d, company);
        tx.commit();
    }

    int64_t ledger(const std::string& code, int64_t cid = 0) {
        return srv().db()->scalar("SELECT id FROM acc_ledgers WHERE company_id = ? AND code = ?",
                                  {cid ? cid : company, code}).as_int();
    }
    int64_t group(const std::string& code, int64_t cid = 0) {
        return srv().db()->scalar("SELECT id FROM acc_groups WHERE company_id = ? AND code = ?",
                                  {cid ? cid : company, code}).as_int();
    }
    int64_t add_ledger(const std::string& name, const std::string& group_code, int64_t cid = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        int64_t id = accounting::save_ledger(*d, cid ? cid : company, name, group(group_code, cid), 0);
        tx.commit();
        return id;
    }
    // A typed voucher of two lines: `debit` debited and `credit` credited with `amount`.
    int64_t voucher(const std::string& vtype, const std::string& number, const std::string& date, int64_t debit,
                    int64_t credit, double amount, int64_t cid = 0) {
        auto d = srv().db();
        Transaction tx(*d);
        accounting::VoucherInput in;
        in.vtype = vtype;
        in.number = number;
        in.vdate = date;
        in.lines = {{debit, amount, 0.0}, {credit, 0.0, amount}};
        int64_t id = accounting::save_voucher(*d, cid ? cid : company, in);
        tx.commit();
        return id;
    }
    int64_t vouchers() { return count("SELECT COUNT(*) FROM acc_vouchers WHERE company_id = ?", {company}); }
    int64_t entries() { return count("SELECT COUNT(*) FROM acc_entries"); }
    int64_t allocs() { return count("SELECT COUNT(*) FROM acc_bill_allocs"); }

    TestClient owner_client() { return as(owner, company); }

    static bool has(const httplib::Result& r, const std::string& text) { return test::has(r, text); }

    int64_t owner = 0, company = 0;
};

}  // namespace vl::test
