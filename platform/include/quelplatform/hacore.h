// HA core library of the platform (stand-in): the HA configuration store, node and cluster
// state, Pacemaker queries and changes, resource locks, binding progress, cluster messages to the
// peer, the log sink and small utilities. Its state lives in files under the node root; the
// layout is documented in platform/src/hacore/README.md.
#pragma once

#include <quelplatform/export.h>

#include <stdio.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

// ---- Types -----------------------------------------------------------------------------------
typedef enum _tag_NODE_TYPE_ {
    HA_NODE_NONE = 0,
    HA_NODE_LOCAL = 1,   // this node
    HA_NODE_REMOTE = 2,  // the peer
    HA_NODE_HOST0 = 3,   // the member written first in the HA configuration ("host0")
    HA_NODE_HOST1 = 4,   // the second member ("host1")
} NODE_TYPE;

typedef enum _tag_NODE_STATUS_ {
    HA_NODE_STATUS_OFFLINE = 1,
    HA_NODE_STATUS_EMPTY = 2,  // no passive has been bound yet
    HA_NODE_STATUS_ONLINE = 3,
    HA_NODE_STATUS_WARNING = 4,  // online with a warning
    HA_NODE_STATUS_STANDBY = 5,
    HA_NODE_STATUS_STOPPED = 6,
    HA_NODE_STATUS_UNKNOWN = 7,
} NODE_STATUS;

// Node roles of HANodeRoleTypeGet / QUELHANodeRoleGet.
typedef enum _tag_NODE_ROLE_ {
    HA_ROLE_NONE = 0,
    HA_ROLE_ACTIVE = 1,
    HA_ROLE_PASSIVE = 2,
    HA_ROLE_STANDALONE = 3,
    HA_ROLE_ACTIVE_ALONE = 4,  // active without a passive (or while the pair settles)
} NODE_ROLE;

// Cluster status of HAStatusGet.
#define HA_STATUS_HEALTHY 1
#define HA_STATUS_WARNING 2
#define HA_STATUS_ERROR 3
#define HA_STATUS_STANDALONE 4
#define HA_STATUS_NO_PASSIVE 5

typedef enum _tag_HA_RESOURCE_LOCK_TYPE_ {
    HA_LOCK_RESOURCE = 0,          // everything that moves resources or changes replicated storage
    HA_LOCK_UPGRADE = 5,           // the upgrade steps
    HA_LOCK_SPACE_CHECK_TASK = 7,  // the cluster-check record
    HA_LOCK_OVERVIEW_CACHE = 8,    // writing the overview cache
    HA_LOCK_SPACE_LIST_CACHE = 9,  // writing the space-list cache
    HA_LOCK_DISK_INFO_DUMP = 11,   // dumping the disk information of spaces
    HA_LOCK_HEARTBEAT_DRBD_ATTR = 12,  // the DRBD attributes of the heartbeat interface
    HA_LOCK_USER_ACTION_IMPACT = 13,   // the user-action impact file
    HA_LOCK_HOTSPARE = 14,             // the cluster hotspare mapping
    HA_LOCK_SWITCHOVER_CHECK = 15,     // the switchover-availability check
    HA_LOCK_TYPE_MAX = 32,
} HA_RESOURCE_LOCK_TYPE;

typedef enum _tag_CRM_CONSTRAINT_TYPE_ {
    CRM_CONSTRAINT_SYNC_DONE = 0,
    CRM_CONSTRAINT_CONF_SYNC_DONE = 1,
    CRM_CONSTRAINT_SPACE_SYNC = 2,
    CRM_CONSTRAINT_SERV_FAIL = 3,
    CRM_CONSTRAINT_MEMSIZE = 4,
    CRM_CONSTRAINT_PING = 5,
    CRM_CONSTRAINT_DEACTIVATED = 6,
    CRM_CONSTRAINT_VER_MISMATCH = 7,
    CRM_CONSTRAINT_MAX = 8,
} CRM_CONSTRAINT_TYPE;

