// Parts of the upgrade steps shared with their fuzz target.
#pragma once

namespace quelha_upgrade {

// Whether the update file (node path) is the one the active sent: its SHA-256 equals the digest
// that "/var/lib/ha/ha_upgrade_digest" holds (64 lower-case hex digits on its first line, a line
// end allowed). A missing, short or longer record counts as a mismatch.
bool MatchesAcceptedDigest(const char* path);

}  // namespace quelha_upgrade
