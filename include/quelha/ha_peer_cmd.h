// Commands of this node to the peer (unit "ha"): fixed flag and text messages the peer's receiver
// acts on, reboot and power-off of the peer through the cluster manager, waking it over the LAN,
// the safe-mode query, and the small services beside them (the beeper of this node, the login to
// the peer's web API, the peer's serial number, the ping test of an address).
//
// Every value that becomes an argument of a tool (the peer's server name, its MAC addresses, an
// address to ping, an interface name) is checked first: a value that is empty, holds characters
// outside its kind or begins with "-" is never handed to a tool.
#pragma once

#include <quelha/export.h>
#include <quelha/req_remote.h>

#include <stddef.h>

#include <boost/optional.hpp>
#include <string>

#include <json/json.h>

// ---- Flag and text messages ------------------------------------------------------------------
// Each sends one message to the peer: 1 sent, 0 not sent (ERROR "Failed to send ais msg").
QUELHA_EXPORT int HARunRemoteSSHD();       // "RUN_SSHD": start its SSH service
QUELHA_EXPORT int HAStopRemoteSSHD();      // "STP_SSHD": stop its SSH service
QUELHA_EXPORT int HARunRemoteSafeMode();   // "RUN_SAFE": enter safe mode
QUELHA_EXPORT int QUELHAShutBeepRemote();  // "SHUTBEEP": silence its beeper
QUELHA_EXPORT int HASendQuelinfoChange();  // "CONF_CHG": its system configuration changed
// "SEND_NTF" with the text (at most 1023 characters are sent; a null text is the empty text):
// 1 sent, 0 not sent (ERROR "Fail to send ais msg").
QUELHA_EXPORT int HARemoteSendNotify(const char* text);

// Sends the 8-byte flag code in a blank 80-byte message: 0 sent, -1 not sent (ERROR "Failed to
// send ais msg"; also for a null code).
QUELHA_EXPORT int HASendAisFlagMsg(const char* code);
// Through HASendAisFlagMsg: 0 sent, -1 not sent.
QUELHA_EXPORT int HASendShutingDownMessage();   // "TSDFLAG ": this node shuts down
QUELHA_EXPORT int HASendFSCKMessage();          // "TWFFLAG ": this node checks a file system
QUELHA_EXPORT int HASendRemoteRebootingFlag();  // "TRRFLAG ": the peer is being rebooted

// ---- The peer's power ------------------------------------------------------------------------
// Reboots or powers off the peer through the cluster manager: tells the peer "Start to reboot
// passive" / "Start to poweroff passive", then runs "crm_node --node <passive server name> --mesg
// REBOOT  |POWEROFF". 1 when the tool ran and exited with status 0; 0 when the passive server
// name cannot be read or is no valid node name, or the tool could not run or failed.
QUELHA_EXPORT int HARebootRemote();
QUELHA_EXPORT int HAPoweroffRemote();
// The worker of both: reboot true for a reboot.
QUELHA_EXPORT int HAPowerActionRemote(bool reboot);

// Wakes the peer over the LAN: "quelnet --wake <MAC> eth<i>" for each LAN index 0 to 11 whose
// stored MAC address of the peer is a valid MAC address ("xx:xx:xx:xx:xx:xx", hexadecimal
// digits); other indexes are skipped (an invalid stored value with a WARN line). Always 1.
QUELHA_EXPORT int QUELHAWakeRemote();

// Silences this node's beeper through the hardware event daemon. 1 the daemon took the request,
// 0 failure.
QUELHA_EXPORT int QUELHAStopBeep();

// Sends the notification described by the JSON text (QUEL::HA::Lib::Util::SendNotify): its result.
QUELHA_EXPORT int HASendNotify(const std::string& description);

// ---- Web API of the peer ---------------------------------------------------------------------
// Fills the zeroed record: port, "https" or "http", account, the optional text (empty when null),
// the address and the password (empty when null). 0 filled; -1 when account, address or record is
// null (ERROR "Invalid argument") or a text does not fit its field (ERROR "Failed to
// snprintf()").
QUELHA_EXPORT int HAReqRemoteSetNodeInfo(int port, bool https, const char* account,
                                         const char* otpCode, const char* address,
                                         const char* password, HA_REQ_REMOTE_NODE_INFO* record);
// Logs in to the peer's web API: -1 when address, account or password is null or the record
// cannot be filled; otherwise the result of HAReqRemoteLogin.
QUELHA_EXPORT int HALoginRemote(Json::Value& reply, const char* address, int port, bool https,
                                const char* account, const char* password, const char* otpCode);

// ---- Facts of the peer -----------------------------------------------------------------------
// The peer's serial number ("NODE_SN" of its node info set) into the buffer (cut to size). 0;
// -1 when the set is absent, holds no text "NODE_SN", or the buffer is null or empty.
QUELHA_EXPORT int QUELHAGetRemoteOriginalSN(char* buffer, size_t size);

// Whether the address answers one ping ("ping -q -W 2 -c 1 -w 2 <address> [-I <interface>]"), up
// to three attempts. 1 answered; 0 not, or the address (or the interface) is null where required
// or no valid address (or interface name) (ERROR "Invalid argument").
QUELHA_EXPORT int HACheckConnectivity(const char* address, const char* ifname);

// Asks the peer whether it is in safe mode ("CHK_SAFE") and waits up to 10 s for its answer file.
// Empty when the query was not sent or no answer came.
QUELHA_EXPORT boost::optional<bool> HAChkRemoteInSafeMode();