// Interface kinds of HAGetInterfaceType.
#define HA_IF_TYPE_PORT 0
#define HA_IF_TYPE_BOND 1
#define HA_IF_TYPE_OVS_PORT 2
#define HA_IF_TYPE_OVS_BOND 3
#define HA_IF_TYPE_UNKNOWN 4

// ---- HA configuration ----------------------------------------------------------------------
// Items of the HA configuration (HAConfItem). The store keeps them as key=value lines in
// "/usr/quel/etc/packages/Pairvault/ha.conf"; the key of each item is tabled in
// platform/src/hacore/README.md.
typedef enum _tag_HA_CONF_ITEM_ {
    HA_CONF_DRBD_IF = 0,
    HA_CONF_DRBD_IF_ORIGIN = 1,
    HA_CONF_DRBD_NETMASK = 2,
    HA_CONF_HA_SN = 3,
    HA_CONF_LAN_NUM = 4,
    HA_CONF_DRBD_BOND_MODE_ORIGIN = 5,
    HA_CONF_DRBD_MTU_ORIGIN = 6,
    HA_CONF_HOST0 = 7,
    HA_CONF_HOST1 = 8,
    HA_CONF_IP0 = 9,
    HA_CONF_IP1 = 10,
    HA_CONF_KEY_SEED = 12,
    HA_CONF_HA_HOSTNAME = 17,
    HA_CONF_HA_IF_MAIN = 18,
    HA_CONF_BEGIN_TIME = 20,
    HA_CONF_IS_HYBRID = 21,
    HA_CONF_MODEL_GROUP = 22,
    HA_CONF_MODEL0 = 23,
    HA_CONF_MODEL1 = 24,
    HA_CONF_MAXDISKS0 = 25,
    HA_CONF_MAXDISKS1 = 26,
    HA_CONF_HYBRID_RESERVED = 29,
    HA_CONF_HA_IF = 30,
    HA_CONF_HA_IP = 31,
    HA_CONF_HA_NETMASK = 32,
    HA_CONF_HA_IF_ENABLED = 33,
    HA_CONF_HA_BOND_IF = 34,
    HA_CONF_HA_BOND_IP = 35,
    HA_CONF_HA_BOND_NETMASK = 36,
    HA_CONF_HA_BOND_IF_ENABLED = 37,
    HA_CONF_LOCAL_DRBD_IP = 41,
    HA_CONF_REMOTE_DRBD_IP = 42,
    HA_CONF_LOCAL_SERVER_NAME = 43,
    HA_CONF_REMOTE_SERVER_NAME = 44,
    HA_CONF_LOCAL_HA_IP = 45,
    HA_CONF_REMOTE_HA_IP = 46,
    HA_CONF_LOCAL_MAC = 47,
    HA_CONF_REMOTE_MAC = 48,
} HAConfItem;

#define HA_CONF_SLOT_COUNT 12

// Items of QUELHAGetConfByIF.
#define HA_CONF_BY_IF_IP 1
#define HA_CONF_BY_IF_NETMASK 2
#define HA_CONF_BY_IF_ENABLED 3

typedef struct _tag_HA_CONF_NETIF_ {
    char szIf[32];
    char szIp[64];
    char szNetmask[64];
    char szEnabled[8];
} HA_CONF_NETIF;

