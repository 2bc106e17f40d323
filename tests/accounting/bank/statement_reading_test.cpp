// Statements of every kind brought through the real upload route: an Excel
// and a CSV statement of known layouts, a layout mapped once and then
// remembered, a PDF of text lines, a PDF with a ruled table, a locked PDF, a
// scan read by tesseract (and one longer than text recognition reads), a
// recogniser that runs past its time or fails, a statement whose lines do
// not add up, and the refusals of the upload.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "accounting/bank/reading/statement.h"
#include "exchange/pdf_text/pdf_text.h"
#include "platform/ocr_tesseract.h"
#include "tests/accounting/bank/bank_fixture.h"
#include "tests/support/flash_messages.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

using namespace vl;
using namespace vl::test;
namespace sf = vl::test::bank;

namespace {

// The tests follow one pattern. A made file goes through upload(), which gives the batch's id, or
// 0 when no batch came of it; `last` then tells which page the app led to, said() what it told the
// person, and lines() what was stored. Where a test makes several requests, clear_flashes() comes
// between them, so that an earlier message is not taken for a new one.
class StatementReading : public BankTest {};

// One expected line. A balance of nullopt means that the stored balance must be null, which is not
// the same as a balance of 0.
struct Want {
    std::string date, description, reference;
    double debit, credit;
    std::optional<double> balance;
};

// The size is asserted first because the loop indexes both lists by the same number. A failed
// ASSERT leaves this function but not the calling test, which goes on with its next check.
void expect_lines(const std::vector<Row>& got, const std::vector<Want>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("line " + std::to_string(i + 1));
        EXPECT_EQ(got[i].s("txn_date"), want[i].date);
        EXPECT_EQ(got[i].s("description"), want[i].description);
        EXPECT_EQ(got[i].s("reference"), want[i].reference);
        EXPECT_DOUBLE_EQ(got[i].d("debit"), want[i].debit);
        EXPECT_DOUBLE_EQ(got[i].d("credit"), want[i].credit);
        if (want[i].balance)
            EXPECT_DOUBLE_EQ(got[i].d("balance"), *want[i].balance);
        else
            EXPECT_TRUE(got[i]["balance"].is_null());
    }
}

// A scanned page of an Axis Bank statement: three lines between an opening
// and a closing balance.
std::string axis_scan() {
    // The balances prove the amounts: 10,000 + 2,500 = 12,500, then - 1,000 = 11,500, then - 17.70
    // = 11,482.30. Change one figure and the lines no longer follow from each other, and the test
    // that wants empty scan flags fails. The text is set at 14 points and rendered at 200 dpi,
    // both above the defaults of 9 and 150, to give the recogniser larger letters.
    return sf::scanned(sf::text_pdf({"AXIS BANK", "Opening Balance 10,000.00",
                                     "01/04/2026 NEFT FROM ASHA TEXTILES 2,500.00 12,500.00",
                                     "02/04/2026 ATM CASH 1,000.00 11,500.00", "03/04/2026 SMS CHARGES 17.70 11,482.30",
                                     "Closing Balance 11,482.30"},
                                    14),
                       200);
}

}  // namespace

// Ten rows must come down to three lines. The row without a date lends its "PVT LTD" to the
// narration above it, the second heading row makes no line, and the two balance rows serve the
// sum: 115,000 + 5,000 - 2,000 - 17.70 = 117,982.30. The first date is a real date cell and the
// others are text, so both ways of holding a date are read in one sheet.
TEST_F(StatementReading, ExcelOfAKnownLayout) {
    // A bank's own workbook: a preamble naming the bank and the opening
    // balance, a narration over two rows, the heading repeated on a new page,
    // and the closing balance at the end.
    sf::Rows rows = {
        {"HDFC BANK LIMITED"},
        {"Statement of account 50200012345678"},
        {"Opening Balance", "", "", "", "", "", "115000"},
        {"Date", "Narration", "Chq./Ref.No.", "Value Dt", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
        {"=date:2026-04-01", "NEFT CR-ABC TRADERS", "N091260012", "01/04/26", "", "5000", "120000"},
        {"", "PVT LTD", "", "", "", "", ""},
        {"02/04/2026", "ATM WDL MG ROAD", "", "02/04/26", "2000", "", "118000"},
        {"Date", "Narration", "Chq./Ref.No.", "Value Dt", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
        {"03/04/2026", "SMS CHARGES", "", "03/04/26", "17.7", "", "117982.3"},
        {"Closing Balance", "", "", "", "", "", "117982.3"},
    };
    int64_t batch = upload("Acct_Statement.xlsx", sf::xlsx(rows));
    ASSERT_GT(batch, 0) << joined(said());
    auto msgs = said();
    // At least two, not exactly two: the checks below index the first two messages and leave room
    // for others after them.
    ASSERT_GE(msgs.size(), 2u) << joined(msgs);
    EXPECT_EQ(msgs[0], "3 lines read from the statement (HDFC Bank). Check the suggestions, then press Post all.");
    EXPECT_EQ(msgs[1],
              "The lines add up: opening balance 115,000.00 + money in - money out = closing balance 117,982.30.");
    // The narration of the first line is joined with one blank from two rows, and its reference
    // and amounts come from the dated row. "Value Dt" is a second date column and must not be
    // taken for the transaction's date.
    expect_lines(lines(batch), {{"2026-04-01", "NEFT CR-ABC TRADERS PVT LTD", "N091260012", 0, 5000, 120000},
                                {"2026-04-02", "ATM WDL MG ROAD", "", 2000, 0, 118000},
                                {"2026-04-03", "SMS CHARGES", "", 17.7, 0, 117982.3}});
    EXPECT_EQ(srv().db()->scalar("SELECT bank_name FROM bimp_batches WHERE id = ?", {batch}).as_text(), "HDFC Bank");
    // The review page shows it.
    auto page = client->get("/bank/statement-import/" + std::to_string(batch));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "NEFT CR-ABC TRADERS PVT LTD"));
}

