// The heartbeat link: the heartbeat interface's attributes for the pair (name, MTU, round-robin
// bond) and their restore, its link-local address, and the link check with the peer.
#define HA_LOG_UNIT "ha_heartbeat"
#include "internal/halog.h"
#include "internal/heartbeat_internal.h"
#include "internal/hosts.h"
#include "internal/network_internal.h"
#include "internal/text_helpers.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <quelha/ha_heartbeat.h>
#include <quelha/ha_network.h>
#include <quelha/req_remote.h>
#include <quelha/util.h>
#include <quelha/util_facts.h>
#include <quelha/util_network.h>
#include <quelplatform/hacore.h>
#include <quelplatform/network.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/random.h>

namespace heartbeat_internal {

// The text is kept even when no number can be read, so that the caller can log it. For example,
// "1\r\n" gives the line "1" and the value 1, and "-2 failed" gives the value -2 with its whole
// text.
ScriptLine ReadScriptLine(const char* buffer, size_t size) {
    ScriptLine result;
    if (buffer == nullptr) {
        return result;
    }
    result.line = quelha_internal::FieldText(buffer, size);
    const size_t end = result.line.find_first_of("\r\n");
    if (end != std::string::npos) {
        result.line.erase(end);
    }
    // The decimal number the line begins with, as atoi would read it, but never past the range
    // of an int: such a line reads as no number.
    size_t i = 0;
    while (i < result.line.size() && (result.line[i] == ' ' || result.line[i] == '\t')) {
        ++i;
    }
    bool negative = false;
    if (i < result.line.size() && (result.line[i] == '+' || result.line[i] == '-')) {
        negative = result.line[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < result.line.size() && result.line[i] >= '0' && result.line[i] <= '9'; ++i) {
        value = value * 10 + (result.line[i] - '0');
        // Testing in every round keeps value small enough that the next multiplication by 10
        // cannot overflow. 2147483648 itself must pass here, because with a minus sign it is the
        // lowest int; without one it is refused below, once the sign is applied.
        if (value > 2147483648LL) {
            return result;
        }
    }
    value = negative ? -value : value;
    if (value > 2147483647LL) {
        return result;
    }
    result.value = static_cast<int>(value);
    return result;
}

}  // namespace heartbeat_internal

namespace QUEL {
namespace HA {

namespace {

using quelha_internal::FieldText;
using quelha_internal::LogText;
namespace Network = QUEL::HA::Lib::Util::Network;

// The Linux limit for an interface name: 15 characters and the closing NUL.
const int kIfnameSize = 16;
const int kBondModeSize = 32;
// The earlier mode of an Open vSwitch bond lives in this file, while that of a native bond is an
// item of ha.conf. The type of the origin interface decides which of them is read and written.
const char* const kOvsBondModeFile = "/usr/quel/etc/packages/Pairvault/ha_drbd_ovs_bond.conf";
const char* const kOvsBondModeKey = "drbd_ovs_bond_mode_origin";
const char* const kOvsPrefix = "ovs_";
const size_t kOvsPrefixLength = 4;

const unsigned kLockWait = 10;
const unsigned kNetEventWait = 60;
// The link checks are a second apart, so 60 checks wait at most 59 seconds.
const int kLinkUpChecks = 60;
const int kBondDownChecks = 5;
// This is one budget for all members of a bond together, not for each port.
const int kOvsPortWaits = 6;

const char* const kCheckScript = "/var/packages/Pairvault/target/etc/UtilHeartbeatCheck.sh";
const size_t kScriptLineSize = 128;

// The heartbeat address plan while the pair is formed.
const char* const kFirstAddress = "169.254.1.1";
const char* const kSecondAddress = "169.254.1.2";
const char* const kCheckNetmask = "255.255.255.252";
const char* const kAutoNetmask = "255.255.255.0";

// Draws of a link-local address before setAutoIP gives up: each refused draw waits 5 s, so the
// draws take at most a few minutes.
const int kMaxAutoIPDraws = 32;
const double kAutoIPRetryWait = 5;

// A name shorter than the prefix compares as different, so "eth0" and an empty name both give
// false.
bool HasOvsPrefix(const std::string& name) {
    return name.compare(0, kOvsPrefixLength, kOvsPrefix) == 0;
}

bool IsOvsBond(const std::string& name) {
    return HAGetInterfaceType(name.c_str()) == HA_IF_TYPE_OVS_BOND;
}

// Reads a plain item (index 0) into a zeroed buffer of the size.
bool ReadItem(int item, int size, std::string& out) {
    std::vector<char> buffer(static_cast<size_t>(size), '\0');
    // An item that is present but empty is a success with an empty text, so callers that need a
    // value must test for that too. On failure out keeps its old content.
    if (QUELHAGetConf(item, 0, buffer.data(), size) < 0) {
        return false;
    }
    out = FieldText(buffer.data(), buffer.size());
    return true;
}

// Sets the platform error of a member that needs the heartbeat interface and finds it empty.
bool NeedsName(const std::string& name) {
    if (name.empty()) {
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        return false;
    }
    return true;
}

// A decimal text of at most five digits.
bool ParseDecimal(const std::string& text, long& value) {
    // Five digits reach 99999 at most, so the sum below cannot overflow. The length counts leading
    // zeros: "001500" is refused for its six characters.
    if (text.empty() || text.size() > 5) {
        return false;
    }
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') {
            return false;
        }
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

// The saved earlier mode of an Open vSwitch bond and item 5 both go.
bool ClearSavedBondMode() {
    quelenv::node::Remove(kOvsBondModeFile);
    return QUELHASetConf(HA_CONF_DRBD_BOND_MODE_ORIGIN, 0, "") >= 0;
}

// What restoring the MTU came to.
enum class MtuRestore { kRestored, kNothingSaved, kFailed };

// Writes the saved MTU to the configuration of the origin interface, then to the live link, and
// clears the saved value last. A failure on the way therefore leaves the value in place for
// another attempt.
MtuRestore RestoreMtu(const std::string& current, const std::string& origin) {
    HA_LOG(NOTICE, "Restore MTU of %s", origin.c_str());
    std::string saved;
    // Six bytes hold five digits and the closing NUL, the longest text that ParseDecimal accepts.
    if (!ReadItem(HA_CONF_DRBD_MTU_ORIGIN, 6, saved)) {
        HA_LOG(ERROR, "Failed to read original MTU");
        return MtuRestore::kFailed;
    }
    if (saved.empty()) {
        HA_LOG(ERROR, "Can't read original MTU");
        return MtuRestore::kNothingSaved;
    }
    HA_LOG(NOTICE, "Original MTU is %s", saved.c_str());
    long mtu = 0;
    if (!ParseDecimal(saved, mtu) || !network_internal::IsValidMtu(mtu) ||
        QUELConfSetMTUValue(origin.c_str(), saved.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to restore MTU value(%s)", saved.c_str());
        return MtuRestore::kFailed;
    }
    if (QUELNetSetMTUEth(origin.c_str(), static_cast<int>(mtu)) < 0) {
        HA_LOG(ERROR, "Failed to ifconfig MTU to origin(%s)", current.c_str());
        return MtuRestore::kFailed;
    }
    if (QUELHASetConf(HA_CONF_DRBD_MTU_ORIGIN, 0, "") < 0) {
        HA_LOG(ERROR, "Failed to reset ha.conf");
        return MtuRestore::kFailed;
    }
    return MtuRestore::kRestored;
}

// The check script's answer: whether it ran, its first line (without the line end) and that line
// read as a decimal number (0 when it reads as none).
struct ScriptAnswer {
    bool started = false;
    std::string line;
    long value = 0;
};

// The first argument is the script's sub-command. Callers test started first and then value, where
// 1 means success. A script that prints nothing leaves started true and value 0, and its exit
// status is not looked at.
ScriptAnswer RunCheckScript(std::initializer_list<std::string> args) {
    ScriptAnswer answer;
    quelha_internal::ArgVector argv{kCheckScript};
    for (const std::string& arg : args) {
        argv.push_back(arg);
    }
    FILE* pipe = QLIBCPopenv(kCheckScript, "r", argv.data());
    if (pipe == nullptr) {
        return answer;
    }
    answer.started = true;
    char buffer[kScriptLineSize] = {0};
    // fgets stores at most 127 characters here, so a longer first line is cut and its rest is
    // dropped by the loop below.
    if (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
        const heartbeat_internal::ScriptLine first =
            heartbeat_internal::ReadScriptLine(buffer, sizeof(buffer));
        answer.line = first.line;
        answer.value = first.value;
    }
    // Read to the end, so that the script never blocks on a full pipe.
    while (fgets(buffer, sizeof(buffer), pipe) != nullptr) {
    }
    QLIBCPclose(pipe);
    return answer;
}

bool IsIPv4Netmask(const std::string& text) {
    if (!quelha_internal::IsIPv4(text)) {
        return false;
    }
    struct in_addr addr;
    inet_pton(AF_INET, text.c_str(), &addr);
    // The arithmetic below needs the host's byte order; on a little-endian machine the network
    // order would scatter the run of one bits.
    const uint32_t mask = ntohl(addr.s_addr);
    const uint32_t hosts = ~mask;
    return mask != 0 && (hosts & (hosts + 1)) == 0;
}

}  // namespace

// The first name is the interface in use now, the second the one the heartbeat was set up on. They
// can differ by the ovs_ prefix while an Open vSwitch bond is replaced by a native one. A failed
// read leaves the name empty, which the members test before they use it.
Heartbeat::Heartbeat() {
    ReadItem(HA_CONF_DRBD_IF, kIfnameSize, _strHeartbeatIf);
    ReadItem(HA_CONF_DRBD_IF_ORIGIN, kIfnameSize, _strHeartbeatIfOrigin);
}

Heartbeat::~Heartbeat() = default;

// The configuration is written first and the member follows only on success, so after a failure
// the object still holds the old name.
bool Heartbeat::setDRBDIf(const std::string& ifname) {
    if (!network_internal::CheckIfname(ifname) ||
        QUELHASetConf(HA_CONF_DRBD_IF, 0, ifname.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to set drbd_if of ha.conf");
        return false;
    }
    _strHeartbeatIf = ifname;
    return true;
}

bool Heartbeat::setDRBDIfOrigin(const std::string& ifname) {
    if (!network_internal::CheckIfname(ifname) ||
        QUELHASetConf(HA_CONF_DRBD_IF_ORIGIN, 0, ifname.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to set drbd_if_origin of ha.conf");
        return false;
    }
    _strHeartbeatIfOrigin = ifname;
    return true;
}

// Only remembers the value; changeDRBDMtu applies it later. An object on which this was never
// called leaves the interface's MTU alone.
bool Heartbeat::setDRBDIfMTU(unsigned mtu) {
    if (!network_internal::IsValidMtu(static_cast<long>(mtu))) {
        HA_LOG(ERROR, "Refused heartbeat MTU %u", mtu);
        return false;
    }
    _mtu = mtu;
    return true;
}

// Returns -1 both when the item cannot be read and when nothing is saved, because an empty text is
// not a number.
int Heartbeat::getDRBDMTUOrigin() {
    std::string saved;
    long mtu = 0;
    if (!ReadItem(HA_CONF_DRBD_MTU_ORIGIN, 8, saved) || !ParseDecimal(saved, mtu)) {
        HA_LOG(ERROR, "Failed to get original heartbeat MTU");
        return -1;
    }
    return static_cast<int>(mtu);
}

// Fills the buffer from the store that fits the origin interface's type. The result true does not
// promise a mode: the buffer may still be empty, so callers test its first character.
bool Heartbeat::getDRBDBondModeOrigin(char* buffer, size_t size) {
    if (buffer == nullptr || size == 0) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return false;
    }
    memset(buffer, 0, size);
    // The platform calls take an int, so a huge size is capped at 1 MiB instead of turning
    // negative in the conversion.
    const int n = size > 1024 * 1024 ? 1024 * 1024 : static_cast<int>(size);
    if (IsOvsBond(_strHeartbeatIfOrigin)) {
        if (QLIBCFileGetKeyValue(kOvsBondModeFile, kOvsBondModeKey, buffer, n, 0) < 0) {
            HA_LOG(NOTICE, "Failed to read ovs bond mode");
            return false;
        }
        return true;
    }
    if (QUELHAGetConf(HA_CONF_DRBD_BOND_MODE_ORIGIN, 0, buffer, n) < 0) {
        HA_LOG(ERROR, "Failed to read bond mode");
        return false;
    }
    return true;
}

// Turns the saved text back into a number. 0 stands for no usable mode, and restoreDRBDBondMode
// stops on it. For an Open vSwitch bond the number belongs to that library's own scale, not to the
// index of grgBondDesc.
int Heartbeat::getDRBDBondModeOrigin() {
    char buffer[kBondModeSize] = {0};
    getDRBDBondModeOrigin(buffer, sizeof(buffer));
    const std::string text = FieldText(buffer, sizeof(buffer));
    if (text.empty()) {
        HA_LOG(ERROR, "Can't read bond mode");
        return 0;
    }
    if (IsOvsBond(_strHeartbeatIfOrigin)) {
        return QUEL::OVS::StrToMode(text);
    }
    for (int mode = 0; mode < QUEL_BOND_MODE_COUNT; ++mode) {
        const std::string name = grgBondDesc[mode].szName;
        // The saved text only has to be the beginning of the mode's name, so a name cut off by the
        // buffer is still recognised, and the first match in table order wins. A match on mode 0
        // goes to the error path, since 0 already means failure here.
        if (name.compare(0, text.size(), text) == 0) {
            if (mode == 0) {
                break;
            }
            return mode;
        }
    }
    HA_LOG(ERROR, "Failed to parse old bond mode");
    return 0;
}

// The meaning of the mode follows the origin interface: an Open vSwitch mode for such a bond,
// otherwise an index into grgBondDesc. A native mode of 0 is refused, because
// getDRBDBondModeOrigin could not tell it from a failure.
bool Heartbeat::setDRBDBondModeOrigin(int mode) {
    bool saved = false;
    if (IsOvsBond(_strHeartbeatIfOrigin)) {
        // The range is tested before the cast, so a number outside the known modes becomes
        // BOND_MODE_NONE and not an enum value without a name.
        const std::string text = QUEL::OVS::ModeToStr(static_cast<QUEL::OVS::BOND_MODE>(
            mode >= QUEL::OVS::BOND_MODE_ACTIVE_BACKUP && mode <= QUEL::OVS::BOND_MODE_BALANCE_TCP
                ? mode
                : QUEL::OVS::BOND_MODE_NONE));
        saved = !text.empty() &&
                QLIBCFileSetKeyValue(kOvsBondModeFile, kOvsBondModeKey, text.c_str(), 0) == 0;
    } else if (mode > 0 && mode < QUEL_BOND_MODE_COUNT) {
        saved = QUELHASetConf(HA_CONF_DRBD_BOND_MODE_ORIGIN, 0, grgBondDesc[mode].szName) >= 0;
    }
    if (!saved) {
        HA_LOG(ERROR, "Failed to save origin bond mode");
    }
    return saved;
}

// Changes just the name held in this object; ha.conf follows at the end of changeDRBDAttr or
// restoreDRBDAttr. The test makes a second call harmless, so the prefix is not doubled.
void Heartbeat::addOVSPrefix() {
    if (!HasOvsPrefix(_strHeartbeatIf)) {
        _strHeartbeatIf = kOvsPrefix + _strHeartbeatIf;
    }
}

// The reverse of addOVSPrefix: "ovs_bond0" becomes "bond0", and a name without the prefix stays as
// it is.
void Heartbeat::removeOVSPrefix() {
    if (HasOvsPrefix(_strHeartbeatIf)) {
        _strHeartbeatIf = _strHeartbeatIf.substr(kOvsPrefixLength);
    }
}

bool Heartbeat::saveOriginDRBDMtu() {
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    std::string saved;
    // A value saved earlier is kept. On a repeated call the interface may already run with the
    // heartbeat MTU, and saving that would lose the real original.
    if (ReadItem(HA_CONF_DRBD_MTU_ORIGIN, 8, saved) && !saved.empty()) {
        HA_LOG(NOTICE, "Got origin MTU (%s), skip saving original MTU", saved.c_str());
        return true;
    }
    const int mtu = QUELGetMTUSetting(_strHeartbeatIf.c_str());
    if (mtu < 1) {
        HA_LOG(ERROR, "Failed to get MTU setting");
        return false;
    }
    // Keeps the saved text at five digits or fewer, which is what RestoreMtu can read back.
    if (mtu >= 65536) {
        HA_LOG(ERROR, "MTU out of range");
        return false;
    }
    HA_LOG(NOTICE, "Save original MTU %d", mtu);
    if (QUELHASetConf(HA_CONF_DRBD_MTU_ORIGIN, 0, std::to_string(mtu).c_str()) < 0) {
        HA_LOG(ERROR, "Failed to save origin MTU value");
        return false;
    }
    return true;
}

// Succeeds without touching the interface when no MTU was set on this object. Otherwise the value
// goes to the stored configuration first and then to the live link.
bool Heartbeat::changeDRBDMtu() {
    if (!_mtu) {
        return true;
    }
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    HA_LOG(NOTICE, "Change MTU of %s to %u", _strHeartbeatIf.c_str(), *_mtu);
    if (QUELConfSetMTUValue(_strHeartbeatIf.c_str(), std::to_string(*_mtu).c_str()) < 0) {
        HA_LOG(ERROR, "Failed to save MTU value");
        return false;
    }
    if (QUELNetSetMTUEth(_strHeartbeatIf.c_str(), static_cast<int>(*_mtu)) < 0) {
        HA_LOG(ERROR, "Failed to ifconfig MTU");
        return false;
    }
    return true;
}

// Counts a missing saved MTU as a failure, unlike restoreDRBDAttr, which accepts it.
bool Heartbeat::restoreDRBDMtu() {
    return RestoreMtu(_strHeartbeatIf, _strHeartbeatIfOrigin) == MtuRestore::kRestored;
}

// Turns the heartbeat bond into a native round-robin bond. The bond is checked and its old mode
// saved before the network is touched; for an Open vSwitch bond, that bond is then removed and a
// native one is made from the same members. Later failures go through undo.
bool Heartbeat::changeDRBDBondMode() {
    HA_LOG(NOTICE, "Change bonding mode");
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    QUELLINKAGGROPT bond;
    memset(&bond, 0, sizeof(bond));
    if (HANetBondGet(_strHeartbeatIf.c_str(), &bond) != 0) {
        HA_LOG(ERROR, "Failed to get bonding device (%s)", _strHeartbeatIf.c_str());
        return false;
    }
    const std::string bondName = FieldText(bond.szName);
    // Round-robin needs at least two members, and the upper bound keeps the loop below inside
    // szSlaves.
    if (bondName.empty() || bond.slaveCount < 2 || bond.slaveCount > QUEL_LINKAGGR_MAX_SLAVES ||
        bond.mode == QUEL_BOND_MODE_NONE || bond.mode == QUEL_BOND_MODE_OVS) {
        HA_LOG(ERROR, "Failed to check laOpt(%s:%d)", bondName.c_str(), bond.slaveCount);
        QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
        return false;
    }
    // The names are copied now, because undo needs them after the bond that listed them is gone.
    std::vector<std::string> members;
    for (int i = 0; i < bond.slaveCount; ++i) {
        members.push_back(FieldText(bond.szSlaves[i]));
        if (members.back().empty()) {
            QLIBCErrSetEx(QLIBC_ERR_INVALID, HA_LOG_UNIT, __LINE__);
            return false;
        }
    }
    const bool ovs = IsOvsBond(_strHeartbeatIf);
    const int currentMode = bond.mode;

    char saved[kBondModeSize] = {0};
    // Tells whether this call wrote the saved mode. On a repeated run the current mode may already
    // be round-robin, so a mode saved earlier is neither overwritten here nor cleared by undo.
    bool savedHere = false;
    if (getDRBDBondModeOrigin(saved, sizeof(saved)) && saved[0] != '\0') {
        HA_LOG(ERROR, "Got origin bond mode(%s)", FieldText(saved, sizeof(saved)).c_str());
    } else {
        HA_LOG(NOTICE, "Update DRBD origin bond mode to conf");
        if (!setDRBDBondModeOrigin(currentMode)) {
            HA_LOG(ERROR, "Failed to set origin bond mode");
            return false;
        }
        savedHere = true;
    }
    bool ovsRemoved = false;
    // Undoes what this call did: the Open vSwitch bond it removed is built again, and the mode it
    // saved goes; while the bond cannot be built again, the saved mode stays, so that a later
    // restore still knows how.
    auto undo = [&]() {
        if (ovsRemoved) {
            bool rebuilt = true;
            for (const std::string& member : members) {
                // The && stops further calls after the first member that fails, and the bond is
                // then not created from an incomplete set.
                rebuilt = rebuilt && QUEL::OVS::AddInterface(member) == 0;
            }
            rebuilt = rebuilt &&
                      QUEL::OVS::OVSBondCreate(
                          bondName, static_cast<QUEL::OVS::BOND_MODE>(currentMode), members) == 0;
            if (!rebuilt) {
                HA_LOG(ERROR, "Failed to rebuild ovs bond [%s], origin bond mode kept",
                       bondName.c_str());
                return;
            }
        }
        if (savedHere && !ClearSavedBondMode()) {
            HA_LOG(ERROR, "Failed to reset heartbeat to original bond mode");
        }
    };
    // The Open vSwitch bond has to go first, since it holds the interfaces that the native bond
    // needs. A timeout while waiting for the network events is only logged, and the change goes
    // on.
    if (ovs) {
        if (QUEL::OVS::RemoveInterface(bondName) != 0) {
            HA_LOG(ERROR, "Failed to remove ovs interface from [%s]", bondName.c_str());
            HA_LOG(ERROR, "Failed to reset Heartbeat interface type to native bonding");
            undo();
            return false;
        }
        ovsRemoved = true;
        if (!Network::WaitNetEventHandleDone(kNetEventWait)) {
            HA_LOG(WARN, "Failed to wait net event handle done");
        }
        // The native bond takes the bare name, so "ovs_bond0" is created as "bond0". A name
        // without the prefix is logged and used unchanged.
        if (!HasOvsPrefix(bondName)) {
            HA_LOG(ERROR, "Target interface %s does not have prefix %s", bondName.c_str(),
                   kOvsPrefix);
        } else if (HASnprintf(bond.szName, sizeof(bond.szName), "%s",
                              bondName.substr(kOvsPrefixLength).c_str()) < 0) {
            HA_LOG(ERROR, "Failed to remove prefix %s of heartbeat %s", kOvsPrefix,
                   bondName.c_str());
            HA_LOG(ERROR, "Failed to change bond name for create linux bond");
            undo();
            return false;
        }
    }
    bond.mode = QUEL_BOND_MODE_ROUND_ROBIN;
    if (QUELNetLinkAggrSet(&bond) != 0) {
        HA_LOG(ERROR, "Failed to set bond mode to balance-rr");
        undo();
        return false;
    }
    // Done only after the native bond exists, so that on the failure paths the object still names
    // the Open vSwitch bond that undo rebuilds.
    if (ovs) {
        removeOVSPrefix();
    }
    return true;
}

// Works in one of two ways, depending on the origin interface. A native bond just gets its old
// mode back; an Open vSwitch bond is rebuilt from the members of the native one. The saved mode is
// cleared last on both ways, so a restore that fails earlier can still find it.
bool Heartbeat::restoreDRBDBondMode() {
    HA_LOG(NOTICE, "Restore bonding mode");
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    QUELLINKAGGROPT bond;
    memset(&bond, 0, sizeof(bond));
    if (HANetBondGet(_strHeartbeatIf.c_str(), &bond) != 0) {
        HA_LOG(ERROR, "Failed to get bonding device (%s)", _strHeartbeatIf.c_str());
        return false;
    }
    // Read before anything is taken apart, so a missing mode ends the restore while the working
    // bond still stands.
    const int mode = getDRBDBondModeOrigin();
    if (mode == 0) {
        HA_LOG(ERROR, "Failed to get origin bonding mode");
        return false;
    }
    const std::string bondName = FieldText(bond.szName);
    if (!IsOvsBond(_strHeartbeatIfOrigin)) {
        // The other settings, the members among them, go back exactly as HANetBondGet delivered
        // them.
        bond.mode = mode;
        if (QUELNetLinkAggrSet(&bond) != 0) {
            HA_LOG(ERROR, "Failed to set bond to origin mode");
            return false;
        }
        if (!ClearSavedBondMode()) {
            HA_LOG(ERROR, "Failed to reset ha.conf");
            return false;
        }
        return true;
    }
    // The bond was an Open vSwitch bond: the native bond goes, its members go back into Open
    // vSwitch and the Open vSwitch bond is made again.
    QUELLINKAGGROPT removal;
    // The request that removes the bond carries its name and nothing else; the zeroed slave count
    // means no members.
    memset(&removal, 0, sizeof(removal));
    memcpy(removal.szName, bond.szName, sizeof(removal.szName));
    bool removed = true;
    if (QUELNetLinkAggrSet(&removal) != 0) {
        HA_LOG(ERROR, "Failed to remove bonding interface [%s]: %s", bondName.c_str(),
               FormattedString("0x%04X", static_cast<unsigned>(QLIBCErrGet())).c_str());
        removed = false;
    }
    if (removed) {
        if (!Network::WaitNetEventHandleDone(kNetEventWait)) {
            HA_LOG(WARN, "Failed to wait net event handle done");
        }
        bool down = false;
        // Anything but 1 counts as down, so an error for an interface that no longer exists also
        // ends the wait. There are at most five checks, each failed one followed by a second's
        // sleep.
        for (int i = 0; i < kBondDownChecks; ++i) {
            if (QUELNetIsIFUp(bondName.c_str()) != 1) {
                down = true;
                break;
            }
            quelenv::Sleep(1);
        }
        if (!down) {
            HA_LOG(ERROR, "Wait bond interface %s down timeout", bondName.c_str());
            removed = false;
        }
    }
    if (!removed) {
        HA_LOG(ERROR, "Failed to remove native bond");
        return false;
    }
    std::vector<std::string> members;
    // All ports draw on the same six one-second waits. If the first port uses four, two are left
    // for the rest. Once they are used up, a port that is not up is logged as timed out, but the
    // restore goes on with the next member.
    int waits = kOvsPortWaits;
    for (int i = 0; i < bond.slaveCount && i < QUEL_LINKAGGR_MAX_SLAVES; ++i) {
        const std::string member = FieldText(bond.szSlaves[i]);
        members.push_back(member);
        if (QUEL::OVS::AddInterface(member) != 0) {
            HA_LOG(ERROR, "Failed to add interface %s to OVS", member.c_str());
            HA_LOG(ERROR, "Failed to add interface to OVS");
            return false;
        }
        const std::string port = kOvsPrefix + member;
        for (;;) {
            if (QUELNetIsIFUp(port.c_str()) == 1) {
                break;
            }
            if (waits == 0) {
                HA_LOG(ERROR, "Wait interface %s was added to OVS timeout", port.c_str());
                break;
            }
            --waits;
            quelenv::Sleep(1);
        }
    }
    // The bond gets the prefix back while its members are passed under their bare names. The mode
    // is the Open vSwitch number that getDRBDBondModeOrigin read from the saved text.
    if (QUEL::OVS::OVSBondCreate(kOvsPrefix + bondName, static_cast<QUEL::OVS::BOND_MODE>(mode),
                                 members) != 0) {
        HA_LOG(ERROR, "Failed to set ovs bond to origin mode");
        return false;
    }
    // Follows the creation, so the new name is taken over only once the bond exists;
    // restoreDRBDAttr then records it in ha.conf.
    addOVSPrefix();
    if (!ClearSavedBondMode()) {
        HA_LOG(ERROR, "Failed to reset ha.conf");
        return false;
    }
    return true;
}

// The order matters. The original MTU is saved before anything changes it, and the bond comes
// before the MTU, because changeDRBDBondMode can replace the interface and strip its prefix, and
// changeDRBDMtu must act on the new one. The name is recorded last, in its final form.
bool Heartbeat::changeDRBDAttr() {
    HA_LOG(NOTICE, "Change HB attr");
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    // The handle lives until the function returns, so the whole change runs under the lock.
    // restoreDRBDAttr takes the same one, which keeps a change and a restore from mixing.
    Lib::Util::ResourceLockHandle lock =
        Lib::Util::lockResource(HA_LOCK_HEARTBEAT_DRBD_ATTR, kLockWait);
    if (!lock) {
        HA_LOG(ERROR, "Failed to lock for heartbeat operation");
        return false;
    }
    if (!saveOriginDRBDMtu()) {
        HA_LOG(WARN, "Failed to save origin drbd mtu, _strHeartbeatIf = [%s]",
               _strHeartbeatIf.c_str());
        return false;
    }
    const int kind = HAGetInterfaceType(_strHeartbeatIf.c_str());
    if (kind == HA_IF_TYPE_UNKNOWN) {
        HA_LOG(ERROR, "Failed to parse type of interface %s", _strHeartbeatIf.c_str());
        return false;
    }
    // A plain interface has no mode to change and goes straight on to the MTU.
    if ((kind == HA_IF_TYPE_BOND || kind == HA_IF_TYPE_OVS_BOND) && !changeDRBDBondMode()) {
        return false;
    }
    if (!changeDRBDMtu()) {
        return false;
    }
    if (QUELHASetConf(HA_CONF_DRBD_IF, 0, _strHeartbeatIf.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to record heartbeat interface name to ha.conf");
        return false;
    }
    return true;
}

// An empty name is a success here, the opposite of changeDRBDAttr: without a heartbeat interface
// there is nothing to put back.
bool Heartbeat::restoreDRBDAttr() {
    if (!NeedsName(_strHeartbeatIf)) {
        return true;
    }
    HA_LOG(NOTICE, "Restore HB attr");
    Lib::Util::ResourceLockHandle lock =
        Lib::Util::lockResource(HA_LOCK_HEARTBEAT_DRBD_ATTR, kLockWait);
    if (!lock) {
        // Nothing was restored: the caller must not go on as if it had been.
        HA_LOG(WARN, "Failed to lock for heartbeat operation");
        return false;
    }
    const int kind = HAGetInterfaceType(_strHeartbeatIf.c_str());
    if (kind == HA_IF_TYPE_UNKNOWN) {
        HA_LOG(ERROR, "Failed to parse type of interface %s", _strHeartbeatIf.c_str());
        return false;
    }
    // A failed bond restore is remembered but does not end the function, so the MTU and the
    // recorded name still get their turn.
    bool result = true;
    if (kind == HA_IF_TYPE_BOND || kind == HA_IF_TYPE_OVS_BOND) {
        result = restoreDRBDBondMode();
    }
    // An MTU that was never saved needs no restore; any other failure leaves it unrestored.
    if (RestoreMtu(_strHeartbeatIf, _strHeartbeatIfOrigin) == MtuRestore::kFailed) {
        result = false;
    }
    // Written even after a failed step, because restoreDRBDBondMode may already have given the
    // interface its prefix back and ha.conf must name the interface as this object does.
    if (QUELHASetConf(HA_CONF_DRBD_IF, 0, _strHeartbeatIf.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to record heartbeat interface name to ha.conf");
        return false;
    }
    return result;
}

// Pending network events are waited for first, and a timeout there is only logged; the polling of
// the link alone decides the result.
bool Heartbeat::WaitInterfaceLinkUp(const std::string& ifname) {
    if (!Network::WaitNetEventHandleDone(kNetEventWait)) {
        HA_LOG(WARN, "Failed to wait net event handle done");
    }
    for (int i = 0; i < kLinkUpChecks; ++i) {
        if (Network::IsInterfaceConnected(ifname)) {
            return true;
        }
        // No sleep after the last check, since nothing would look at the link afterwards.
        if (i + 1 < kLinkUpChecks) {
            quelenv::Sleep(1);
        }
    }
    HA_LOG(ERROR, "Failed to wait interface %s link up", ifname.c_str());
    return false;
}

// Draws random link-local addresses until one is free, both on this node and on the heartbeat
// link, and then assigns it. Running out of draws and a failed assignment end in the same error.
bool Heartbeat::setAutoIP() {
    if (!NeedsName(_strHeartbeatIf)) {
        return false;
    }
    std::string address;
    bool drawn = false;
    for (int draw = 0; draw < kMaxAutoIPDraws && !drawn; ++draw) {
        const unsigned third = QUEL::RANDOM::QUELRandomBase::urandom() % 253 + 2;
        const unsigned fourth = QUEL::RANDOM::QUELRandomBase::urandom() % 253 + 2;
        address = FormattedString("169.254.%u.%u", third, fourth);
        if (IsLocalIpAddress(address, true)) {
            HA_LOG(ERROR, "Local IP address: %s", address.c_str());
            quelenv::Sleep(kAutoIPRetryWait);
            continue;
        }
        // Any answer but 0 discards the draw, so a probe that fails is treated like an address in
        // use.
        if (QUELIIpConflict(_strHeartbeatIf.c_str(), address.c_str()) != 0) {
            HA_LOG(ERROR, "IP conflict: %s", address.c_str());
            quelenv::Sleep(kAutoIPRetryWait);
            continue;
        }
        drawn = true;
    }
    if (!drawn || !Lib::Util::setManualIP(_strHeartbeatIf, address, kAutoNetmask)) {
        HA_LOG(ERROR, "Failed to set auto IP");
        return false;
    }
    return true;
}

// Works on the origin interface, whereas setAutoIP works on the current one. It switches the card
// to DHCP and does not bring back any earlier fixed address.
bool Heartbeat::removeAutoIP() {
    if (!NeedsName(_strHeartbeatIfOrigin)) {
        return false;
    }
    QUEL_NET_CARD card;
    // Zeroing leaves the address fields empty; only the mode and the name are given.
    memset(&card, 0, sizeof(card));
    card.mode = QUEL_NET_CARD_MODE_DHCP;
    if (HASnprintf(card.szName, sizeof(card.szName), "%s", _strHeartbeatIfOrigin.c_str()) < 0) {
        HA_LOG(ERROR, "Failed to set %s using DHCP: %s", _strHeartbeatIfOrigin.c_str(),
               strerror(ENOBUFS));
        return false;
    }
    if (QUELNetSetCard1(&card, 0) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to set %s using DHCP:", _strHeartbeatIfOrigin.c_str());
        return false;
    }
    return true;
}

// The peer's part of the link check, for the node that answers the request. It returns 0 when
// ready, -2 when the script could not be started and -1 for other failures. Once the attributes
// have been changed, a script failure first undoes them through heartbeatCheckResetEnv.
int Heartbeat::heartbeatCheckPrepareEnv(const std::string& address, const std::string& netmask) {
    // The address and netmask come from the peer's request and go to the check script.
    if (!quelha_internal::IsIPv4(address) || !IsIPv4Netmask(netmask)) {
        HA_LOG(ERROR, "Refused heartbeat address [%s] / netmask [%s]",
               network_internal::Printable(address).c_str(),
               network_internal::Printable(netmask).c_str());
        return -1;
    }
    if (!network_internal::CheckIfname(_strHeartbeatIf)) {
        return -1;
    }
    if (!changeDRBDAttr()) {
        HA_LOG(ERROR, "Failed to change heartbeat setting");
        return -1;
    }
    // Runs after changeDRBDAttr, because the script needs the name the interface has now: a former
    // "ovs_bond0" is "bond0" by this time.
    const ScriptAnswer answer =
        RunCheckScript({"prepare_passive", _strHeartbeatIf, address, netmask});
    if (!answer.started) {
        HA_LOG(ERROR, "Failed to execute script");
        HA_LOG(ERROR, "Failed to prepare, reset env: %s", _strHeartbeatIf.c_str());
        heartbeatCheckResetEnv();
        return -2;
    }
    if (answer.value != 1) {
        HA_LOG(ERROR, "Prepare env script return error vaule: %s",
               network_internal::Printable(answer.line).c_str());
        HA_LOG(ERROR, "Failed to prepare, reset env: %s", _strHeartbeatIf.c_str());
        heartbeatCheckResetEnv();
        return -1;
    }
    return 0;
}

// Undoes heartbeatCheckPrepareEnv. An empty interface name means nothing was prepared and gives 0.
// A failed restore does not stop the script from running, but the result stays -1 even if the
// remaining steps succeed.
int Heartbeat::heartbeatCheckResetEnv() {
    if (!NeedsName(_strHeartbeatIf)) {
        return 0;
    }
    int result = 0;
    if (!restoreDRBDAttr()) {
        HA_LOG(ERROR, "Failed to restore attr");
        result = -1;
    }
    if (!network_internal::CheckIfname(_strHeartbeatIf)) {
        return -1;
    }
    // The name is read after the restore, so the script gets the one with its prefix back, if it
    // had one.
    const ScriptAnswer answer = RunCheckScript({"reset_passive", _strHeartbeatIf});
    if (!answer.started) {
        HA_LOG(ERROR, "Failed to execute script reset env");
        return -1;
    }
    if (answer.value != 1) {
        HA_LOG(ERROR, "Reset env script return error vaule: %s",
               network_internal::Printable(answer.line).c_str());
        return -1;
    }
    if (!WaitInterfaceLinkUp(_strHeartbeatIfOrigin)) {
        HA_LOG(ERROR, "Failed to wait heartbeat if %s link up", _strHeartbeatIfOrigin.c_str());
        return -1;
    }
    return result;
}

// The asking node's part: the peer prepares, this node prepares, the script tests the link, and
// then both sides reset. While the cluster runs, this node's interface is left alone and only the
// peer prepares and resets. The result is 0 for a working link, otherwise -1 or the script's own
// number.
int Heartbeat::heartbeatCheck(const std::string& text, const std::string& port, bool useHttps) {
    (void)text;
    const bool running = QUELHAIsRunning() != 0;
    if (_strHeartbeatIf.empty() || _strHeartbeatIfOrigin.empty()) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // Read before changeDRBDAttr can alter the interface; the value goes to the peer as drbd_mtu.
    const int mtu = QUELGetMTUSetting(_strHeartbeatIf.c_str());
    std::string local = kFirstAddress;
    std::string peer = kSecondAddress;
    if (running) {
        if (!ReadItem(HA_CONF_LOCAL_DRBD_IP, 20, local)) {
            HA_LOG(ERROR, "Failed to get local drdb ip when ha is running (rebind)");
            return -1;
        }
        peer = local == kSecondAddress ? kFirstAddress : kSecondAddress;
    }
    if (mtu < 1) {
        HA_LOG(ERROR, "Failed to get MTU setting");
        return -1;
    }
    // Everything that goes to the check script is checked first.
    if (!network_internal::CheckIfname(_strHeartbeatIf) ||
        !network_internal::CheckIfname(_strHeartbeatIfOrigin) || !quelha_internal::IsIPv4(local) ||
        port.empty() || port.find_first_not_of("0123456789") != std::string::npos ||
        port.size() > 5) {
        HA_LOG(ERROR, "Refused heartbeat check of [%s] with address [%s] and port [%s]",
               network_internal::Printable(_strHeartbeatIf).c_str(),
               network_internal::Printable(local).c_str(),
               network_internal::Printable(port).c_str());
        return -1;
    }
    Json::Value params(Json::objectValue);
    // The peer gets the origin name, because the current one may have lost its ovs_ prefix on this
    // node.
    params["interface"] = _strHeartbeatIfOrigin;
    params["drbd_ip"] = peer;
    params["drbd_netmask"] = kCheckNetmask;
    params["drbd_mtu"] = mtu;
    HA_LOG(NOTICE, "Ask remote to prepare heartbeat with param: %s", LogText(params).c_str());
    Json::Value reply;
    int rc = HAReqRemote("prepare_heartbeat_check_env", params, HandleRespBase, reply);
    if (rc != HA_REQ_REMOTE_SUCCESS) {
        HA_LOG(ERROR, "Failed to exec req(%s) to remote, ret = %d", "prepare_heartbeat_check_env",
               rc);
        return -1;
    }
    int result = 0;
    bool prepared = true;
    if (!running) {
        if (!changeDRBDAttr()) {
            HA_LOG(ERROR, "Failed to change MTU setting");
            return -1;
        }
        // From here on a script failure is kept in result instead of being returned at once, so
        // that the peer, which has already prepared, is still asked to reset.
        const ScriptAnswer answer =
            RunCheckScript({"prepare_active", _strHeartbeatIf, local, kCheckNetmask});
        if (!answer.started) {
            HA_LOG(ERROR, "Failed to execute script");
            result = -1;
            prepared = false;
        } else if (answer.value != 1) {
            HA_LOG(ERROR, "Active env preparation script returns error value: %s",
                   network_internal::Printable(answer.line).c_str());
            result = -1;
            prepared = false;
        }
    }
    // Without a prepared interface the check would say nothing about the link, so it is left out
    // and the earlier -1 stands.
    if (prepared) {
        const ScriptAnswer answer =
            RunCheckScript({"check", _strHeartbeatIf, peer, port, useHttps ? "https" : "http"});
        if (!answer.started) {
            HA_LOG(ERROR, "Script execute failed");
            result = -1;
        } else if (answer.value == 1) {
            result = 0;
        } else {
            HA_LOG(ERROR, "Check script execute return: \"%s\"",
                   network_internal::Printable(answer.line).c_str());
            // A script answer of 0 would look like success to the caller, so it becomes -1. Other
            // numbers pass through: an answer of 3 is returned as 3.
            result = answer.value == 0 ? -1 : static_cast<int>(answer.value);
        }
    }
    HA_LOG(NOTICE, "Ask remote to reset heartbeat");
    rc = HAReqRemote("reset_heartbeat_check_env", HandleRespBase, reply);
    if (rc != HA_REQ_REMOTE_SUCCESS) {
        HA_LOG(ERROR, "Failed to exec req(%s) to remote, ret = %d", "reset_heartbeat_check_env",
               rc);
        if (rc == HA_REQ_REMOTE_BAD_RESPONSE || rc == HA_REQ_REMOTE_NOT_SENT) {
            return result;
        }
    }
    // A running cluster skipped the local preparation above, so there is nothing to undo on this
    // side.
    if (running) {
        return result;
    }
    // The local steps are undone in reverse order: the script still needs the current name, which
    // restoreDRBDAttr may change afterwards. Failures of these two steps are logged and leave the
    // result of the link check as it is.
    const ScriptAnswer reset = RunCheckScript({"reset_active", _strHeartbeatIf});
    if (!reset.started) {
        HA_LOG(ERROR, "Failed to execute script reset env");
    } else if (reset.value != 1) {
        HA_LOG(ERROR, "Script return error vaule: %s",
               network_internal::Printable(reset.line).c_str());
    }
    if (!restoreDRBDAttr()) {
        HA_LOG(ERROR, "Failed to restore MTU");
    }
    // Waits for the origin name, which the interface should carry again after the restore. A link
    // that stays down turns even a passed check into -1.
    if (!WaitInterfaceLinkUp(_strHeartbeatIfOrigin)) {
        HA_LOG(ERROR, "Failed to wait heartbeat if %s link up", _strHeartbeatIfOrigin.c_str());
        result = -1;
    }
    return result;
}

}  // namespace HA
}  // namespace QUEL
