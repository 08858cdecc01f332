// The cluster hotspare mapping (unit "space"): for every disk location that holds a hotspare,
// the serial of the disk at that location on each node of the pair, keyed by host name, kept in
// "/var/lib/ha//sync/hotspare_info" (among the records that travel between the nodes); and the
// reconciliation of this node's platform hotspare configuration with it, so that a node that has
// become active names its own disks in the slots of the peer's hotspares.
#pragma once

#include <quelha/export.h>

#include <string>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

// The first build of the mapping from both nodes' disk info sets, when the file does not exist
// yet: one entry per platform hotspare whose serial either set knows. True when the file was
// there already, when there is no hotspare, or when the mapping was written; false when the
// hotspares cannot be listed, this node's disk info set cannot be rebuilt or the file cannot be
// written.
QUELHA_EXPORT bool HotspareConfUpdater();

// Adds the entry of the device's location when this node is active or a binding runs (true
// without change otherwise): what HAHotspareConfAddEntry gives.
QUELHA_EXPORT bool AddDiskToHotspare(const std::string& device);
// Removes the entry of the device's location, on the active node only. True when the file was
// rewritten; false on the passive, for a device without a location, without the lock or when the
// file cannot be written.
QUELHA_EXPORT bool RemoveDiskFromHotspare(const std::string& device);
// Keeps only this node's serial in every entry, on the active node only (when the peer leaves
// the pair). True when there is no file or it was rewritten.
QUELHA_EXPORT bool CleanRemoteHotspare();

// Translates every platform hotspare that names the peer's disk into the disk this node holds
// in the same slot, and records this node's serials where the mapping lacks them. False when the
// hotspares cannot be listed, the first build fails, this node's disk info set cannot be rebuilt
// or the mapping cannot be rewritten.
QUELHA_EXPORT bool HAUpdateHotspareConf();
// Prunes the mapping to the hotspares this node has, withdraws a hotspare whose disk moved to
// another slot and adds the entries the mapping lacks. False when the hotspares cannot be listed,
// this node's disk info set cannot be rebuilt or the mapping cannot be rewritten.
QUELHA_EXPORT bool UpdateHotspareConfHook();

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

// Adds or completes the entry of the device's location under the mapping's lock: this node's
// serial, and the peer's when the peer is online and the entry has none yet (a peer serial once
// recorded is kept). False for a device without a location, without the lock or when the file
// cannot be written.
QUELHA_EXPORT bool HAHotspareConfAddEntry(const std::string& device);

// What QUEL::HA::Lib::Space::HAUpdateHotspareConf gives: 1 for true, 0 for false.
QUELHA_EXPORT int HAUpdateHotspareConf();
