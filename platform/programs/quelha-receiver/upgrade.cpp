// The passive's side of an upgrade, as the package's receiver carries it out.
//
// A check request names a file the active has just copied here and carries its SHA-256. Only the
// paths the active sends are looked at (the package, or one of the two names of the patch);
// anything else, a record without a digest, a missing file or a file whose digest differs is a
// refused check and reaches no tool. A package is then judged by the library's space check. An
// accepted digest is kept in "/var/lib/ha/ha_upgrade_digest" for the install to compare with.
#include <string>

#include <quelha/ha_msg.h>
#include <quelha/ha_upgrade.h>
#include <quelplatform/quelenv.h>

#include "upgrade.h"

namespace receiver {

namespace {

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

}  // namespace receiver