// The first file also writes its four dates in four ways, all read with the day first:
// "02-04-2026" is the 2nd of April, not the 4th of February.
TEST_F(StatementReading, CsvOneAmountLayouts) {
    // No type column: a marker names the side, else the sign does.
    int64_t a = upload("stmt.csv", sf::csv({{"Txn Date", "Description", "Amount", "Balance"},
                                            {"01-Apr-2026", "UPI/RENT APRIL", "1,000.00 Dr", "9,000.00"},
                                            {"02-04-2026", "CHQ RETURN", "(250.00)", "8,750.00"},
                                            {"03/04/2026", "NEFT IN FROM ASHA", "2,500.00 Cr", "11,250.00"},
                                            {"4 Apr 2026", "CASH DEP", "300", ""}}));
    ASSERT_GT(a, 0) << joined(said());
    // "Dr" and the brackets of "(250.00)" both give a debit, stored without a sign. "300" has
    // neither marker nor minus and so is a credit. Its balance cell is blank, and that must be
    // stored as null, not as 0.
    expect_lines(lines(a), {{"2026-04-01", "UPI/RENT APRIL", "", 1000, 0, 9000},
                            {"2026-04-02", "CHQ RETURN", "", 250, 0, 8750},
                            {"2026-04-03", "NEFT IN FROM ASHA", "", 0, 2500, 11250},
                            {"2026-04-04", "CASH DEP", "", 0, 300, std::nullopt}});
    // A type column decides whatever the sign; a type that is neither makes no line.
    int64_t b = upload("stmt2.csv", sf::csv({{"Date", "Particulars", "Amount", "Dr/Cr"},
                                             {"05/04/2026", "REVERSAL", "-120.00", "Cr"},
                                             {"06/04/2026", "FEE", "40.00", "DR"},
                                             {"07/04/2026", "HOLD", "99.00", "W"}}));
    ASSERT_GT(b, 0) << joined(said());
    // Three rows give two lines, since the "W" row is dropped and does not stop the others.
    // "-120.00" with "Cr" is a credit of 120: the type picks the side and the minus is not carried
    // into the amount. There is no balance column, so both balances are null.
    expect_lines(lines(b), {{"2026-04-05", "REVERSAL", "", 0, 120, std::nullopt},
                            {"2026-04-06", "FEE", "", 40, 0, std::nullopt}});
}

