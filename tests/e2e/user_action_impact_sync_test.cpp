// The peer's copy of the user-action impact store follows every change, through the real rsync
// daemons of the two-node harness; with the peer offline the sync is skipped.
#include <string>

#include <quelha/ha_user_action_impact.h>

#include "records_support.h"
#include "two_node.h"

namespace {

using quelha_test::CountLines;
using UAI = QUEL::HA::Lib::UserActionImpact;

const char* const kConf = "/var/lib/ha/user_action_impact.conf";

class ImpactSyncTest : public quelha_test::TwoNodeTest {};

TEST_F(ImpactSyncTest, ThePeersCopyFollowsEveryAddAndRemove) {
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
    EXPECT_EQ(b().ReadFile(kConf),
              "{\"host_poweroff\":{\"node-b\":{\"action\":\"shutdown_passive\"}}}\n");
    EXPECT_EQ(b().ReadFile(kConf), a().ReadFile(kConf));

    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_ACTIVE));
    EXPECT_EQ(b().ReadFile(kConf), a().ReadFile(kConf));

    ASSERT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_EQ(a().ReadFile(kConf),
              "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_active\"}}}\n");
    EXPECT_EQ(b().ReadFile(kConf), a().ReadFile(kConf));

    ASSERT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-a"));
    EXPECT_EQ(b().ReadFile(kConf), "{}\n");

    // The passive came back: the peer's entry goes and the peer learns it.
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::REBOOT_PASSIVE));
    ASSERT_TRUE(UAI::refreshImpactOnPassiveOnline());
    EXPECT_EQ(b().ReadFile(kConf), "{}\n");
    EXPECT_FALSE(a().LogContains("[HA-ERROR]"));
}

TEST_F(ImpactSyncTest, WithThePeerOfflineTheSyncIsSkipped) {
    ASSERT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-b", UAI::SHUTDOWN_PASSIVE));
    const std::string peerCopy = b().ReadFile(kConf);
    ASSERT_FALSE(peerCopy.empty());

    a().SetNodeField("remote", "status", 1);
    EXPECT_TRUE(UAI::removeImpact(UAI::HOST_POWEROFF, "node-b"));
    EXPECT_TRUE(UAI::addImpact(UAI::HOST_POWEROFF, "node-a", UAI::REBOOT_ACTIVE));
    EXPECT_EQ(a().ReadFile(kConf),
              "{\"host_poweroff\":{\"node-a\":{\"action\":\"reboot_active\"}}}\n");
    EXPECT_EQ(b().ReadFile(kConf), peerCopy);
    EXPECT_EQ(CountLines(a(), "Skip sync impact conf to remote, remote status = [1]"), 2);
}

}  // namespace
