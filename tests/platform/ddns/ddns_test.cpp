// The DDNS client's providers: the names in file order, a record read and stored through the
// section file with every field, and the refusals that keep the file's lines whole.
#include <string.h>

#include <string>

#include <quelplatform/ddns.h>
#include <quelplatform/qlibc.h>

#include "node_root.h"

namespace {

using quelha_test::NodeRootTest;

// The library takes this path as it stands and node() uses the same one, so a test can seed the
// file before a call or compare its exact text afterwards.
const char* const kConf = "/etc/ddns.conf";

// Zeroes the whole record before filling it, so the bytes behind each terminator are known. The
// memcmp checks on complete records depend on that.
QUEL_DDNS_INFO Record() {
    QUEL_DDNS_INFO info;
    memset(&info, 0, sizeof(info));
    strcpy(info.szService, "true");
    strcpy(info.szProvider, "DynDNS");
    strcpy(info.szHostname, "nas.example.org");
    strcpy(info.szUsername, "owner");
    strcpy(info.szServer, "members.dyndns.org");
    strcpy(info.szExternalIp, "203.0.113.7");
    strcpy(info.szLastUpdate, "2026-12-01 10:00");
    strcpy(info.szStatus, "ok");
    info.iInterval = 10;
    return info;
}

std::vector<std::string> Providers() {
    std::vector<std::string> names;
    PQLIBSZLIST list = QLIBCSzListAlloc(4);
    // The list goes in by address, so the handle read and freed below is the one the call left
    // there. Finding no section must still return 0 or more.
    EXPECT_GE(QUELDDNSEnumSection(&list), 0);
    for (int i = 0; i < QLIBCSzListCount(list); ++i) {
        // Each name is copied into a std::string, because the list is freed before the names are
        // returned.
        names.push_back(QLIBCSzListGet(list, i));
    }
    QLIBCSzListFree(list);
    return names;
}

TEST_F(NodeRootTest, DdnsRecordsAreStoredAndReadWithEveryField) {
    static_assert(sizeof(QUEL_DDNS_INFO) == 772, "772-byte record");
    EXPECT_TRUE(Providers().empty());
    const QUEL_DDNS_INFO stored = Record();
    ASSERT_EQ(0, QUELDDNSConfigSet("dyndns", &stored));
    EXPECT_EQ(node().ReadFile(kConf),
              "[dyndns]\n\tservice=true\n\tprovider=DynDNS\n\thostname=nas.example.org\n"
              "\tusername=owner\n\tserver=members.dyndns.org\n\texternal_ip=203.0.113.7\n"
              "\tlast_update=2026-12-01 10:00\n\tstatus=ok\n\tinterval=10\n");
    QUEL_DDNS_INFO other = Record();
    strcpy(other.szProvider, "No-IP");
    ASSERT_EQ(0, QUELDDNSConfigSet("noip", &other));
    EXPECT_EQ((std::vector<std::string>{"dyndns", "noip"}), Providers());
    QUEL_DDNS_INFO read;
    // The 0x55 fill makes any byte the read leaves unwritten differ from the zeroed original, so
    // the memcmp covers the tails behind short texts such as "ok" as well.
    memset(&read, 0x55, sizeof(read));
    ASSERT_EQ(1, QUELDDNSConfigGet("dyndns", &read));
    EXPECT_EQ(0, memcmp(&stored, &read, sizeof(read)));
    // Turned off in place: the other provider and the order stay.
    read.szService[0] = '\0';
    strcpy(read.szService, "false");
    ASSERT_EQ(0, QUELDDNSConfigSet("dyndns", &read));
    EXPECT_EQ((std::vector<std::string>{"dyndns", "noip"}), Providers());
    ASSERT_EQ(1, QUELDDNSConfigGet("dyndns", &read));
    EXPECT_STREQ("false", read.szService);
    // The second provider must survive the rewrite of the first with its own value, "No-IP".
    ASSERT_EQ(1, QUELDDNSConfigGet("noip", &read));
    EXPECT_STREQ("No-IP", read.szProvider);
}

TEST_F(NodeRootTest, DdnsRecordsWithMissingKeysAreEmptyFields) {
    node().WriteFile(kConf, "[bare]\n\tservice=true\n");
    QUEL_DDNS_INFO read;
    // The record is not initialised here, so the empty host name and the interval of 0 have to
    // come from the call.
    ASSERT_EQ(1, QUELDDNSConfigGet("bare", &read));
    EXPECT_STREQ("true", read.szService);
    EXPECT_STREQ("", read.szHostname);
    EXPECT_EQ(0, read.iInterval);
}

TEST_F(NodeRootTest, DdnsRefusesWhatItCannotReadOrWriteWhole) {
    QUEL_DDNS_INFO read = Record();
    const QUEL_DDNS_INFO before = read;
    // A provider that is not there gives 0 with a not-found error, while 1 means found and -1
    // means refused.
    EXPECT_EQ(0, QUELDDNSConfigGet("dyndns", &read));
    EXPECT_EQ(QLIBC_ERR_NOT_FOUND, QLIBCErrGet());
    // The two host names sit on either side of the limit: 256 characters are refused and 255 are
    // read.
    node().WriteFile(kConf, "[long]\n\thostname=" + std::string(256, 'h') +
                                "\n[interval]\n\tinterval=ten\n[negative]\n\tinterval=-1\n"
                                "[fits]\n\thostname=" +
                                std::string(255, 'h') + "\n");
    for (const char* provider : {"long", "interval", "negative"}) {
        SCOPED_TRACE(provider);
        EXPECT_EQ(-1, QUELDDNSConfigGet(provider, &read));
        EXPECT_EQ(QLIBC_ERR_FILE, QLIBCErrGet());
        // A refused read leaves the caller's record as it was. This has to be compared before the
        // "fits" read below overwrites it.
        EXPECT_EQ(0, memcmp(&before, &read, sizeof(read)));
    }
    EXPECT_EQ(1, QUELDDNSConfigGet("fits", &read));
    EXPECT_EQ(0, QUELDDNSConfigGet("missing", &read));
    EXPECT_EQ(-1, QUELDDNSConfigGet(nullptr, &read));
    EXPECT_EQ(-1, QUELDDNSConfigGet("fits", nullptr));
    EXPECT_EQ(-1, QUELDDNSEnumSection(nullptr));
    // Texts that would break the file's lines, a field without its terminator, a negative
    // interval: refused, the file unchanged.
    const std::string file = node().ReadFile(kConf);
    QUEL_DDNS_INFO bad = Record();
    // Written as it stands, this text would end the hostname line after "nas" and start a new
    // section called "evil".
    strcpy(bad.szHostname, "nas\n[evil]");
    EXPECT_EQ(-1, QUELDDNSConfigSet("dyndns", &bad));
    bad = Record();
    // Fills the field to its last byte, so it holds no terminator and cannot be read as a C string
    // within its bounds.
    memset(bad.szStatus, 'x', sizeof(bad.szStatus));
    EXPECT_EQ(-1, QUELDDNSConfigSet("dyndns", &bad));
    EXPECT_EQ(QLIBC_ERR_INVALID, QLIBCErrGet());
    bad = Record();
    bad.iInterval = -5;
    EXPECT_EQ(-1, QUELDDNSConfigSet("dyndns", &bad));
    const QUEL_DDNS_INFO good = Record();
    // A "]" in the name would close the section header early.
    EXPECT_EQ(-1, QUELDDNSConfigSet("evil]", &good));
    EXPECT_EQ(-1, QUELDDNSConfigSet("", &good));
    EXPECT_EQ(-1, QUELDDNSConfigSet("dyndns", nullptr));
    // One comparison covers all the refused writes above, since a change by any of them would show
    // in the text.
    EXPECT_EQ(file, node().ReadFile(kConf));
}

}  // namespace
