// quelha-receiver: the passive's side of an upgrade (see upgrade.cpp).
#pragma once

#include <string>

namespace receiver {

// A check request of the active ("PKG_CHKQ" a package, "P_CHKREQ" a patch): the verdict ("0"
// good, "1" refused) goes into the requester's reply file. The journal's result word.
std::string HandleUpgradeCheck(const std::string& record, const std::string& senderRoot);

// "UPGRADE " "PRESTART": the passive's pre-start. The journal's result word.
std::string HandleUpgradePrestart(const std::string& record);

}  // namespace receiver