TEST_F(StatementReading, UnknownLayoutIsMappedOnceThenRemembered) {
    // Builds the same four rows with a heading and a day of the caller's choice: an account line,
    // the heading, and two transactions. The heading is therefore row 2 of the file, which the
    // column choices below depend on.
    auto statement = [](const std::vector<std::string>& heading, const std::string& day) {
        return sf::csv({{"Savings account 0012"},
                        heading,
                        {day + "/04/2026", "Transfer from Asha", "", "1500.00", "11500.00"},
                        {day + "/04/2026", "Electricity bill", "420.50", "", "11079.50"}});
    };
    // An unknown heading is no failure: no batch is made, but the file is kept and the person is
    // led to the page where the columns are chosen.
    int64_t none = upload("first.csv", statement({"When", "What", "Out", "In", "Left"}, "01"));
    EXPECT_EQ(none, 0);
    // Copied, because every later post overwrites `last`, and the same address is posted to
    // several times below.
    const std::string map_page = last;
    // rfind with position 0 looks at the start alone, so this reads "begins with". The rest of the
    // address differs from upload to upload.
    ASSERT_EQ(map_page.rfind("/bank/statement-import/map/", 0), 0u) << map_page;
    EXPECT_EQ(joined(said()),
              "[The columns of this statement were not recognised. Please tell the app which column is which, once; "
              "it remembers.]");
    clear_flashes();
    auto page = client->get(map_page);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_TRUE(has(page, "Transfer from Asha"));

    // Refusals keep the person on the column choice.
    struct Refusal {
        httplib::Params fields;
        std::string sentence;
    };
    // Heading rows are counted from 1 and columns from 0. In turn: a row number that is a word;
    // amounts chosen but no date; row 9 of a file with four rows; and row 4, which exists but is
    // the last, so that no transaction lies below it.
    const std::vector<Refusal> refusals = {
        {{{"header_row", "two"}, {"col_date", "0"}, {"col_amount", "2"}},
         "Please type the number of the heading row and choose the columns."},
        {{{"header_row", "2"}, {"col_description", "1"}, {"col_debit", "2"}, {"col_credit", "3"}},
         "Please choose the Date column and either the Debit and Credit columns or one Amount column."},
        {{{"header_row", "9"}, {"col_date", "0"}, {"col_debit", "2"}, {"col_credit", "3"}},
         "The heading row number is not in the file."},
        {{{"header_row", "4"}, {"col_date", "0"}, {"col_debit", "2"}, {"col_credit", "3"}},
         "No transactions were found with these columns. Please check the heading row and the columns."},
    };
    for (const auto& r : refusals) {
        keep(client->post_form(map_page, r.fields));
        // Staying on the same page matters beyond the message. The waiting file has to survive
        // each refusal, or the correct choice after the loop would have nothing left to read.
        EXPECT_EQ(last, map_page);
        EXPECT_EQ(joined(said()), "[" + r.sentence + "]");
        clear_flashes();
    }
    // The correct choice for the same waiting file. "remember" is what ties these columns to the
    // heading, and the second upload further down relies on it.
    keep(client->post_form(map_page, {{"header_row", "2"},
                                        {"col_date", "0"},
                                        {"col_description", "1"},
                                        {"col_debit", "2"},
                                        {"col_credit", "3"},
                                        {"col_balance", "4"},
                                        {"remember", "1"}}));
    int64_t first = batch_of(last);
    ASSERT_GT(first, 0) << last << joined(said());
    EXPECT_EQ(joined(said()), "[2 lines read. The column choice is remembered for this layout.]");
    expect_lines(lines(first), {{"2026-04-01", "Transfer from Asha", "", 0, 1500, 11500},
                                {"2026-04-01", "Electricity bill", "", 420.5, 0, 11079.5}});
    // Checked after the batch is made: up to then the file had to wait in bimp_uploads, and from
    // here on it would be a leftover.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_uploads"), 0) << "the waiting file goes once read";
    clear_flashes();

    // The same heading in other letter case, blanks and punctuation is known now.
    int64_t second = upload("second.csv", statement({"WHEN ", "what", "OUT", "in.", "Left"}, "02"));
    // A batch straight from the upload shows that the column page was passed by. "WHEN " has a
    // blank at its end, "what" and "OUT" differ in case, and "in." has a point, so a comparison of
    // the exact heading text would have failed here.
    ASSERT_GT(second, 0) << last << joined(said());
    EXPECT_EQ(lines(second).size(), 2u);
    // The day comes from the second file. What is remembered is the choice of columns, not the
    // rows that were read with it.
    EXPECT_EQ(lines(second)[0].s("txn_date"), "2026-04-02");
}

TEST_F(StatementReading, PdfOfTextLines) {
    // "1,15,000.00" is grouped the Indian way and must be read as 115,000. The line without a date
    // continues the narration above it. Where two dates open a line the first one counts, so ATM
    // WDL is of the 5th and the second date does not end up in its narration. The sum: 115,000 +
    // 5,000 - 2,000 + 45 = 118,045.
    std::string pdf = sf::text_pdf({
        "State Bank of India",
        "Statement of Account",
        "Opening Balance 1,15,000.00",
        "Date        Narration                 Debit      Credit     Balance",
        "01/04/2026  NEFT ABC TRADERS                     5,000.00  1,20,000.00",
        "            PVT LTD",
        "05/04/2026 06/04/2026 ATM WDL         2,000.00             1,18,000.00",
        "07-Apr-2026 INT.PD                                 45.00   1,18,045.00",
        "Closing Balance 1,18,045.00",
    });
    int64_t batch = upload("sbi.pdf", pdf);
    ASSERT_GT(batch, 0) << joined(said());
    auto msgs = said();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs[0], "3 lines read from the statement (State Bank of India). Check the suggestions, then press Post all.");
    EXPECT_EQ(msgs[1],
              "The lines add up: opening balance 115,000.00 + money in - money out = closing balance 118,045.00.");
    // The references are empty for all three lines, and the amounts have to land on the right
    // side: 120,000 falls to 118,000, a debit of 2,000, and then rises by 45, a credit.
    expect_lines(lines(batch), {{"2026-04-01", "NEFT ABC TRADERS PVT LTD", "", 0, 5000, 120000},
                                {"2026-04-05", "ATM WDL", "", 2000, 0, 118000},
                                {"2026-04-07", "INT.PD", "", 0, 45, 118045}});
}

