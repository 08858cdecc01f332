// The pair demo's renderer of the status documents: the overview and the space list as terminal
// text, from the documents the library builds (the overview suite's golden documents), from
// documents with members of the wrong type, and from documents too large to show whole.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <time.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_load_overview.h>

#include "node_root.h"
#include "overview_node.h"
#include "records_support.h"
#include "status_view.h"

namespace {

using quelha_demo::CellText;
using quelha_demo::RenderOverview;
using quelha_demo::RenderSpaceList;
using quelha_test::ExpectJson;
using quelha_test::TextLines;

// A document of the overview suite's golden files (tests/e2e/golden/overview/<name>), as the
// library built it for that state of the pair.
Json::Value GoldenDocument(const std::string& name) {
    // The golden files are looked up beside the sources, not in the working directory: the path of
    // this source is cut at its last slash and "../e2e/golden/overview/" is added. The path the
    // compiler was given must therefore still lead to the source tree when the test runs.
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    const std::string path = dir + "/../e2e/golden/overview/" + name;
    std::string content;
    FILE* in = fopen(path.c_str(), "rb");
    // ADD_FAILURE marks the test as failed but lets it go on, and unlike the ASSERT macros it may
    // stand in a function that returns a value. The caller gets a null document, so its loop still
    // reports the remaining cases.
    if (in == nullptr) {
        ADD_FAILURE() << "no golden document " << path;
        return Json::Value();
    }
    char buffer[4096];
    size_t n;
    // The file is taken in pieces of up to 4096 bytes. Appending by the count n, not as a C
    // string, keeps a short last piece exact; the loop ends when fread returns 0.
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        content.append(buffer, n);
    }
    fclose(in);
    return ExpectJson(content);
}

// Pairs the name of a golden document with the whole text expected for it. The text is compared
// byte for byte, so the padding between columns and the final newline count too.
struct GoldenCase {
    const char* document;
    const char* rendering;
};

