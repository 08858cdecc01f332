// The receiver's reading of the active's and the passive's upgrade frames: which kind a buffer is
// (by "UB_REMOT" alone, or "UPGRADE " with a step code it acts on), whether it is a whole frame
// (16 bytes; "UB_REMOT" with eight zero bytes), and that a frame of a kind it acts on but not
// whole runs nothing: its handler answers "malformed", writes no state, runs no tool and asks for
// no restart.
//
// Input: the buffer of one message (any bytes).
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "fuzz_support.h"
#include "parse.h"
#include "upgrade.h"

namespace {

using receiver::UpgradeFrame;

// The node files the passive's handlers would touch first.
const char* const kTouched[] = {"/var/lib/ha/ha.upg", "/.platform/calls.log",
                                "/.platform/power.log", "/var/lib/ha/upg.passive.constraint"};

UpgradeFrame Expected(const std::string& record) {
    if (record.size() >= 8 && record.compare(0, 8, "UB_REMOT") == 0) {
        return UpgradeFrame::kLeavePair;
    }
    if (record.size() < 16 || record.compare(0, 8, "UPGRADE ") != 0) {
        return UpgradeFrame::kNone;
    }
    const std::string code = record.substr(8, 8);
    if (code == "PRESTART") {
        return UpgradeFrame::kPrestart;
    }
    if (code == "START   ") {
        return UpgradeFrame::kStartSystem;
    }
    if (code == "STARTPKG") {
        return UpgradeFrame::kStartPackage;
    }
    if (code == "STARTCU ") {
        return UpgradeFrame::kStartSmallUpdate;
    }
    if (code == "DONE_PAS" || code == "FAIL_PAS") {
        return UpgradeFrame::kReport;
    }
    return UpgradeFrame::kNone;
}

// The handler of a kind that runs the library (the report's lives with the message handling).
std::string HandleOf(UpgradeFrame kind, const std::string& record) {
    switch (kind) {
        case UpgradeFrame::kPrestart:
            return receiver::HandleUpgradePrestart(record);
        case UpgradeFrame::kStartSystem:
            return receiver::HandlePassiveStart(record, false);
        case UpgradeFrame::kStartPackage:
            return receiver::HandlePassiveStart(record, true);
        case UpgradeFrame::kStartSmallUpdate:
            return receiver::HandleSmallUpdate(record);
        case UpgradeFrame::kLeavePair:
            return receiver::HandleLeavePair(record);
        case UpgradeFrame::kReport:
        case UpgradeFrame::kNone:
            break;
    }
    return "malformed";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::string record = quelha_fuzz::Bytes(data, size);
    const UpgradeFrame kind = receiver::UpgradeFrameKind(record);
    FUZZ_CHECK(kind == Expected(record));

    const bool whole = receiver::WholeUpgradeFrame(record);
    bool expectedWhole = kind != UpgradeFrame::kNone && record.size() == 16;
    if (expectedWhole && kind == UpgradeFrame::kLeavePair) {
        expectedWhole = record.compare(8, 8, std::string(8, '\0')) == 0;
    }
    FUZZ_CHECK(whole == expectedWhole);

    // A whole frame runs the upgrade itself; one that is not is refused before anything runs.
    if (!whole) {
        FUZZ_CHECK(HandleOf(kind, record) == "malformed");
        FUZZ_CHECK(!receiver::TakeRestartRequest());
        for (const char* path : kTouched) {
            FUZZ_CHECK(!quelha_fuzz::NodeFileExists(path));
        }
    }
    return 0;
}
