// Switching Open vSwitch on and off: the HA configuration's interface names take the new
// prefix, the heartbeat interface's pair settings come off before and go back after, and the node
// reboots; the request can also be handed to the peer.
#define HA_LOG_UNIT "util/network"
#include "internal/halog.h"
#include "internal/json_text.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/ha_msg.h>
#include <quelha/util.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/services.h>
#include <quelplatform/webapi.h>

namespace {

using quelha_internal::FieldText;
using quelha_internal::LogText;
namespace JSON = QUEL::HA::Lib::Util::JSON;

// Goes together with kPrefixLength: AdjustOVSPrefix compares and cuts exactly that many
// characters, so a change of this text needs the matching length.
const char* const kPrefix = "ovs_";
const size_t kPrefixLength = 4;
const char* const kRcHa = "/var/packages/Pairvault/target/etc/rc.ha";
const int kIfnameSize = 16;
// The reboot is expected to end the process during this sleep.
const double kRebootWait = 1200;
// Longest request text that SetOVSOnRemote hands over, terminator not counted: 1023 bytes pass,
// 1024 are refused.
const size_t kMaxMessageText = 1023;

const char* Action(bool enable) {
    return enable ? "enable" : "disable";
}

// A reply counts as good only when it is an object whose "success" is the boolean true.
// GetBoolValue converts nothing, so a missing member, a 1 or the text "true" is read as a failure.
bool UsableReply(const Json::Value& reply) {
    bool success = false;
    return JSON::GetBoolValue(reply, "success", success) && success;
}

// One name of the HA configuration that the switch changes: its item and slot, the name before
// and the name after.
struct Rename {
    int item;
    int index;
    std::string before;
    std::string after;
};

// The names of the HA configuration as they are and as they will be, every one checked before any
// is written. False after the Part's ERROR lines.
bool PlanRenames(bool enable, std::vector<Rename>& plan, std::string& hbAfter,
                 std::string& hbBefore, std::string& hbOriginBefore) {
    // Both heartbeat names are copied out now because SetOVS later overwrites the two items with
    // one and the same new name, and UndoRenames needs the two old ones.
    const QUEL::HA::Heartbeat heartbeat;
    hbBefore = heartbeat._strHeartbeatIf;
    hbOriginBefore = heartbeat._strHeartbeatIfOrigin;
    std::string main;
    if (!QUEL::HA::Lib::Util::Network::GetHAMainIF(main)) {
        HA_LOG(ERROR, "Failed to get HA main interface from ha.conf");
        return false;
    }
    if (main.empty() || hbBefore.empty()) {
        HA_LOG(ERROR, "Error: HA IF [%s] or HB IF [%s] is empty", main.c_str(), hbBefore.c_str());
        return false;
    }
    // AdjustOVSPrefix refuses a name that is already in the wanted form, so a configuration with
    // mixed names, such as eth0 beside ovs_eth1, stops in this planning step.
    std::string mainAfter;
    if (!network_internal::AdjustOVSPrefix(enable, main, mainAfter) ||
        !network_internal::CheckIfname(mainAfter)) {
        HA_LOG(ERROR, "Faled to adjust ovs prefix, blEnableOVS = [%d], oldHAMainIF = [%s]",
               enable ? 1 : 0, main.c_str());
        return false;
    }
    if (!network_internal::AdjustOVSPrefix(enable, hbBefore, hbAfter) ||
        !network_internal::CheckIfname(hbAfter)) {
        HA_LOG(ERROR, "Faled to adjust ovs prefix, blEnableOVS = [%d], oldHBIF = [%s]",
               enable ? 1 : 0, hbBefore.c_str());
        return false;
    }
    // The heartbeat names stay out of the plan: their new name leaves through hbAfter and SetOVS
    // writes it separately.
    plan.push_back(Rename{HA_CONF_HA_IF_MAIN, 0, main, mainAfter});
    // Each slot is asked for both of its items. If the main interface and a slot both hold eth0,
    // both become ovs_eth0, since every new name is built from the name as read and not from one
    // already changed.
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        struct Slot {
            int item;
            const char* getMessage;
        };
        const Slot slots[] = {{HA_CONF_HA_IF, "Failed to get ha_if%d in ha.conf"},
                              {HA_CONF_HA_BOND_IF, "Failed to get ha_bond_if%d in ha.conf"}};
        for (const Slot& slot : slots) {
            char buffer[kIfnameSize] = {0};
            if (QUELHAGetConf(slot.item, i, buffer, sizeof(buffer)) < 0) {
                if (slot.item == HA_CONF_HA_IF) {
                    HA_LOG(ERROR, "Failed to get ha_if%d in ha.conf", i);
                } else {
                    HA_LOG(ERROR, "Failed to get ha_bond_if%d in ha.conf", i);
                }
                HA_LOG(ERROR, "Failed to set ha_(bond_)ifX before set ovs to [%d]", enable ? 1 : 0);
                return false;
            }
            const std::string name = FieldText(buffer);
            // An unused slot is left out of the plan, so it stays empty instead of turning into a
            // bare prefix.
            if (name.empty()) {
                continue;
            }
            std::string after;
            if (!network_internal::AdjustOVSPrefix(enable, name, after) ||
                !network_internal::CheckIfname(after)) {
                HA_LOG(ERROR, "Faled to adjust ovs prefix, blEnableOVS = [%d], szBuf = [%s]",
                       enable ? 1 : 0, name.c_str());
                HA_LOG(ERROR, "Failed to set ha_(bond_)ifX before set ovs to [%d]", enable ? 1 : 0);
                return false;
            }
            plan.push_back(Rename{slot.item, i, name, after});
        }
    }
    return true;
}

