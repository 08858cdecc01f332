// Cluster lifecycle checks of the pair: the block-device test.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <sys/stat.h>

#include <quelha/ha.h>
#include <quelplatform/quelenv.h>

int HADevIsExist(const char* path) {
    if (path == nullptr) {
        return -1;
    }
    struct stat st;
    if (!quelenv::node::Stat(path, st)) {
        return -1;
    }
    return S_ISBLK(st.st_mode) ? 0 : -1;
}