TEST_F(StatementReading, PdfWithARuledTable) {
    // The second row of the table has no date and continues the first, so "INVOICE 44" joins its
    // narration. The heading in the middle stands for a table that goes on over a new page and
    // makes no line. The balances agree: 62,000 - 7,500 = 54,500.
    const sf::Rows rows = {
        {"Txn Date", "Description", "Ref No./Cheque No.", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
        {"01/04/2026", "NEFT-KAVERI SPINNERS", "UTR7781", "", "12,000.00", "62,000.00"},
        {"", "INVOICE 44", "", "", "", ""},
        {"Txn Date", "Description", "Ref No./Cheque No.", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
        {"02/04/2026", "CHQ PAID 000123", "000123", "7,500.00", "", "54,500.00"},
    };
    // Six widths for six columns, 523 points together. The narration gets the widest one.
    int64_t batch = upload("icici.pdf", sf::table_pdf("ICICI Bank statement", rows, {70, 140, 80, 75, 75, 83}));
    ASSERT_GT(batch, 0) << joined(said());
    // The table's lines keep their references, which text lines never have.
    expect_lines(lines(batch), {{"2026-04-01", "NEFT-KAVERI SPINNERS INVOICE 44", "UTR7781", 0, 12000, 62000},
                                {"2026-04-02", "CHQ PAID 000123", "000123", 7500, 0, 54500}});
    // The name comes from the line above the table, since neither the narrations nor the column
    // headings mention ICICI.
    EXPECT_EQ(srv().db()->scalar("SELECT bank_name FROM bimp_batches WHERE id = ?", {batch}).as_text(), "ICICI Bank");
}

TEST_F(StatementReading, LockedPdfAsksForItsPassword) {
    // One transaction is enough here, as the test is about opening the file. The password is in
    // capitals and digits that occur nowhere in the text, which makes the search of the log
    // further down meaningful.
    std::string pdf = sf::locked(sf::text_pdf({"Canara Bank", "01/04/2026 NEFT FROM MEENA STORES 3,000.00 13,000.00"}),
                                 "DOB0101");
    EXPECT_EQ(upload("locked.pdf", pdf), 0);
    // Kept for the two tries below, which must both go to this page for the same waiting file.
    const std::string page = last;
    ASSERT_EQ(page.rfind("/bank/statement-import/password/", 0), 0u) << page;
    EXPECT_TRUE(said().empty()) << "the password page needs no flash";
    // The locked file waits on the server, so that the person need not choose it again with the
    // password.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_uploads"), 1);
    auto shown = client->get(page);
    ASSERT_TRUE(shown);
    EXPECT_EQ(shown->status, 200);
    EXPECT_TRUE(has(shown, "locked.pdf"));

    keep(client->post_form(page, {{"pdf_password", "guess"}}));
    // A wrong password leads back to the same page and leaves the file waiting. The next post
    // opens it without another upload.
    EXPECT_EQ(last, page);
    EXPECT_EQ(joined(said()), "[That password did not open the PDF. Please try again.]");
    clear_flashes();

    keep(client->post_form(page, {{"pdf_password", "DOB0101"}}));
    int64_t batch = batch_of(last);
    ASSERT_GT(batch, 0) << joined(said());
    EXPECT_EQ(lines(batch).size(), 1u);
    // Read successfully, the file no longer waits. This also lets the count after the cancellation
    // below start from zero.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_uploads"), 0);
    // The password is kept nowhere.
    EXPECT_EQ(srv().log_text().find("DOB0101"), std::string::npos);

    // Cancelling removes the waiting file.
    clear_flashes();
    // The result is not needed. What counts is `last`, now the password page of this new upload,
    // to which "/cancel" is added in the next line. The page kept from the first upload would be
    // the wrong one, its file being gone.
    upload("locked-again.pdf", pdf);
    keep(client->post_form(last + "/cancel", {}));
    EXPECT_EQ(last, "/bank/statement-import");
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_uploads"), 0);
    EXPECT_EQ(joined(said()), "[The file was removed. Nothing was imported.]");
}

TEST_F(StatementReading, ScannedPdfIsReadByTextRecognition) {
    // Checked before anything is rendered. A machine without the recogniser reports the test as
    // skipped, with the reason, instead of failed.
    if (!filereader::ocr_available()) GTEST_SKIP() << "tesseract with its English data is not installed";
    // Text recognition of a page takes minutes on a busy machine.
    client->raw().set_read_timeout(sanitizer_wait(std::chrono::seconds(280)));
    int64_t batch = upload("scan.pdf", axis_scan());
    ASSERT_GT(batch, 0) << last << joined(said()) << srv().log_text();
    auto msgs = said();
    ASSERT_GE(msgs.size(), 2u) << joined(msgs);
    // Only the beginning is compared, up to the bank's name, and the same is done for the next
    // message. What follows in either sentence is left open.
    EXPECT_EQ(msgs[0].rfind("3 lines read from the scanned file (Axis Bank).", 0), 0u) << msgs[0];
    EXPECT_EQ(msgs[1].rfind("This file is a scan, so it was read with text recognition.", 0), 0u) << msgs[1];
    // The amounts are compared but not the narrations, because text recognition may misread a
    // letter from one version to another, while the figures can be checked against the balances.
    auto got = lines(batch);
    ASSERT_EQ(got.size(), 3u);
    EXPECT_DOUBLE_EQ(got[0].d("credit"), 2500);
    EXPECT_DOUBLE_EQ(got[1].d("debit"), 1000);
    EXPECT_DOUBLE_EQ(got[2].d("debit"), 17.7);
    // Each proved by the balances around it.
    for (const auto& l : got) EXPECT_EQ(l.s("scan_flag"), "") << l.s("description");
}

TEST_F(StatementReading, OnlyTheFirstFortyPagesOfAScanAreReadAndThePersonIsTold) {
    if (!filereader::ocr_available()) GTEST_SKIP() << "tesseract with its English data is not installed";
    // The statement's page and 40 empty ones: one page more than is read.
    client->raw().set_read_timeout(sanitizer_wait(std::chrono::seconds(280)));
    // The scan is one page, so 1 + 40 = 41 pages. The statement stands on the first, and what is
    // cut off is a blank page: the three lines must still come through, as the last check of the
    // test shows.
    int64_t batch = upload("long-scan.pdf", sf::with_blank_pages(axis_scan(), 40));
    ASSERT_GT(batch, 0) << last << joined(said()) << srv().log_text();
    const auto msgs = said();
    // Looked for among all the messages, as its place between the others does not matter here. The
    // sentence has to give the true page count, 41, along with the limit.
    EXPECT_NE(std::find(msgs.begin(), msgs.end(),
                        "Text recognition reads at most 40 pages of a file, so only the first 40 of its 41 pages were "
                        "read. Please import the other pages as a file of their own."),
              msgs.end())
        << joined(msgs);
    EXPECT_EQ(lines(batch).size(), 3u);
}

TEST_F(StatementReading, ARecogniserThatRunsPastItsTimeOrFailsHasItsOwnSentence) {
    // A stand-in for tesseract: it has English, notes the thread limit it was
    // given, then does what the case says.
    struct StandIn {
        ~StandIn() {
            platform::set_ocr_program({});
            platform::set_ocr_time_limit(std::chrono::seconds(0));
        }
    } restore;
    platform::set_ocr_time_limit(std::chrono::seconds(2));
    TempDir dir;
    struct Case {
        std::string then, sentence;
    };
    // "exec" makes the shell itself become the sleep, so stopping the process stops the sleep too
    // and no child is left running. In the second case the program answers the language question
    // but ends with an error when it is asked to read, which gets a sentence different from the
    // one about time.
    const std::vector<Case> cases = {
        {"exec sleep 60",
         "Text recognition of this file took too long and was stopped. Please use a clearer scan with fewer pages, or "
         "download the statement as Excel, CSV or a normal (text) PDF from your bank's website."},
        {"exit 3",
         "The text recognition program tesseract could not be started. Please download the statement as Excel, CSV "
         "or a normal (text) PDF from your bank's website."},
    };
    // Made once, before the loop, as both cases read the same picture and rendering it takes time.
    const std::string scan = axis_scan();
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].then);
        // Program and notes file are numbered by case, so a case cannot pass on what the one
        // before it left behind.
        const std::filesystem::path program = dir / ("tesseract-" + std::to_string(i));
        const std::filesystem::path threads = dir / ("threads-" + std::to_string(i));
        {
            // The block closes the stream before the script is run. Without it the text might
            // still sit in the buffer, and Linux refuses to execute a file that is open for
            // writing.
            std::ofstream out(program);
            // The question for languages is answered first and ends the script there, so it leaves
            // no note. For a real reading the thread limit is written down before the case's own
            // command, and so the note exists even if the script is stopped or fails afterwards.
            out << "#!/bin/sh\n"
                   "if [ \"$1\" = --list-langs ]; then echo 'List of available languages (1):'; echo eng; exit 0; fi\n"
                   "echo \"$OMP_THREAD_LIMIT\" > '"
                << threads.string() << "'\n"
                << cases[i].then << "\n";
        }
        ::chmod(program.c_str(), 0755);
        platform::set_ocr_program(program);
        // Both failures end as a refusal on the import page, with one sentence and no batch.
        EXPECT_EQ(upload("scan.pdf", scan), 0);
        EXPECT_EQ(last, "/bank/statement-import");
        EXPECT_EQ(joined(said()), "[" + cases[i].sentence + "]");
        clear_flashes();
        std::ifstream in(threads);
        std::string limit;
        std::getline(in, limit);
        EXPECT_EQ(limit, "1") << "the recogniser runs on one thread";
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_batches"), 0);
}