// The order matters: the standalone node test takes its expected text from kOverviews[1]. Column
// widths follow the content, so one longer cell moves the whole block: "volumes" is 14 wide where
// it holds "1 (0 abnormal)" but 7 wide, the length of its heading, in the standalone text. In the
// same way the 23 letters of "default_gw_no_addr_host" push every value of the network check's
// first block to the right.
const GoldenCase kOverviews[] = {
    {"healthy.overview.json", R"(Pair
  host             pairvault-ha
  status           normal
  description      desc_ha_normal
  can_switch_over  true
  sync_direction   right
  sync_progress    -
  heartbeat        normal (latency 2, speed 125000)
  uptime           2023-11-14 22:13
Nodes
  member  hostname  role     state   status  volumes         space_status  space_desc         unhealthy_disks
  lnode*  node-a    active   online  normal  1 (0 abnormal)  normal        desc_space_normal  -
  rnode   node-b    passive  online  normal  1 (0 abnormal)  normal        desc_space_normal  -
  (* this node)
Operations
  enabled  manage_cluster, switchover, upgrade_xqm, remove_cluster, unbind_passive, shutdown_cluster, reboot_cluster, shutdown_active, shutdown_passive
  hidden   create_cluster, resolve_sb, bind_passive
)"},
    // No cluster on this node: every disabled button is explained by the state itself.
    {"standalone.overview.json", R"(Pair
  host             -
  status           normal
  description      desc_not_enabled
  can_switch_over  false
  sync_direction   none
  sync_progress    -
  heartbeat        -
  uptime           0:0:0
Nodes
  member  hostname  role  state  status  volumes  space_status  space_desc  unhealthy_disks
  lnode   -         -     -      none    -        -             -           -
  rnode   -         -     -      none    -        -             -           -
Operations
  enabled   create_cluster
  hidden    manage_cluster, resolve_sb
  disabled  switchover        desc_not_enabled
            upgrade_xqm       desc_not_enabled
            remove_cluster    desc_not_enabled
            unbind_passive    desc_not_enabled
            bind_passive      desc_not_enabled
            shutdown_cluster  desc_not_enabled
            reboot_cluster    desc_not_enabled
            shutdown_active   desc_not_enabled
            shutdown_passive  desc_not_enabled
)"},
    // Split brain: both members isolated; nothing is disabled, most buttons are hidden.
    {"split_brain.overview.json", R"(Pair
  host             pairvault-ha
  status           critical
  description      desc_system_splitbrain, desc_ha_normal
  can_switch_over  true
  sync_direction   offline
  sync_progress    -
  heartbeat        disconnected
  uptime           2023-11-14 22:13
Nodes
  member  hostname  role      state   status    volumes         space_status  space_desc         unhealthy_disks
  lnode*  node-a    isolated  online  critical  1 (0 abnormal)  normal        desc_space_normal  -
  rnode   node-b    isolated  online  critical  1 (0 abnormal)  normal        desc_space_normal  -
  (* this node)
Operations
  enabled  manage_cluster, resolve_sb, shutdown_cluster
  hidden   create_cluster, switchover, upgrade_xqm, remove_cluster, unbind_passive, bind_passive, reboot_cluster, shutdown_active, shutdown_passive
)"},
    // A space syncing: the progress in per cent, the flag of the unsynced passive, switchover
    // disabled by the mirroring with the reason it carries.
    {"syncing.overview.json", R"(Pair
  host             pairvault-ha
  status           processing
  description      desc_data_mirroring, desc_ha_normal
  can_switch_over  false
  sync_direction   right
  sync_progress    70%
  heartbeat        normal (latency 2, speed 125000)
  uptime           2023-11-14 22:13
  flags            passive_data_unsynced
Nodes
  member  hostname  role     state   status      volumes         space_status  space_desc           unhealthy_disks
  lnode*  node-a    active   online  background  2 (0 abnormal)  preparing     desc_data_mirroring  -
  rnode   node-b    passive  online  background  2 (0 abnormal)  normal        desc_space_normal    -
  (* this node)
Operations
  enabled   manage_cluster, remove_cluster, unbind_passive, shutdown_cluster, reboot_cluster, shutdown_active, shutdown_passive
  hidden    create_cluster, resolve_sb, bind_passive
  disabled  switchover   desc_data_mirroring (sync_space)
            upgrade_xqm  desc_data_mirroring
)"},
    // Two descriptions disable "upgrade_xqm"; only the peer's crash disables "switchover".
    {"crashed_space.overview.json", R"(Pair
  host             pairvault-ha
  status           critical
  description      desc_space_crashed, desc_remote_crashed, desc_ha_normal
  can_switch_over  false
  sync_direction   right
  sync_progress    -
  heartbeat        normal (latency 2, speed 125000)
  uptime           2023-11-14 22:13
Nodes
  member  hostname  role     state   status    volumes         space_status  space_desc           unhealthy_disks
  lnode*  node-a    active   online  critical  2 (1 abnormal)  error         desc_space_crashed   -
  rnode   node-b    passive  online  critical  2 (1 abnormal)  error         desc_remote_crashed  -
  (* this node)
Operations
  enabled   manage_cluster, remove_cluster, unbind_passive, shutdown_cluster, reboot_cluster, shutdown_active, shutdown_passive
  hidden    create_cluster, resolve_sb, bind_passive
  disabled  switchover   desc_remote_crashed (crashed_space_passive)
            upgrade_xqm  desc_space_crashed, desc_remote_crashed
)"},
    // The network check's findings show as rows of their own.
    {"network_check.overview.json", R"(Pair
  host                     pairvault-ha
  status                   warning
  description              desc_failed_net_passive, desc_default_gateway_no_addr_passive, desc_diff_subnet, desc_diff_if_settings, desc_ha_normal
  can_switch_over          true
  sync_direction           right
  sync_progress            -
  heartbeat                normal (latency 2, speed 125000)
  uptime                   2023-11-14 22:13
  passive_failed_net       eth2
  diff_subnet_if_list      eth0
  diff_setting_if_list     eth0
  default_gw_no_addr_host  passive
  default_gw_is_heartbeat  false
Nodes
  member  hostname  role     state   status    volumes         space_status  space_desc         unhealthy_disks
  lnode*  node-a    active   online  warning   1 (0 abnormal)  normal        desc_space_normal  -
  rnode   node-b    passive  online  critical  1 (0 abnormal)  normal        desc_space_normal  -
  (* this node)
Operations
  enabled   manage_cluster, remove_cluster, unbind_passive, shutdown_cluster, reboot_cluster, shutdown_active, shutdown_passive
  hidden    create_cluster, resolve_sb, bind_passive
  disabled  switchover   desc_failed_net_passive (failed_network_passive)
            upgrade_xqm  desc_failed_net_passive
)"},
};

// These cases cover a running progress, local and remote faults with and without "passive" in the
// repair cell, and a missing passive. A status such as "no_replication" widens its column just as
// in the overview texts.
const GoldenCase kSpaceLists[] = {
    {"syncing.space.json", R"(Spaces (2)
  name      type    raid_type  status     progress  size       free      description    repair
  volume_1  volume  multiple   operating  40%       100.0 GiB  60.0 GiB  syncing (40%)  no
  volume_2  volume  multiple   normal     -         100.0 GiB  60.0 GiB  -              no
)"},
    {"crashed_space.space.json", R"(Spaces (2)
  name      type    raid_type  status   progress  size       free      description          repair
  volume_1  volume  multiple   error    -         100.0 GiB  60.0 GiB  local_raid_crashed   yes
  volume_2  volume  multiple   warning  -         100.0 GiB  60.0 GiB  remote_raid_crashed  yes: passive
)"},
    {"empty_passive.space.json", R"(Spaces (1)
  name      type    raid_type  status          progress  size       free      description      repair
  volume_1  volume  multiple   no_replication  -         100.0 GiB  60.0 GiB  desc_no_passive  no
)"},
};

