// The export of the event log as a CSV or HTML download: the exact response bytes, the file
// name, the column titles of the web interface's language, quoting and formula neutralisation of
// CSV fields, HTML escaping, times that cannot be shown as dates, and failures. Also the
// platform's web utilities and string bundle that the export uses.
#include <stdlib.h>
#include <time.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include <quelha/ha_log_db.h>
#include <quelplatform/stringbundle.h>
#include <quelplatform/webutils.h>

#include "eventdb_support.h"
#include "node_root.h"
#include "texts_support.h"

namespace {

using QUEL::HA::Lib::LogEvent::LogDbRecord;
using quelha_test::kLogDbPath;
using quelha_test::kSystemTexts;
using quelha_test::NodeRootTest;

// The start of the HTML page, compared byte for byte, so a change of markup, spacing or newlines
// in the exporter needs the same change here. The row of column titles is left out because it
// depends on the language; HtmlHead adds it.
const char kHtmlHead[] =
    "<html><head>\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=utf-8;\">\n"
    "</head>\n"
    "<body>\n"
    "<center><h2>HA Manager Log</h2></center>\n"
    "<table border=1 width=95%>\n";

// Tests run the export through Run and compare the whole captured response with text put together
// by CsvHead, HtmlHead and HtmlRow, so that stray or missing bytes fail as well as wrong values.
class LogExportTest : public NodeRootTest {
  protected:
    // The base class goes first because the texts are written through node(). The time zone
    // belongs to the whole process, so it is set again before each test; otherwise the zone chosen
    // by TimesAreLocalTime would leak into the tests run after it.
    void SetUp() override {
        NodeRootTest::SetUp();
        setenv("TZ", "UTC", 1);
        // localtime_r is not required to look at TZ by itself, so tzset puts the new zone into
        // effect.
        tzset();
        // The titles are spread over the bundle's sections.
        quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                                {{"common", {{"log_time", "Time"}}},
                                 {"log", {{"logattr", "Level"}, {"log_action", "Action"}}},
                                 {"tree", {{"log_account", "Account"}}}});
    }

    // The rows are one second apart and inserted oldest first, so a listing with the newest first
    // cannot be confused with insertion order. The second message holds markup, an ampersand and
    // quotes, which makes CSV and HTML treat the same text differently.
    void Fill() {
        quelha_test::CreateLogTable(node());
        quelha_test::InsertLog(node(), 1706706309, "info", "admin", "Cluster [c1] was created");
        quelha_test::InsertLog(node(), 1706706310, "warn", "SYSTEM",
                               "Disk <b>1</b> & \"2\" missing");
    }

    struct Export {
        // Starts at a value that is neither the 0 of success nor the 1 of a failed listing, so a
        // result that was never assigned fails the checks.
        int result = -1;
        std::string out;
        std::string fileName;  // of the Content-Disposition line
    };

    // Runs the export and checks the file name against the time of the call.
    Export Run(const std::string& format, int from = 0, int to = 0,
               const std::vector<std::string>& levels = {}, const std::string& keyword = "") {
        Export e;
        // The export takes the time for the file name itself, so the test can only bracket it. If
        // the clock goes from 13:05:09 to 13:05:10 during the call, both names are accepted.
        time_t before = time(nullptr);
        e.out = quelha_test::CaptureStdout(
            node(), [&] { e.result = LogDbRecord::logExport(format, from, to, levels, keyword); });
        time_t after = time(nullptr);
        std::smatch m;
        // The capture stops at the closing quote. A response without this line leaves fileName
        // empty and reports nothing here, because an empty response is correct for some tests;
        // those that need the name must check it themselves.
        static const std::regex kName("Content-Disposition:attachment; filename=\"([^\"]*)\"");
        if (std::regex_search(e.out, m, kName)) {
            e.fileName = m[1];
            std::set<std::string> names;
            for (time_t t = before; t <= after; ++t) {
                struct tm tmv;
                localtime_r(&t, &tmv);
                char buffer[64];
                // The pattern ends in a dot and the format is appended as the extension: "csv"
                // gives a name like HA_Manager_Log_2024-01-31-13-05-09.csv. The name uses local
                // time, so the zone must not change between the export and this loop.
                strftime(buffer, sizeof(buffer), "HA_Manager_Log_%Y-%m-%d-%H-%M-%S.", &tmv);
                names.insert(buffer + format);
            }
            EXPECT_EQ(names.count(e.fileName), 1u) << e.fileName;
        }
        return e;
    }

