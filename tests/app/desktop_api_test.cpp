/*
 * Exercises the bridge between the pages in the program's window and the desktop: opening and
 * printing PDFs, links, folders, window calls and the question before quitting. A fake shell
 * records what would reach the system and answers with a chosen status, and a fake window does the
 * same for the window, so the tests see both the answer given to the page and what was or was not
 * asked for. The plain cleaning and checking functions are tested alone through tables of input
 * and result. Later tests go through the message channel, and the last ones follow a close request
 * through QuitGuard.
 */
#include "app/desktop_api.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <nlohmann/json.hpp>

#include "core/base/config.h"
#include "platform/fake_shell.h"
#include "tests/support/temp_dir.h"

namespace vl {
namespace {

using json = nlohmann::json;
using platform::FakeShell;
using platform::ShellStatus;

// The stream is a temporary that closes at the end of its statement, so the bytes are in the file
// before the caller goes on.
void write_file(const fs::path& p, const std::string& data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Reads bytes unchanged. A file that cannot be opened gives "", so comparing with the expected
// content also catches a missing file.
std::string read_file(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A window that records what the bridge asks of it.
class FakeWindow : public DesktopWindow {
public:
    // When false, set_title() refuses and leaves the old title in place.
    bool title_ok = true;
    std::string title;
    std::vector<std::string> loaded;
    // Empty stands for a folder dialog closed without a choice.
    std::optional<fs::path> folder;
    // What the page replies to the quit script: "asked" means the question is showing. "none", ""
    // or no value mean that it could not be shown.
    std::optional<std::string> script_answer = std::string("asked");
    // Atomic, as is the counter below, because QuitGuard's default runner calls the window from
    // another thread while the test reads.
    std::atomic<int> scripts{0};
    std::atomic<int> destroyed{0};

    bool set_title(const std::string& t) override {
        if (title_ok) title = t;
        return title_ok;
    }
    bool load_url(const std::string& url) override {
        loaded.push_back(url);
        return true;
    }
    std::optional<fs::path> choose_folder() override { return folder; }
    std::optional<std::string> run_script(const std::string& script) override {
        // The quit question is the one script these tests expect to be run in the window.
        EXPECT_EQ(script, QuitGuard::kAskScript);
        ++scripts;
        return script_answer;
    }
    void destroy() override { ++destroyed; }
};

// Standard padded base64, written here so that the decoder under test is not checked against its
// own code.
std::string b64(const std::string& in) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap round for inputs shorter than two bytes.
    for (; i + 2 < in.size(); i += 3) {
        // Three bytes become four letters of six bits each: "%PD" is 0x255044, split into 9, 21, 1
        // and 4, which gives "JVBE". The casts keep bytes above 0x7f from being sign-extended over
        // the others.
        unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += {t[n >> 18 & 63], t[n >> 12 & 63], t[n >> 6 & 63], t[n & 63]};
    }
    // One byte left over fills two letters and takes "==": "F" (0x46) becomes "Rg==". Two bytes
    // left over fill three letters and take a single "=".
    if (in.size() - i == 1) {
        unsigned n = (unsigned char)in[i] << 16;
        out += {t[n >> 18 & 63], t[n >> 12 & 63], '=', '='};
    } else if (in.size() - i == 2) {
        unsigned n = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += {t[n >> 18 & 63], t[n >> 12 & 63], t[n >> 6 & 63], '='};
    }
    return out;
}

// Not a document a viewer could show, but it begins with "%PDF", which is what open_pdf_data()
// needs to accept it.
const std::string kPdf = "%PDF-1.4\n1 0 obj<<>>endobj\ntrailer<<>>\n%%EOF\n";

// The bridge under test over a temporary Bills folder that already holds one PDF. Member order
// matters: api is built from bills and shell, so both must be declared before it.
class DesktopApiTest : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path bills = tmp / "Bills";
    FakeShell shell;
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    DesktopApi api{bills, shell};

    void SetUp() override {
        fs::create_directories(bills);
        write_file(bills / "2026" / "INV-1.pdf", kPdf);
        // The bridge gets a function that hands out the window, not the window itself. The copied
        // pointer refers to the same object the tests change and read.
        api.set_window([w = window] { return w; });
    }
};

// ---------------------------------------------------------------------------
// Which paths count as Bills-folder PDFs

TEST_F(DesktopApiTest, BillsPdfAcceptsOnlyExistingPdfsInsideTheFolder) {
    write_file(bills / "CAPS.PDF", kPdf);
    write_file(bills / "notes.txt", "x");
    write_file(tmp / "outside.pdf", kPdf);
    write_file(tmp / "Bills-old" / "x.pdf", kPdf);
    // A folder whose name ends in .pdf, to show that the name alone is not enough.
    fs::create_directories(bills / "folder.pdf");
    fs::create_symlink(tmp / "outside.pdf", bills / "link.pdf");
    fs::create_directory_symlink(tmp / "Bills-old", bills / "linked-dir");
    fs::create_symlink(bills / "2026" / "INV-1.pdf", tmp / "to-inside.pdf");

    // Being inside is judged before the file itself: a missing path outside the folder gets this
    // sentence, while a missing file, a text file or a folder within Bills gets the next one.
    const std::string not_inside = "The PDF is not inside the VELDORA Bills folder.";
    const std::string not_found = "The PDF file could not be found. Please try again.";
    struct Case {
        fs::path path;
        std::string error;
    } cases[] = {
        {bills / "2026" / "INV-1.pdf", ""},
        {bills / "CAPS.PDF", ""},
        {bills / "2026" / ".." / "2026" / "INV-1.pdf", ""},
        {tmp / "to-inside.pdf", ""},  // a link from outside to a real Bills PDF is that PDF
        {tmp / "outside.pdf", not_inside},
        {bills / ".." / "outside.pdf", not_inside},
        {tmp / "Bills-old" / "x.pdf", not_inside},  // a sibling whose name starts like the folder
        {bills / "link.pdf", not_inside},           // a link inside that points outside
        {bills / "linked-dir" / "x.pdf", not_inside},
        {tmp / "bills" / "2026" / "INV-1.pdf", not_inside},  // letter case counts on this system
        {bills, not_inside},
        {bills / "notes.txt", not_found},
        {bills / "missing.pdf", not_found},
        {bills / "folder.pdf", not_found},
    };
    for (const auto& c : cases) {
        auto r = api.bills_pdf(c.path.string());
        EXPECT_EQ(r.error, c.error) << c.path;
        // The accepted path comes back with links and ".." resolved, so to-inside.pdf is answered
        // as the INV-1.pdf it points to.
        if (c.error.empty()) EXPECT_EQ(r.path, fs::canonical(c.path)) << c.path;
    }
    // The length of 8 keeps the zero byte and what follows it; without it the string would end at
    // "/x" and test something else.
    EXPECT_EQ(api.bills_pdf(std::string("/x\0y.pdf", 8)).error, "The PDF path is not valid on this computer.");
}

TEST_F(DesktopApiTest, OpenPdfMapsEachShellOutcomeToItsSentence) {
    fs::path pdf = bills / "2026" / "INV-1.pdf";
    struct Case {
        ShellStatus status;
        bool ok;
        std::string error;
    } cases[] = {
        {ShellStatus::ok, true, ""},
        {ShellStatus::unsupported, false, "Opening PDFs from the app is supported on Windows only."},
        {ShellStatus::no_handler, false, "No PDF viewer is installed. Install a PDF reader and try again."},
        {ShellStatus::failed, false, "Windows could not open this PDF. Check that a PDF viewer is installed."},
    };
    for (const auto& c : cases) {
        shell.set_status("open_file", c.status);
        // clear() drops the recorded calls but not the status just set, so one fixture can serve
        // each case in turn.
        shell.clear();
        auto a = api.open_pdf(pdf.string());
        EXPECT_EQ(a.ok, c.ok);
        EXPECT_EQ(a.error, c.error);
        ASSERT_EQ(shell.calls().size(), 1u);
        EXPECT_EQ(shell.calls()[0].target, fs::canonical(pdf).string());
    }
    shell.clear();
    auto refused = api.open_pdf((tmp / "x.pdf").string());
    EXPECT_FALSE(refused.ok);
    EXPECT_TRUE(shell.calls().empty()) << "a refused path never reaches the desktop";
}

TEST_F(DesktopApiTest, PrintPdfFallsBackToOpeningWhenPrintingIsNotPossible) {
    std::string pdf = (bills / "2026" / "INV-1.pdf").string();

    EXPECT_EQ(json::parse(api.print_pdf(pdf).to_json()), json::parse(R"({"ok":true,"printed":true})"));

    // Both failures lead to a second shell call that opens the file instead. The answer is then
    // still ok, with printed false telling the page that nothing went to a printer.
    for (auto status : {ShellStatus::no_handler, ShellStatus::failed}) {
        shell.set_status("print_pdf", status);
        shell.clear();
        EXPECT_EQ(json::parse(api.print_pdf(pdf).to_json()), json::parse(R"({"ok":true,"printed":false})"));
        ASSERT_EQ(shell.calls().size(), 2u);
        EXPECT_EQ(shell.calls()[1].action, "open_file");
    }

    // The fallback's own failure is the open_pdf answer, without `printed`.
    shell.set_status("open_file", ShellStatus::no_handler);
    EXPECT_EQ(json::parse(api.print_pdf(pdf).to_json()),
              json::parse(R"({"ok":false,"error":"No PDF viewer is installed. Install a PDF reader and try again."})"));

    // Where printing is not supported at all, the answer is printing's own sentence and not that
    // of the fallback, although open_file is still set to fail.
    shell.set_status("print_pdf", ShellStatus::unsupported);
    EXPECT_EQ(api.print_pdf(pdf).error, "Printing PDFs from the app is supported on Windows only.");
}

// ---------------------------------------------------------------------------
// PDFs sent by the main PC

TEST(PdfNameTest, CleaningLeavesNoFolderPart) {
    // A run of characters that are not allowed becomes one dash, so the two bytes of an accented
    // letter give a single "-". Dots and spaces at the ends are trimmed, which turns "../../x"
    // into "-..-x". An ending of .pdf in either case is kept, otherwise one is added, and the part
    // before it is cut to 120 characters.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"../../x", "-..-x.pdf"},
        {"..", "document.pdf"},
        {"", "document.pdf"},
        {"  ...  ", "document.pdf"},
        {"bills/2026/INV 7.PDF", "bills-2026-INV 7.PDF"},
        {"a\\b:c*?.pdf", "a-b-c-.pdf"},
        {"  Invoice (final)_v2.pdf. ", "Invoice (final)_v2.pdf"},
        {"r\xc3\xa9sum\xc3\xa9", "r-sum-.pdf"},
        {std::string(200, 'a'), std::string(120, 'a') + ".pdf"},
        {std::string(119, 'a') + "..pdf", std::string(119, 'a') + ".pdf"},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_pdf_name(c.in), c.out) << c.in;
}

TEST(Base64Test, DecodesOnlyStrictBase64) {
    EXPECT_EQ(decode_base64_strict(""), "");
    EXPECT_EQ(decode_base64_strict("JVBERg=="), "%PDF");
    EXPECT_EQ(decode_base64_strict("JVBERi0="), "%PDF-");
    EXPECT_EQ(decode_base64_strict("JVBERi0x"), "%PDF-1");
    // In turn: missing padding, a space, a line break, padding in the middle, data after the
    // padding, a letter of the URL alphabet, and a lone letter, whose six bits cannot make a byte.
    for (const char* bad : {"JVBERg", "JVBE Rg==", "JVBERg==\n", "JV=ERg==", "JVBERg==JVBE", "JVBE-g==", "J==="})
        EXPECT_FALSE(decode_base64_strict(bad).has_value()) << bad;
    // "JVB=" would be a padding bit pattern; any 2-char-plus-pad group still decodes.
    EXPECT_TRUE(decode_base64_strict("JVA=").has_value());
}

TEST_F(DesktopApiTest, OpenPdfDataKeepsThePdfInFromMainPc) {
    fs::path folder = bills / "From Main PC";

    // "save" only keeps the file, hence no shell call. The name is cleaned first, so the path
    // stays directly within the folder.
    auto saved = api.open_pdf_data("../../x", b64(kPdf), "save");
    EXPECT_TRUE(saved.ok);
    ASSERT_TRUE(saved.path);
    EXPECT_EQ(fs::path(*saved.path), folder / "-..-x.pdf");
    EXPECT_EQ(read_file(folder / "-..-x.pdf"), kPdf);
    EXPECT_TRUE(shell.calls().empty());

    // The same name again replaces the file.
    std::string newer = kPdf + "% second\n";
    EXPECT_TRUE(api.open_pdf_data("../../x", b64(newer), "save").ok);
    EXPECT_EQ(read_file(folder / "-..-x.pdf"), newer);

    // With no action given the kept PDF is also opened, and the answer carries its path.
    auto opened = api.open_pdf_data("Invoice 9.PDF", b64(kPdf));
    EXPECT_EQ(json::parse(opened.to_json()), (json{{"ok", true}, {"path", (folder / "Invoice 9.PDF").string()}}));
    ASSERT_EQ(shell.calls().size(), 1u);
    EXPECT_EQ(shell.calls()[0].action, "open_file");

    shell.clear();
    auto printed = api.open_pdf_data("p", b64(kPdf), "print");
    EXPECT_EQ(json::parse(printed.to_json()),
              (json{{"ok", true}, {"printed", true}, {"path", (folder / "p.pdf").string()}}));

    // Nothing but the kept files sits in the folder (no temporary leftovers).
    int files = 0;
    for (auto& e : fs::directory_iterator(folder)) files += e.is_regular_file();
    // The three names used above: -..-x.pdf, saved twice but present once, Invoice 9.PDF and
    // p.pdf.
    EXPECT_EQ(files, 3);
}

TEST_F(DesktopApiTest, OpenPdfDataRefusesWhatIsNotAPdf) {
    EXPECT_EQ(api.open_pdf_data("a", "not base64!").error, "The PDF from the Main PC could not be read.");
    EXPECT_EQ(api.open_pdf_data("a", b64("<html>not a pdf</html>")).error, "The Main PC did not send a PDF.");
    // Empty text is valid base64 for no bytes, so it passes the decoder and is refused for lacking
    // a PDF's beginning.
    EXPECT_EQ(api.open_pdf_data("a", "").error, "The Main PC did not send a PDF.");
    EXPECT_FALSE(fs::exists(bills / "From Main PC" / "a.pdf"));

    // A Bills folder that cannot hold the file.
    DesktopApi blocked(tmp / "file-not-folder", shell);
    // A plain file stands where the Bills folder should be, so no folder can be made beneath it
    // and the save must fail with an answer instead of an exception.
    write_file(tmp / "file-not-folder", "x");
    EXPECT_EQ(blocked.open_pdf_data("a", b64(kPdf), "save").error,
              "The PDF could not be saved in the Bills folder on this PC.");
}

// ---------------------------------------------------------------------------
// Links

TEST(LinkTest, OnlyTrustedLinksOpen) {
    const std::string site = site_address().SITE;
    // The lookalike addresses below are built by taking off the last character, which works only
    // if that is the slash.
    ASSERT_EQ(site.back(), '/');
    std::string host_only = site.substr(0, site.size() - 1);
    // A chat link may carry digits and a text but no letters or further path. A mail link may
    // carry a subject and a body but nothing that attaches a file, even with its name
    // percent-encoded (%61 is "a"). Addresses that only begin like an allowed one, going on with
    // ".evil.example" or using it as the user part before "@", belong to another host and are
    // refused.
    struct Case {
        std::string url;
        bool allowed;
    } cases[] = {
        {whatsapp_chat_address() + "919876543210", true},
        {whatsapp_chat_address() + "919876543210?text=Invoice%2012", true},
        {whatsapp_chat_address() + "?text=Hello", true},
        {whatsapp_chat_address(), true},
        {whatsapp_chat_address() + "91abc", false},
        {whatsapp_chat_address() + "91/../../evil", false},
        {"http://wa.me/9198", false},
        {"https://wa.me.evil.example/9198", false},
        {"https://wa.me@evil.example/9198", false},
        {"mailto:support@veldora.example", true},
        {"MAILTO:a@b.example?subject=Invoice%2012&body=Hi", true},
        {"mailto:a@b.example?attach=/home/user/.ssh/id_rsa", false},
        {"mailto:a@b.example?subject=x&Attachment=file:///etc/passwd", false},
        {"mailto:a@b.example?%61ttach=/etc/passwd", false},
        {site, true},
        {site + "download?v=2", true},
        {site_address().FALLBACK_SITE + "help", true},
        {host_only + ".evil.example/", false},
        {host_only + "@evil.example/", false},
        {"https://evil.example/", false},
        {"http://evil.example/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {site + "x\nHeader: y", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_openable_link(c.url), c.allowed) << c.url;
}

TEST_F(DesktopApiTest, OpenExternalAndShareWhatsapp) {
    std::string chat = whatsapp_chat_address() + "919876543210?text=Hi";
    std::string pdf = (bills / "2026" / "INV-1.pdf").string();

    EXPECT_EQ(api.open_external("https://evil.example/").error, "This link cannot be opened from the app.");
    EXPECT_TRUE(shell.calls().empty());
    EXPECT_TRUE(api.open_external(chat).ok);

    // Sharing opens the chat and then shows the PDF in its folder, so that the person can attach
    // it. That is why the last call recorded is show_in_folder.
    EXPECT_EQ(json::parse(api.share_whatsapp(chat, pdf).to_json()), json::parse(R"({"ok":true,"folder":true})"));
    EXPECT_EQ(shell.calls().back().action, "show_in_folder");
    EXPECT_EQ(shell.calls().back().target, fs::canonical(pdf).string());

    // A refused PDF does not stop the chat: ok stays true and the error explains why no folder was
    // shown. If the shell merely fails to show the folder, as tested next, no error is given.
    EXPECT_EQ(json::parse(api.share_whatsapp(chat, (tmp / "x.pdf").string()).to_json()),
              json::parse(R"({"ok":true,"folder":false,"error":"The PDF is not inside the VELDORA Bills folder."})"));

    shell.set_status("show_in_folder", ShellStatus::failed);
    EXPECT_EQ(json::parse(api.share_whatsapp(chat, pdf).to_json()), json::parse(R"({"ok":true,"folder":false})"));

    shell.clear();
    // The link is checked before anything is done, so a good PDF beside a bad link reaches the
    // shell with neither.
    EXPECT_EQ(json::parse(api.share_whatsapp("https://evil.example/", pdf).to_json()),
              json::parse(R"({"ok":false,"error":"This link cannot be opened from the app."})"));
    EXPECT_TRUE(shell.calls().empty());

    shell.set_status("open_uri", ShellStatus::failed);
    EXPECT_EQ(api.open_external(chat).error, "That link could not be opened.");
    shell.set_status("open_uri", ShellStatus::unsupported);
    EXPECT_EQ(api.share_whatsapp(chat, pdf).error, "Opening WhatsApp from the app is supported on Windows only.");
}

TEST_F(DesktopApiTest, OpenBillsFolderMakesItFirst) {
    // Takes away the folder that SetUp() made, so the call has to make it again before opening it.
    fs::remove_all(bills);
    EXPECT_TRUE(api.open_bills_folder().ok);
    EXPECT_TRUE(fs::is_directory(bills));
    EXPECT_EQ(shell.calls().back().action, "open_folder");
    shell.set_status("open_folder", ShellStatus::failed);
    EXPECT_EQ(api.open_bills_folder().error, "The Bills folder could not be opened in File Explorer.");
    shell.set_status("open_folder", ShellStatus::unsupported);
    EXPECT_EQ(api.open_bills_folder().error, "Opening folders from the app is supported on Windows only.");
}

// ---------------------------------------------------------------------------
// Window methods

TEST(WindowTitleTest, TitleIsCollapsedTrimmedAndCut) {
    // 100 signs are 300 bytes. The cut counts characters and keeps 80 of them, 240 bytes; a cut at
    // 80 bytes would fall inside the 27th sign and leave broken UTF-8.
    std::string rupees;
    for (int i = 0; i < 100; ++i) rupees += "\xe2\x82\xb9";  // ₹, three bytes each
    std::string rupees80;
    for (int i = 0; i < 80; ++i) rupees80 += "\xe2\x82\xb9";
    struct Case {
        std::string in, out;
    } cases[] = {
        {"  Invoice \t\n  INV-7  ", "Invoice INV-7"},
        {"     ", "VELDORA"},
        {"", "VELDORA"},
        {std::string(200, 'x'), std::string(80, 'x')},
        {std::string(79, 'x') + "   y", std::string(79, 'x')},  // the cut leaves no trailing space
        {rupees, rupees80},
    };
    // In the case with the trailing "y", the three spaces collapse to one, making 81 characters.
    // The cut to 80 then ends on that space, which is trimmed as well, leaving 79.
    for (const auto& c : cases) EXPECT_EQ(clean_window_title(c.in), c.out);
}

TEST_F(DesktopApiTest, WindowMethods) {
    EXPECT_TRUE(api.set_window_title(std::string(200, 'T')).ok);
    EXPECT_EQ(window->title, std::string(80, 'T'));
    window->title_ok = false;
    EXPECT_FALSE(api.set_window_title("x").ok);

    // The page's address is built on the local URL, so the call must fail until set_local_url()
    // has been called.
    EXPECT_FALSE(api.open_this_pc().ok) << "no local address yet";
    api.set_local_url("http://127.0.0.1:41234");
    EXPECT_TRUE(api.open_this_pc().ok);
    EXPECT_EQ(window->loaded.back(), "http://127.0.0.1:41234/multipc/connecting?manage=1");

    // A dialog closed without a choice answers ok false with an empty path and no error text.
    EXPECT_EQ(json::parse(api.choose_folder().to_json()), json::parse(R"({"ok":false,"path":""})"));
    window->folder = tmp / "Backups here";
    EXPECT_EQ(json::parse(api.choose_folder().to_json()),
              (json{{"ok", true}, {"path", (tmp / "Backups here").string()}}));

    // A bridge with neither window nor guard. Title and quit calls still answer ok, while those
    // that need something from a window do not.
    DesktopApi bare(bills, shell);
    EXPECT_TRUE(bare.set_window_title("x").ok) << "no window is not a failure";
    EXPECT_FALSE(bare.open_this_pc().ok);
    EXPECT_FALSE(bare.choose_folder().ok);
    EXPECT_TRUE(bare.quit_app().ok);
    EXPECT_TRUE(bare.quit_cancelled().ok);
}

// ---------------------------------------------------------------------------
// The message channel

TEST_F(DesktopApiTest, CallNeverThrowsAndAnswersEveryMessage) {
    EXPECT_EQ(json::parse(api.call("no_such_method", "[]"))["ok"], false);
    EXPECT_EQ(json::parse(api.call("open_pdf", "{not json"))["ok"], false);
    // An argument of the wrong kind ends in the method's ordinary refusal, not an exception. A
    // number, as in the title call below, is taken as its text.
    EXPECT_EQ(json::parse(api.call("open_pdf", R"([{"a":1}])"))["error"],
              "The PDF file could not be found. Please try again.");
    EXPECT_EQ(json::parse(api.call("set_window_title", "[12345]"))["ok"], true);
    EXPECT_EQ(window->title, "12345");

    // The reply is a script that hands the answer to the waiting call by its id. It first tests
    // that the bridge object exists, so it does nothing on a page without one. The keys come in
    // alphabetical order because the JSON library sorts them.
    std::string script = api.handle_message(R"({"id":7,"method":"open_external","args":["file:///etc/passwd"]})");
    EXPECT_EQ(script,
              "window.__veldoraBridge && window.__veldoraBridge.resolve(7, "
              "{\"error\":\"This link cannot be opened from the app.\",\"ok\":false});");
    EXPECT_EQ(api.handle_message(R"({"method":"quit_app"})"), "") << "no id: nobody waits";
    EXPECT_EQ(api.handle_message("garbage"), "");
    // An object is not accepted as an id, so there is no call to answer and no script results.
    EXPECT_EQ(api.handle_message(R"({"id":{"x":1},"method":"quit_app"})"), "");

    // Text that could end the script early is escaped.
    std::string tricky = api.handle_message(R"({"id":"a\u2028b","method":"x"})");
    // U+2028 is allowed raw in JSON, but older JavaScript engines read it as a line end inside a
    // string, so it must travel in escaped form.
    EXPECT_EQ(tricky.find("\xe2\x80\xa8"), std::string::npos);
    EXPECT_NE(tricky.find("\\u2028"), std::string::npos);
}

TEST_F(DesktopApiTest, TheMainPcsPagesReachOnlyTheMethodsMadeForThem) {
    // An office-network client's window shows the Main PC's pages: they may
    // keep a PDF they send, lead back to this computer's connection page,
    // set the title and answer the quit question, and nothing else.
    auto answer = [&](const std::string& method, const std::string& args) {
        // The last argument, true, marks the message as coming from the Main PC's page and limits
        // the methods it reaches.
        std::string script = api.handle_message(R"({"id":1,"method":")" + method + R"(","args":)" + args + "}", true);
        // The first ", " follows the id. From there the answer runs up to the closing ");", so 2
        // characters are skipped in front and 2 left off behind, 4 in total.
        auto open = script.find(", ");
        return json::parse(script.substr(open + 2, script.size() - open - 4));
    };
    for (const char* refused : {"open_pdf", "print_pdf", "open_bills_folder", "open_external", "share_whatsapp",
                                "choose_folder"}) {
        auto a = answer(refused, "[\"https://wa.me/1\"]");
        EXPECT_EQ(a["ok"], false) << refused;
        // The refusal is worded exactly like that for an unknown method, so the page cannot tell
        // the two apart.
        EXPECT_EQ(a["error"], json::parse(api.call("no_such_method", "[]"))["error"]) << refused;
    }
    EXPECT_EQ(answer("set_window_title", R"(["Main PC"])")["ok"], true);
    EXPECT_EQ(window->title, "Main PC");
    // The sentence is open_pdf_data()'s own, which proves that the call got through and was
    // refused only for its content.
    EXPECT_EQ(answer("open_pdf_data", R"(["x.pdf", "bm90IGEgcGRm", "save"])")["error"], "The Main PC did not send a PDF.");
    EXPECT_TRUE(shell.calls().empty());
}

// ---------------------------------------------------------------------------
// The quit guard

class QuitGuardTest : public ::testing::Test {
protected:
    std::shared_ptr<FakeWindow> window = std::make_shared<FakeWindow>();
    std::shared_ptr<QuitGuard> guard =
        QuitGuard::create([w = window] { return w; }, [](std::function<void()> task) { task(); });
};

TEST_F(QuitGuardTest, QuestionShownThenNoThenYes) {
    // False keeps the window open for now. The question goes to the page, and the close goes ahead
    // only after confirm().
    EXPECT_FALSE(guard->on_closing());
    EXPECT_TRUE(guard->asking());
    EXPECT_EQ(window->scripts, 1);
    EXPECT_FALSE(guard->on_closing()) << "a second close while asking";
    EXPECT_EQ(window->scripts, 1) << "does not ask again";

    guard->cancel();  // No
    EXPECT_FALSE(guard->on_closing());
    EXPECT_EQ(window->scripts, 2) << "the next close asks again";
    EXPECT_EQ(window->destroyed, 0);

    // confirm() destroys the window itself. on_closing() must answer true from then on, or the
    // close that follows would be held back again.
    guard->confirm();  // Yes
    EXPECT_EQ(window->destroyed, 1);
    EXPECT_TRUE(guard->on_closing());
}

TEST_F(QuitGuardTest, APageThatCannotAskClosesAtOnce) {
    for (std::optional<std::string> answer :
         {std::optional<std::string>("none"), std::optional<std::string>(), std::optional<std::string>("")}) {
        auto w = std::make_shared<FakeWindow>();
        w->script_answer = answer;
        auto g = QuitGuard::create([w] { return w; }, [](std::function<void()> task) { task(); });
        // Still false, although the guard has already confirmed: the window goes through
        // destroy(), and the next on_closing() lets it pass.
        EXPECT_FALSE(g->on_closing());
        EXPECT_TRUE(g->confirmed());
        EXPECT_EQ(w->destroyed, 1);
        EXPECT_TRUE(g->on_closing());
    }
}

TEST_F(QuitGuardTest, ALostQuestionDoesNotBlockClosing) {
    EXPECT_FALSE(guard->on_closing());
    EXPECT_EQ(window->scripts, 1);
    // The reload took the question away with the old page. Without this reset the guard would go
    // on waiting for an answer, and later closes would count as repeats and ask nothing.
    guard->page_loaded();  // the page was reloaded while the question showed
    EXPECT_FALSE(guard->asking());
    EXPECT_FALSE(guard->on_closing());
    EXPECT_EQ(window->scripts, 2);
}

TEST_F(QuitGuardTest, WithoutAWindowOrAThreadItNeverKeepsTheProgramOpen) {
    auto none =
        QuitGuard::create([] { return std::shared_ptr<DesktopWindow>(); }, [](std::function<void()> task) { task(); });
    none->on_closing();
    EXPECT_TRUE(none->confirmed());

    // A runner that throws stands for a thread that cannot be started. The guard must catch this
    // and let the close through at once, since nobody will be asked.
    auto no_thread = QuitGuard::create([w = window] { return w; },
                                       [](std::function<void()>) { throw std::runtime_error("no threads"); });
    EXPECT_TRUE(no_thread->on_closing());
}

TEST_F(QuitGuardTest, BridgeAnswersReachTheGuard) {
    // This bridge gets a guard but no window, so the destroyed window counted at the end was
    // reached through the guard.
    DesktopApi api(fs::temp_directory_path(), platform::system_shell());
    api.set_guard(guard);
    EXPECT_FALSE(guard->on_closing());
    // "No" on the page arrives as quit_cancelled and ends the asking, so the next close asks
    // again. "Yes" arrives as quit_app and confirms.
    EXPECT_EQ(api.call("quit_cancelled", "[]"), R"({"ok":true})");
    EXPECT_FALSE(guard->asking());
    EXPECT_FALSE(guard->on_closing());
    EXPECT_EQ(api.call("quit_app", "[]"), R"({"ok":true})");
    EXPECT_TRUE(guard->confirmed());
    EXPECT_EQ(window->destroyed, 1);
}

TEST_F(QuitGuardTest, DefaultRunnerAsksFromAnotherThread) {
    auto w = std::make_shared<FakeWindow>();
    w->script_answer = "none";
    auto g = QuitGuard::create([w] { return w; });
    EXPECT_FALSE(g->on_closing());
    // The answer comes from another thread, so the test looks every 5 ms, up to 200 times, about
    // one second, and stops as soon as the guard has confirmed.
    for (int i = 0; i < 200 && !g->confirmed(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_TRUE(g->confirmed());
}

}  // namespace
}  // namespace vl