TEST(StatusViewTest, OverviewsOfThePairStatesRenderAsTheirGoldenTexts) {
    for (const GoldenCase& c : kOverviews) {
        // EXPECT rather than ASSERT lets the other states be compared after one differs; the
        // streamed file name tells which state it was.
        EXPECT_EQ(RenderOverview(GoldenDocument(c.document)), c.rendering) << c.document;
    }
}

TEST(StatusViewTest, SpaceListsRenderAsTheirGoldenTexts) {
    for (const GoldenCase& c : kSpaceLists) {
        EXPECT_EQ(RenderSpaceList(GoldenDocument(c.document)), c.rendering) << c.document;
    }
}

// The button states of a rendering's "Operations" block: each name with the group it is shown
// under ("enabled", "hidden", "disabled", "other").
std::multimap<std::string, std::string> RenderedButtons(const std::string& rendering) {
    // A multimap keeps a second entry for the same name, where a map would drop it silently. The
    // caller needs that to notice a button shown twice.
    std::multimap<std::string, std::string> shown;
    // Set once and not cleared again, because "Operations" is the last block of the rendering.
    // Without it the rows of "Pair" and "Nodes" would be read as buttons.
    bool inOperations = false;
    std::string group;
    for (const std::string& line : TextLines(rendering)) {
        if (line == "Operations") {
            inOperations = true;
            continue;
        }
        // The length check also guards line[2] below: a line must reach past the two-space indent
        // to hold anything.
        if (!inOperations || line.size() < 3) {
            continue;
        }
        size_t at = 2;
        // A letter right after the indent starts a new group; a space there means the line
        // continues the group above, as the second and later disabled buttons do. That is why
        // group is kept from one line to the next.
        if (line[at] != ' ') {
            // A group's first line: its label, then its names (or the first disabled one).
            at = line.find(' ', at);
            // For "  disabled  switchover" the label starts at 2 and the next space is at 10, so
            // substr(2, 8) gives "disabled". The names are then looked for from position 10.
            group = line.substr(2, at - 2);
        }
        at = line.find_first_not_of(' ', at);
        // Reached by the lone "  -" row of a document without buttons: the dash is read as a
        // label, nothing follows it, and no button is recorded.
        if (at == std::string::npos) {
            continue;
        }
        const std::string rest = line.substr(at);
        // Disabled buttons stand one to a line with their reasons behind them. They must be
        // handled before the split at commas, since several reasons are joined by ", " as well and
        // would be taken for button names.
        if (group == "disabled") {
            shown.emplace(rest.substr(0, rest.find(' ')), group);
            continue;
        }
        // The other groups list their names on one line. For "manage_cluster, resolve_sb" the
        // first comma is at 14, so the first name is 0 to 14 and the next starts at 16; no further
        // comma is found, end becomes 26 and start 28, which ends the loop.
        size_t start = 0;
        while (start < rest.size()) {
            size_t end = rest.find(", ", start);
            end = end == std::string::npos ? rest.size() : end;
            const std::string name = rest.substr(start, end - start);
            // Cutting at the first space drops a value shown in brackets, so "upgrade_xqm (3)" in
            // the group "other" is recorded as "upgrade_xqm".
            shown.emplace(name.substr(0, name.find(' ')), group);
            start = end + 2;
        }
    }
    return shown;
}

// Covers ten states, four of which have no full text in kOverviews: empty_passive,
// passive_offline, upgrading and upgrading_pkg. For those this is the check that no button is
// lost, doubled or put under the wrong state.
TEST(StatusViewTest, EveryButtonShowsOnceUnderItsState) {
    for (const char* name :
         {"crashed_space", "empty_passive", "healthy", "network_check", "passive_offline",
          "split_brain", "standalone", "syncing", "upgrading", "upgrading_pkg"}) {
        const Json::Value document = GoldenDocument(std::string(name) + ".overview.json");
        const std::multimap<std::string, std::string> shown =
            RenderedButtons(RenderOverview(document));
        const Json::Value& buttons = document["buttons"];
        // Equal totals together with a count of one for each button of the document leave no room
        // for a name the document lacks.
        ASSERT_EQ(shown.size(), buttons.size()) << name;
        for (const std::string& button : buttons.getMemberNames()) {
            // This has to be an ASSERT: if the button were missing, find() on the next line would
            // return end(), which must not be dereferenced.
            ASSERT_EQ(shown.count(button), 1u) << name << " " << button;
            // The group labels are the same words as the values in the document, so they can be
            // compared directly. A golden document with a value outside "enabled", "hidden" and
            // "disabled" would be shown under "other" and fail here.
            EXPECT_EQ(shown.find(button)->second, buttons[button].asString())
                << name << " " << button;
        }
    }
}