// The whole HA configuration (HAConfStructGet): one text per key.
typedef struct _tag_HA_CONF_STRUCT_ {
    char ha_sn[64];
    char drbd_if[32];
    char drbd_if_origin[32];
    char drbd_ip0[64];
    char drbd_ip1[64];
    char drbd_netmask[64];
    char host0[64];
    char host1[64];
    char ip0[64];
    char ip1[64];
    char ha_if_main[32];
    char ha_hostname[64];
    char begin_time[32];
    char is_hybrid[8];
    char model_group[64];
    char model0[64];
    char model1[64];
    char lan_num[8];
    HA_CONF_NETIF ha_if[HA_CONF_SLOT_COUNT];
    HA_CONF_NETIF ha_bond_if[HA_CONF_SLOT_COUNT];
    // The MAC addresses of LAN port i as the pair keeps them for member host0 ("mac0_<i>") and
    // for the HA interface ("ha_mac_<i>"), the ping server ("ping_serv_ip") and the customised
    // serial number ("ha_sn_custom").
    char mac0_[HA_CONF_SLOT_COUNT][20];
    char ha_mac_[HA_CONF_SLOT_COUNT][20];
    char ping_serv_ip[64];
    char ha_sn_custom[64];
} HA_CONF_STRUCT;

// Reads item (with the slot index for the slot items, 0 otherwise) into the buffer (cut to
// size-1 characters). 0, or -1 when the item is unknown, the index out of range, the file cannot
// be read or the key is missing.
QUELPLATFORM_EXPORT int QUELHAGetConf(int item, int index, char* buffer, int size);
// Writes item; the file is created when missing and written whole. 0, or -1 on failure.
QUELPLATFORM_EXPORT int QUELHASetConf(int item, int index, const char* text);
// For the HA slot or HA bond slot holding the interface: 1 the HA address, 2 its netmask,
// 3 "true" when enabled. 0, or -1 when no slot holds the interface.
QUELPLATFORM_EXPORT int QUELHAGetConfByIF(int item, const char* ifname, char* buffer, int size);
// The whole configuration. 0, or -1 when the file cannot be read.
QUELPLATFORM_EXPORT int HAConfStructGet(HA_CONF_STRUCT* record);
// Empties the HA configuration (the file stays). 0, or -1 on failure.
QUELPLATFORM_EXPORT int QUELHAResetConf(void);
// Forgets the peer: its member entry (host, address, model, disk slots), its heartbeat and
// cluster addresses, its server name and MAC addresses. 0, or -1 on failure.
QUELPLATFORM_EXPORT int QUELHACleanConfRemote(void);

// ---- Node and cluster state -----------------------------------------------------------------
QUELPLATFORM_EXPORT int HAStatusGet(void);
// Node status of the node type (1..7); -1 when the node type cannot be resolved.
QUELPLATFORM_EXPORT int HANodeStatusGet(int nodeType);
// Status text used in documents: "offline", "empty", "online", "warning", "standby", "stopped",
// "unknown"; "none" for any other value.
QUELPLATFORM_EXPORT const char* HANodeStatusStr(int status);
QUELPLATFORM_EXPORT int HANodeRoleTypeGet(int nodeType);
QUELPLATFORM_EXPORT int QUELHANodeRoleGet(void);
QUELPLATFORM_EXPORT int QUELHAIsActive(void);
QUELPLATFORM_EXPORT int QUELHAIsRunning(void);
QUELPLATFORM_EXPORT int QUELHAIsSafemode(void);
// 0 when the passive node is empty (not yet bound), 1 otherwise.
QUELPLATFORM_EXPORT int QUELHAIsEmptyPassive(void);
QUELPLATFORM_EXPORT int HAIsUpgrading(void);
QUELPLATFORM_EXPORT int HAIsBinding(void);
// Host name of this node (local non-zero) or of the peer as the cluster knows it. 0, or -1 when
// the name is not known or does not fit into the buffer.
QUELPLATFORM_EXPORT int QUELHAGetOriginalHostname(char* buffer, int size, int local);
// The cluster's host name (HA configuration item 17). 0, or -1 as for QUELHAGetConf.
QUELPLATFORM_EXPORT int QUELHAGetHAHostname(char* buffer, int size);
// The platform's own host name of this node. 0, or -1 when unknown or it does not fit.
QUELPLATFORM_EXPORT int GetLocalHostname(char* buffer, int size);
// The configuration item that holds the host name of a node: 1 -> 43 (this node's server name),
// 2 -> 44 (the peer's), 3 -> 7 ("host0"), 4 -> 8 ("host1"); -1 for any other node type.
QUELPLATFORM_EXPORT int QUELHANodeTypeToConfType(int nodeType);
// Value of a platform environment setting (the value buffer holds 1024 bytes; longer values are
// cut). 0 found, 1 the key is not set, -1 the settings cannot be read.
QUELPLATFORM_EXPORT int HAGetEnvStr(const char* key, char* value);
// The operating system's host name of this node. 1 with the name in the buffer; -1 when it is
// not known or does not fit (it is never cut).
QUELPLATFORM_EXPORT int HAQUELLnxGetHostname(char* buffer, int size);

