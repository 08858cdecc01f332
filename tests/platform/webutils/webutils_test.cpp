// The platform's web utilities: URL and HTML encoding.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/webutils.h>

namespace {

// Table-driven checks that compare the encoders' results with exact expected texts and stream the
// input after each comparison so a failure names its case; URL encoding goes byte by byte, so the
// two UTF-8 bytes C3 A4 give two escapes.
TEST(WebUtilsTest, EncodeUrl) {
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

// Encoding is not idempotent: the ampersand of a ready-made entity is encoded again. With
// lineBreaks set, "\n" and "\r\n" each turn into one break tag, while the "\r" that ends its case
// stays as it is.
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