// The documents as the library builds them on one node, in this process.
class StatusViewNodeTest : public quelha_test::NodeRootTest {
  protected:
    void SetUp() override {
        NodeRootTest::SetUp();
        // The last argument 1 replaces a value that the environment already holds, so the outcome
        // does not depend on the shell that starts the test.
        setenv("QUELHA_TIME_SCALE", "0.00002", 1);
        // The cluster's start time shows in local time.
        setenv("TZ", "UTC", 1);
        // Makes the C library take up the new TZ. Conversions such as localtime_r need not read
        // the variable again by themselves, so the expected "2024-01-31 08:05" could otherwise
        // come out in the machine's own zone.
        tzset();
        quelha_test::SetUpOverviewNode(node());
    }
};

TEST_F(StatusViewNodeTest, TheOverviewOfAStandaloneNodeRendersItsState) {
    // Has to be set before HALoadOverview builds the document. With this value the result must
    // give the same text as the stored standalone document, which ties the golden file to what the
    // library builds today.
    node().SetNodeField("ha_status", 4);
    Json::Value overview(Json::objectValue);
    // ASSERT, because after a failed load the document has no content worth comparing.
    ASSERT_TRUE(HALoadOverview(overview));
    EXPECT_EQ(RenderOverview(overview), kOverviews[1].rendering);
}

TEST_F(StatusViewNodeTest, TheOverviewOfAPairMemberRendersBothMembers) {
    // The two space files differ in volume_2 alone, so the expected rows differ too: "2 (0
    // abnormal)" for the local member and "2 (1 abnormal)" for the peer. Mixing up the members
    // would show at once. All three files must be in place before the load below.
    node().WriteFile("/tmp/ha/info_space.local", R"({"volume_1": "normal", "volume_2": "normal"})");
    node().WriteFile("/tmp/ha/info_space.remote",
                     R"({"volume_1": "normal", "volume_2": "crashed"})");
    // One healthy and one bad disk, so that the peer's row has to name "1-2" and leave "1-1" out.
    node().WriteFile(
        "/tmp/ha/info_hd.remote",
        R"({"1-1": {"HD_OVERVIEW_STATUS": "normal"}, "1-2": {"HD_OVERVIEW_STATUS": "bad"}})");
    Json::Value overview(Json::objectValue);
    ASSERT_TRUE(HALoadOverview(overview));
    // The peer's crashed volume and its unhealthy disk show in its own row.
    EXPECT_EQ(RenderOverview(overview), R"(Pair
  host             pairvault
  status           warning
  description      desc_remote_disk_unhealthy, desc_ha_normal
  can_switch_over  true
  sync_direction   right
  sync_progress    -
  heartbeat        normal (latency 2, speed 125000)
  uptime           2024-01-31 08:05
Nodes
  member  hostname  role     state   status   volumes         space_status  space_desc         unhealthy_disks
  lnode*  alpha     active   online  normal   2 (0 abnormal)  normal        desc_space_normal  -
  rnode   beta      passive  online  warning  2 (1 abnormal)  normal        desc_space_normal  1-2
  (* this node)
Operations
  enabled  manage_cluster, switchover, upgrade_xqm, remove_cluster, unbind_passive, shutdown_cluster, reboot_cluster, shutdown_active, shutdown_passive
  hidden   create_cluster, resolve_sb, bind_passive
)") << overview.toStyledString();
}

TEST(StatusViewTest, TheBareSpaceArrayRendersAsTheDocument) {
    const Json::Value document = GoldenDocument("syncing.space.json");
    // RenderSpaceList takes either the document or the array under its "spaces" member. The text
    // itself is fixed by kSpaceLists; here the two forms have to agree.
    EXPECT_EQ(RenderSpaceList(document["spaces"]), RenderSpaceList(document));
}

TEST(StatusViewTest, DocumentsThatAreNotObjectsRenderAsOneLine) {
    for (const char* text : {"null", "[]", "[1, 2]", "\"overview\"", "7", "true", "1.5"}) {
        const Json::Value value = ExpectJson(text);
        EXPECT_EQ(RenderOverview(value), "Overview: not a JSON object\n") << text;
        // An array counts as a bare space list, so "[]" gives an empty list and not the dash that
        // the other kinds get. For "[1, 2]" both sides are the same call; the text of a row whose
        // element is no object is pinned down by the element 5 in the test of spaces with wrong
        // typed members.
        EXPECT_EQ(RenderSpaceList(value), value.isArray() && value.empty() ? "Spaces (0)\n  none\n"
                                          : value.isArray()                ? RenderSpaceList(value)
                                                                           : "Spaces: -\n")
            << text;
    }
    // The member must be an array: an object keyed by volume name is not walked as a list, and
    // gives the same dash as a document that is no list at all.
    EXPECT_EQ(RenderSpaceList(ExpectJson(R"({"spaces": {"volume_1": {}}})")), "Spaces: -\n");
    EXPECT_EQ(RenderSpaceList(ExpectJson(R"({"spaces": []})")), "Spaces (0)\n  none\n");
}