TEST_F(StatementReading, TheRecognisersRefusalsAreInTheReadersLanguage) {
    // Resets the program alone, as this test leaves the time limit as it is.
    struct StandIn {
        ~StandIn() { platform::set_ocr_program({}); }
    } restore;
    TempDir dir;
    // A stand-in that lists no English data, and one that fails.
    auto stand_in = [&](const std::string& name, const std::string& langs, const std::string& then) {
        const std::filesystem::path program = dir / name;
        // The stream is a temporary and is closed at the end of this statement, which must happen
        // before the script is made executable and run.
        std::ofstream(program) << "#!/bin/sh\nif [ \"$1\" = --list-langs ]; then echo 'List of available languages "
                                  "(1):'; echo "
                               << langs << "; exit 0; fi\n"
                               << then << "\n";
        ::chmod(program.c_str(), 0755);
        return program;
    };
    struct Case {
        std::filesystem::path program;
        std::string ta, hi;
    };
    // Three ways to fail, each with its own sentence: a path at which no file was ever made, a
    // program that lists "osd" but not "eng", and one that has English but exits with 3. The texts
    // are the beginnings of the Tamil and the Hindi sentence.
    const std::vector<Case> cases = {
        {dir / "not-installed", "ஸ்கேன் செய்த கோப்புகளைப் படிக்க tesseract என்ற எழுத்து அடையாளம் காணும் நிரல் தேவை",
         "स्कैन की गई फ़ाइलें पढ़ने के लिए टेक्स्ट पहचान प्रोग्राम tesseract चाहिए"},
        {stand_in("no-english", "osd", "exit 0"),
         "எழுத்து அடையாளம் காணும் நிரல் tesseract-இல் ஆங்கில மொழித் தரவு நிறுவப்படவில்லை",
         "टेक्स्ट पहचान प्रोग्राम tesseract में अंग्रेज़ी भाषा का डेटा इंस्टॉल नहीं है"},
        {stand_in("failing", "eng", "exit 3"), "எழுத்து அடையாளம் காணும் நிரல் tesseract-ஐத் தொடங்க முடியவில்லை",
         "टेक्स्ट पहचान प्रोग्राम tesseract शुरू नहीं हो सका"},
    };
    const std::string scan = axis_scan();
    for (const auto& k : cases) {
        platform::set_ocr_program(k.program);
        // Both languages are tried with the same program, so a sentence translated into just one
        // of them is noticed.
        for (const auto& [lang, sentence] : {std::pair{"ta", k.ta}, std::pair{"hi", k.hi}}) {
            SCOPED_TRACE(k.program.filename().string() + " " + lang);
            client->post_form("/preferences", {{"color_mode", "light"}, {"language", lang}});
            // Whatever saving the language may have said is dropped here, since exactly one
            // message is expected after the upload.
            clear_flashes();
            EXPECT_EQ(upload("scan.pdf", scan), 0);
            auto page = client->get("/bank/statement-import");
            // The messages are taken from the page as it is shown, for the translation is what the
            // person reads there. One message is asserted before the first is looked at.
            const auto shown = flash_messages(*client, &page);
            ASSERT_EQ(shown.size(), 1u);
            EXPECT_EQ(shown[0].rfind(sentence, 0), 0u) << shown[0];
        }
    }
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
}

