// quelha-receiver: the passive's side of an upgrade (see upgrade.cpp).
#pragma once

#include <string>

namespace receiver {

// A check request of the active ("PKG_CHKQ" a package, "P_CHKREQ" a patch): the verdict ("0"
// good, "1" refused) goes into the requester's reply file. The journal's result word.
std::string HandleUpgradeCheck(const std::string& record, const std::string& senderRoot);

// "UPGRADE " "PRESTART": the passive's pre-start. The journal's result word.
std::string HandleUpgradePrestart(const std::string& record);

// "UPGRADE " "START   " (isPackage false) or "STARTPKG": the passive's install of the update the
// active sent, the library's QUELHAUpgPassiveStart; "result=<n>" with its result. A done install
// asks for this node's restart once the result is journalled (TakeRestartRequest).
std::string HandlePassiveStart(const std::string& record, bool isPackage);

// "UPGRADE " "STARTCU ": the passive applies the small update the active sent (the library's
// passive start with the patch), then reports it (HAUpgActiveUpdatePassiveAfterCu). "result=<n>"
// with the passive start's result; no restart.
std::string HandleSmallUpdate(const std::string& record);

// "UB_REMOT": this node leaves the pair and restarts (HAErrorHandle with the reboot flag and
// "XQM upgrade failed"); "result=<n>" with its result.
std::string HandleLeavePair(const std::string& record);

// Whether the handling of this message asked for this node's restart after its journal line;
// asking clears it.
bool TakeRestartRequest();

}  // namespace receiver