TEST(StatusViewTest, AnEmptyOverviewShowsEveryFieldAsADash) {
    // An empty object is still an overview, unlike null. The fixed rows and both members appear,
    // while optional rows such as "flags" are left out. No member is marked with a star, so the
    // line "(* this node)" is missing as well.
    EXPECT_EQ(RenderOverview(Json::Value(Json::objectValue)), R"(Pair
  host             -
  status           -
  description      -
  can_switch_over  -
  sync_direction   -
  sync_progress    -
  heartbeat        -
  uptime           -
Nodes
  member  hostname  role  state  status  volumes  space_status  space_desc  unhealthy_disks
  lnode   -         -     -      -       -        -             -           -
  rnode   -         -     -      -       -        -             -           -
Operations
  -
)");
}

// Strings, numbers and booleans show their value; an empty string, null, an array and an object
// show a dash. The largest unsigned 64-bit number is among the cases because going through a
// double would turn its last digits from 615 into 616.
TEST(StatusViewTest, ValuesShowAsCells) {
    const struct {
        const char* json;
        const char* cell;
    } kCases[] = {
        {"\"online\"", "online"},
        {"\"\"", "-"},
        {"null", "-"},
        {"[\"a\"]", "-"},
        {"{\"a\": 1}", "-"},
        {"true", "true"},
        {"false", "false"},
        {"0", "0"},
        {"-12", "-12"},
        {"18446744073709551615", "18446744073709551615"},
        {"-9223372036854775808", "-9223372036854775808"},
        {"1.5", "1.5"},
        {"\"n\\u00f6de\"",
         "n\xc3\xb6"
         "de"},
        // Control characters, C1 controls and broken UTF-8 never reach the terminal.
        {"\"\\u001b[31mred\"", "?[31mred"},
        {"\"a\\tb\\nc\\u007f\"", "a?b?c?"},
        {"\"\\u009b2J\"", "?2J"},
    };
    for (const auto& c : kCases) {
        // A control character becomes one question mark and the rest of its sequence stays
        // visible, as in "?[31mred". The replacement goes by character where the UTF-8 is valid:
        // U+009B takes two bytes but yields one mark.
        EXPECT_EQ(CellText(ExpectJson(c.json)), c.cell) << c.json;
    }
    // Bytes that are no UTF-8 at all, as a document read without checks may hold them.
    EXPECT_EQ(CellText(Json::Value(std::string("a\xff\xc0\x80z"))), "a???z");
    // The first two bytes of a three-byte character with the last one missing. Broken input is
    // replaced byte by byte, so this gives two marks, and decoding must not run past the end of
    // the string.
    EXPECT_EQ(CellText(Json::Value(std::string("\xe2\x82"))), "??");
    // These three bytes have the right form for UTF-8 but encode U+D800, which the standard
    // forbids, so each byte is replaced.
    EXPECT_EQ(CellText(Json::Value(std::string("\xed\xa0\x80"))), "???");  // a surrogate
    // The length 3 is given because a string made from the literal alone would end at the zero
    // byte. The zero must become a mark and must not cut the text short.
    EXPECT_EQ(CellText(Json::Value(std::string("a\0b", 3))), "a?b");
}

// A meaning is added when the line is exactly a known word, one space and a known step number. A
// leading zero, a trailing space, a tab or a capital letter leaves the line without one. Lines
// without a meaning are still made fit for the terminal and cut to the width. An empty line stays
// empty here, where CellText would give a dash.
TEST(StatusViewTest, ProgressLinesShowTheMeaningOfTheirStep) {
    const struct {
        // A std::string rather than a pointer, because the last case builds its 1000 letters at
        // run time.
        std::string line;
        std::string shown;
    } kCases[] = {
        {"binding 1", "binding 1 (started)"},
        {"binding 2", "binding 2 (services stopped)"},
        {"binding 3", "binding 3 (base cluster resources set)"},
        {"binding 5", "binding 5 (bringing this node online)"},
        {"binding 6", "binding 6 (rebooting the peer)"},
        {"binding 7", "binding 7 (done)"},
        {"binding 8", "binding 8 (failed)"},
        {"unbinding 1", "unbinding 1 (started)"},
        {"unbinding 2", "unbinding 2 (unbinding the peer)"},
        {"unbinding 3", "unbinding 3 (unbinding this node)"},
        // Steps without a meaning and lines of other forms stand as they are.
        {"binding 4", "binding 4"},
        {"unbinding 7", "unbinding 7"},
        {"binding 03", "binding 03"},
        {"binding 3 ", "binding 3 "},
        {"binding -1", "binding -1"},
        {"binding", "binding"},
        {"Binding 3", "Binding 3"},
        {"upgrade 3", "upgrade 3"},
        {"", ""},
        {"binding \x1b[2J", "binding ?[2J"},
        {"binding\t3", "binding?3"},
        {std::string(1000, 'b'), std::string(quelha_demo::kMaxTextWidth - 3, 'b') + "..."},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(quelha_demo::RenderProgressLine(c.line), c.shown) << c.line;
    }
}