TEST_F(StatementReading, LinesThatDoNotAddUpAreStillReadAndReported) {
    // Two separate faults are built in. The third line should leave 10,300 - 100 = 10,200 but says
    // 10,000, so one line does not follow from the balance before it. The movements also give
    // 10,000 + 500 - 200 - 100 = 10,200, while the closing row says 10,100: a difference of 100.
    int64_t batch = upload("short.csv", sf::csv({{"Opening balance", "10,000.00"},
                                                 {"Date", "Narration", "Debit", "Credit", "Balance"},
                                                 {"01/04/2026", "NEFT FROM ASHA", "", "500.00", "10500.00"},
                                                 {"02/04/2026", "CHQ 12", "200.00", "", "10300.00"},
                                                 {"03/04/2026", "CHQ 13", "100.00", "", "10000.00"},
                                                 {"Closing balance", "10,100.00"}}));
    ASSERT_GT(batch, 0);
    auto msgs = said();
    // Exactly three: the count of lines read, the sum that fails, and the line that does not
    // follow. The two warnings are independent of each other and neither replaces the first
    // message.
    ASSERT_EQ(msgs.size(), 3u) << joined(msgs);
    EXPECT_EQ(msgs[1],
              "The lines do not add up to the statement: opening 10,000.00 + money in - money out = 10,200.00, but "
              "the statement says closing 10,100.00 (difference 100.00). A line may be missing or misread: please "
              "compare with your statement.");
    EXPECT_EQ(msgs[2], "1 line(s) do not follow from the balance before them. Please check those lines.");
    // The doubtful line is stored with the others. The person is warned and decides, and nothing
    // is left out for them.
    EXPECT_EQ(lines(batch).size(), 3u);
}