// ---- Pacemaker -------------------------------------------------------------------------------
// Non-zero on success.
QUELPLATFORM_EXPORT int HACrmStandby(int nodeType);
QUELPLATFORM_EXPORT int HACrmOnline(int nodeType);
// 1 when the node is a member of the cluster manager (the stack runs on this node: "running" of
// node.json), 0 when not, -1 for a node type that cannot be resolved.
QUELPLATFORM_EXPORT int HACrmIsNodeExist(int nodeType);
// Raises the cluster manager's admin epoch ("admin_epoch" of node.json): 0, or -1 while the
// stack does not run on this node or the state cannot be written.
QUELPLATFORM_EXPORT int HACrmIncreaseAdminEpoch(void);
// Sets (flag non-zero) or clears a location constraint on the node. 0, or -1 on failure.
QUELPLATFORM_EXPORT int HACrmSetConstraintOnNode(int set, int nodeType, CRM_CONSTRAINT_TYPE type);
// 1 when the constraint is set on the node, 0 when not, -1 on failure.
QUELPLATFORM_EXPORT int HACrmHasConstraintOnNode(int nodeType, CRM_CONSTRAINT_TYPE type);
// Non-zero after a failed operation on the node.
QUELPLATFORM_EXPORT int HACrmHasFailedOp(int nodeType);
// 1 when the resource runs on the node of that name, 0 when not, -1 on failure.
QUELPLATFORM_EXPORT int HACrmIsResourceRunningAt(const char* nodeName, const char* resourceId);
// 1 when the resource runs on any node, 0 when on none, -1 for a null or empty id.
QUELPLATFORM_EXPORT int HACrmIsResourceRunning(const char* resourceId);
// 1 when the node has any location constraint, 0 when it has none, -1 for an invalid node type.
QUELPLATFORM_EXPORT int HACrmHasAnyConstraintOnNode(int nodeType);

// Status bits of a node in the cluster manager (HACrmNodeStatusGet).
#define HA_CRM_NODE_ONLINE 0x01
#define HA_CRM_NODE_STANDBY 0x10
// The cluster manager's status bits of the node of that name; -1 when no node has the name or it
// is null or empty.
QUELPLATFORM_EXPORT int HACrmNodeStatusGet(const char* nodeName);

// Restarts the cluster's IP resource (the HA addresses), so that it takes the interfaces'
// settings anew. The stand-in records the restart as one line "restart-ip" of
// ".platform/crm.log". 0, or -1 while the cluster manager does not run on this node (node.json
// "running" false) or the record cannot be written.
QUELPLATFORM_EXPORT int HACrmRestartIP(void);
// 1 while the cluster manager leaves the cluster's service address unmanaged (node.json
// "ip_unmanaged" true), 0 otherwise.
QUELPLATFORM_EXPORT int HACrmIsIPUnmanaged(void);

// The removal notice the HA core delivers to a peer it removed from the cluster manager: 264
// bytes, the tag in bytes 0 to 7, the reason from byte 8 with its terminating zero, zeros after
// it. The peer leaves the pair with that reason.
#define HA_CRM_REMOVAL_NOTICE_TAG "RMREMOTE"
#define HA_CRM_REMOVAL_NOTICE_SIZE 264
#define HA_CRM_REMOVAL_REASON_OFFSET 8