TEST(StatusViewTest, LongTextsAreCutToTheCellWidth) {
    // Exactly at the limit nothing is cut. One character more, 65 with the limit of 64, leaves 61
    // characters and three dots, so the shortened text is again 64 wide.
    const std::string fits(quelha_demo::kMaxTextWidth, 'x');
    EXPECT_EQ(CellText(Json::Value(fits)), fits);
    const std::string longer = fits + "y";
    EXPECT_EQ(CellText(Json::Value(longer)),
              std::string(quelha_demo::kMaxTextWidth - 3, 'x') + "...");
    // Characters, not bytes: 64 two-byte characters fit; a megabyte of them is cut.
    std::string wide;
    // Each of these characters takes two bytes, so the text is 128 bytes long and a limit counted
    // in bytes would cut it.
    for (size_t i = 0; i < quelha_demo::kMaxTextWidth; ++i) {
        wide += "\xc3\xa9";
    }
    EXPECT_EQ(CellText(Json::Value(wide)), wide);
    std::string huge;
    // 2^19 characters of four bytes each. The cut has to fall between two characters: 61 of them
    // are 244 bytes, which is the 4 * (kMaxTextWidth - 3) expected below.
    for (size_t i = 0; i < 1 << 19; ++i) {
        huge += "\xf0\x9f\x98\x80";
    }
    const std::string cut = CellText(Json::Value(huge));
    EXPECT_EQ(cut, huge.substr(0, 4 * (quelha_demo::kMaxTextWidth - 3)) + "...");
}

// Some members accept one type and others show whatever they hold. A number 57 as "sync_progress"
// becomes "57%" while the string "57" stays as it is; a "vol_total_cnt" of "2" gives a dash while
// 3 is shown; "is_login_node" marks a member for true but not for "true", and not at all when
// "login_node" is present.
TEST(StatusViewTest, WrongTypedMembersShowAsDashesOrTheirValues) {
    // The padding in the expected lines depends on the longest label of the same case.
    // "active_failed_service" has 21 letters, so the value of "host" starts 23 characters after
    // the indent there, but 17 in the cases where "can_switch_over" is the longest. Adding a
    // member with a longer label changes all expected lines of its first block.
    const struct {
        const char* json;
        std::vector<const char*> lines;  // lines the rendering must hold, whole
    } kCases[] = {
        // Records of the wrong kind.
        {R"({"ha": [1], "lnode": "node-a", "rnode": 3, "buttons": []})",
         {"  host             -", "  lnode   -         -     -      -       -        -", "  -"}},
        // Members of the wrong kind in the cluster record.
        {R"({"ha": {"host": 5, "status": ["normal"], "description": "desc_ha_normal",
                    "can_switch_over": "yes", "sync_progress": "57", "heartbeat": "up",
                    "uptime": {}, "active_failed_service": 0, "passive_failed_net": "",
                    "diff_subnet_if_list": [], "is_upgrading": "true",
                    "heartbeat_link_down": true}})",
         {"  host                   5", "  status                 -",
          "  description            desc_ha_normal", "  can_switch_over        yes",
          "  sync_progress          57", "  heartbeat              up",
          "  uptime                 -", "  active_failed_service  0",
          "  flags                  heartbeat_link_down"}},
        {R"({"ha": {"sync_progress": 57, "heartbeat": {"status": 1, "latency": "2",
                    "speed": 1.5}}})",
         {"  sync_progress    57%", "  heartbeat        1 (speed 1.5)"}},
        // Node records with members of the wrong kind; "login_node" of no member marks none.
        {R"({"ha": {"login_node": "xnode"},
             "lnode": {"hostname": ["a"], "role": null, "state": 1, "vol_total_cnt": "2",
                       "vol_abnormal_cnt": 1, "unhealthy_disks": "1-1", "is_login_node": true},
             "rnode": {"hostname": "b", "vol_total_cnt": 3, "vol_abnormal_cnt": "x",
                       "unhealthy_disks": [1, "2-3", null]}})",
         {"  lnode   -         -     1      -       -        -             -           1-1",
          "  rnode   b         -     -      -       3        -             -           1, 2-3, -"}},
        // Without "login_node" the member's own flag marks it.
        {R"({"lnode": {"is_login_node": "true"}, "rnode": {"is_login_node": true}})",
         {"  rnode*", "  (* this node)"}},
        // Buttons of other values and names; descriptions of the wrong kind give no reasons.
        {R"({"ha": {"description": [1, null, "desc_no_passive", "desc_made_up"]},
             "buttons": {"switchover": "disabled", "upgrade_xqm": 3, "zz_new": "enabled",
                         "aa_new": "disabled", "shutdown_passive": "disabled",
                         "reboot_cluster": "disabled"}})",
         {"  description      1, -, desc_no_passive, desc_made_up", "  enabled   zz_new",
          "  other     upgrade_xqm (3)",
          "  disabled  switchover        desc_no_passive (empty_passive)",
          "            reboot_cluster    -", "            shutdown_passive  desc_no_passive",
          "            aa_new            -"}},
        {R"({"ha": {"description": {"0": "desc_no_passive"}},
             "buttons": {"switchover": "disabled"}})",
         {"  description      -", "  disabled  switchover  -"}},
        // A description that the table lacks on top: the normal rules still find the reasons;
        // one that disables for several reasons is named once.
        {R"({"ha": {"description": ["desc_made_up", "desc_failure_passive",
                                    "desc_failure_passive", "desc_heartbeat_link_down"]},
             "buttons": {"switchover": "disabled"}})",
         {"  disabled  switchover  desc_failure_passive, desc_heartbeat_link_down "
          "(heartbeat_link_down)"}},
    };
    for (const auto& c : kCases) {
        const std::string rendering = RenderOverview(ExpectJson(c.json));
        const std::vector<std::string> lines = TextLines(rendering);
        // Lines are looked for anywhere in the rendering, so their order is not compared directly.
        // It still shows in the group label: "switchover" carries "disabled" in front, which means
        // it comes before "aa_new" although the names sort the other way.
        for (const char* expected : c.lines) {
            bool found = false;
            for (const std::string& line : lines) {
                // rfind with position 0 tests the start of the line and nothing else, so an
                // expected line may leave out its tail, as "  rnode*" does.
                found = found || line.rfind(expected, 0) == 0;
            }
            // The whole rendering is printed on a miss, since a shift in the padding is hard to
            // tell from a missing value otherwise.
            EXPECT_TRUE(found) << "no line starting \"" << expected << "\" in\n" << rendering;
        }
    }
}

