// "/proc/drbd" of DRBD 8.4, rendered from the stand-in's state: what the kernel module would show
// for the resources the state holds up. Every run of the tools publishes it anew, so the file
// follows each change of the state.
#include "proc.h"

#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "quelplatform/quelenv.h"

namespace drbd_proc {

namespace {

const char* const kProcPath = "/proc/drbd";
const char* const kVersionLines =
    "version: 8.4.11 (api:1/proto:86-101)\n"
    "srcversion: 0C4F6A2E3B1D5A7C9E8F012\n";

// The size the progress line reports, in MiB: the stand-in keeps no sizes of its own.
const unsigned long kSyncTotalMiB = 1024;

std::string Text(const Json::Value& entry, const char* key, const char* fallback) {
    return entry.isMember(key) && entry[key].isString() ? entry[key].asString() : fallback;
}

bool Flag(const Json::Value& entry, const char* key) {
    return entry.isMember(key) && entry[key].isBool() && entry[key].asBool();
}

// The connection state as the kernel shows it: a resynchronisation the user paused is
// "PausedSyncS" / "PausedSyncT".
std::string ShownCstate(const Json::Value& entry) {
    const std::string cstate = Text(entry, "cstate", "WFConnection");
    if (Flag(entry, "user_isp")) {
        if (cstate == "SyncSource") {
            return "PausedSyncS";
        }
        if (cstate == "SyncTarget") {
            return "PausedSyncT";
        }
    }
    return cstate;
}

bool Resyncing(const std::string& cstate) {
    return cstate == "SyncSource" || cstate == "SyncTarget" || cstate == "PausedSyncS" ||
           cstate == "PausedSyncT";
}

// The progress as tenths of a percent (0..1000) from the state's decimal text; 0 when it is no
// number.
int PerMil(const std::string& percent) {
    if (percent.empty() || percent.size() > 16) {
        return 0;
    }
    char* end = nullptr;
    const double value = strtod(percent.c_str(), &end);
    if (end == percent.c_str() || *end != '\0' || !(value >= 0.0)) {
        return 0;
    }
    return value >= 100.0 ? 1000 : static_cast<int>(value * 10.0);
}

std::string ProgressLines(int perMil) {
    // A bar of 20 cells: "=" for the part done, ">" at its front, "." for the rest.
    const int done = perMil * 20 / 1000;
    std::string bar;
    for (int i = 0; i < 20; ++i) {
        bar += i < done - 1 ? '=' : (i == done - 1 || (done == 0 && i == 0) ? '>' : '.');
    }
    const unsigned long left = kSyncTotalMiB * static_cast<unsigned long>(1000 - perMil) / 1000;
    char buffer[256];
    snprintf(buffer, sizeof(buffer),
             "\t[%s] sync'ed: %d.%d%% (%lu/%lu)M\n"
             "\tfinish: 0:00:%02lu speed: 10,240 (10,240) K/sec\n",
             bar.c_str(), perMil / 10, perMil % 10, left, kSyncTotalMiB, left % 60);
    return buffer;
}

std::string Block(int minor, const Json::Value& entry) {
    const std::string cstate = ShownCstate(entry);
    std::string flags = "r";
    flags += Flag(entry, "aftr_isp") ? 'a' : '-';
    flags += Flag(entry, "peer_isp") ? 'p' : '-';
    flags += Flag(entry, "user_isp") ? 'u' : '-';
    flags += "--";
    char head[512];
    snprintf(head, sizeof(head), "%2d: cs:%s ro:%s/%s ds:%s/%s C %s\n", minor, cstate.c_str(),
             Text(entry, "role", "Secondary").c_str(), Text(entry, "peer", "Unknown").c_str(),
             Text(entry, "disk", "UpToDate").c_str(), Text(entry, "pdsk", "DUnknown").c_str(),
             flags.c_str());
    std::string block = head;
    block += "    ns:0 nr:0 dw:0 dr:0 al:0 bm:0 lo:0 pe:0 ua:0 ap:0 ep:1 wo:f oos:0\n";
    const std::string percent = Text(entry, "resynced_percent", "");
    if (Resyncing(cstate) && !percent.empty()) {
        block += ProgressLines(PerMil(percent));
    }
    return block;
}

}  // namespace

std::string Render(const Json::Value& state) {
    std::vector<std::pair<int, std::string>> blocks;
    if (state.isObject() && state.isMember("resources") && state["resources"].isObject()) {
        const Json::Value& resources = state["resources"];
        for (const std::string& name : resources.getMemberNames()) {
            const Json::Value& entry = resources[name];
            if (!entry.isObject() || !Flag(entry, "up") || !entry.isMember("minor") ||
                !entry["minor"].isInt() || entry["minor"].asInt() < 0) {
                continue;
            }
            const int minor = entry["minor"].asInt();
            blocks.emplace_back(minor, Block(minor, entry));
        }
    }
    std::stable_sort(blocks.begin(), blocks.end(),
                     [](const std::pair<int, std::string>& a,
                        const std::pair<int, std::string>& b) { return a.first < b.first; });
    std::string text = kVersionLines;
    for (const auto& block : blocks) {
        text += block.second;
    }
    return text;
}

bool Publish(const Json::Value& state) {
    if (state.isObject() && state.isMember("module_loaded") && state["module_loaded"].isBool() &&
        !state["module_loaded"].asBool()) {
        return quelenv::node::RemoveAll(kProcPath);
    }
    return quelenv::node::MakeDirs("/proc") && quelenv::node::Write(kProcPath, Render(state));
}

}  // namespace drbd_proc
