// HA core: the HA configuration store. Items live as key=value lines in
// "/usr/quel/etc/packages/Pairvault/ha.conf", read and written through the platform core
// library's key=value functions, so that a direct reader of the file agrees with the store. The
// file is read on every call; nothing is kept in memory.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "hacore/hacore_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

// Turns an item number and slot index into a key name through kItems and KeyOf, then reads or
// writes that key in the configuration file. Public calls return 0, or set an error and return -1.
// Direct system calls go to the path from MappedConf, while the key=value functions are given
// kHaConfPath itself. Writers hold kConfLock with true and calls that read several keys hold it
// with false, while QUELHAGetConf reads its one key without it. KeepPrivate follows each key
// change so that the file mode stays 0600.
const char* const kConfLock = "hacore.ha.conf.lock";

// Ties a public item number to its key text; slot tells KeyOf whether a number must be appended.
struct ItemKey {
    int item;
    const char* key;  // for the slot items: the key without the slot number
    bool slot;
};

// KeyOf scans this table from the top, so row order does not matter while each item has one row.
// An item without a row is refused as invalid by the get and set calls.
const ItemKey kItems[] = {
    {HA_CONF_DRBD_IF, "drbd_if", false},
    {HA_CONF_DRBD_IF_ORIGIN, "drbd_if_origin", false},
    {HA_CONF_DRBD_NETMASK, "drbd_netmask", false},
    {HA_CONF_HA_SN, "ha_sn", false},
    {HA_CONF_LAN_NUM, "lan_num", false},
    {HA_CONF_DRBD_BOND_MODE_ORIGIN, "drbd_bond_mode_origin", false},
    {HA_CONF_DRBD_MTU_ORIGIN, "drbd_mtu_origin", false},
    {HA_CONF_HOST0, "host0", false},
    {HA_CONF_HOST1, "host1", false},
    {HA_CONF_IP0, "ip0", false},
    {HA_CONF_IP1, "ip1", false},
    {HA_CONF_KEY_SEED, "corosync_key", false},
    {HA_CONF_HA_HOSTNAME, "ha_hostname", false},
    {HA_CONF_HA_IF_MAIN, "ha_if_main", false},
    {HA_CONF_BEGIN_TIME, "begin_time", false},
    {HA_CONF_IS_HYBRID, "is_hybrid", false},
    {HA_CONF_MODEL_GROUP, "model_group", false},
    {HA_CONF_MODEL0, "model0", false},
    {HA_CONF_MODEL1, "model1", false},
    {HA_CONF_MAXDISKS0, "maxdisks0", false},
    {HA_CONF_MAXDISKS1, "maxdisks1", false},
    {HA_CONF_HYBRID_RESERVED, "hybrid_reserved", false},
    {HA_CONF_HA_IF, "ha_if", true},
    {HA_CONF_HA_IP, "ha_ip", true},
    {HA_CONF_HA_NETMASK, "ha_netmask", true},
    {HA_CONF_HA_IF_ENABLED, "ha_if_enabled", true},
    {HA_CONF_HA_BOND_IF, "ha_bond_if", true},
    {HA_CONF_HA_BOND_IP, "ha_bond_ip", true},
    {HA_CONF_HA_BOND_NETMASK, "ha_bond_netmask", true},
    {HA_CONF_HA_BOND_IF_ENABLED, "ha_bond_if_enabled", true},
    {HA_CONF_LOCAL_DRBD_IP, "local_drbd_ip", false},
    {HA_CONF_REMOTE_DRBD_IP, "remote_drbd_ip", false},
    {HA_CONF_LOCAL_SERVER_NAME, "local_server_name", false},
    {HA_CONF_REMOTE_SERVER_NAME, "remote_server_name", false},
    {HA_CONF_LOCAL_HA_IP, "local_ha_ip", false},
    {HA_CONF_REMOTE_HA_IP, "remote_ha_ip", false},
    {HA_CONF_LOCAL_MAC, "mac", true},
    {HA_CONF_REMOTE_MAC, "remote_mac", true},
};