// The HA configuration's names as the switch leaves them, written item by item; the items written
// so far are kept in done, so that a failure can set the old names back.
bool WriteRenames(bool enable, const std::vector<Rename>& plan, std::vector<Rename>& done) {
    for (const Rename& r : plan) {
        // The main interface has a setter of its own; the slot items go through QUELHASetConf with
        // their index.
        if (r.item == HA_CONF_HA_IF_MAIN) {
            if (!QUEL::HA::Lib::Util::Network::SetHAMainIF(r.after)) {
                return false;
            }
        } else if (QUELHASetConf(r.item, r.index, r.after.c_str()) < 0) {
            if (r.item == HA_CONF_HA_IF) {
                HA_LOG(ERROR, "Failed to set ha_if%d to [%s]", r.index, r.after.c_str());
            } else {
                HA_LOG(ERROR, "Failed to set ha_bond_if%d to [%s]", r.index, r.after.c_str());
            }
            HA_LOG(ERROR, "Failed to set ha_(bond_)ifX before set ovs to [%d]", enable ? 1 : 0);
            return false;
        }
        // Recorded only after the write has succeeded, so done holds just the items before the one
        // that failed.
        done.push_back(r);
    }
    return true;
}

// Sets the names that were changed back to what they were before the switch began.
void UndoRenames(const std::vector<Rename>& done, const std::string& hbBefore,
                 const std::string& hbOriginBefore, bool hbChanged) {
    // When planning failed, nothing was written, and no line about setting names back should
    // appear in the log.
    if (done.empty() && !hbChanged) {
        return;
    }
    bool undone = true;
    for (auto it = done.rbegin(); it != done.rend(); ++it) {
        // The call stands to the left of && so that it runs even after an earlier one has failed.
        // With the operands swapped, the first failure would leave the remaining items at their
        // new names.
        undone = QUELHASetConf(it->item, it->index, it->before.c_str()) >= 0 && undone;
    }
    if (hbChanged) {
        // The two items are restored from separate values, because they may have differed before
        // the switch made them equal.
        undone = QUELHASetConf(HA_CONF_DRBD_IF, 0, hbBefore.c_str()) >= 0 && undone;
        undone = QUELHASetConf(HA_CONF_DRBD_IF_ORIGIN, 0, hbOriginBefore.c_str()) >= 0 && undone;
    }
    if (undone) {
        HA_LOG(NOTICE, "Set back the interface names of ha.conf");
    } else {
        HA_LOG(ERROR, "Failed to set back the interface names of ha.conf");
    }
}

}  // namespace