// Sizes are scaled by 1024: 1536 gives "1.5 KiB", "1023" stays in bytes, and 2^64 - 1 rounds to
// "16.0 EiB". Text that is no unsigned 64-bit number is shown as it stands, which covers "abc",
// the negative values and 18446744073709551616, one more than fits.
TEST(StatusViewTest, SpacesWithWrongTypedMembersShowAsDashesOrTheirValues) {
    // The delimiter "json" is needed because the text holds a bracket followed by a quote, as in
    // "syncing (4%)", which would end a plain raw string.
    const Json::Value document = ExpectJson(R"json({"spaces": [
        5,
        {"name": 7, "type": null, "status": ["x"], "total_size": "abc", "free_size": "",
         "description": "syncing (4%)", "enable_repair": "yes"},
        {"name": "v3", "total_size": 1536, "free_size": "18446744073709551616",
         "description": ["syncing (abc%)", "(%)", 3, "local_raid_rebuilding (75%)"],
         "enable_repair": true, "repair_passive": "true", "repair_cache": true,
         "repair_degrade": true},
        {"name": "v4", "total_size": "18446744073709551615", "free_size": "1023",
         "description": [], "enable_repair": true},
        {"name": "v5", "total_size": -5, "free_size": "-5", "description": [""]}
    ]})json");
    // The element 5 is no object but still counts and gets a row of dashes. Progress comes from an
    // entry of a description list with digits before the per cent sign: "(abc%)" and "(%)" are
    // passed over and "(75%)" is taken, while a description that is a plain string gives none.
    // Repair needs a real true, so "yes" gives a dash, and the string "true" of "repair_passive"
    // adds no word to "cache, degrade".
    EXPECT_EQ(RenderSpaceList(document), R"txt(Spaces (5)
  name  type  raid_type  status  progress  size      free                  description                                          repair
  -     -     -          -       -         -         -                     -                                                    -
  7     -     -          -       -         abc       -                     syncing (4%)                                         -
  v3    -     -          -       75%       1.5 KiB   18446744073709551616  syncing (abc%), (%), 3, local_raid_rebuilding (75%)  yes: cache, degrade
  v4    -     -          -       -         16.0 EiB  1023 B                -                                                    yes
  v5    -     -          -       -         -5        -5                    -                                                    -
)txt");
}