    // Takes the file name found by Run, which has already checked it against the clock. The titles
    // are inserted as they are, so a caller that expects quoting must pass them already quoted.
    // Lines end in CRLF here, unlike the HTML body.
    static std::string CsvHead(const std::string& fileName,
                               const std::string& titles = "Level,Time,Account,Action") {
        return "Content-Type: text/csv\r\nContent-Disposition:attachment; filename=\"" + fileName +
               "\"\r\n\r\nHA Manager Log\r\n" + titles + "\r\n";
    }

    // The HTTP header lines end in CRLF and an empty line closes them; the page after that uses
    // plain newlines.
    static std::string HtmlHead(const std::string& fileName) {
        return "Content-Type: text/html\r\nContent-Disposition:attachment; filename=\"" + fileName +
               "\"\r\n\r\n" + kHtmlHead +
               "<tr><th>Level</th><th>Time</th><th>Account</th><th>Action</th></tr>\n";
    }

    // The align attributes carry the text keys of the columns and are part of the expected bytes.
    // The values are not escaped here, so callers pass the escaped form; escaping them in this
    // helper could hide a mistake in the exporter.
    static std::string HtmlRow(const std::string& level, const std::string& time,
                               const std::string& user, const std::string& event) {
        return "<tr><td align=\"logattr\" >" + level + "</td><td align=\"log_time\" >" + time +
               "</td><td align=\"log_account\" >" + user + "</td><td align=\"log_action\" >" +
               event + "</td></tr>\n";
    }
};

// The newer row comes first. Its message contains quotes, so the field is wrapped and each inner
// quote is doubled: "2" becomes ""2"". The angle brackets and the ampersand stay, since they mean
// nothing in CSV.
TEST_F(LogExportTest, CsvResponseIsExact) {
    Fill();
    Export e = Run("csv");
    EXPECT_EQ(e.result, 0);
    // Stops the test here, because the expected text below is built from the file name.
    ASSERT_FALSE(e.fileName.empty()) << e.out;
    EXPECT_EQ(e.out, CsvHead(e.fileName) +
                         "warn,2024/01/31 13:05:10,SYSTEM,\"Disk <b>1</b> & \"\"2\"\" missing\"\r\n"
                         "info,2024/01/31 13:05:09,admin,Cluster [c1] was created\r\n");
    // Every row of the log, in one listing.
    std::vector<Json::Value> statements = quelha_test::DbStatements(node());
    // One export issues two statements, of which the listing is the first. Without filters its
    // condition is the neutral 1=1, and -1 for limit and offset leaves the listing without a page
    // size.
    ASSERT_EQ(statements.size(), 2u);
    EXPECT_EQ(statements[0]["call"].asString(), "select_limit");
    EXPECT_EQ(statements[0]["sql"].asString(), " SELECT * FROM logs WHERE 1=1 ORDER BY time DESC");
    EXPECT_EQ(statements[0]["limit"].asInt(), -1);
    EXPECT_EQ(statements[0]["offset"].asInt(), -1);
}

TEST_F(LogExportTest, HtmlResponseIsExact) {
    Fill();
    Export e = Run("html");
    EXPECT_EQ(e.result, 0);
    ASSERT_FALSE(e.fileName.empty()) << e.out;
    EXPECT_EQ(e.out,
              HtmlHead(e.fileName) +
                  HtmlRow("warn", "2024/01/31 13:05:10", "SYSTEM",
                          "Disk &lt;b&gt;1&lt;/b&gt; &amp; &quot;2&quot; missing") +
                  HtmlRow("info", "2024/01/31 13:05:09", "admin", "Cluster [c1] was created") +
                  "</table></body></html>\n");
}

