// Corosync's configuration and shared key (unit "corosync"): the multicast groups of the rings,
// the configuration file of one or two rings, the key, the faulty-ring test and the change of a
// ring's bind address on this node or on the peer.
//
// Files: "/usr/quel/etc/packages/Pairvault/corosync/authkey" (128 bytes) and
// "/usr/quel/etc/packages/Pairvault/corosync/corosync.conf". Both are written whole (a temporary
// file, then one rename) with mode 0600. Ring 0 runs on the heartbeat link (port 5405), ring 1,
// when the HA interface is another interface than the heartbeat one, on the HA interface (port
// 5406). Every address written into the configuration or into the edit of a bind address must be
// an IPv4 address in dotted-decimal form (inet_pton); any other text is refused with an ERROR line
// that names it.
#pragma once

#include <quelha/export.h>

#include <stddef.h>

#include <string>
#include <utility>

// Writes the key derived from the seed: the same 128 bytes for the same seed on every node.
// 1 written; 0 after an ERROR line (the file could not be created, written or renamed).
QUELHA_EXPORT int CrsyncKeyGen(unsigned int seed);

// The multicast groups of the rings for the key seed and the HA address (dotted IPv4):
// "239.<seed % 250 + 1>.<c>.<d>" for ring 0 and "239.<seed % 250 + 2>.<c>.<d>" for ring 1, where c
// and d are the last two numbers of the address; each into its own text of the given size. 1
// written; 0 for a null argument (no log line), an address that is not IPv4 or a size too small
// for a group (an ERROR line each).
QUELHA_EXPORT int CrsyncConfIPGen(unsigned int seed, const char* address, char* group0,
                                  char* group1, size_t size);

// Writes the configuration from the HA configuration (HA interface, heartbeat interface, this
// node's heartbeat address) and the multicast groups (group1 is used only with two rings). 1
// written; 0 after an ERROR line: a value that cannot be read, the HA interface's record that
// cannot be had, an address that is not IPv4, a file that cannot be written.
QUELHA_EXPORT int CrsyncConfGen(const char* group0, const char* group1);

// Deletes the key, then the configuration. 0 when the configuration was deleted, -1 when it was
// not (a missing file included).
QUELHA_EXPORT int CrsyncSettingsDel();

// Whether a ring is faulty, from the output of "corosync-cfgtool -s": (the ring other than the
// heartbeat ring, the heartbeat ring). A line that holds "FAULTY" names the heartbeat ring when it
// also holds one of the heartbeat link's addresses "169.254.1.1" and "169.254.1.2" as a whole
// address ("169.254.1.10" is another address), otherwise the other ring; a line is judged by its
// first 4095 bytes. (false, false) when the tool cannot be run.
QUELHA_EXPORT std::pair<bool, bool> CrsyncHasFaultyRing();

// Moves a ring of this node's configuration from the old bind address to the new one (both IPv4;
// the whole address is matched, so "10.0.0.1" never changes "10.0.0.12"). True when the file was
// edited; false after an ERROR line: an address that is not IPv4, no ring bound to the old address
// (unless old and new are the same), or the edit failed.
QUELHA_EXPORT bool CrsyncChangeBindNetAddr(const std::string& oldAddress,
                                           const std::string& newAddress);

// The same change on the peer, through its web API "QUEL.PVA.Req.Remote" version 1
// "change_corosync_conf_bindnetaddr" relayed by the cluster messages. True when the peer edited
// its file; false after an ERROR line.
QUELHA_EXPORT bool CrsyncChangeBindNetAddrOnRemote(const std::string& oldAddress,
                                                   const std::string& newAddress);
