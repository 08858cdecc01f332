// Upgrade files and utilities (unit "ha_upgrade").
#pragma once

#include <quelha/export.h>

// Removes a folder with its contents ("/bin/rm" "-rf"). Always true.
QUELHA_EXPORT bool HAUpgRemoveFolder(const char* path);

// Removes every trace of an upgrade from this node (its state files, the patch files, the overview
// cache, the platform's patch state, the patch folder). Always 0.
QUELHA_EXPORT int HAUpgradeClean();