TEST_F(StatementReading, UploadRefusals) {
    // A ledger that exists but is not a bank's. It is refused with "a bank account", whereas "x",
    // which is no ledger id at all, gets "the bank account".
    const int64_t cash = ledger("cash");
    struct Case {
        std::string ledger, filename, bytes, sentence;
    };
    // The cases go from the account to the file: a wrong ledger is refused whatever the file
    // holds. The zip bytes are built with explicit lengths, because a plain C string would end at
    // the first zero byte.
    const std::vector<Case> cases = {
        {"x", "a.csv", "Date,Amount\n", "Please choose the bank account."},
        {std::to_string(cash), "a.csv", "Date,Amount\n", "Please choose a bank account."},
        {std::to_string(bank), "", "", "Please choose the bank statement file."},
        {std::to_string(bank), "empty.csv", "", "The file is empty."},
        {std::to_string(bank), "a.zip", std::string("PK\x05\x06", 4) + std::string(18, '\0'),
         "This file (zip file) is not a bank statement the app can read. Please choose an Excel (.xlsx, .xls), CSV, "
         "text, PDF or picture (JPG, PNG) file."},
        {std::to_string(bank), "a.xml", "<?xml version=\"1.0\"?><statement/>",
         "This file (XML) is not a bank statement the app can read. Please choose an Excel (.xlsx, .xls), CSV, text, "
         "PDF or picture (JPG, PNG) file."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sentence);
        httplib::MultipartFormDataItems items = {{"ledger_id", c.ledger, "", ""}};
        // With neither name nor bytes the form has no file part at all, which is the case of no
        // file chosen. "empty.csv" has a name and so is sent, with nothing in it. The type is
        // "text/csv" even for the zip and the XML, so the refusals cannot rest on what the browser
        // claims.
        if (!c.filename.empty() || !c.bytes.empty()) items.push_back({"file", c.bytes, c.filename, "text/csv"});
        keep(client->post_multipart("/bank/statement-import/upload", items));
        EXPECT_EQ(last, "/bank/statement-import");
        EXPECT_EQ(joined(said()), "[" + c.sentence + "]");
        clear_flashes();
    }
    // Counted once after the loop: one batch left by any of the cases would show here.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_batches"), 0);
}

TEST_F(StatementReading, TwentyMegabytesAtMost) {
    // Sized by the app's own constant, so that the test stays at the border if the limit is
    // changed. The sentence at the end does name 20 MB and would have to follow.
    std::string big(accounting::bank::MAX_FILE, 'x');
    // A line break at 99, 199, 299 and so on gives lines of 99 letters instead of one endless
    // line, without changing the size.
    for (size_t i = 99; i < big.size(); i += 100) big[i] = '\n';
    // Exactly the limit is read (a sheet of one column: the columns are asked for).
    EXPECT_EQ(upload("big.txt", big), 0);
    // The column page is proof that the file was accepted and read: a file refused for its size
    // would have led back to the import page.
    EXPECT_EQ(last.rfind("/bank/statement-import/map/", 0), 0u) << last;
    clear_flashes();
    // One byte over the limit, so the two uploads together pin the border exactly.
    big.push_back('x');
    upload("bigger.txt", big);
    EXPECT_EQ(last, "/bank/statement-import");
    EXPECT_EQ(joined(said()), "[That file is too big (20 MB at most).]");
}

