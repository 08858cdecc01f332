// Replicated spaces: the space DC status as the package's programs and the dispatcher read and
// write it, and the recording of the construct exchange's results with their events and the
// localizable names of disks.
#define HA_LOG_UNIT "ha_space"
#include "internal/halog.h"

#include <ctype.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <iterator>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/cib_hd_info.h>
#include <quelha/ha_dc_status.h>
#include <quelha/ha_log_def.h>
#include <quelha/ha_log_template.h>
#include <quelha/ha_notify_template.h>
#include <quelha/ha_space_dc.h>
#include <quelha/util_facts.h>
#include <quelha/util_node.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/storage.h>

using QUEL::HA::Lib::LogEvent::EventArg;
using QUEL::HA::Lib::LogEvent::HandleEvent;
using QUEL::HA::Lib::LogEvent::NestedString;

namespace {

// Raised by HASpaceDcStatusSetAndLog with the readable names of the missing disks as its argument.
constexpr unsigned int kEventDiskMissing = 0x207;
constexpr unsigned int kEventPassiveFailed = 0x208;
// The most characters of the status text of event 0x208.
constexpr size_t kStatusTextMax = 1023;
// Both keys are arrays, so their size counts the terminator; the lookups in HADiskIndexToLogName
// pass std::end less one to leave it out of the key.
constexpr char kPciSlotKey[] = "HD_PCI_SLOT";
constexpr char kContainerKey[] = "HD_CONTAINER";

// The number at the start of the text (after blanks, with an optional sign) that fits an int;
// trailing characters are ignored. False when the text does not begin with a number.
bool LeadingInt(const std::string& text, int& value) {
    const char* p = text.c_str();
    while (isspace(static_cast<unsigned char>(*p))) {
        ++p;
    }
    // strtoll gives 0 both for "0" and for text without a number, so the first digit is checked by
    // hand. Only digits moves past the sign; p stays on it so that strtoll still reads "-5" as -5.
    const char* digits = p;
    if (*digits == '+' || *digits == '-') {
        ++digits;
    }
    if (!isdigit(static_cast<unsigned char>(*digits))) {
        return false;
    }
    // strtoll sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    long long number = strtoll(p, &end, 10);
    // Where long long is wider than int, 3000000000 passes strtoll without ERANGE, and only the
    // bounds check refuses it. The output value stays untouched on every refusal.
    if (errno == ERANGE || number < INT_MIN || number > INT_MAX) {
        return false;
    }
    value = static_cast<int>(number);
    return true;
}

std::string Lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

NestedString Number(long long number) {
    return NestedString(std::to_string(number));
}

}  // namespace

// ---- The space DC status -------------------------------------------------------------------

unsigned int HASpaceDcStatusGet() {
    HA_SPACE_DC_STATUS_STRUCT status;
    // QUELHASpaceDcGetStatusStruct leaves hddMissing as it was when there is no list to copy, so
    // the struct is cleared beforehand.
    memset(&status, 0, sizeof(status));
    if (QUELHASpaceDcGetStatusStruct(&status) != 0) {
        return 0;
    }
    return status.status;
}

