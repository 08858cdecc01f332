// Version and model compatibility of the two nodes (unit "ha"): the operating-system and package
// versions of both nodes with the upgrade instructions for the web interface, the cluster
// manager's version-mismatch constraint on the peer, the model group lists and the hybrid pair.
#pragma once

#include <quelha/export.h>

#include <set>
#include <string>

#include <json/json.h>

// Compares the operating-system ("xqm") and the package ("pkg") versions of this node and the
// peer and appends one instruction object per component to out: {"name"} alone when both nodes
// run the same version, otherwise "version" (what the node must reach), "operation" ("upgrade",
// or "install" when the peer has no package), "location" ("local" or "remote": the node that
// must act) and "hostname" (that node's host name). 1 both compared; 0 on failure (what was
// appended before it stays).
QUELHA_EXPORT int HAVerifyVersion(Json::Value& out);

// On the active node with a passive and no upgrade running: sets the version-mismatch constraint
// on the peer while the versions that both nodes published differ, clears it while they are
// equal, and changes nothing while either node has not published one.
QUELHA_EXPORT void HACheckVerMismatch();

// Whether two models may form a pair, from the model group list
// "/var/packages/Pairvault/target/etc/model_groups.list" (one group of models per line). 0 an
// empty model or a list that cannot be read; 1 the same model; 2 one line names both; 3 none.
QUELHA_EXPORT int HAModelCompatibilityCheck(const std::string& modelA, const std::string& modelB);
// The same over the given group lines: 0 an empty model; 1 the same model; 2 a line names both;
// 3 none does (also for no lines).
QUELHA_EXPORT int HAModelCompatibilityCheck(const std::string& modelA, const std::string& modelB,
                                            const std::set<std::string>& lines);

// The lines of the hybrid group list "/usr/quel/etc/hybrid_ha_model_groups.list" that name this
// node's model; empty when there is none or on any failure.
QUELHA_EXPORT std::set<std::string> HAGetSupportHybridCombination();

// 1 when the running pair is a hybrid pair, with the other member's model in the buffer (when
// model is not null; size bytes); 0 not hybrid or the HA core not running; -1 on failure.
QUELHA_EXPORT int QUELHAIsHybrid(char* model, int size);
