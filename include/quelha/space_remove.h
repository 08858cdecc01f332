// Removal of every iSCSI target, iSCSI LUN, volume and storage pool of this node through the
// node's own web APIs (unit "space"), before the node's storage is emptied.
#pragma once

#include <quelha/export.h>

#include <functional>
#include <string>

#include <quelplatform/storage.h>

namespace QUEL {
namespace HA {
namespace Lib {
namespace Space {

// Deletes one space known by its identifier of the web interface; true when the platform took
// the deletion.
using SpaceRemover = std::function<bool(const std::string& spaceId)>;

// Runs the four stages in this order, each to its end whatever the earlier ones gave: the iSCSI
// targets, the iSCSI LUNs, the volumes (kind 1) and the storage pools (kind 20). A listing of
// targets or LUNs that the platform refuses is a warning (nothing to delete there); no reply at
// all, an unreadable listing or a failed deletion fails the stage. True when every stage
// succeeded.
QUELHA_EXPORT bool removeSpaces();

// Deletes every space of the kind with the remover, in the order of the enumeration, then, when
// every deletion was taken, enumerates the kind again every 5 s until none is left (NOTICE "All
// spaces are removed"), at most 120 pauses (WARN "Time-out on waiting all spaces removed",
// false). False at once, without waiting, when a deletion failed (the later ones are still
// tried), and false when the spaces cannot be enumerated.
QUELHA_EXPORT bool HARemoveSpacesByType(_space_reference_type_ kind, const SpaceRemover& remover);

// "QUEL.Storage.CGI.Volume" / "QUEL.Storage.CGI.Pool" "delete" (version 1, runner "admin") with
// "force" true and the space's identifier: the reply's "success".
QUELHA_EXPORT bool HADeleteVolume(const std::string& spaceId);
QUELHA_EXPORT bool HADeletePool(const std::string& spaceId);

}  // namespace Space
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL

// What QUEL::HA::Lib::Space::removeSpaces gives.
QUELHA_EXPORT bool QUELHARemoveSpaces();
