// Page rendering: escaping, partials, section lambdas, and which value wins
// when context processors and the view name the same thing.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "core/site/pipeline.h"
#include "tests/support/test_server.h"

using namespace vl;
using vl::test::TestServer;

namespace {

// An installation folder with the real files plus test templates.
struct Resources {
    // Members are destroyed in reverse order, so env goes first and this folder is still there
    // when the variable is given up.
    vl::test::TempDir dir;
    // Held by pointer because it cannot be made with the other members: the variable must name a
    // folder that the constructor body has filled first.
    std::unique_ptr<vl::test::ScopedEnv> env;
    // The tests build this before their TestServer, so the server starts with RESOURCE_DIR already
    // set and is destroyed before the folder.
    Resources() {
        namespace fs = std::filesystem;
        // Whole folders are copied, so the real base partials and translations are at hand while
        // the tests write and rewrite templates without touching the source tree.
        for (const char* sub : {"templates", "translations", "static"})
            fs::copy(fs::path(VELDORA_SOURCE_DIR) / sub, dir.path() / sub, fs::copy_options::recursive);
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // before a server reads it. Double braces escape a value and triple braces leave it raw;
        // money, num, url and tr are sections that work on the text they enclose, and the ^items
        // part shows when the list is empty.
        std::ofstream(dir.path() / "templates" / "t_values.html")
            << "{{> base}}\n<p id=v>{{value}}</p><p id=r>{{{raw}}}</p>"
               "<p id=m>{{#money}}{{amount}}{{/money}}</p><p id=n>{{#num}}{{qty}}{{/num}}</p>"
               "<a id=u href=\"{{#url}}t_item iid={{id}} copy=all{{/url}}\">x</a>"
               "<ul>{{#items}}<li>{{name}}</li>{{/items}}{{^items}}<li>none</li>{{/items}}</ul>"
               "<p id=who>{{who}}</p><p id=tr>{{#tr}}Save{{/tr}}</p>\n{{> base_end}}\n";
        std::ofstream(dir.path() / "templates" / "t_broken.html") << "{{#open}} never closed";
        env = std::make_unique<vl::test::ScopedEnv>("RESOURCE_DIR", dir.path().c_str());
    }
};

// Gives the text after the first open up to the next close: "<ul>a</ul>" with "<ul>" and "</ul>"
// gives "a". Without open it gives "<missing>", which no check here expects, so the comparison
// fails readably. Without close, the count is far too large and substr cuts it at the end of the
// page.
std::string between(const std::string& html, const std::string& open, const std::string& close) {
    auto a = html.find(open);
    if (a == std::string::npos) return "<missing>";
    // Steps past the whole marker first. The link's marker ends in the same quote that closes it,
    // so a search from the marker's start would stop inside it.
    a += open.size();
    return html.substr(a, html.find(close, a) - a);
}

}  // namespace

// One page holds all the cases, each in an element with its own id or tag, so that between can cut
// out one result at a time.
TEST(WebTemplates, EscapingPartialsLambdasAndPrecedence) {
    Resources res;
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        // Both processors write the same key at the same stage, so what decides between them is
        // the order in which they were added.
        app.context_processor(site::stage::page_values, "test_first", [](web::Request&, web::Json& ctx) { ctx["who"] = "first"; });
        app.context_processor(site::stage::page_values, "test_second", [](web::Request&, web::Json& ctx) { ctx["who"] = "second"; });
        // Its answer is not asked for here; the route exists so that the url section of the
        // template has an endpoint named t_item to build an address for.
        app.get("/t/items/<int:iid>", "t_item", web::Open, [](web::Request&) { return web::Response::text("item"); });
        app.get("/t/values", "t_values", web::Open, [](web::Request& req) {
            // The values are picked to show a change: markup and quotes that need escaping, an
            // amount with one decimal, and a quantity with a stray last digit.
            web::Json ctx = {{"value", "<script>alert(1)</script> & \"q\""},
                             {"raw", "<b>bold</b>"},
                             {"amount", 1234567.5},
                             {"qty", 27784.800000001},
                             {"id", 42},
                             {"items", web::Json::array({{{"name", "A<1>"}}, {{"name", "B"}}})}};
            // The view names who only on request, so one route shows both outcomes: the
            // processors' value by default, the view's own with view_who.
            if (req.has_query("view_who")) ctx["who"] = "view";
            if (req.has_query("empty")) ctx["items"] = web::Json::array();
            return web::render(req, "t_values.html", ctx);
        });
        app.get("/t/broken", "t_broken", web::Open, [](web::Request& req) { return web::render(req, "t_broken.html"); });
        app.get("/t/missing", "t_missing", web::Open, [](web::Request& req) { return web::render(req, "no_such.html"); });
    };
    TestServer srv(o);
    auto c = srv.client();
    auto r = c.get("/t/values");
    // Stops here on any other status, since the checks below would then be comparing pieces of an
    // error page.
    ASSERT_EQ(r->status, 200) << r->body;
    const std::string& h = r->body;
    EXPECT_EQ(between(h, "<p id=v>", "</p>"), "&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot;");
    EXPECT_EQ(between(h, "<p id=r>", "</p>"), "<b>bold</b>");
    // 1234567.5 is grouped in threes and filled up to two decimals.
    EXPECT_EQ(between(h, "<p id=m>", "</p>"), "1,234,567.50");
    // A quantity is rounded but not filled up: 27784.800000001 loses its stray digit and shows one
    // decimal, not two.
    EXPECT_EQ(between(h, "<p id=n>", "</p>"), "27,784.8");
    // The braces inside the section are filled in first, giving "t_item iid=42 copy=all". The
    // pattern takes iid into the path, and copy, which it does not name, becomes the query.
    EXPECT_EQ(between(h, "<a id=u href=\"", "\""), "/t/items/42?copy=all");
    EXPECT_EQ(between(h, "<ul>", "</ul>"), "<li>A&lt;1&gt;</li><li>B</li>");
    EXPECT_EQ(between(h, "<p id=who>", "</p>"), "second");  // the later processor wins
    EXPECT_EQ(between(h, "<p id=tr>", "</p>"), "Save");
    // The page frame came from the partials, with the form token for scripts.
    EXPECT_NE(h.find("<!doctype html>"), std::string::npos);
    EXPECT_EQ(vl::test::TestClient::csrf_of(h).size(), 48u);
    EXPECT_NE(h.find("</html>"), std::string::npos);
    EXPECT_EQ(h.find("<script>"), std::string::npos);  // no inline script, only /static/ files

    // Both processors set who for this request as well, so the view's value has to hold against
    // theirs.
    EXPECT_EQ(between(c.get("/t/values?view_who=1")->body, "<p id=who>", "</p>"), "view");  // the view wins
    EXPECT_EQ(between(c.get("/t/values?empty=1")->body, "<ul>", "</ul>"), "<li>none</li>");

    // Broken or missing templates are failures of the program: the 500 page.
    EXPECT_EQ(c.get("/t/broken")->status, 500);
    EXPECT_EQ(c.get("/t/missing")->status, 500);
}

