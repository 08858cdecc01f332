// quelha-engine-ctl: starts and stops the cluster engine of one node that a RealEnginePair made
// (tests/support/real_engine.h), as the real-engine rc.ha does when the library calls HAStart or
// HAStop:
//
//   quelha-engine-ctl start|stop|restart|status <node root>
//
// start: corosync and pacemakerd in the node (its corosync.conf and authkey in place), their pids
// recorded in "<root>/.engine/pids"; stop: both ended by those pids, pacemakerd first; status:
// exit 0 when both run, 3 when not. Errors go to standard error with exit status 1.
#include <cstdio>
#include <string>

#include "real_engine_daemons.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: quelha-engine-ctl start|stop|restart|status ROOT\n");
        return 2;
    }
    const std::string action = argv[1];
    const std::string root = argv[2];
    if (root.empty() || root[0] != '/') {
        fprintf(stderr, "quelha-engine-ctl: the node root must be an absolute path\n");
        return 2;
    }
    std::string why;
    if (action == "status") {
        quelha_test::EngineInfo info = quelha_test::ReadEngineInfo(root);
        FILE* f = fopen(quelha_test::EnginePidsPath(root).c_str(), "r");
        std::string text;
        if (f != nullptr) {
            char buf[4096];
            size_t n = fread(buf, 1, sizeof(buf), f);
            text.assign(buf, n);
            fclose(f);
        }
        const quelha_test::EnginePids pids = quelha_test::ParseEnginePids(text);
        const bool runs = info.ok &&
                          quelha_test::ProcessRuns(pids.corosync.pid, pids.corosync.start) &&
                          quelha_test::ProcessRuns(pids.pacemakerd.pid, pids.pacemakerd.start);
        printf("%s\n", runs ? "running" : "stopped");
        return runs ? 0 : 3;
    }
    if (action == "stop" || action == "restart") {
        if (!quelha_test::StopEngineDaemons(root, &why)) {
            fprintf(stderr, "quelha-engine-ctl: stop: %s\n", why.c_str());
            return 1;
        }
        if (action == "stop") {
            return 0;
        }
    }
    if (action == "start" || action == "restart") {
        if (!quelha_test::StartEngineDaemons(root, &why)) {
            fprintf(stderr, "quelha-engine-ctl: start: %s\n", why.c_str());
            return 1;
        }
        return 0;
    }
    fprintf(stderr, "quelha-engine-ctl: unknown action %s\n", action.c_str());
    return 2;
}