namespace network_internal {

// With add true, eth0 becomes ovs_eth0; with add false, ovs_eth0 becomes eth0. A name already in
// the requested form is an error and leaves out untouched. A name shorter than the prefix simply
// compares unequal, so it counts as one without the prefix.
bool AdjustOVSPrefix(bool add, const std::string& name, std::string& out) {
    const bool prefixed = name.compare(0, kPrefixLength, kPrefix) == 0;
    if (add) {
        if (prefixed) {
            HA_LOG(ERROR, "Error: ifname [%s] is already be ovs interface", name.c_str());
            return false;
        }
        out = kPrefix + name;
        return true;
    }
    if (!prefixed) {
        HA_LOG(ERROR, "Error: ifname [%s] is not ovs interface", name.c_str());
        return false;
    }
    // A name that consists of the prefix alone leaves an empty text here; PlanRenames passes each
    // result to CheckIfname before it enters the plan.
    out = name.substr(kPrefixLength);
    return true;
}

}  // namespace network_internal

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {
namespace Network {

// Returns true only when OVS is already in the wanted state. After a real switch the process is
// expected to end during the final sleep, so coming back from it is logged and returned as a
// failure. The steps depend on their order: the names change between taking the heartbeat settings
// off and putting them back.
bool SetOVS(bool isActive, bool enable, const Json::Value& selected) {
    const char* action = Action(enable);
    HA_LOG(NOTICE, "Start to %s OVS, isActive = [%d], selectedModeIFs = [%s]", action,
           isActive ? 1 : 0, LogText(selected).c_str());
    const int running = QUEL::OVS::IsOVSRunning();
    if (running < 0) {
        HA_LOG(ERROR, "Failed to get running state of OVS");
        return false;
    }
    // Only the value 1 counts as running. With running at 1 and enable true both sides agree and
    // the switch is skipped; with running at 0 they differ and it goes on. The check comes before
    // rc.ha stop, so a repeated request neither stops anything nor reboots the node.
    if ((running == 1) == enable) {
        HA_LOG(ERROR, "Skip to %s OVS due to OVS is already %s", action, action);
        return true;
    }
    quelha_internal::ArgVector stop{kRcHa, "stop"};
    if (QLIBCExecv(kRcHa, stop.data(), 1) != 0) {
        HA_LOG(ERROR, "Failed to do rc.ha stop");
        return false;
    }
    // Done while the configuration still holds the old heartbeat name. Its counterpart
    // changeDRBDAttr follows once the new name is in place.
    if (!QUEL::HA::Heartbeat().restoreDRBDAttr()) {
        HA_LOG(ERROR, "Failed to restore attribute of HB IF");
        return false;
    }
    if (!network_internal::WaitHBIFReady()) {
        HA_LOG(ERROR, "Failed to wait HB IF ready");
        return false;
    }

    std::vector<Rename> plan;
    std::vector<Rename> done;
    std::string hbAfter;
    std::string hbBefore;
    std::string hbOriginBefore;
    bool hbChanged = false;
    // The && keeps WriteRenames from starting until the whole plan has been checked.
    bool renamed = PlanRenames(enable, plan, hbAfter, hbBefore, hbOriginBefore) &&
                   WriteRenames(enable, plan, done);
    if (renamed) {
        QUEL::HA::Heartbeat heartbeat;
        // Set before the setters run: if setDRBDIf succeeds and setDRBDIfOrigin fails, UndoRenames
        // still restores both items.
        hbChanged = true;
        // Both items receive the same name, so enabling with heartbeat interface eth1 leaves
        // ovs_eth1 in each of them.
        if (!heartbeat.setDRBDIf(hbAfter) || !heartbeat.setDRBDIfOrigin(hbAfter)) {
            HA_LOG(ERROR, "Failed to set HB (origin) interface to [%s]", hbAfter.c_str());
            renamed = false;
        }
    }
    if (!renamed) {
        HA_LOG(ERROR, "Failed to update ha conf before %s ovs", action);
        UndoRenames(done, hbBefore, hbOriginBefore, hbChanged);
        return false;
    }

    HA_LOG(NOTICE, "%s OVS by webapi, selectedModeIFs = [%s]", action, LogText(selected).c_str());
    Json::Value params(Json::objectValue);
    params["enable"] = enable;
    // An empty selection, or one that is not an array, is left out of the request instead of being
    // sent as an empty list.
    if (selected.isArray() && !selected.empty()) {
        params["if_list"] = selected;
    }
    const Json::Value reply =
        QUEL::APIRunner::Exec(QUEL::ExecParam("QUEL.Core.Network.OVS", "set", 1, params, "admin"));
    if (!UsableReply(reply)) {
        HA_LOG(ERROR, "Failed to %s ovs by webapi, params = [%s], resp = [%s]", action,
               LogText(params).c_str(), LogText(reply).c_str());
        HA_LOG(ERROR, "Failed to %s ovs by webapi", action);
        // The interfaces keep their old names: so must the HA configuration.
        UndoRenames(done, hbBefore, hbOriginBefore, hbChanged);
        return false;
    }
    // Failures from here on return without UndoRenames: the API has reported the switch as done,
    // so the new names are the ones that the configuration has to keep.
    if (!network_internal::WaitHBIFReady()) {
        HA_LOG(ERROR, "Failed to wait HB IF ready");
        return false;
    }
    if (!QUEL::HA::Heartbeat().changeDRBDAttr()) {
        HA_LOG(ERROR, "Failed to change attribute of HB IF");
        return false;
    }
    // The active node asks for its reboot through the web API; otherwise the local host is
    // rebooted directly.
    if (isActive) {
        Json::Value reboot(Json::objectValue);
        reboot["mode"] = "reboot_active";
        const Json::Value answer = QUEL::APIRunner::Exec(
            QUEL::ExecParam("QUEL.PVA.Panel.Action", "reboot_active", 1, reboot, "admin"));
        if (!UsableReply(answer)) {
            HA_LOG(ERROR, "Failed to reboot active by webapi, params = [%s], resp = [%s]",
                   LogText(reboot).c_str(), LogText(answer).c_str());
            HA_LOG(ERROR, "Failed to reboot active by webapi");
            return false;
        }
    } else if (QUELPowerOffSystemInit(1, 0) != 0) {
        HA_LOG(ERROR, "Failed to reboot local host");
        return false;
    }
    quelenv::Sleep(kRebootWait);
    HA_LOG(ERROR, "Failed to reboot local host");
    return false;
}

// Takes the request as JSON text. "enable" is required and must be a boolean; "if_list" may be
// missing but must be an array when present. So {"enable":true} continues with an empty selection,
// while {"enable":true,"if_list":"eth0"} is refused before anything is stopped.
bool SetOVS(bool isActive, const std::string& text) {
    Json::Value params;
    if (json_text::Parse(text, json_text::Form::kWholeText, false, params) !=
        json_text::Result::kParsed) {
        HA_LOG(ERROR, "Failed to parse json from str [%s]",
               network_internal::Printable(text).c_str());
        return false;
    }
    bool enable = false;
    Json::Value selected(Json::arrayValue);
    if (!JSON::GetBoolValue(params, "enable", enable) ||
        (JSON::CheckField(params, "if_list") &&
         !JSON::GetJsonArrayValue(params, "if_list", selected))) {
        HA_LOG(ERROR, "Bad params for set ovs, jsParams = [%s]", LogText(params).c_str());
        return false;
    }
    return SetOVS(isActive, enable, selected);
}

bool SetOVSOnRemote(const std::string& text) {
    // A longer text would reach the peer cut, as some other request.
    if (text.size() > kMaxMessageText || text.find('\0') != std::string::npos) {
        HA_LOG(ERROR, "Refused set ovs text of %zu bytes", text.size());
        return false;
    }
    const AisTextMessage message = AisTextMessage::Build(AIS_TEXT_SET_OVS, text.c_str());
    // Success means that the message was sent; it says nothing about how the switch went on the
    // peer.
    if (SendAisMsg(message.data(), message.length(), nullptr) != 0) {
        HA_LOG(ERROR, "Failed to send ais msg");
        return false;
    }
    return true;
}

}  // namespace Network
}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