// A flashed message, and a fixed label the view hands over, are shown in the
// reader's language where the page texts have them; other values stay as they are.
TEST(WebTemplates, FlashedMessagesAndLabelsAreTranslated) {
    Resources res;
    // The dot stands for the current list entry. Where tr translates text fixed in the template,
    // trv is given a value that came from the view.
    std::ofstream(res.dir.path() / "templates" / "t_labels.html")
        << "{{> base}}\n{{#labels}}<p class=l>{{#trv}}{{.}}{{/trv}}</p>{{/labels}}\n{{> base_end}}\n";
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        // Two labels have a translation in the page texts. The middle one has none and is full of
        // special characters, so it must come through unchanged and be escaped exactly once.
        app.get("/t/labels", "t_labels", web::Open, [](web::Request& req) {
            return web::render(req, "t_labels.html",
                               {{"labels", web::Json::array({"Export invoice", "A & B <c> \"d\" 'e'", "Admin"})}});
        });
    };
    TestServer srv(o);
    auto db = srv.db();
    // Committed before the sign-in below, so that the new user is visible outside this connection.
    Transaction tx(*db);
    db->execute(
        "INSERT INTO users (name, username, email, password_hash) VALUES ('Asha', 'asha', 'a@example.com', 'x')");
    int64_t uid = db->last_insert_id();
    tx.commit();
    auto c = srv.client();
    c.sign_in(uid);
    // Each message must appear in the language just chosen, not the one before it. English comes
    // last because the label check after the loop counts on it.
    for (const auto& [lang, shown] : std::vector<std::pair<std::string, std::string>>{
             {"ta", "விருப்பங்கள் சேமிக்கப்பட்டன."}, {"hi", "पसंद सहेजी गईं।"}, {"en", "Preferences saved."}}) {
        auto r = c.post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
        ASSERT_EQ(r->status, 302) << r->body;
        auto page = c.get("/no-such-page");  // any rendered page shows the waiting messages
        EXPECT_NE(page->body.find("role=\"status\">" + shown + "</div>"), std::string::npos) << lang << page->body;
    }
    auto page = c.get("/t/labels");  // the language is English again
    EXPECT_NE(
        page->body.find("<p class=l>Export invoice</p><p class=l>A &amp; B &lt;c&gt; &quot;d&quot; &#39;e&#39;</p>"),
        std::string::npos)
        << page->body;
    c.post_form("/preferences", {{"color_mode", "light"}, {"language", "hi"}});
    page = c.get("/t/labels");
    EXPECT_NE(page->body.find("<p class=l>निर्यात इनवॉइस</p><p class=l>A &amp; B &lt;c&gt; &quot;d&quot; &#39;e&#39;</p>"
                              "<p class=l>एडमिन</p>"),
              std::string::npos)
        << page->body;
}