// The added row misses all three filters: its level is "err", its time 1706706400 is one second
// past the upper bound, and neither "bob" nor its message has a lower-case "s". The other two
// match through their messages; GLOB is case-sensitive, so "SYSTEM" alone would not match.
TEST_F(LogExportTest, FiltersChooseTheRows) {
    Fill();
    quelha_test::InsertLog(node(), 1706706400, "err", "bob", "Upgrade of [b] failed");
    Export e = Run("csv", 1706706300, 1706706399, {"info", "warn"}, "s");
    EXPECT_EQ(e.result, 0);
    EXPECT_EQ(e.out, CsvHead(e.fileName) +
                         "warn,2024/01/31 13:05:10,SYSTEM,\"Disk <b>1</b> & \"\"2\"\" missing\"\r\n"
                         "info,2024/01/31 13:05:09,admin,Cluster [c1] was created\r\n");
    // With both times 0 and an empty keyword only the level filter is left, so the row excluded
    // above is now the one that is found.
    e = Run("csv", 0, 0, {"err"}, "");
    EXPECT_EQ(e.out, CsvHead(e.fileName) + "err,2024/01/31 13:06:40,bob,Upgrade of [b] failed\r\n");
    std::vector<Json::Value> statements = quelha_test::DbStatements(node());
    // Two exports with two statements each; index 0 is still the listing of the first, filtered
    // one. Both time bounds are inclusive.
    ASSERT_EQ(statements.size(), 4u);
    EXPECT_EQ(statements[0]["sql"].asString(),
              " SELECT * FROM logs WHERE ((username GLOB '*s*') OR (msg GLOB '*s*')) AND ( "
              "level='info' OR level='warn') AND time >= 1706706300 AND time <= 1706706399 ORDER "
              "BY time DESC");
}

// An empty result is a success and still gives a complete document: the title line for CSV, and
// for HTML also the closing tags.
TEST_F(LogExportTest, NoMatchingRowsGiveTheHeadersOnly) {
    Fill();
    Export csv = Run("csv", 0, 0, {}, "no such text");
    EXPECT_EQ(csv.result, 0);
    EXPECT_EQ(csv.out, CsvHead(csv.fileName));
    Export html = Run("html", 0, 0, {"debug"}, "");
    EXPECT_EQ(html.result, 0);
    EXPECT_EQ(html.out, HtmlHead(html.fileName) + "</table></body></html>\n");
}

// Fill is left out, so there is no database file. That counts as an empty log and not as an error,
// and exporting must not create the file as a side effect.
TEST_F(LogExportTest, NoDatabaseExportsTheEmptyDocument) {
    Export csv = Run("csv");
    EXPECT_EQ(csv.result, 0);
    EXPECT_EQ(csv.out, CsvHead(csv.fileName));
    Export html = Run("html");
    EXPECT_EQ(html.result, 0);
    EXPECT_EQ(html.out, HtmlHead(html.fileName) + "</table></body></html>\n");
    EXPECT_FALSE(node().Exists(kLogDbPath));
}

// The format is matched exactly, including case and trailing spaces. An unknown one gives 0 with
// no output and no error line, so a caller cannot recognise it by the result.
TEST_F(LogExportTest, OtherFormatsWriteNothing) {
    Fill();
    for (const char* format : {"CSV", "HTML", "Html", "xml", "", "csv ", "txt"}) {
        SCOPED_TRACE(format);
        Export e = Run(format);
        EXPECT_EQ(e.result, 0);
        EXPECT_EQ(e.out, "");
    }
    EXPECT_FALSE(node().LogContains("[HA-ERROR]"));
}

// A file that exists but is no database is a failure, unlike a missing one. Not even the response
// headers may be written, or the browser would receive a download that looks valid.
TEST_F(LogExportTest, AFailedListingWritesNothing) {
    node().WriteFile(kLogDbPath, "not a database\n");
    for (const char* format : {"csv", "html"}) {
        SCOPED_TRACE(format);
        // Cleared for each format, so the lines found below come from this run and not from the
        // previous one.
        node().ClearLog();
        Export e = Run(format);
        EXPECT_EQ(e.result, 1);
        EXPECT_EQ(e.out, "");
        EXPECT_TRUE(node().LogContains(
            "Failed to connect to HA log database, Path:/var/lib/ha/sync/quelha.db"));
        EXPECT_TRUE(node().LogContains("[HA-ERROR] ha_log:"));
        EXPECT_TRUE(node().LogContains("Failed to list log"));
    }
}

