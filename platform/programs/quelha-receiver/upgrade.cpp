// The passive's side of an upgrade, as the package's receiver carries it out.
//
// A check request names a file the active has just copied here and carries its SHA-256. Only the
// paths the active sends are looked at (the package, or one of the two names of the patch);
// anything else, a record without a digest, a missing file or a file whose digest differs is a
// refused check and reaches no tool. A package is then judged by the library's space check. An
// accepted digest is kept in "/var/lib/ha/ha_upgrade_digest" for the install to compare with.
//
// Once the active runs the new version it lets the passive upgrade: the passive installs the
// update (the library's passive start compares the file with the accepted digest before any tool
// sees it) and restarts, and reports after its restart. A small update is applied the same way,
// without a restart, and reported at once. When the active's upgrade failed for good, the passive
// leaves the pair.
#include <string>

#include <quelha/ha_msg.h>
#include <quelha/ha_unbind.h>
#include <quelha/ha_upgrade.h>
#include <quelha/ha_upgrade_flow.h>
#include <quelplatform/quelenv.h>

#include "parse.h"
#include "upgrade.h"

namespace receiver {

static_assert(kUpgradeFrameSize == UpgradeMessage::kSize,
              "the receiver reads the frames the library sends");

namespace {

// Why a node leaves the pair when the active's upgrade failed for good: the reason the active
// unbinds itself with.
const char kUpgradeFailedReason[] = "XQM upgrade failed";

bool gRestartAfterJournal = false;

bool AcceptedPath(const HAUpgCheckRequest& request) {
    if (request.isPackage) {
        return request.path == HA_UPG_PKG_FILE;
    }
    return request.path == HA_UPG_PASSIVE_PATCH || request.path == HA_UPG_PASSIVE_PATCH_HYBRID;
}

bool Verdict(const HAUpgCheckRequest& request) {
    if (!AcceptedPath(request) || request.digest.empty()) {
        return false;
    }
    if (HAUpgFileDigest(request.path.c_str()) != request.digest) {
        return false;
    }
    if (request.isPackage && HAUpgCheckPKG(request.path.c_str()) != 0) {
        return false;
    }
    return quelenv::node::Write(HA_UPG_DIGEST_FILE, request.digest + "\n", 0600);
}

}  // namespace

std::string HandleUpgradeCheck(const std::string& record, const std::string& senderRoot) {
    HAUpgCheckRequest request;
    if (!HAUpgParseCheckRecord(record.data(), record.size(), request)) {
        return "malformed";
    }
    const bool good = Verdict(request);
    const std::string reply =
        senderRoot + (request.isPackage ? HA_UPG_PKG_CHECK_REPLY : HA_UPG_PATCH_CHECK_REPLY) +
        std::to_string(request.pid);
    quelenv::MakeDirs(reply.substr(0, reply.rfind('/')));
    if (!quelenv::WriteFileAtomic(reply, good ? "0" : "1", 0600)) {
        return "error";
    }
    return good ? "verdict=0" : "verdict=1";
}

std::string HandleUpgradePrestart(const std::string& record) {
    if (record.size() != UpgradeMessage::kSize) {
        return "malformed";
    }
    return HAUpgPassivePreStart() ? "ok" : "failed";
}

std::string HandlePassiveStart(const std::string& record, bool isPackage) {
    if (!WholeUpgradeFrame(record)) {
        return "malformed";
    }
    const int result = QUELHAUpgPassiveStart(isPackage ? 1 : 0);
    // The installed update takes effect with the restart; a failed install has unbound this node
    // already.
    gRestartAfterJournal = result == 0;
    return "result=" + std::to_string(result);
}

std::string HandleSmallUpdate(const std::string& record) {
    if (!WholeUpgradeFrame(record)) {
        return "malformed";
    }
    const int result = QUELHAUpgPassiveStart(0);
    if (result == 0) {
        HAUpgActiveUpdatePassiveAfterCu();
    }
    return "result=" + std::to_string(result);
}

std::string HandleLeavePair(const std::string& record) {
    if (!WholeUpgradeFrame(record)) {
        return "malformed";
    }
    return "result=" + std::to_string(HAErrorHandle(1, kUpgradeFailedReason));
}

bool TakeRestartRequest() {
    const bool asked = gRestartAfterJournal;
    gRestartAfterJournal = false;
    return asked;
}

}  // namespace receiver