// Appends the number with no separator: "ha_if" and 3 give "ha_if3". A prefix that needs an
// underscore brings its own, as "mac0_" does for "mac0_3".
std::string SlotKey(const char* prefix, int index) {
    return prefix + std::to_string(index);
}

// The key of the item, false for an unknown item or an index out of range (slot items take 0 to
// 11, every other item 0).
bool KeyOf(int item, int index, std::string& key) {
    for (const ItemKey& entry : kItems) {
        if (entry.item != item) {
            continue;
        }
        if (entry.slot) {
            if (index < 0 || index >= HA_CONF_SLOT_COUNT) {
                return false;
            }
            key = SlotKey(entry.key, index);
        } else {
            // A non-zero index on a single-value item is refused instead of ignored, so a wrong
            // index can neither read nor overwrite that value. On each false return key is left as
            // it was.
            if (index != 0) {
                return false;
            }
            key = entry.key;
        }
        return true;
    }
    return false;
}

std::string MappedConf() {
    return quelenv::RootPath(hacore::kHaConfPath);
}

// The configuration folder must exist for the file to be created.
bool ConfFolderExists() {
    std::string path = MappedConf();
    // Cuts at the last slash, so ".../Pairvault/ha.conf" becomes ".../Pairvault".
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st;
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool ConfExists() {
    struct stat st;
    return stat(MappedConf().c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The file holds the cluster key seed: it is created, and kept, with mode 0600.
bool CreateConfIfMissing() {
    std::string path = MappedConf();
    // O_EXCL makes the test and the creation one step, and the file has no wider mode even
    // briefly. An existing file fails with EEXIST, which counts as success, and its contents stay
    // untouched.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
        close(fd);
        return true;
    }
    return errno == EEXIST;
}

// The mode given to open applies only to a file it creates, so the mode is set again after
// changes. A failing chmod does not fail the caller.
void KeepPrivate() {
    chmod(MappedConf().c_str(), 0600);
}

// Copies at most size - 1 bytes and terminates the result: "abcdef" into 4 bytes gives "abc". Size
// 0 must return first, because size - 1 would wrap round to a huge value.
void CopyCut(const std::string& value, char* buffer, size_t size) {
    if (size == 0) {
        return;
    }
    size_t n = value.size() < size - 1 ? value.size() : size - 1;
    memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
}

// One key into a fixed-size field of the configuration structure; a missing key leaves it empty.
// False when the file cannot be read.
bool ReadField(const std::string& key, char* field, size_t size) {
    std::string value;
    int rc = hacore::ReadKey(hacore::kHaConfPath, key, value, static_cast<int>(size));
    if (rc < 0) {
        return false;
    }
    CopyCut(rc == 1 ? value : std::string(), field, size);
    return true;
}

// Relies on four consecutive item numbers from ifItem on: interface, address, netmask, enabled
// flag. Renumbering those items would fill the wrong fields. KeyOf's result is not checked, so
// ifItem must start a slot group and index must be 0 to 11.
bool ReadNetif(int ifItem, int index, HA_CONF_NETIF& netif) {
    std::string key;
    KeyOf(ifItem, index, key);
    bool ok = ReadField(key, netif.szIf, sizeof(netif.szIf));
    KeyOf(ifItem + 1, index, key);
    // The read stands before "&& ok" so that it still runs after an earlier failure.
    ok = ReadField(key, netif.szIp, sizeof(netif.szIp)) && ok;
    KeyOf(ifItem + 2, index, key);
    ok = ReadField(key, netif.szNetmask, sizeof(netif.szNetmask)) && ok;
    KeyOf(ifItem + 3, index, key);
    ok = ReadField(key, netif.szEnabled, sizeof(netif.szEnabled)) && ok;
    return ok;
}

}  // namespace

extern "C" {

int QUELHAGetConf(int item, int index, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Emptied before the remaining checks, so a caller that ignores the -1 finds an empty string
    // and not old contents.
    buffer[0] = '\0';
    std::string key;
    if (!KeyOf(item, index, key)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    std::string value;
    int rc = hacore::ReadKey(hacore::kHaConfPath, key, value, size);
    if (rc != 1) {
        // Unreadable file or missing key: callers tell "cannot be read" and write a default.
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    CopyCut(value, buffer, static_cast<size_t>(size));
    return 0;
}

int QUELHASetConf(int item, int index, const char* text) {
    std::string key;
    if (text == nullptr || !KeyOf(item, index, key)) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    if (!ConfFolderExists()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    hacore::StateLock lock(kConfLock, true);
    // The file is created first, so that the library writes into one that already has mode 0600;
    // if creation fails, the key is not written.
    if (!CreateConfIfMissing() ||
        QLIBCFileSetKeyValue(hacore::kHaConfPath, key.c_str(), text, 0) < 0) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    KeepPrivate();
    return 0;
}

// Here item is an offset within an interface group, not an HA_CONF item number. If ifname is the
// value of "ha_if2", offset 1 selects HA_CONF_HA_IF + 1 in slot 2, the address that ReadNetif
// reads.
int QUELHAGetConfByIF(int item, const char* ifname, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    buffer[0] = '\0';
    if (ifname == nullptr || *ifname == '\0' || item < HA_CONF_BY_IF_IP ||
        item > HA_CONF_BY_IF_ENABLED) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    // Held across both reads, so that the matched slot and the value fetched from it belong
    // together.
    hacore::StateLock lock(kConfLock, false);
    // Plain interfaces are searched before bonds, lowest slot first, and the first match decides:
    // if its requested key is missing, the call fails without looking further.
    const int groups[] = {HA_CONF_HA_IF, HA_CONF_HA_BOND_IF};
    for (int group : groups) {
        for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
            std::string key;
            std::string value;
            KeyOf(group, i, key);
            int rc = hacore::ReadKey(hacore::kHaConfPath, key, value);
            if (rc < 0) {
                HACORE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
            // A missing slot is skipped and does not end the search, so gaps in the numbering are
            // allowed.
            if (rc == 0 || value != ifname) {
                continue;
            }
            KeyOf(group + item, i, key);
            rc = hacore::ReadKey(hacore::kHaConfPath, key, value, size);
            if (rc != 1) {
                HACORE_ERROR(QLIBC_ERR_FILE);
                return -1;
            }
            CopyCut(value, buffer, static_cast<size_t>(size));
            return 0;
        }
    }
    HACORE_ERROR(QLIBC_ERR_INVALID);
    return -1;
}

// Gives all or nothing: a missing key leaves its field empty, but a missing file or a failed read
// returns -1 with the whole record zeroed.
int HAConfStructGet(HA_CONF_STRUCT* record) {
    if (record == nullptr) {
        HACORE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    memset(record, 0, sizeof(*record));
    if (!ConfExists()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    hacore::StateLock lock(kConfLock, false);
    struct Field {
        const char* key;
        char* field;
        size_t size;
    };
// The member name doubles as the key in the file, so renaming a member changes the key that is
// read. Members must be char arrays, since sizeof supplies the field size.
#define HACORE_FIELD(name) \
    { #name, record->name, sizeof(record->name) }
    const Field fields[] = {
        HACORE_FIELD(ha_sn),        HACORE_FIELD(drbd_if),      HACORE_FIELD(drbd_if_origin),
        HACORE_FIELD(drbd_ip0),     HACORE_FIELD(drbd_ip1),     HACORE_FIELD(drbd_netmask),
        HACORE_FIELD(host0),        HACORE_FIELD(host1),        HACORE_FIELD(ip0),
        HACORE_FIELD(ip1),          HACORE_FIELD(ha_if_main),   HACORE_FIELD(ha_hostname),
        HACORE_FIELD(begin_time),   HACORE_FIELD(is_hybrid),    HACORE_FIELD(model_group),
        HACORE_FIELD(model0),       HACORE_FIELD(model1),       HACORE_FIELD(lan_num),
        HACORE_FIELD(ping_serv_ip), HACORE_FIELD(ha_sn_custom),
    };
#undef HACORE_FIELD
    bool ok = true;
    for (const Field& f : fields) {
        ok = ReadField(f.key, f.field, f.size) && ok;
    }
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        ok = ReadNetif(HA_CONF_HA_IF, i, record->ha_if[i]) && ok;
        ok = ReadNetif(HA_CONF_HA_BOND_IF, i, record->ha_bond_if[i]) && ok;
        ok = ReadField(SlotKey("mac0_", i), record->mac0_[i], sizeof(record->mac0_[i])) && ok;
        ok = ReadField(SlotKey("ha_mac_", i), record->ha_mac_[i], sizeof(record->ha_mac_[i])) && ok;
    }
    if (!ok) {
        // Fields read before the failure are already filled, so the record is cleared again.
        memset(record, 0, sizeof(*record));
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

// Leaves an empty file in place instead of deleting it, so HAConfStructGet afterwards finds a file
// and returns empty fields. Only the folder has to exist beforehand.
int QUELHAResetConf(void) {
    if (!ConfFolderExists()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    hacore::StateLock lock(kConfLock, true);
    if (!quelenv::WriteFileAtomic(MappedConf(), std::string(), 0600)) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

// Collects the names of the peer's keys first, then removes them in one pass under the same lock.
int QUELHACleanConfRemote(void) {
    if (!ConfExists()) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    hacore::StateLock lock(kConfLock, true);
    // Room for 3 single keys, one MAC key per slot and 5 member keys, 20 with 12 slots. Nothing
    // checks count against this size, so a further key needs a larger array.
    std::string keys[3 + HA_CONF_SLOT_COUNT + 5];
    size_t count = 0;
    KeyOf(HA_CONF_REMOTE_DRBD_IP, 0, keys[count++]);
    KeyOf(HA_CONF_REMOTE_SERVER_NAME, 0, keys[count++]);
    KeyOf(HA_CONF_REMOTE_HA_IP, 0, keys[count++]);
    for (int i = 0; i < HA_CONF_SLOT_COUNT; ++i) {
        KeyOf(HA_CONF_REMOTE_MAC, i, keys[count++]);
    }
    // The peer's member entry is the one whose host is not this node. When neither member (or
    // both) names this node, which entry is the peer's cannot be told: both are kept.
    char local[256];
    // Without a local host name the member entries are kept, and the call can still succeed.
    if (GetLocalHostname(local, sizeof(local)) == 0) {
        std::string host0;
        std::string host1;
        int rc0 = hacore::ReadKey(hacore::kHaConfPath, "host0", host0);
        int rc1 = hacore::ReadKey(hacore::kHaConfPath, "host1", host1);
        bool local0 = rc0 == 1 && host0 == local;
        bool local1 = rc1 == 1 && host1 == local;
        int peer = -1;
        // With this node in host0 and another name in host1, peer is 1 and "host1", "ip1",
        // "model1", "maxdisks1" and "drbd_ip1" are removed. A missing host entry counts as not
        // local.
        if (local0 && !local1) {
            peer = 1;
        } else if (local1 && !local0) {
            peer = 0;
        }
        if (peer >= 0) {
            const char* const member[] = {"host", "ip", "model", "maxdisks", "drbd_ip"};
            for (const char* pattern : member) {
                keys[count++] = SlotKey(pattern, peer);
            }
        }
    }
    bool ok = true;
    for (size_t i = 0; i < count; ++i) {
        // One failed removal does not stop the others; it only turns the final result into -1.
        if (QLIBCFileRemoveKey(hacore::kHaConfPath, keys[i].c_str()) < 0) {
            ok = false;
        }
    }
    // Runs even after a failure, because some removals may already have changed the file.
    KeepPrivate();
    if (!ok) {
        HACORE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    return 0;
}

}  // extern "C"