int HASpaceDcSetRepairByCreateSpace(const char* spacePath) {
    if (spacePath == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    // A failed write is only logged; the caller gets -1 for a null path alone.
    if (QLIBCFileSetKeyValue(HA_SPACE_DC_STATUS_FILE, "repairByCreate", spacePath, 0) < 0) {
        HA_LOG(ERROR, "Failed to set repair by create space [%s]", spacePath);
    }
    return 0;
}

int QUELHASpaceDcGetStatusStruct(HA_SPACE_DC_STATUS_STRUCT* out) {
    if (out == nullptr) {
        HA_LOG(ERROR, "%s", strerror(EINVAL));
        return -1;
    }
    out->status = HADcStatusGet(HA_DC_TYPE_SPACE);
    // One byte more than the field holds tells a list that would not fit from one that just
    // fits: such a list is refused whole rather than handed on cut.
    char missing[sizeof(out->hddMissing) + 1];
    memset(missing, 0, sizeof(missing));
    int length =
        QLIBCFileGetKeyValue(HA_SPACE_DC_STATUS_FILE, "hddMissing", missing, sizeof(missing), 0);
    // With no list, or one too long, the call still returns 0 and the caller's hddMissing keeps
    // its earlier content.
    if (length > 0) {
        if (static_cast<size_t>(length) >= sizeof(out->hddMissing)) {
            HA_LOG(ERROR, "The list of missing disks does not fit: %d characters", length);
        } else {
            // The length is below the field size here, so the extra byte for the terminator still
            // fits.
            memcpy(out->hddMissing, missing, static_cast<size_t>(length) + 1);
        }
    }
    return 0;
}

// ---- Recording results ---------------------------------------------------------------------

bool HADiskIndexToLogName(const std::string& location, NestedString& name) {
    // The split is at the first dash: "0-3" gives unit 0 and slot 3. In "-1-2" the part before the
    // dash is empty, so LeadingInt refuses it.
    size_t dash = location.find('-');
    if (dash == std::string::npos) {
        HA_LOG(ERROR, "Error: bad disk index string format: [%s]", location.c_str());
        return false;
    }
    int unit = 0;
    int slot = 0;
    if (!LeadingInt(location.substr(0, dash), unit) ||
        !LeadingInt(location.substr(dash + 1), slot)) {
        return false;
    }
    boost::optional<std::string> model = QUEL::HA::Lib::Util::getModelName();
    if (!model) {
        HA_LOG(ERROR, "Error: failed to get model name");
        return false;
    }
    std::string modelName = Lower(*model);

    // These defaults stand when the disk has no entry or its values have another type. A slot of 0
    // then selects the pciSlot == 0 form below.
    int pciSlot = 0;
    std::string container;
    Json::Value disks = GetCibHdInfo(1);
    // JsonCpp's find accepts only an object or null, so any other kind of value must be kept away
    // from it.
    if (disks.isObject()) {
        const Json::Value* disk = disks.find(location.data(), location.data() + location.size());
        if (disk != nullptr && disk->isObject()) {
            const Json::Value* slotValue =
                disk->find(std::begin(kPciSlotKey), std::end(kPciSlotKey) - 1);
            if (slotValue != nullptr && slotValue->isInt()) {
                pciSlot = slotValue->asInt();
            }
            const Json::Value* cnr =
                disk->find(std::begin(kContainerKey), std::end(kContainerKey) - 1);
            if (cnr != nullptr && cnr->isString()) {
                container = cnr->asString();
            }
        }
    }

    NestedString result;
    result.type = NestedString::kFormat;
    // This test must precede the next one, which matches unit 0 and PCI slot -1 for every model.
    // On these two models the shown number is the slot less 10, so "0-11" is named with 1.
    if (pciSlot == -1 && unit == 0 && (modelName == "tq7101+" || modelName == "tq7102+")) {
        result.text = "{0} {1}";
        result.children = {NestedString("space", "dedicated_ssd_cache"),
                           Number(static_cast<long long>(slot) - 10)};
    } else if (pciSlot == -1 && unit == 0) {
        result.text = "{0} {1}";
        result.children = {NestedString("space", "volume_disk"), Number(slot)};
    } else if (pciSlot == 0) {
        result.text = "{0} {1}";
        result.children = {NestedString("space", "dedicated_ssd_cache"), Number(slot)};
    } else if (pciSlot < 0) {
        // Reached for a negative PCI slot when the unit is not 0, or when the slot is below -1;
        // the container text then tells apart disks with equal slot numbers.
        result.text = "{0} {1} ({2})";
        result.children = {NestedString("space", "volume_disk"), Number(slot),
                           NestedString(container)};
    } else {
        // Only positive PCI slots remain: PCI slot 2 with disk slot 1 ends in "2-1".
        result.text = "{0} {1}-{2}";
        result.children = {NestedString("space", "dedicated_ssd_cache"), Number(pciSlot),
                           Number(slot)};
    }
    // The output is assigned only here, so a false return leaves the caller's name unchanged.
    name = result;
    return true;
}

void DcStatusLogSetCommon(unsigned int status, const char* operation, const SPACE_INFO* space) {
    HA_LOG(NOTICE, "%s. status: %d. type: %s", "DcStatusLogSetCommon", static_cast<int>(status),
           operation != nullptr ? operation : "(null)");
    std::string text = HADcStatusGetStr(status);
    if (operation != nullptr) {
        // Without a space, the operation stands alone in the brackets, as in " (unalloc)"; with
        // one, the space's display ID follows it.
        if (space == nullptr) {
            text += std::string(" (") + operation + ")";
        } else {
            text += std::string(" (") + operation + " " +
                    QUEL::KWS::STORAGE_WEBUTILS::Volume::ToUISpaceID(space) + ")";
        }
    }
    if (text.size() > kStatusTextMax) {
        text.resize(kStatusTextMax);
    }
    HandleEvent(kEventPassiveFailed, HAGetRemoteHostname(), text);
    // A lost passive raises a notification on top of the event; other statuses raise the event
    // alone.
    if (status == HA_DC_STATUS_PASSIVE_OFFLINE) {
        QUEL::HA::Lib::LogEvent::HANotifyXQM<EventArg>("QUEL.KWS.HA.Instance", "app:app_name",
                                                       "space:warning_no_passive_operation", {});
    }
}

void HASpaceDcStatusSetAndLog(unsigned int status, const char* failedDisks) {
    if (status == HA_DC_STATUS_HDD_SIZE && failedDisks != nullptr) {
        // The list goes first: a reader that sees the status then reads the list that goes
        // with it.
        if (QLIBCFileSetKeyValue(HA_SPACE_DC_STATUS_FILE, "hddMissing", failedDisks, 0) < 0) {
            HA_LOG(ERROR, "Failed to set hdd missing");
        }
        HADcStatusSet(HA_DC_TYPE_SPACE, status);

        // The names become children of one concatenated string, joined by ", " when the event is
        // rendered.
        NestedString names;
        names.type = NestedString::kConcat;
        names.text = ", ";
        bool failed = false;
        std::string disks = failedDisks;
        size_t pos = 0;
        while (pos < disks.size()) {
            size_t end = disks.find(' ', pos);
            if (end == std::string::npos) {
                end = disks.size();
            }
            std::string piece = disks.substr(pos, end - pos);
            // For the last piece this moves past the end of the text, which ends the loop. Two
            // blanks in a row give an empty piece, skipped below.
            pos = end + 1;
            if (piece.empty()) {
                continue;
            }
            NestedString name;
            if (HADiskIndexToLogName(piece, name)) {
                names.children.push_back(name);
            } else {
                HA_LOG(ERROR, "Error: failed to get disk name: %s", piece.c_str());
                // An index that cannot be named is left out, and the event still goes out with the
                // others.
                failed = true;
            }
        }
        if (failed) {
            HA_LOG(WARN, "Failed to parse failed disks: %s", failedDisks);
        }
        HandleEvent(kEventDiskMissing, HAGetRemoteHostname(), names);
        return;
    }
    HADcStatusSet(HA_DC_TYPE_SPACE, status);
    // Reached with this status only when no disk list was given: the status is stored but no event
    // is raised.
    if (status == HA_DC_STATUS_HDD_SIZE) {
        return;
    }
    // The two excluded statuses are stored without an event from here.
    if (HADcStatusIsError(status) && status != HA_DC_STATUS_META_SET_FAIL &&
        status != HA_DC_STATUS_INTEGRITY_FAIL) {
        DcStatusLogSetCommon(status, nullptr, nullptr);
    }
}