// A comma, quote, CR or LF makes a field quoted. A leading =, +, -, @ or tab also gets an
// apostrophe in front, so that spreadsheet programs take the field as text; the same signs further
// inside change nothing. Thus -2 becomes "'-2", while a=b+c-d@e stays bare.
TEST_F(LogExportTest, CsvFieldsAreQuotedAndFormulasNeutralised) {
    struct Case {
        std::string value;
        std::string field;
    } cases[] = {
        {"plain text", "plain text"},
        {"", ""},
        {"a=b+c-d@e", "a=b+c-d@e"},
        {"it's", "it's"},
        {"one, two", "\"one, two\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"line\nbreak", "\"line\nbreak\""},
        {"carriage\rreturn", "\"carriage\rreturn\""},
        {"=1+2", "\"'=1+2\""},
        {"+41 00", "\"'+41 00\""},
        {"-2", "\"'-2\""},
        {"@SUM(A1:A2)", "\"'@SUM(A1:A2)\""},
        {"\tindent", "\"'\tindent\""},
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"=SUM(A1:A2), x", "\"'=SUM(A1:A2), x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        // A new table for each case leaves exactly one row, which lets the whole response be
        // compared.
        node().Remove(kLogDbPath);
        quelha_test::CreateLogTable(node());
        // The value in every text column.
        quelha_test::InsertLog(node(), 1706706309, c.value, c.value, c.value);
        Export e = Run("csv");
        EXPECT_EQ(e.out, CsvHead(e.fileName) + c.field + ",2024/01/31 13:05:09," + c.field + "," +
                             c.field + "\r\n");
    }
}

// The titles pass through the same quoting as the values, formula apostrophe included. No table is
// created, so the response ends after the title line.
TEST_F(LogExportTest, CsvTitlesAreQuotedToo) {
    quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                            {{"log",
                              {{"logattr", "=Level"},
                               {"log_time", "Time, UTC"},
                               {"log_account", "Account \"name\""},
                               {"log_action", "Action"}}}});
    Export e = Run("csv");
    EXPECT_EQ(e.out,
              CsvHead(e.fileName, "\"'=Level\",\"Time, UTC\",\"Account \"\"name\"\"\",Action"));
}

// The apostrophe becomes &#39; and the newline stays a newline instead of turning into a <br>. The
// level and account columns are escaped too, not just the message.
TEST_F(LogExportTest, HtmlValuesAreEscaped) {
    quelha_test::CreateLogTable(node());
    quelha_test::InsertLog(node(), 1706706309, "<i>info</i>", "a&b",
                           "<b onclick='x'>bold</b>\nnext, line");
    Export e = Run("html");
    EXPECT_EQ(e.out, HtmlHead(e.fileName) +
                         HtmlRow("&lt;i&gt;info&lt;/i&gt;", "2024/01/31 13:05:09", "a&amp;b",
                                 "&lt;b onclick=&#39;x&#39;&gt;bold&lt;/b&gt;\nnext, line") +
                         "</table></body></html>\n");
}