// Parsed templates are kept between requests: a page or partial rewritten on
// disk shows once the template cache is dropped, and a cache that was never
// dropped keeps serving what it parsed.
TEST(WebTemplates, RewrittenTemplatesShowAfterTheCacheIsDropped) {
    Resources res;
    // The temporary stream closes when the statement ends, so a request made after write returns
    // finds the whole new text; trunc drops what the file held before.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(res.dir.path() / "templates" / name, std::ios::trunc) << text;
    };
    write("t_part.html", "<i>{{word}} one</i>");
    // No base partials here, so the tests can compare the complete body.
    write("t_page.html", "<p id=p>{{#tr}}Save{{/tr}} {{> t_part}}</p>\n{{#money}}{{amount}}{{/money}}");
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/t/page", "t_page", web::Open, [](web::Request& req) {
            return web::render(req, "t_page.html", {{"word", "a<b"}, {"amount", 1234.5}});
        });
    };
    TestServer srv(o);
    auto c = srv.client();
    // This first request parses both files and fills the cache.
    EXPECT_EQ(c.get("/t/page")->body, "<p id=p>Save <i>a&lt;b one</i></p>\n1,234.50");

    write("t_part.html", "<b>{{word}} two</b>");
    write("t_page.html", "<p id=q>{{> t_part}}</p>");
    EXPECT_EQ(c.get("/t/page")->body, "<p id=p>Save <i>a&lt;b one</i></p>\n1,234.50");  // still the parsed one
    srv.app().clear_template_cache();
    EXPECT_EQ(c.get("/t/page")->body, "<p id=q><b>a&lt;b two</b></p>");

    // Just the partial is broken; the page file is still good. Without the drop on the next line
    // the earlier parsed partial would be served and the answer would be 200.
    write("t_part.html", "{{#unclosed}}");
    srv.app().clear_template_cache();
    EXPECT_EQ(c.get("/t/page")->status, 500);  // a broken partial is still a failure of the page
}

// One parsed page serves readers of different languages at the same moment:
// each answer carries its own reader's words, in fixed texts and in values.
TEST(WebTemplates, TwoLanguagesRenderTheSamePageAtOnce) {
    Resources res;
    std::ofstream(res.dir.path() / "templates" / "t_words.html")
        << "<p id=s>{{#tr}}Save{{/tr}}</p>{{#labels}}<p class=l>{{#trv}}{{.}}{{/trv}}</p>{{/labels}}";
    TestServer::Options o;
    o.before_start = [](web::App& app) {
        app.get("/t/words", "t_words", web::Open, [](web::Request& req) {
            return web::render(req, "t_words.html", {{"labels", web::Json::array({"Export invoice", "Save"})}});
        });
    };
    TestServer srv(o);
    struct Reader {
        std::string lang, page;
    };
    // Whole bodies are compared, so one word from another reader's language is enough to fail.
    // "Save" comes both as fixed text and as a value and must read the same in both places.
    std::vector<Reader> readers{
        {"ta", "<p id=s>சேமி</p><p class=l>ஏற்றுமதி விலைப்பட்டியல்</p><p class=l>சேமி</p>"},
        {"hi", "<p id=s>सहेजें</p><p class=l>निर्यात इनवॉइस</p><p class=l>सहेजें</p>"},
        {"en", "<p id=s>Save</p><p class=l>Export invoice</p><p class=l>Save</p>"}};
    // Filled in the order of readers, so one index serves both lists.
    std::vector<std::string> cookies;  // each reader's session
    {
        // The block gives up the database handle before the threads start.
        auto db = srv.db();
        for (size_t i = 0; i < readers.size(); ++i) {
            Transaction tx(*db);
            db->execute("INSERT INTO users (name, username, email, password_hash) VALUES (?, ?, ?, 'x')",
                        {"Reader " + readers[i].lang, "reader_" + readers[i].lang, readers[i].lang + "@example.com"});
            int64_t uid = db->last_insert_id();
            tx.commit();
            auto c = srv.client();
            c.sign_in(uid);
            auto r = c.post_form("/preferences", {{"color_mode", "light"}, {"language", readers[i].lang}});
            ASSERT_EQ(r->status, 302) << r->body;
            // Taken after the language was saved, so the threads start from the session as that
            // request left it.
            cookies.push_back(c.cookie("session"));
        }
    }
    // Atomic because six threads count at once.
    std::atomic<int> wrong{0}, asked{0};
    std::vector<std::thread> threads;
    for (size_t i = 0; i < readers.size(); ++i)
        for (int t = 0; t < 2; ++t)
            threads.emplace_back([&, i] {
                // A client for each thread, sharing nothing but the cookie text. The index i is
                // captured by value, because the loop variable moves on while the thread runs.
                auto c = srv.client();
                c.set_cookie("session", cookies[i]);
                for (int k = 0; k < 40; ++k) {
                    auto r = c.get("/t/words");
                    ++asked;
                    // A lost answer is tested for first, so it counts as wrong instead of being
                    // dereferenced.
                    if (!r || r->status != 200 || r->body != readers[i].page) ++wrong;
                }
            });
    for (auto& t : threads) t.join();
    // 3 readers, 2 threads each, 40 requests each: 240. Without this check, threads that asked
    // nothing would also report nothing wrong.
    EXPECT_EQ(asked.load(), int(readers.size()) * 2 * 40);
    EXPECT_EQ(wrong.load(), 0);
}