TEST(StatusViewTest, LongListsAreCutWithTheCountLeftOut) {
    Json::Value overview(Json::objectValue);
    Json::Value& descriptions = overview["ha"]["description"];
    // Two texts take turns, 500 times each. The description row shows the repeats until it is cut,
    // while the reasons of a disabled button must name each text once.
    for (int i = 0; i < 1000; ++i) {
        descriptions.append(i % 2 == 0 ? "desc_remote_degraded" : "desc_space_degraded");
    }
    overview["lnode"]["unhealthy_disks"] = Json::Value(Json::arrayValue);
    for (int i = 0; i < 100; ++i) {
        overview["lnode"]["unhealthy_disks"].append("1-" + std::to_string(i));
    }
    // A button the renderer knows, so it does not use up the places for other buttons: the count
    // left out below is taken from 500, not 501.
    overview["buttons"]["upgrade_xqm"] = "disabled";
    for (int i = 0; i < 500; ++i) {
        char name[16];
        // Json::Value keeps its members sorted by name. The padding to three digits makes that
        // order the numeric one, so that the names shown are b000, b001 and so on.
        std::snprintf(name, sizeof(name), "b%03d", i);
        overview["buttons"][name] = "hidden";
    }
    const std::string rendering = RenderOverview(overview);
    const size_t cut = quelha_demo::kMaxListEntries;
    // The name in front of the count is the last entry shown, and "1-11" in the next check is the
    // twelfth disk. Both literals thus rest on a kMaxListEntries of 12: 988 descriptions and 88
    // disks are left out. Changing the limit means changing these names too.
    EXPECT_NE(rendering.find("desc_space_degraded (and " + std::to_string(1000 - cut) + " more)"),
              std::string::npos)
        << rendering;
    EXPECT_NE(rendering.find("1-11 (and " + std::to_string(100 - cut) + " more)"),
              std::string::npos)
        << rendering;
    // Each description that disables the button is named once.
    EXPECT_NE(
        rendering.find("  disabled  upgrade_xqm  desc_remote_degraded, desc_space_degraded\n"),
        std::string::npos)
        << rendering;
    // The twelfth name ends its line and the thirteenth must not appear anywhere. These two
    // literals depend on kMaxOtherButtons in the same way.
    EXPECT_NE(rendering.find("b011\n"), std::string::npos) << rendering;
    EXPECT_EQ(rendering.find("b012"), std::string::npos) << rendering;
    EXPECT_NE(rendering.find("(and " + std::to_string(500 - quelha_demo::kMaxOtherButtons) +
                             " more buttons)"),
              std::string::npos)
        << rendering;
    // An upper bound for the whole text, so that a block that escapes its limit is noticed even
    // where no line above checks it.
    EXPECT_LT(rendering.size(), 8192u);

    Json::Value spaces(Json::objectValue);
    spaces["spaces"] = Json::Value(Json::arrayValue);
    // About 150 million characters in all: each space has a name of 100000 and 50 descriptions of
    // 1000.
    for (int i = 0; i < 1000; ++i) {
        Json::Value space(Json::objectValue);
        space["name"] = std::string(100000, 'v');
        space["description"] = Json::Value(Json::arrayValue);
        for (int k = 0; k < 50; ++k) {
            space["description"].append(std::string(1000, 'd'));
        }
        spaces["spaces"].append(space);
    }
    const std::string list = RenderSpaceList(spaces);
    const std::vector<std::string> lines = TextLines(list);
    // The title, the column headings, the rows that are shown and the closing line with the count
    // left out. ASSERT, because the checks below read the first and last line.
    ASSERT_EQ(lines.size(), 1 + 1 + quelha_demo::kMaxSpaces + 1);
    EXPECT_EQ(lines.front(), "Spaces (1000)");
    EXPECT_EQ(lines.back(),
              "  (and " + std::to_string(1000 - quelha_demo::kMaxSpaces) + " more spaces)");
    for (const std::string& line : lines) {
        // Descriptions have to be limited in both ways to stay below this: twelve uncut ones would
        // take 12000 characters, and fifty cut to 64 would still take 3200.
        EXPECT_LT(line.size(), 1200u);
    }
}

TEST(StatusViewTest, ColumnsAlignOnCharactersNotBytes) {
    const std::string rendering = RenderSpaceList(ExpectJson(R"({"spaces": [
        {"name": "v\u00e9\u00e9", "type": "volume"}, {"name": "vol", "type": "lun"}]})"));
    const std::vector<std::string> lines = TextLines(rendering);
    ASSERT_EQ(lines.size(), 4u);
    // The name column is four wide because of its heading, so both names need one space of padding
    // and two between columns. Padding by bytes would give the accented name none and shift the
    // rest of its row.
    EXPECT_EQ(lines[2],
              "  v\xc3\xa9\xc3\xa9   volume  -          -       -         -     -     -"
              "            -");
    EXPECT_EQ(lines[3], "  vol   lun     -          -       -         -     -     -            -");
}

}  // namespace
