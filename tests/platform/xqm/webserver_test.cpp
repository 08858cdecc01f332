// The web server's ports as the platform stand-in gives them.
#include <gtest/gtest.h>

#include <string>

#include <quelplatform/xqm.h>

#include "node_root.h"

using quelha_test::NodeRootTest;

namespace {

// Checks the two port getters against the settings file in the node root. The file is rewritten
// between calls within one test, so the getters must read it anew each time and not keep an
// earlier value.
class WebServerTest : public NodeRootTest {};

TEST_F(WebServerTest, PortsDefaultTo5000And5001) {
    EXPECT_EQ(5000, quelw3::XQM::GetHttpPort());
    EXPECT_EQ(5001, quelw3::XQM::GetHttpsPort());
}

TEST_F(WebServerTest, PortsComeFromTheSettings) {
    struct Case {
        const char* settings;
        int http;
        int https;
    };
    // Each port falls back on its own: with only https_port given, HTTP stays 5000. Valid values
    // are integers from 1 to 65535. The value 4294967297 is 2^32 + 1 and would become port 1 if
    // cut to 32 bits, so the range has to be checked before narrowing.
    const Case cases[] = {
        {R"({"http_port": 8080, "https_port": 8443})", 8080, 8443},
        {R"({"http_port": 1, "https_port": 65535})", 1, 65535},
        {R"({"https_port": 443})", 5000, 443},
        {R"({"http_port": 0, "https_port": 65536})", 5000, 5001},
        {R"({"http_port": -80, "https_port": 4294967297})", 5000, 5001},
        {R"({"http_port": "8080", "https_port": 8443.5})", 5000, 5001},
        {R"({"http_port": true, "https_port": null})", 5000, 5001},
        {R"({"http_port": 8080, "https_port": 8443} trailing)", 5000, 5001},
        {R"([8080, 8443])", 5000, 5001},
        {"", 5000, 5001},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        node().WriteFile("/.platform/webserver.json", c.settings);
        EXPECT_EQ(c.http, quelw3::XQM::GetHttpPort());
        EXPECT_EQ(c.https, quelw3::XQM::GetHttpsPort());
    }
}

}  // namespace