// Removes the peer from the cluster manager with the reason it is told. The stand-in records the
// removal in node.json ("removed" true and "removal_reason" of nodes.remote) and sends the
// removal notice to the peer (SendAisMsg). 0; -1 for a null or empty reason or one longer than
// 255 characters (QLIBC_ERR_INVALID), when node.json cannot be changed (QLIBC_ERR_FILE) or the
// notice cannot be sent (the removal stays recorded).
QUELPLATFORM_EXPORT int HACrmRemoveRemote(const char* reason);

// The ping server's address as the cluster's services keep it: 1 with the text in the buffer;
// 0 when none is set, it does not fit (it is never cut) or an argument is invalid.
QUELPLATFORM_EXPORT int HAServGetPingServIP(char* buffer, int size);

// ---- Resource locks and progress --------------------------------------------------------------
// Takes the numbered lock; a wait of 0 tries once, otherwise tries for that many (scaled)
// seconds. 0 with the lock object in *handle, negative when not obtained. A held lock passes to a
// forked child; the lock ends with HAResourceUnlock or when every holder process has ended.
QUELPLATFORM_EXPORT int HAResourceLock(FILE** handle, HA_RESOURCE_LOCK_TYPE type, unsigned seconds);
// Releases the lock (for every process that shares it) and empties *handle.
QUELPLATFORM_EXPORT void HAResourceUnlock(FILE** handle);
// Gives up this process's copy of a held lock without unlocking it and empties *handle: a child
// forked while the lock was held keeps it until it releases it or ends. Without such a child the
// lock ends here. Null-safe. The handle must still be held (never one released before).
QUELPLATFORM_EXPORT void HAResourceLockDetach(FILE** handle);

// Binding: 1 started, 2 services stopped, 3 base resources loaded, 5 coming online, 6 rebooting
// the peer, 7 done, 8 failed. Unbinding: 1, 2, 3. 0, or -1 on failure.
QUELPLATFORM_EXPORT int BindingProgressSet(int step);
QUELPLATFORM_EXPORT int UnbindingProgressSet(int step);

// ---- Messages to the peer -----------------------------------------------------------------------
// Hands a message to the peer: one file in the peer's inbox holding the buffer, a line feed and
// the attached file's bytes. 0 when handed over, -1 on failure.
QUELPLATFORM_EXPORT int SendAisMsg(const void* buffer, int length, const char* attachment);
// Moves the first line of a received message file (without its line feed, at most size-1 bytes)
// into the buffer and leaves the rest of the file. 0, or -1 on failure.
QUELPLATFORM_EXPORT int FileRemoveFirstLine(const char* path, char* buffer, int size);

// ---- Utilities ---------------------------------------------------------------------------------
QUELPLATFORM_EXPORT int HAGetInterfaceType(const char* ifname);
// The kind of the interface (as HAGetInterfaceType gives it) and the number of its port or bond
// (the base's for a VLAN: "eth1.20" is port 1). 0 with both filled; -1 for a null argument, a
// name HAGetInterfaceType cannot classify or a number above INT_MAX (nothing filled).
QUELPLATFORM_EXPORT int HAGetInterfaceTypeAndIndex(const char* ifname, int* type, int* index);
// Like snprintf; -1 when the text does not fit (or the arguments are invalid).
QUELPLATFORM_EXPORT int HASnprintf(char* buffer, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Appends one log line to the node's log; format begins with "[HA-%s] %s:%d: ".
QUELPLATFORM_EXPORT void __halog(int priority, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

#ifdef __cplusplus
}

QUELPLATFORM_EXPORT std::string FormattedString(const char* format, ...)
    __attribute__((format(printf, 1, 2)));
#endif