// The bank a statement is named after: the one its own heading names, else
// the one the chosen bank ledger's name names, and only then one named in
// the narrations, where an IFSC or a bank's name is the other side's.
TEST_F(StatementReading, TheBankIsNamedByTheFilesHeadingThenByTheLedger) {
    // A ledger whose name points to a bank but not in full: "Canara CC A/c" has to be understood
    // as Canara Bank.
    const int64_t canara = add_ledger("Canara CC A/c", "bank");
    const int64_t plain = ledger("bank");  // "Bank Account"
    // The first narration names HDFC twice, by its code and in words, in the three CSV cases. It
    // should decide just when both the heading and the ledger are silent, so the first two cases
    // fail if narrations are looked at too early.
    const sf::Rows rows = {{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                           {"01/04/2026", "NEFT CR-HDFC0001234-ASHA TEXTILES (HDFC Bank)", "", "5000.00", "15000.00"},
                           {"02/04/2026", "SMS CHARGES", "17.70", "", "14982.30"}};
    // Puts the heading rows above a copy of the shared rows. With an empty heading the file starts
    // at its column names.
    auto with_heading = [&](const sf::Rows& heading) {
        sf::Rows all = heading;
        all.insert(all.end(), rows.begin(), rows.end());
        return sf::csv(all);
    };
    // Each step of the order is tested against the next: a heading against a ledger of another
    // bank, a ledger against the narration, and the narration alone. The PDF repeats the first
    // step with the Canara ledger, since its heading is found in lines of text and not in rows.
    const struct {
        const char* what;
        std::string filename, bytes;
        int64_t ledger;
        std::string bank;
    } cases[] = {
        {"the file's first row names its bank, before the HDFC ledger", "iob.csv",
         with_heading({{"INDIAN OVERSEAS BANK"}, {"Statement of account 0123"}}), bank, "Indian Overseas Bank"},
        {"the heading names none: the ledger's bank", "plain.csv", with_heading({{"Statement of account 0123"}}),
         canara, "Canara Bank"},
        {"neither names one: a narration's", "bare.csv", with_heading({}), plain, "HDFC Bank"},
        {"a PDF's heading", "iob.pdf",
         sf::text_pdf({"Indian Overseas Bank", "Statement of Account",
                       "01/04/2026  NEFT CR HDFC0001234 ASHA TEXTILES      5,000.00  15,000.00",
                       "02/04/2026  SMS CHARGES                  17.70             14,982.30"}),
         canara, "Indian Overseas Bank"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The ledger is passed explicitly here, because the result depends on it.
        const int64_t batch = upload(c.filename, c.bytes, c.ledger);
        ASSERT_GT(batch, 0) << joined(said());
        const auto msgs = said();
        ASSERT_FALSE(msgs.empty());
        EXPECT_EQ(msgs[0],
                  "2 lines read from the statement (" + c.bank + "). Check the suggestions, then press Post all.");
        // The message and the stored name are checked separately: the batch must keep the same
        // name that the person was told.
        EXPECT_EQ(srv().db()->scalar("SELECT bank_name FROM bimp_batches WHERE id = ?", {batch}).as_text(), c.bank);
        clear_flashes();
    }
}

// A cell that holds no amount refuses the statement with a sentence that
// names where it stands: a sheet's row (as the file counts them) and the
// column's heading, a PDF table's line by its date.
TEST_F(StatementReading, ACellThatIsNoAmountIsNamedByItsRowAndColumn) {
    // The bad cells look like amounts: "12x", and "2,OOO.00" and "7,5OO.00" with the letter O in
    // place of zeros. Rows are counted from the top of the file, so the CSV's heading is row 1 and
    // its bad cell is in row 3. In the workbook the two rows above the heading and the continued
    // narration count as well, which makes row 6. A PDF has no row numbers to go by, hence the
    // date.
    const struct {
        const char* what;
        std::string filename, bytes, sentence;
    } cases[] = {
        {"a CSV file", "stmt.csv",
         sf::csv({{"Date", "Narration", "Withdrawal", "Deposit", "Balance"},
                  {"01/04/2026", "NEFT CR ASHA TEXTILES", "", "5000.00", "5000.00"},
                  {"02/04/2026", "NEFT CR RAVI COTTONS", "", "12x", "5012.00"}}),
         "Row 3, Deposit: \"12x\" is not an amount. Please correct it in the file and upload it again."},
        {"a workbook with the bank's heading above its columns", "stmt.xlsx",
         sf::xlsx({{"HDFC BANK LIMITED"},
                   {"Statement of account 50200012345678"},
                   {"Date", "Narration", "Chq./Ref.No.", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
                   {"01/04/2026", "NEFT CR-ABC TRADERS", "N091260012", "", "5000", "120000"},
                   {"", "PVT LTD", "", "", "", ""},
                   {"02/04/2026", "ATM WDL MG ROAD", "", "2,OOO.00", "", "118000"}}),
         "Row 6, Withdrawal Amt.: \"2,OOO.00\" is not an amount. Please correct it in the file and upload it again."},
        {"a PDF's ruled table", "stmt.pdf",
         sf::table_pdf(
             "ICICI Bank statement",
             {{"Txn Date", "Description", "Ref No./Cheque No.", "Withdrawal Amt.", "Deposit Amt.", "Closing Balance"},
              {"01/04/2026", "NEFT-KAVERI SPINNERS", "UTR7781", "", "12,000.00", "62,000.00"},
              {"02/04/2026", "CHQ PAID 000123", "000123", "7,5OO.00", "", "54,500.00"}},
             {70, 140, 80, 75, 75, 83}),
         "The line of 2026-04-02, Withdrawal Amt.: \"7,5OO.00\" is not an amount. Please download the statement "
         "again as Excel or CSV from your bank's website."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One bad cell refuses the whole statement, though another line of it reads well.
        // Importing the rest would leave a gap that is hard to notice.
        EXPECT_EQ(upload(c.filename, c.bytes), 0);
        EXPECT_EQ(last, "/bank/statement-import");
        EXPECT_EQ(joined(said()), "[" + c.sentence + "]");
        clear_flashes();
    }
    // Confirms that the good lines read before the bad cell did not leave a batch behind.
    EXPECT_EQ(count("SELECT COUNT(*) FROM bimp_batches"), 0);
    // Shown in Hindi, a heading the page knows in Hindi too.
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "hi"}});
    // The CSV case again, now for its wording: the column is given as "जमा" instead of "Deposit",
    // while the cell's own text "12x" stays as it was typed.
    upload(cases[0].filename, cases[0].bytes);
    auto page = client->get("/bank/statement-import");
    ASSERT_TRUE(page);
    // Searched in the page's HTML, where the quotation marks around the cell are escaped as
    // &quot;, so the expected text has to be written that way too.
    EXPECT_TRUE(has(page,
                    "पंक्ति 3, जमा: &quot;12x&quot; कोई राशि नहीं है। कृपया फ़ाइल में इसे ठीक करें और फिर से अपलोड "
                    "करें।"))
        << joined(flash_messages(*client, &page));
    client->post_form("/preferences", {{"color_mode", "light"}, {"language", "en"}});
}
