// Test support: a standalone node whose binding preparation (the passive side's, when the
// configuration sync's last stage reaches it) succeeds, and whose binding child then waits in
// its first stop of the cluster stack until the test ends it.
//
// ReadyForPassivePreparation gives the node what the preparation reads and does not come with
// the sync: a serial number, the heartbeat port in the network state, its own heartbeat address
// (local_drbd_ip) and server name (local_server_name) when its ha.conf has none, the package's
// folders, the platform settings file and the tools of the system settings; and a fake "rc.ha"
// whose "stop" waits (at most about 30 s) for
// ".platform/binding-child.release". EndBindingChild ends the child the preparation forked.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>

#include "node_root.h"

namespace quelha_test {

constexpr const char* kBindingChildPid = "/tmp/.ha_binding_child.pid";

inline Json::Value ParsedOrEmpty(const std::string& text) {
    Json::Value value;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    if (text.empty() || !reader->parse(text.data(), text.data() + text.size(), &value, &errors) ||
        !value.isObject()) {
        return Json::Value(Json::objectValue);
    }
    return value;
}

inline std::string CompactJson(const Json::Value& value) {
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    return Json::writeString(writer, value);
}

inline void ReadyForPassivePreparation(const NodeRoot& root,
                                       const std::string& heartbeatIf = "eth1",
                                       const std::string& serverName = "node-b") {
    Json::Value system = ParsedOrEmpty(root.ReadFile("/.platform/system.json"));
    if (!system.isMember("serial")) {
        system["serial"] = "SN-PASSIVE";
    }
    root.WriteFile("/.platform/system.json", CompactJson(system));
    Json::Value network = ParsedOrEmpty(root.ReadFile("/.platform/network.json"));
    Json::Value& port = network["interfaces"][heartbeatIf];
    if (!port.isMember("mtu")) {
        port["link"] = "up";
        port["mtu"] = 1500;
        port["mtu_config"] = 1500;
    }
    root.WriteFile("/.platform/network.json", CompactJson(network));
    for (const char* dir :
         {"/usr/quel/etc/packages/Pairvault/corosync", "/usr/quel/etc/packages/Pairvault/confsync",
          "/var/lib/ha/sync", "/etc", "/tmp/ha"}) {
        root.MakeDir(dir);
    }
    const char* conf = "/usr/quel/etc/packages/Pairvault/ha.conf";
    const std::string haConf = root.ReadFile(conf);
    std::string added;
    if (haConf.find("local_drbd_ip=") == std::string::npos) {
        added += "local_drbd_ip=169.254.100.2\n";
    }
    if (haConf.find("local_server_name=") == std::string::npos) {
        added += "local_server_name=" + serverName + "\n";
    }
    if (!added.empty()) {
        root.WriteFile(conf, haConf + added, 0600);
    }
    const std::string settings = root.ReadFile("/etc/quelinfo.conf");
    if (settings.find("enableRCPower=") == std::string::npos) {
        root.WriteFile("/etc/quelinfo.conf", settings + "enableRCPower=yes\n");
    }
    if (!root.Exists("/etc/crontab")) {
        root.WriteFile("/etc/crontab", "");
    }
    root.InstallFakeTool("/usr/quel/sbin/quelwin");
    root.InstallFakeTool("/var/packages/Pairvault/target/etc/rc.ha",
                         "if [ \"$1\" = stop ]; then\n"
                         "  echo \"$PPID $$\" >> \"$QUELHA_ROOT/.platform/binding-children\"\n"
                         "  for __i in $(seq 3000); do\n"
                         "    [ -f \"$QUELHA_ROOT/.platform/binding-child.release\" ] && break\n"
                         "    sleep 0.01\n"
                         "  done\n"
                         "fi\n"
                         "exit 0");
}

// Whether the process runs (an ended one that nobody reaped yet does not).
inline bool Running(int pid) {
    if (kill(pid, 0) != 0) {
        return false;
    }
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const size_t close = text.rfind(')');
    return close == std::string::npos || close + 2 >= text.size() || text[close + 2] != 'Z';
}

// The pids of the binding children that wait in their stop (column 0), or of their stops
// (column 1).
inline std::vector<int> ParkedChildren(const NodeRoot& root, int column = 0) {
    std::vector<int> pids;
    std::istringstream in(root.ReadFile("/.platform/binding-children"));
    int child = 0;
    int stop = 0;
    while (in >> child >> stop) {
        const int pid = column == 0 ? child : stop;
        if (pid > 0) {
            pids.push_back(pid);
        }
    }
    return pids;
}

// Ends every binding child of the node: it waits (at most about 10 s) until the latest one waits
// in its stop, then ends each waiting child and its stop.
inline void EndBindingChild(const NodeRoot& root) {
    const int latest = atoi(root.ReadFile(kBindingChildPid).c_str());
    for (int i = 0; i < 10000 && latest > 0 && Running(latest); ++i) {
        const std::vector<int> parked = ParkedChildren(root);
        if (std::find(parked.begin(), parked.end(), latest) != parked.end()) {
            break;
        }
        usleep(1000);
    }
    root.WriteFile("/.platform/binding-child.release", "");
    for (int column : {0, 1}) {
        for (int pid : ParkedChildren(root, column)) {
            if (Running(pid)) {
                kill(pid, SIGKILL);
            }
            for (int i = 0; i < 5000 && Running(pid); ++i) {
                usleep(1000);
            }
        }
    }
}

}  // namespace quelha_test
