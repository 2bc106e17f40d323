// The settings page: field refusals, the save, numbering, resets and the logo,
// signature and seal uploads with small generated pictures.
#include <fstream>
#include <regex>

#include "core/backup/backup.h"
#include "core/backup/routes.h"
#include "core/company/images.h"
#include "core/numbering/numbering.h"
#include "records/invoices/invoice_store.h"
#include "tests/core/company/company_test_support.h"

using namespace vl;
using namespace vl::test;
namespace fs = std::filesystem;

namespace {

// Posts the settings form as the company's owner, then checks the message shown, the stored
// company row, the picture folders and the pages served. Refusals are held against a snapshot
// taken before the post, and for pictures also against the number of files on disk, since a
// refused request must leave neither a changed column nor a stray file. A message waits in the
// session until a page shows it, so a test that posts repeatedly with one client loads /settings
// in between. The last tests read the backup and cloud sections as the installation's first
// account.
class SettingsPage : public CompanyTest {
protected:
    int64_t owner = 0, company = 0;
    void SetUp() override {
        CompanyTest::SetUp();
        owner = user("asha");
        company = srv().add_company(owner, "Asha Exports");
    }
    // Each call signs in afresh. A test keeps the one client it gets, because the messages it
    // checks live in that client's session.
    TestClient client() { return as(owner, company); }
    // Every column of the company row as text: what a refused save must leave alone.
    std::string snapshot() {
        auto row = company_row(company);
        std::string out;
        for (size_t i = 0; i < row->size(); ++i) out += row->columns()[i] + "=" + row->at(i).as_text() + "\n";
        // Next numbers are kept in bill_sequences and not in the company row, so the row alone
        // would not show that a refused form had stored one.
        out += "seq=" + std::to_string(count("SELECT COUNT(*) FROM bill_sequences"));
        return out;
    }
    fs::path logos() { return srv().data_dir() / "company_logos"; }
    fs::path signs() { return srv().data_dir() / "company_signatures"; }
    static size_t files_in(const fs::path& dir) {
        std::error_code ec;
        // A folder that does not exist counts as empty. Without this check the directory iterator
        // would throw before a first picture has been stored.
        if (!fs::exists(dir, ec)) return 0;
        return size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
    // The items come by value, so adding the name leaves the caller's list alone. The empty file
    // name and content type make it a plain form field.
    httplib::Result upload(TestClient& c, httplib::MultipartFormDataItems items) {
        items.push_back({"company_name", "Asha Exports", "", ""});
        return c.post_multipart("/settings", items);
    }
};

TEST_F(SettingsPage, RefusalsChangeNothing) {
    auto c = client();
    ASSERT_EQ(c.get("/settings")->status, 200);
    // Each value breaks its rule narrowly: the GSTIN has 14 characters, the PAN four leading
    // letters in place of five, the colour five digits in place of six, and 100000000 is one above
    // the highest number allowed.
    const std::pair<httplib::Params, std::string> cases[] = {
        {{{"gst", "27AAPFU0939F1Z"}}, "Business GSTIN must be a valid 15-character GST number, or left blank."},
        {{{"pan", "ABCD1234F"}}, "PAN must look like ABCDE1234F."},
        {{{"invoice_prefix", "INV/26"}}, "Invoice prefix may contain only letters, numbers, dashes, and underscores."},
        {{{"theme", "custom"}, {"custom_color", "#12345"}}, "Choose a valid custom theme colour."},
        {{{"export_short_name", "EX P"}},
         "Export invoice short name may use only letters, numbers, - and _ (up to 20 characters)."},
        {{{"next_export_no", "0"}}, "Export invoice next number must be a whole number from 1 to 99,999,999."},
        {{{"next_domestic_no", "100000000"}},
         "Domestic tax invoice next number must be a whole number from 1 to 99,999,999."},
        {{{"next_purchase_no", "12a"}}, "Purchase next number must be a whole number from 1 to 99,999,999."},
    };
    std::string before = snapshot();
    for (const auto& [fields, sentence] : cases) {
        httplib::Params f = fields;
        // A valid new name goes along with each bad field. If the save stored fields as it went
        // and refused later, the snapshot would show the new name.
        f.emplace("company_name", "Renamed");
        auto r = c.post_form("/settings", f);
        EXPECT_EQ(location(r), "/settings");
        EXPECT_TRUE(said(c, r, sentence)) << said_text(c, r);
        // Shows and so clears the message, so the next case is judged by its own sentence.
        c.get("/settings");
        EXPECT_EQ(snapshot(), before) << sentence;
    }
}

TEST_F(SettingsPage, SaveStoresTheFormWithItsRules) {
    auto c = client();
    // One form that meets many rules at once: values to be upper-cased, lower-cased, trimmed or
    // cut, and boxes that are sent or left out.
    auto r = c.post_form("/settings", {{"company_name", ""},
                                       {"gst", "27aapfu0939f1zv"},
                                       {"pan", "abcde1234f"},
                                       {"theme", "custom"},
                                       {"custom_color", "#AABBCC"},
                                       {"slogan", std::string(200, 's')},
                                       {"watermark_fields", "1"},
                                       {"watermark_text", "  asha    EXPORTS "},
                                       {"watermark_on", "1"},
                                       {"branding_fields", "1"},
                                       {"custom_branding", "1"},
                                       {"export_short_name", "EXP"},
                                       {"challan_terms", " Goods once sold "},
                                       {"default_payment_terms", "Net 30"},
                                       {"section", "billing"}});
    // The section sent with the form comes back in the redirect, so the person returns to the part
    // of the page they saved from.
    EXPECT_EQ(location(r), "/settings?section=billing");
    EXPECT_TRUE(said(c, r, "Settings saved."));
    auto row = company_row(company);
    EXPECT_EQ(row->s("company_name"), "Asha Exports");  // empty keeps the stored name
    EXPECT_EQ(row->s("gst"), "27AAPFU0939F1ZV");
    EXPECT_EQ(row->s("pan"), "ABCDE1234F");
    // The choice "custom" and its colour are stored together in the one theme column, with the
    // colour in lower case.
    EXPECT_EQ(row->s("theme"), "custom-#aabbcc");
    // 200 characters were sent. A slogan that is too long is cut to 160, not refused.
    EXPECT_EQ(row->s("slogan").size(), 160u);
    EXPECT_EQ(row->s("watermark_text"), "");  // the company name, apart from case and blanks
    EXPECT_EQ(row->i("watermark_on"), 1);
    EXPECT_EQ(row->i("custom_branding"), 1);
    EXPECT_EQ(row->i("reminders_on"), 0);  // not ticked
    EXPECT_EQ(row->s("export_short_name"), "EXP");
    // Only the export short name was sent, and it must not spill over into the domestic one.
    EXPECT_EQ(row->s("domestic_short_name"), "");
    EXPECT_EQ(row->s("challan_terms"), "Goods once sold");
    EXPECT_EQ(row->s("default_payment_terms"), "Net 30");

    // An unknown theme becomes indigo; a missing slogan field keeps the stored one.
    c.post_form("/settings", {{"theme", "neon"}});
    row = company_row(company);
    EXPECT_EQ(row->s("theme"), "indigo");
    EXPECT_EQ(row->s("slogan").size(), 160u);
}

TEST_F(SettingsPage, NumberingStoresOnlyAChangedNextNumber) {
    auto c = client();
    auto page = c.get("/settings");
    ASSERT_EQ(page->status, 200);
    // A company without any stored sequence is offered number 1.
    EXPECT_NE(page->body.find("name=\"next_export_no\" value=\"1\""), std::string::npos);
    // Sending back the number the page showed, or a blank one, must store nothing. Otherwise each
    // ordinary save of the page would create sequence rows.
    c.post_form("/settings", {{"next_export_no", "1"}, {"next_domestic_no", ""}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_sequences"), 0);
    // Leading zeros are accepted and dropped, so 00128 is stored as 128. One row appears, as only
    // the export number has changed.
    c.post_form("/settings", {{"export_short_name", "EXP"}, {"next_export_no", "00128"}});
    EXPECT_EQ(count("SELECT COUNT(*) FROM bill_sequences"), 1);
    auto db = srv().db();
    auto row = company_row(company);
    // Read once, so the sequence lookup and the expected text below use the same financial year.
    auto today = bill_numbers::today();
    EXPECT_EQ(bill_numbers::next_value(*db, invoice_store::number_scope(), *row, "export", today), 128);
    page = c.get("/settings");
    // The page shows the number as it will be printed: short name, next number and financial year,
    // joined by slashes.
    EXPECT_NE(page->body.find("EXP/128/" + bill_numbers::financial_year(today)), std::string::npos);
}

TEST_F(SettingsPage, ResetsKeepTheProfile) {
    {
        auto d = srv().db();
        // Writes straight to the row, past the form's rules. Each setting gets a value other than
        // its default so that a reset can be seen, and the address stands for the profile, which
        // no reset may touch. The block ends the transaction before the first request.
        Transaction tx(*d);
        d->execute(
            "UPDATE companies SET theme = 'jade', slogan = 'S', watermark_text = 'W', watermark_on = 0, "
            "custom_branding = 1, invoice_comments = 'C', challan_terms = 'T', reminders_on = 0, address = 'A' "
            "WHERE id = ?",
            {company});
        tx.commit();
    }
    auto c = client();
    auto r = c.post_form("/settings/reset/company", {});
    EXPECT_EQ(location(r), "/settings?section=company");
    EXPECT_TRUE(said(c, r, "Company settings are back to the defaults (PDF line colour, slogan, watermark)."));
    auto row = company_row(company);
    EXPECT_EQ(row->s("theme"), "indigo");
    // Joined, the two texts are empty only if both are.
    EXPECT_EQ(row->s("slogan") + row->s("watermark_text"), "");
    EXPECT_EQ(row->i("watermark_on"), 1);
    EXPECT_EQ(row->i("custom_branding"), 0);
    // Resetting the company section must leave the billing section's comments as they were.
    EXPECT_EQ(row->s("invoice_comments"), "C");
    r = c.post_form("/settings/reset/billing", {});
    EXPECT_TRUE(said(c, r, "Billing settings are back to the defaults (comments, challan terms, reminders)."));
    row = company_row(company);
    EXPECT_EQ(row->s("invoice_comments") + row->s("challan_terms"), "");
    EXPECT_EQ(row->i("reminders_on"), 1);
    // Still there after both resets.
    EXPECT_EQ(row->s("address"), "A");
    // A known section without settings of its own: it answers with a message and stays on that
    // section, while an unknown name, as below, leads to the company section.
    r = c.post_form("/settings/reset/updates", {});
    EXPECT_EQ(location(r), "/settings?section=updates");
    EXPECT_TRUE(said(c, r, "This page has nothing to reset."));
    r = c.post_form("/settings/reset/nonsense", {});
    EXPECT_EQ(location(r), "/settings?section=company");
}

TEST_F(SettingsPage, TestEmailAddressIsChecked) {
    auto c = client();
    // In turn: nothing at all, a domain without a dot, a blank inside the address, and nothing
    // before the @.
    for (const std::string bad : {"", "a@b", "a b@c.d", "@x.in"}) {
        auto r = c.post_form("/settings/cloud/test-email", {{"test_email", bad}});
        EXPECT_TRUE(said(c, r, "Enter a valid e-mail address for the test.")) << bad;
        c.get("/settings");
    }
}

TEST_F(SettingsPage, LogoIsShrunkToFitAndServed) {
    auto c = client();
    // The bytes are a JPEG although the name and content type say PNG. The upload goes through, so
    // the format is told from the content.
    auto r = upload(c, {{"company_logo", picture(1200, 300, ".jpg"), "wide.png", "image/png"}});
    EXPECT_TRUE(said(c, r, "Settings saved.")) << said_text(c, r);
    auto row = company_row(company);
    std::string name = row->s("logo_filename");
    // The stored name is built from the company id and 16 random-looking hex digits, with nothing
    // taken from the uploaded name.
    ASSERT_TRUE(std::regex_match(name, std::regex(std::to_string(company) + "_[0-9a-f]{16}\\.png")));
    auto img = c.get("/settings/company-logo");
    ASSERT_EQ(img->status, 200);
    EXPECT_EQ(img->get_header_value("Content-Type"), "image/png");
    // 1200 by 300 is halved to 600 by 150, which keeps the 4 to 1 proportion.
    EXPECT_EQ(images::png_size(img->body), std::make_pair(600, 150));
    // A browser that sends back the ETag gets 304 and no picture again, as long as the logo is
    // unchanged.
    auto again = c.get("/settings/company-logo", {{"If-None-Match", img->get_header_value("ETag")}});
    EXPECT_EQ(again->status, 304);

    // A new upload with the remove box ticked uses the upload, and the old file goes.
    r = upload(c, {{"company_logo", picture(100, 80, ".png"), "small.png", "image/png"},
                   {"remove_company_logo", "1", "", ""}});
    std::string second = company_row(company)->s("logo_filename");
    // A replaced logo gets a new file name, so the old file has to be deleted separately, which
    // the next checks confirm.
    EXPECT_NE(second, name);
    EXPECT_FALSE(second.empty());
    EXPECT_FALSE(fs::exists(logos() / name));
    EXPECT_EQ(files_in(logos()), 1u);
    // Removing.
    upload(c, {{"remove_company_logo", "1", "", ""}});
    EXPECT_EQ(company_row(company)->s("logo_filename"), "");
    EXPECT_EQ(files_in(logos()), 0u);
    // Without a stored logo the address answers 404, not an empty picture.
    EXPECT_EQ(c.get("/settings/company-logo")->status, 404);
}

TEST_F(SettingsPage, LogoRefusals) {
    auto c = client();
    std::string png = picture(40, 40, ".png");
    // 2097153 is 2 times 1024 times 1024 plus one byte. Those bytes are no picture, yet the size
    // sentence is expected, so size is judged before content. The TIFF is a real picture in a
    // format not taken, 5001 is one pixel too wide, and half a PNG still has a good header, so the
    // whole picture must be decoded to refuse it.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(2097153, 'x'), "Company logos must be no larger than 2 MB."},
        {picture(40, 40, ".tif"), "Upload a PNG, JPEG, or WebP company logo."},
        {picture(5001, 4, ".png"), "Company logo dimensions must be no larger than 5000 by 5000 pixels."},
        {"just some text that claims to be a picture", "The uploaded company logo is not a valid image."},
        {png.substr(0, png.size() / 2), "The uploaded company logo is not a valid image."},
    };
    std::string before = snapshot();
    for (const auto& [bytes, sentence] : cases) {
        auto r = upload(c, {{"company_logo", bytes, "logo.png", "image/png"}});
        EXPECT_TRUE(said(c, r, sentence)) << said_text(c, r);
        c.get("/settings");
        EXPECT_EQ(snapshot(), before) << sentence;
        // A refused logo must not stay on disk either. The snapshot looks only at the database and
        // would miss it.
        EXPECT_EQ(files_in(logos()), 0u) << sentence;
    }
}

TEST_F(SettingsPage, SignatureIsCleanedAndAnEmptyOneTakesTheSealAlong) {
    auto c = client();
    // A blank white signature is refused, and the seal stored in the same request is removed again.
    auto r = upload(c, {{"company_signature", picture(300, 120, ".png", /*blank=*/true), "sig.png", "image/png"},
                        {"company_seal", picture(200, 200, ".jpg"), "seal.jpg", "image/jpeg"}});
    EXPECT_TRUE(said(c, r, "The image looks empty after removing its white background.")) << said_text(c, r);
    EXPECT_EQ(files_in(signs()), 0u);
    // Refusing the signature undoes the whole request: the row must not name a seal whose file has
    // been removed.
    EXPECT_EQ(company_row(company)->s("seal_filename"), "");
    c.get("/settings");

    // A good seal with a failing logo: the seal file goes again.
    r = upload(c, {{"company_seal", picture(200, 200, ".jpg"), "seal.jpg", "image/jpeg"},
                   {"company_logo", picture(40, 40, ".tif"), "logo.tif", "image/tiff"}});
    EXPECT_TRUE(said(c, r, "Upload a PNG, JPEG, or WebP company logo."));
    // The logo is at fault here and the seal is good, yet nothing of the request may remain.
    EXPECT_EQ(files_in(signs()), 0u);
    c.get("/settings");

    r = upload(c, {{"company_signature", picture(400, 200, ".png"), "sig.png", "image/png"}});
    EXPECT_TRUE(said(c, r, "Settings saved.")) << said_text(c, r);
    std::string name = company_row(company)->s("signature_filename");
    // Like a logo's name but with the kind in it, as signatures and seals share one folder.
    ASSERT_TRUE(std::regex_match(name, std::regex(std::to_string(company) + "_signature_[0-9a-f]{16}\\.png")));
    auto img = c.get("/settings/sign-image/signature");
    ASSERT_EQ(img->status, 200);
    // Unlike the logo, which may be kept and checked again by its ETag, the signature must not be
    // stored by the browser.
    EXPECT_NE(img->get_header_value("Cache-Control").find("no-store"), std::string::npos);
    // The paper margin is trimmed to 4 pixels around the dark box.
    EXPECT_EQ(images::png_size(img->body), std::make_pair(208, 108));
    // A known kind without a picture and an unknown kind, as on the next line, both answer 404.
    EXPECT_EQ(c.get("/settings/sign-image/seal")->status, 404);
    EXPECT_EQ(c.get("/settings/sign-image/stamp")->status, 404);

    // The seal has limits and sentences of its own: 5242881 is 5 times 1024 times 1024 plus one
    // byte, 6001 is one pixel over, and WebP is not among the formats named.
    const std::pair<std::string, std::string> bad[] = {
        {picture(40, 40, ".tif"), "Upload the company seal as a PNG or JPG image."},
        {picture(6001, 3, ".png"), "The company seal image must be no larger than 6000 by 6000 pixels."},
        {std::string(5242881, 'x'), "The company seal image must be no larger than 5 MB."},
        {"not a picture", "The uploaded company seal is not a valid PNG or JPG image."},
    };
    for (const auto& [bytes, sentence] : bad) {
        r = upload(c, {{"company_seal", bytes, "seal.png", "image/png"}});
        EXPECT_TRUE(said(c, r, sentence)) << said_text(c, r);
        c.get("/settings");
    }
    // Removing the signature deletes its file once the save is committed.
    upload(c, {{"remove_signature", "1", "", ""}});
    EXPECT_EQ(company_row(company)->s("signature_filename"), "");
    // The signature was the only file expected in the folder, so zero also shows that the refused
    // seals above left nothing behind.
    EXPECT_EQ(files_in(signs()), 0u);
}

}  // namespace

namespace {

// The backup section tells the installation administrator how old the newest
// backup is, and offers a restore that cannot be sent without a file.
TEST_F(SettingsPage, BackupSectionShowsTheBackupStatus) {
    // The owner is the first account created, which makes them the installation administrator whom
    // this section addresses.
    auto c = client();
    auto page = c.get("/settings?section=backup");
    ASSERT_EQ(page->status, 200);
    auto at = page->body.find("id=\"backup\"");
    ASSERT_NE(at, std::string::npos);
    // Cuts out the text from the backup section up to the data section, so that messages elsewhere
    // on the page do not count. If the data section were not found, the length would be huge and
    // substr would stop at the end of the page.
    std::string section = page->body.substr(at, page->body.find("id=\"data\"") - at);
    EXPECT_NE(section.find("No backup has been made yet."), std::string::npos) << section;
    // Nothing else to say yet: no age warning, no error, no recovery note.
    EXPECT_EQ(section.find("flash"), std::string::npos) << section;
    // The required attribute makes the browser hold back a restore form without a chosen file.
    EXPECT_NE(page->body.find(R"(name="backup_file" accept=".sqlite3,.sqlite,.db" required)"), std::string::npos);

    // Makes the backup by a direct call, with the places taken from the running application, so
    // that the page finds it where it looks.
    ASSERT_TRUE(backup_now(backup_places(srv().app())).ok);
    page = c.get("/settings?section=backup");
    EXPECT_EQ(page->body.find("No backup has been made yet."), std::string::npos);
    EXPECT_NE(page->body.find("Last backup: "), std::string::npos);
    // The status line also names the folder from the configuration, so the administrator can see
    // where the backups go.
    EXPECT_NE(page->body.find("&middot; " + srv().config().BACKUP_DIR.string()), std::string::npos);
    EXPECT_EQ(page->body.find("Make a backup now"), std::string::npos);
}

// The cloud section offers the installation administrator the server link
// forms, and each one reaches its route.
TEST_F(SettingsPage, CloudSectionOffersTheServerLinkForms) {
    auto c = client();
    auto page = c.get("/settings?section=updates");
    ASSERT_EQ(page->status, 200);
    // The searches span several attributes, so their order in the templates matters: moving an id
    // before its action fails this test.
    for (const char* form : {R"(action="/settings/cloud/test" id="cloud-test-form")",
                             R"(action="/settings/cloud" class="settings-form" id="cloud-link-form")",
                             R"(name="cloud_url")", R"(name="cloud_token")"})
        EXPECT_NE(page->body.find(form), std::string::npos) << form;
    // The address is well formed but plain http, so what is refused is the missing https.
    auto r = c.post_form("/settings/cloud", {{"cloud_url", "http://plain.example.com"}, {"cloud_token", ""}});
    ASSERT_EQ(r->status, 302);
    EXPECT_EQ(vl::test::flash_messages(c, &r), std::vector<std::string>{"Enter a valid https:// server address."});
    c.get("/settings");  // shows, and so clears, that message
    r = c.post_form("/settings/cloud/test", {});
    ASSERT_EQ(r->status, 302);
    // This local name hides the helper said() for the rest of the test.
    auto said = vl::test::flash_messages(c, &r);
    ASSERT_EQ(said.size(), 1u);
    // The outcome depends on whether the build has a token and whether the server answers, so each
    // of these four is accepted. A find from position 0 that returns 0 means that the message
    // begins with that text. What is fixed is that the route answers with exactly one message.
    EXPECT_TRUE(said[0] == "No app token is configured in this build." || said[0].rfind("Connection OK", 0) == 0 ||
                said[0].rfind("Cannot reach", 0) == 0 || said[0].rfind("The server", 0) == 0)
        << said[0];
}

}  // namespace