// The last second of year 9999 takes 19 characters plus the terminating NUL and just fits; one
// second later the year has five digits and the raw number is printed. Time 0 is an ordinary date,
// not a missing value.
TEST_F(LogExportTest, TimesThatAreNoDatesArePrintedAsNumbers) {
    struct Case {
        long long time;
        std::string shown;
    } cases[] = {
        {0, "1970/01/01 00:00:00"},
        {1706706309, "2024/01/31 13:05:09"},
        {253402300799, "9999/12/31 23:59:59"},
        // Year 10000 does not fit the 20-byte date.
        {253402300800, "253402300800"},
        // localtime cannot render a year this far away.
        {9000000000000000000ll, "9000000000000000000"},
        {9223372036854775807ll, "9223372036854775807"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        node().Remove(kLogDbPath);
        quelha_test::CreateLogTable(node());
        quelha_test::InsertLog(node(), c.time, "info", "u", "e");
        Export csv = Run("csv");
        EXPECT_EQ(csv.out, CsvHead(csv.fileName) + "info," + c.shown + ",u,e\r\n");
        Export html = Run("html");
        EXPECT_EQ(html.out, HtmlHead(html.fileName) + HtmlRow("info", c.shown, "u", "e") +
                                "</table></body></html>\n");
    }
}

// In the POSIX notation the sign is reversed: EET-2 lies two hours east of UTC, so 13:05:09 UTC is
// shown as 15:05:09.
TEST_F(LogExportTest, TimesAreLocalTime) {
    setenv("TZ", "EET-2", 1);
    tzset();
    Fill();
    Export e = Run("csv");
    EXPECT_NE(e.out.find("info,2024/01/31 15:05:09,admin,"), std::string::npos) << e.out;
    // Run skips its check when there is no file name, so this makes sure that the name was
    // compared in the new zone as well.
    EXPECT_FALSE(e.fileName.empty());
}

// The mail language is set to English on purpose: the titles must follow "language" and not
// "maillang".
TEST_F(LogExportTest, TitlesComeFromTheWebLanguage) {
    node().WriteFile("/etc/quelinfo.conf", "maillang=enu\nlanguage=ger\n");
    quelha_test::WriteTexts(node(), kSystemTexts, "ger",
                            {{"log", {{"logattr", "Stufe"}, {"log_time", "Zeit"}}},
                             {"tree", {{"log_account", "Konto"}}}});
    Export e = Run("csv");
    // "log_action" is missing in German: the English text stands in.
    EXPECT_EQ(e.out, CsvHead(e.fileName, "Stufe,Zeit,Konto,Action"));
}

// With no text at all the cells are empty, but the four columns remain, so the titles still line
// up with the rows.
TEST_F(LogExportTest, MissingTitlesAreEmpty) {
    node().Remove(std::string(kSystemTexts) + "/enu/strings");
    Export e = Run("html");
    EXPECT_NE(e.out.find("<tr><th></th><th></th><th></th><th></th></tr>\n"), std::string::npos)
        << e.out;
}

// ---- The platform's string bundle
// ----------------------------------------------------------------

class StringBundleTest : public NodeRootTest {
  protected:
    // "both" has a different text in each place where it is defined, so the returned text tells
    // which section and language won. German lacks "c" and "t", which leaves them to the English
    // fallback.
    void SetUp() override {
        NodeRootTest::SetUp();
        quelha_test::WriteTexts(node(), kSystemTexts, "enu",
                                {{"common", {{"both", "common text"}, {"c", "C"}}},
                                 {"log", {{"both", "log text"}, {"l", "L"}}},
                                 {"tree", {{"t", "T"}}},
                                 {"other", {{"o", "O"}}}});
        quelha_test::WriteTexts(node(), kSystemTexts, "ger",
                                {{"log", {{"l", "L auf Deutsch"}}}, {"tree", {{"both", "Baum"}}}});
    }
};

TEST_F(StringBundleTest, SectionsAreSearchedInOrder) {
    StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
    EXPECT_EQ(bundle.Language(), "enu");
    EXPECT_EQ(bundle.Text("both", ""), "common text");
    EXPECT_EQ(bundle.Text("c", ""), "C");
    EXPECT_EQ(bundle.Text("l", ""), "L");
    EXPECT_EQ(bundle.Text("t", ""), "T");
    // A section outside the bundle is not searched.
    EXPECT_EQ(bundle.Text("o", "fallback"), "fallback");
    EXPECT_EQ(bundle.Text("missing", ""), "");
    EXPECT_EQ(bundle.Text("missing"), "");

    // The order of the arguments decides, not the order in the file: "tree" has no English "both",
    // so "log" answers before "common" is reached.
    StringBundle reversed("tree", "log", "common");
    EXPECT_EQ(reversed.Text("both", ""), "log text");
    // The first null ends the list of sections.
    StringBundle cut("tree", nullptr, "common");
    // "c" exists only in "common", which stands after the null, so the caller's default is
    // returned.
    EXPECT_EQ(cut.Text("c", "none"), "none");
}

// The search goes through all sections in the web language before it starts again in English; the
// caller's default is used only when both passes find nothing.
TEST_F(StringBundleTest, TheWebLanguageComesFirstThenEnglish) {
    node().WriteFile("/etc/quelinfo.conf", "language=ger\n");
    StringBundle bundle("common", "log", "tree", nullptr, nullptr, nullptr);
    EXPECT_EQ(bundle.Language(), "ger");
    EXPECT_EQ(bundle.Text("l", ""), "L auf Deutsch");
    // German has "both" only in "tree", which still comes before English "common".
    EXPECT_EQ(bundle.Text("both", ""), "Baum");
    EXPECT_EQ(bundle.Text("c", ""), "C");
    EXPECT_EQ(bundle.Text("missing", "d"), "d");
}

// An empty value, a path, a space or an overlong name is refused as a language and replaced by
// "enu". The "../ger" case matters because the language becomes part of a folder path.
TEST_F(StringBundleTest, ABadOrMissingLanguageIsEnglish) {
    for (const char* conf : {"", "language=\n", "language=../ger\n", "language=g er\n",
                             "language=averyveryveryveryveryverylonglanguage\n"}) {
        SCOPED_TRACE(conf);
        node().WriteFile("/etc/quelinfo.conf", conf);
        StringBundle bundle("log");
        EXPECT_EQ(bundle.Language(), "enu");
        EXPECT_EQ(bundle.Text("l", ""), "L");
    }
    node().Remove("/etc/quelinfo.conf");
    EXPECT_EQ(StringBundle("log").Language(), "enu");
    // A language without a text folder falls back to English texts.
    node().WriteFile("/etc/quelinfo.conf", "language=fre\n");
    // A well-formed language is kept even when it has no texts: Language() reports the setting,
    // not the language the text came from.
    StringBundle french("log");
    EXPECT_EQ(french.Language(), "fre");
    EXPECT_EQ(french.Text("l", ""), "L");
}

// ---- The platform's web utilities
// ----------------------------------------------------------------

TEST(WebUtilsTest, EncodeUrl) {
    // Letters, digits and - _ . ~ stay; the other bytes here become % and two upper-case hex
    // digits. A space is %20 and not a plus sign, and a two-byte UTF-8 character gives two
    // escapes. The last case passes its length, since the string would otherwise end at the NUL.
    struct Case {
        std::string text;
        std::string encoded;
    } cases[] = {
        {"", ""},
        {"HA_Manager_Log_2024-01-31-13-05-09.csv", "HA_Manager_Log_2024-01-31-13-05-09.csv"},
        {"a b", "a%20b"},
        {"~x.y", "~x.y"},
        {"\"quoted\";", "%22quoted%22%3B"},
        {"a/b?c=d&e#f%", "a%2Fb%3Fc%3Dd%26e%23f%25"},
        {"\r\n", "%0D%0A"},
        {"\xc3\xa4", "%C3%A4"},
        {std::string("\0z", 2), "%00z"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebUtils::EncodeURL(c.text), c.encoded) << c.text;
    }
}

// Text that is already escaped is escaped again, so callers must encode exactly once. With
// lineBreaks, LF and CRLF each become a single <br>, while a CR without LF stays as it is.
TEST(WebUtilsTest, EncodeHtml) {
    struct Case {
        std::string text;
        bool lineBreaks;
        std::string encoded;
    } cases[] = {
        {"", false, ""},
        {"plain", false, "plain"},
        {"<a href=\"x\">it's & more</a>", false,
         "&lt;a href=&quot;x&quot;&gt;it&#39;s &amp; more&lt;/a&gt;"},
        {"&amp;", false, "&amp;amp;"},
        {"one\ntwo\r\nthree", false, "one\ntwo\r\nthree"},
        {"one\ntwo\r\nthree\r", true, "one<br>two<br>three\r"},
        {"\xc3\xa4", false, "\xc3\xa4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebUtils::EncodeHtml(c.text, c.lineBreaks), c.encoded) << c.text;
    }
}

}  // namespace
