// Upgrade files and utilities (unit "ha_upgrade").
#pragma once

#include <quelha/export.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include <quelha/ha_msg.h>

// Removes a folder with its contents ("/bin/rm" "-rf"). Always true.
QUELHA_EXPORT bool HAUpgRemoveFolder(const char* path);

// Removes every trace of an upgrade from this node (its state files, the patch files, the overview
// cache, the platform's patch state, the patch folder). Always 0.
QUELHA_EXPORT int HAUpgradeClean();

// ---- Upgrade files and messages ---------------------------------------------------------------

// The package file, the same path on both nodes.
#define HA_UPG_PKG_FILE "/var/lib/ha/Pairvault.spk"
// The passive's names of the operating-system patch (same model; hybrid pair).
#define HA_UPG_PASSIVE_PATCH "/user@example.com"
#define HA_UPG_PASSIVE_PATCH_HYBRID "/upd@te_passv.pat"
// The requester's reply files of a check, followed by the requester's process id.
#define HA_UPG_PKG_CHECK_REPLY "/tmp/ha/ha.pkg.check.return."
#define HA_UPG_PATCH_CHECK_REPLY "/tmp/ha/ha.patch.check.return."
// The digest of the update file the passive accepted (64 lower-case hex digits).
#define HA_UPG_DIGEST_FILE "/var/lib/ha/ha_upgrade_digest"

// The check record is a WebapiRelayRecord (tag "PKG_CHKQ" or "P_CHKREQ", the requester's process
// id, the path on the peer at 16 with its terminator) whose last 65 bytes hold the SHA-256 of the
// file as 64 lower-case hex digits and a zero byte; the path then has at most 446 characters.
constexpr size_t HA_UPG_DIGEST_HEX = 64;
constexpr size_t HA_UPG_DIGEST_OFFSET = 528 - HA_UPG_DIGEST_HEX - 1;
constexpr size_t HA_UPG_CHECK_PATH_MAX = HA_UPG_DIGEST_OFFSET - 16 - 1;

// A check record as the passive reads it.
struct QUELHA_EXPORT HAUpgCheckRequest {
    bool isPackage = false;
    pid_t pid = 0;
    std::string path;
    // Empty when the record carries none (or not 64 lower-case hex digits and a zero byte).
    std::string digest;
};

// The SHA-256 of the file as 64 lower-case hex digits; empty when it cannot be read.
QUELHA_EXPORT std::string HAUpgFileDigest(const char* path);
// Builds the check record; false for a null or too long path or a digest that is not 64
// lower-case hex digits.
QUELHA_EXPORT bool HAUpgBuildCheckRecord(const char* path, bool isPackage, pid_t pid,
                                         const std::string& digest, WebapiRelayRecord& record);
// Reads a received check record (528 bytes): false when its tag, process id or path is not one;
// a missing or malformed digest leaves request.digest empty.
QUELHA_EXPORT bool HAUpgParseCheckRecord(const char* data, size_t size, HAUpgCheckRequest& request);

// Sends the 16-byte upgrade message: the type and the code, each in 8 bytes filled up with zero
// bytes. True when the platform took it; false for a null argument (ERROR) or a failed send.
QUELHA_EXPORT bool HAUpgSendAisMsg(const char* type, const char* code);
// Copies the local file to the path on the peer over the heartbeat address. Whether it was copied.
QUELHA_EXPORT bool HAUpgSendFileToRemote(const char* localPath, const char* remotePath);
// Asks the peer to check a file it has received (at the path on the peer; the digest is taken of
// localPath, or of the same path when null) and waits for its verdict (every 250 ms, 2400 times).
// 0 good, else the peer's code, or 1 (not sent, no verdict, a verdict that is not a number).
QUELHA_EXPORT int HAUpgCheckRemoteFile(const char* path, bool isPackage,
                                       const char* localPath = nullptr);
// Sends the package or the patch to the passive and has it checked there: up to 3 attempts, 3 s
// apart. 0 good; else the last check's code, or 1.
QUELHA_EXPORT int HAUpgPrepareRemoteUpdateFile(bool isPackage);
// The path of the patch for the passive's model (hybrid pair) or this one's; empty on failure.
QUELHA_EXPORT std::string HAUpgGetPatchPath(bool forPassiveModel);
// The installed package's version; empty on failure.
QUELHA_EXPORT std::string HAUpgGetLocalPkgVersion();
// The operating system's version; empty when unknown.
QUELHA_EXPORT std::string HAUpgGetOSVersion();
// Waits for each space's replication link in turn (300 s each), stopping at the first failure.
QUELHA_EXPORT void HAUpgWaitSpaceConnect();
// Whether both nodes' system and package versions become equal (tested every 5 s for 120 s).
QUELHA_EXPORT bool HAUpgWaitVersionConsistent();
// The passive's completion: "DONE_PAS" to the active, its upgrade files removed, ha.conf's
// hybrid fields checked. Always 1.
QUELHA_EXPORT int HAUpgPassiveDone();
// The passive after a small update: its node info set published, then HAUpgPassiveDone.
QUELHA_EXPORT void HAUpgActiveUpdatePassiveAfterCu();
// Whether the pair has a passive to upgrade too.
QUELHA_EXPORT bool HAIsUpgradeBothServer();
// The upgrade role of this node: 1 active, 2 passive, -1 unknown.
QUELHA_EXPORT int QUELHAUpgRoleGet();
// The bytes of a package INFO's "extractsize" (KiB, a whole number); false when missing, not a
// whole number or too large for 64 bits.
QUELHA_EXPORT bool HAUpgExtractSize(const std::string& info, uint64_t& bytes);
// Whether the root file system has room for the package plus 10 MiB: 0 yes, -1 no or failure.
QUELHA_EXPORT int HAUpgCheckPKG(const char* path);
// Starts the platform's pre-start job and sets the passive's constraint flag; true when both did.
QUELHA_EXPORT bool HAUpgPassivePreStart();
