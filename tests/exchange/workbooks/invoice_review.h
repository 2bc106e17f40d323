// The invoice workbook import driven as a person drives it: the upload of
// files for review or straight import, the review page, the form it sends
// as shown, and a signed-in owner of a company with its GST number and
// state. Shared by the route tests of the import.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "tests/exchange/workbooks/invoice_corpus.h"
#include "tests/support/flash_messages.h"
#include "tests/support/test_server.h"

namespace vl::test {

using Files = std::vector<std::pair<std::string, std::string>>;
using Form = std::multimap<std::string, std::string>;

// The leading [?&] ties the key to the start of a parameter, so "token" is not found inside a
// longer key such as "mytoken". The value runs to the next "&" and is returned without
// percent-decoding; "/review?token=abc&x=1" gives "abc", and a missing key gives an empty string.
inline std::string query_of(const std::string& location, const std::string& key) {
    std::smatch m;
    std::regex re("[?&]" + key + "=([^&]+)");
    return std::regex_search(location, m, re) ? m[1].str() : std::string();
}

// The name must follow white space, so asking for "name" does not match the end of "data-name". An
// absent attribute and an empty one both give an empty string.
inline std::string attr(const std::string& tag, const std::string& name) {
    std::smatch m;
    std::regex re("\\s" + name + "=\"([^\"]*)\"");
    return std::regex_search(tag, m, re) ? unescape_html(m[1].str()) : std::string();
}

// What the review form would send as the page shows it: its text and
// hidden fields, its ticked boxes, the chosen option of each list and its
// boxes of several lines (sent with "\r\n" between lines, as browsers do).
inline Form form_of(const std::string& html) {
    // If the page has no such form, substr throws std::out_of_range, so a test stops here instead
    // of posting an empty form.
    const size_t start = html.find("id=\"invoice-review\"");
    const size_t end = html.find("</form>", start);
    const std::string form = html.substr(start, end - start);
    Form out;
    std::regex input("<input[^>]*>");
    for (std::sregex_iterator it(form.begin(), form.end(), input), stop; it != stop; ++it) {
        const std::string tag = it->str();
        const std::string name = attr(tag, "name");
        if (name.empty() || name == "_csrf") continue;
        // Browsers leave an unticked box out of what they send, so its name must be missing here
        // too, not present with an empty value.
        if (attr(tag, "type") == "checkbox" && tag.find(" checked") == std::string::npos) continue;
        out.emplace(name, attr(tag, "value"));
    }
    // [\s\S] also matches line breaks, which "." does not, and the lazy *? stops at the first
    // </select>, so one list does not swallow the next.
    std::regex select("<select[^>]*name=\"([^\"]+)\"[^>]*>([\\s\\S]*?)</select>");
    for (std::sregex_iterator it(form.begin(), form.end(), select), stop; it != stop; ++it) {
        const std::string options = (*it)[2].str();
        std::smatch m;
        std::string value;
        // With no option marked selected, a drop-down list sends its first option; a list without
        // options gives an empty value here.
        if (std::regex_search(options, m, std::regex("<option value=\"([^\"]*)\" selected")))
            value = m[1].str();
        else if (std::regex_search(options, m, std::regex("<option value=\"([^\"]*)\"")))
            value = m[1].str();
        out.emplace((*it)[1].str(), value);
    }
    std::regex textarea("<textarea[^>]*name=\"([^\"]+)\"[^>]*>([^<]*)</textarea>");
    for (std::sregex_iterator it(form.begin(), form.end(), textarea), stop; it != stop; ++it) {
        std::string value;
        for (char ch : unescape_html((*it)[2].str())) value += ch == '\n' ? std::string("\r\n") : std::string(1, ch);
        out.emplace((*it)[1].str(), value);
    }
    return out;
}

// The form is a multimap, so emplace alone would add a second value under the name. Erasing first
// leaves exactly one, whether the name occurred several times or not at all.
inline void set(Form& f, const std::string& name, const std::string& value) {
    f.erase(name);
    f.emplace(name, value);
}

// Fixture with a server and signed-in company for each test. The usual path is review() for a
// token, page() for the HTML, form_of() for its fields, then post_review() to send them.
class InvoiceImport : public ::testing::Test {
protected:
    void SetUp() override {
        uid = srv.add_user("meena");
        cid = srv.add_company(uid, "Meena Exports");
        {
            auto d = srv.db();
            Transaction tx(*d);
            d->execute("UPDATE companies SET gst_state = 'Tamil Nadu', gst = ? WHERE id = ?",
                       {std::string(corpus::OWN_GSTIN), cid});
            tx.commit();
        }
        c.sign_in(uid, cid);
    }

    httplib::Result upload(const Files& files, const std::string& action = "review") {
        httplib::MultipartFormDataItems items{{"action", action, "", ""}};
        for (const auto& [name, bytes] : files) items.push_back({"files", bytes, name, "application/octet-stream"});
        return c.post_multipart("/data/import/invoices", items);
    }

    // Uploads for review; gives the review token.
    std::string review(const Files& files) {
        auto r = upload(files);
        // EXPECT is used because ASSERT works only in functions returning void; a failed check is
        // recorded and the function still returns a string.
        EXPECT_EQ(r->status, 302) << r->body;
        const std::string loc = r->get_header_value("Location");
        EXPECT_NE(loc.find("/data/import/invoices/review"), std::string::npos) << loc;
        return query_of(loc, "token");
    }

    std::string page(const std::string& token) {
        auto r = c.get("/data/import/invoices/review?token=" + token);
        EXPECT_EQ(r->status, 200);
        return r ? r->body : std::string();
    }

    // httplib's Params is a multimap as well, so repeated names survive the copy. The action
    // stands for the button pressed, which form_of does not know.
    httplib::Result post_review(const Form& form, const std::string& action) {
        httplib::Params p(form.begin(), form.end());
        p.emplace("action", action);
        return c.post_form("/data/import/invoices/review", p);
    }

    httplib::Result undo() { return c.post_form("/data/import/undo", {}); }

    Files corpus_files() {
        Files out;
        for (const auto& b : corpus::books()) out.emplace_back(b.file, b.bytes);
        return out;
    }

    // The lookup is tied to cid, so an invoice saved in another company under the same number is
    // not found.
    std::optional<int64_t> invoice_id(const std::string& number) {
        auto d = srv.db();
        auto r = d->query_one("SELECT id FROM invoices WHERE company_id = ? AND invoice_no = ?", {cid, number});
        return r ? std::optional<int64_t>(r->i("id")) : std::nullopt;
    }
    std::optional<int64_t> bill_id(const std::string& number) {
        auto d = srv.db();
        auto r = d->query_one("SELECT id FROM sales_bills WHERE company_id = ? AND bill_no = ?", {cid, number});
        return r ? std::optional<int64_t>(r->i("id")) : std::nullopt;
    }
    // Counts across all companies. The table name is joined into the SQL because a placeholder can
    // only stand for a value.
    int64_t rows(const std::string& table) { return srv.db()->query_one("SELECT COUNT(*) AS n FROM " + table)->i("n"); }

    // Members are built in this order, so srv must stay above c, which is made from it.
    TestServer srv;
    TestClient c = srv.client();
    int64_t uid = 0, cid = 0;
};

}  // namespace vl::test
