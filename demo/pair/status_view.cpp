/*
 * Renders the pair's overview document, its space list and the lines of a binding or unbinding run
 * as plain text for a terminal. RenderOverview and RenderSpaceList pick members out of the JSON
 * with MemberOf, turn them into cells with CellText and the more specific text helpers, collect
 * the cells in rows, and let AppendTable align and indent them. A missing or mistyped member ends
 * up as "-" or as its plain cell, so an incomplete document still renders. Strings go through
 * Sanitized, except text already matched against digits or a fixed table. Nothing is kept between
 * calls, so they need no order.
 */
#include "status_view.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <quelha/ha_check_enable_switchover.h>
#include <quelha/ha_status.h>

namespace quelha_demo {

namespace {

using Row = std::vector<std::string>;

// One static null value gives MemberOf something to return by reference that outlives the call,
// where a local value would dangle.
const Json::Value& NullValue() {
    static const Json::Value kNull;
    return kNull;
}

// The member of an object; null for anything else or a missing member.
const Json::Value& MemberOf(const Json::Value& object, const char* name) {
    // JsonCpp's operator[] with a name insists on an object or null, so other types are turned
    // away first. Since the result for a non-object is null, calls can be nested:
    // MemberOf(MemberOf(x, "ha"), "description") gives null when "ha" is missing. The reference
    // otherwise points into the document and lives as long as it does.
    if (!object.isObject()) {
        return NullValue();
    }
    return object[name];
}

// Appends the text as it may reach a terminal: printable ASCII and well-formed UTF-8 of U+00A0
// and above; every other byte or sequence (control characters, C1 controls, broken sequences)
// shows as "?". At most kMaxTextWidth characters; a longer text ends in "...". Stops reading at
// the cut, whatever the text's length.
std::string Sanitized(const std::string& text) {
    std::string out;
    std::size_t width = 0;
    const std::size_t n = text.size();
    std::size_t i = 0;
    std::size_t keptBytes = 0;  // bytes of out within the first kMaxTextWidth - 3 characters
    while (i < n) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        std::uint32_t code = lead;
        bool valid = true;
        if (lead >= 0x80) {
            // C0 and C1 could begin only overlong forms and F5 upwards only codes beyond U+10FFFF,
            // so they are refused as lead bytes, as are stray continuation bytes 80 to BF. The
            // masks keep the payload bits of the lead.
            if (lead >= 0xC2 && lead <= 0xDF) {
                length = 2;
                code = lead & 0x1F;
            } else if (lead >= 0xE0 && lead <= 0xEF) {
                length = 3;
                code = lead & 0x0F;
            } else if (lead >= 0xF0 && lead <= 0xF4) {
                length = 4;
                code = lead & 0x07;
            } else {
                valid = false;
            }
            // This length check has to come before the loop below, which reads text[i + k] for the
            // whole sequence: a sequence cut off by the end of the text is broken and must not be
            // read past it.
            if (valid && i + length > n) {
                valid = false;
            }
            for (std::size_t k = 1; valid && k < length; ++k) {
                const unsigned char next = static_cast<unsigned char>(text[i + k]);
                if ((next & 0xC0) != 0x80) {
                    valid = false;
                } else {
                    code = (code << 6) | (next & 0x3F);
                }
            }
            // The lead byte alone does not rule these out: E0 80 80 decodes to 0, which needs no
            // three bytes; ED A0 80 decodes to the surrogate U+D800; F4 90 80 80 decodes to
            // 0x110000, one past the last code point.
            const bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
            if (valid && (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)) {
                valid = false;
            }
            if (!valid) {
                // Stepping one byte keeps a good character that follows a broken lead. E2 41 gives
                // "?" and then "A"; with length left at 3 the "A" would be swallowed.
                length = 1;  // a broken sequence: its first byte, then the next ones on their own
            } else if (code < 0xA0) {
                // Here length stays 2, unlike for a broken sequence, so C2 85 becomes a single "?"
                // and its second byte is not read again as a stray one.
                valid = false;  // a C1 control character, shown as one "?"
            }
        } else if (lead < 0x20 || lead == 0x7F) {
            valid = false;
        }
        // The test sits before the append, so the cut happens only when one more character exists
        // than fits. Were the limit 10, a text of 10 characters would pass whole, while one of 11
        // would be cut back to its first 7 plus "...", again 10 wide.
        if (width == kMaxTextWidth) {
            out.resize(keptBytes);
            out += "...";
            return out;
        }
        if (valid) {
            out.append(text, i, length);
        } else {
            out += '?';
        }
        ++width;
        // Remembers the byte length at a character boundary, so that the resize at the cut cannot
        // split a multi-byte character.
        if (width <= kMaxTextWidth - 3) {
            keptBytes = out.size();
        }
        i += length;
    }
    return out;
}

// The characters of a sanitised text (its UTF-8 lead bytes).
std::size_t WidthOf(const std::string& text) {
    std::size_t width = 0;
    for (const char c : text) {
        // Continuation bytes have the form 10xxxxxx and are skipped, so "é" counts as 1 although
        // it takes 2 bytes. Padding by size() would misalign columns that hold such text.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++width;
        }
    }
    return width;
}

std::string Plural(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

// The entries of an array joined by ", ", at most `limit` of them, then "(and N more)". A value
// that is not an array shows as a cell of its own; an empty array as "-".
std::string JoinedList(const Json::Value& list, std::size_t limit = kMaxListEntries) {
    if (!list.isArray()) {
        return CellText(list);
    }
    if (list.empty()) {
        return "-";
    }
    std::string out;
    const Json::ArrayIndex size = list.size();
    for (Json::ArrayIndex i = 0; i < size && i < limit; ++i) {
        if (i > 0) {
            out += ", ";
        }
        out += CellText(list[i]);
    }
    // The loop stops at the limit but the count comes from the full size: with a limit of 3, five
    // entries read "a, b, c (and 2 more)".
    if (size > limit) {
        out += " (and " + std::to_string(size - limit) + " more)";
    }
    return out;
}

// Lines of an aligned table: every cell but a row's last padded to its column's width, two
// spaces between columns, each line started with the indent.
std::vector<std::string> TableLines(const std::vector<Row>& rows, const std::string& indent) {
    std::vector<std::size_t> widths;
    for (const Row& row : rows) {
        // A row's last cell does not count towards a width, so a long description at the end
        // widens nothing. Rows may differ in length; widths grows to the longest row less its last
        // cell.
        for (std::size_t c = 0; c + 1 < row.size(); ++c) {
            if (widths.size() <= c) {
                widths.resize(c + 1, 0);
            }
            widths[c] = std::max(widths[c], WidthOf(row[c]));
        }
    }
    std::vector<std::string> lines;
    for (const Row& row : rows) {
        std::string line = indent;
        for (std::size_t c = 0; c < row.size(); ++c) {
            line += row[c];
            if (c + 1 < row.size()) {
                // The subtraction cannot go below zero, because the first pass took the maximum
                // over this same cell. With "can_switch_over" (15 characters) as the widest key,
                // "host" is followed by 15 - 4 + 2 = 13 spaces.
                line.append(widths[c] - WidthOf(row[c]) + 2, ' ');
            }
        }
        // An empty last cell would leave the padding of the cell before it at the line's end. The
        // indent is kept even when the whole row is empty.
        while (line.size() > indent.size() && line.back() == ' ') {
            line.pop_back();
        }
        lines.push_back(line);
    }
    return lines;
}

void AppendTable(std::string& out, const std::vector<Row>& rows, const std::string& indent) {
    for (const std::string& line : TableLines(rows, indent)) {
        out += line;
        out += '\n';
    }
}

// ---- The overview ----------------------------------------------------------------------------

// The flags of the cluster record that tell of something under way or wrong when they are true.
const char* const kFindingFlags[] = {"is_upgrading",
                                     "is_active_upgrading",
                                     "is_passive_upgrading",
                                     "is_passive_preparing_upgrading",
                                     "is_active_finalizing_upgrading",
                                     "heartbeat_link_down",
                                     "faulty_drbd_interface",
                                     "faulty_main_interface",
                                     "faulty_communication",
                                     "passive_data_unsynced",
                                     "ver_mismatch",
                                     "conf_sync_stopped",
                                     "conf_sync_stopped_local_backup",
                                     "active_is_rebooting_triggered_by_webapi",
                                     "passive_is_rebooting_triggered_by_webapi",
                                     "passive_is_shutting_down_triggered_by_webapi",
                                     "passive_is_recovering_triggered_by_webapi"};

// Members of the cluster record shown only when they hold something: failed services and
// networks (texts), the network check's findings (lists or values).
const char* const kOptionalMembers[] = {"active_failed_service",
                                        "passive_failed_service",
                                        "active_failed_net",
                                        "passive_failed_net",
                                        "diff_subnet_if_list",
                                        "diff_setting_if_list",
                                        "default_gw_not_connected_host",
                                        "default_gw_no_addr_host",
                                        "default_gw_is_heartbeat"};

// Decides whether an optional member gets a row. Null, "", [] and {} hold nothing; a number or a
// boolean holds something even when it is 0 or false, so such a member is shown with that value.
bool HoldsSomething(const Json::Value& value) {
    if (value.isString()) {
        const char* begin = nullptr;
        const char* end = nullptr;
        return value.getString(&begin, &end) && begin != end;
    }
    if (value.isArray() || value.isObject()) {
        return !value.empty();
    }
    return !value.isNull();
}

// Joins the status with those of latency and speed that are numbers: status "ok", latency 3 and
// speed 1000 give "ok (latency 3, speed 1000)". Without either number the brackets are left out
// too.
std::string HeartbeatText(const Json::Value& heartbeat) {
    if (!heartbeat.isObject()) {
        return CellText(heartbeat);
    }
    std::string out = CellText(MemberOf(heartbeat, "status"));
    std::string details;
    for (const char* key : {"latency", "speed"}) {
        const Json::Value& value = MemberOf(heartbeat, key);
        if (value.isNumeric()) {
            details += details.empty() ? "" : ", ";
            details += std::string(key) + " " + CellText(value);
        }
    }
    if (!details.empty()) {
        out += " (" + details + ")";
    }
    return out;
}

// The fixed rows appear even when their member is missing, with "-" as the value, so the section
// keeps its shape; optional members and flags add rows only when there is something to tell.
void AppendPair(std::string& out, const Json::Value& ha) {
    std::vector<Row> rows;
    rows.push_back({"host", CellText(MemberOf(ha, "host"))});
    rows.push_back({"status", CellText(MemberOf(ha, "status"))});
    rows.push_back({"description", JoinedList(MemberOf(ha, "description"))});
    rows.push_back({"can_switch_over", CellText(MemberOf(ha, "can_switch_over"))});
    rows.push_back({"sync_direction", CellText(MemberOf(ha, "sync_direction"))});
    const Json::Value& progress = MemberOf(ha, "sync_progress");
    // The percent sign is added only to a whole number: 40 shows as "40%", while null stays "-"
    // and a text stays as it is.
    rows.push_back(
        {"sync_progress", progress.isIntegral() ? CellText(progress) + "%" : CellText(progress)});
    rows.push_back({"heartbeat", HeartbeatText(MemberOf(ha, "heartbeat"))});
    rows.push_back({"uptime", CellText(MemberOf(ha, "uptime"))});
    for (const char* key : kOptionalMembers) {
        const Json::Value& value = MemberOf(ha, key);
        if (HoldsSomething(value)) {
            rows.push_back({key, JoinedList(value)});
        }
    }
    std::string flags;
    for (const char* key : kFindingFlags) {
        // The comparison is with a JSON boolean, so a flag given as 1 or "true" is not listed.
        if (MemberOf(ha, key) == Json::Value(true)) {
            flags += flags.empty() ? "" : ", ";
            flags += key;
        }
    }
    if (!flags.empty()) {
        rows.push_back({"flags", flags});
    }
    out += "Pair\n";
    AppendTable(out, rows, "  ");
}

// A total of 12 with 1 abnormal gives "12 (1 abnormal)". Without a whole-number total the cell is
// "-", whatever the abnormal count says; without an abnormal count the total stands alone.
std::string VolumesText(const Json::Value& node) {
    const Json::Value& total = MemberOf(node, "vol_total_cnt");
    const Json::Value& abnormal = MemberOf(node, "vol_abnormal_cnt");
    if (!total.isIntegral()) {
        return "-";
    }
    std::string out = CellText(total);
    if (abnormal.isIntegral()) {
        out += " (" + CellText(abnormal) + " abnormal)";
    }
    return out;
}

void AppendNodes(std::string& out, const Json::Value& overview) {
    const Json::Value& login = MemberOf(MemberOf(overview, "ha"), "login_node");
    std::vector<Row> rows;
    rows.push_back({"member", "hostname", "role", "state", "status", "volumes", "space_status",
                    "space_desc", "unhealthy_disks"});
    bool marked = false;
    for (const char* member : {"lnode", "rnode"}) {
        const Json::Value& node = MemberOf(overview, member);
        // A login_node text decides for both rows, and the nodes' own is_login_node flags are
        // consulted only when it is not a string. If the text names neither member, no row is
        // marked and the footnote below is left out.
        const bool isThisNode =
            login.isString() ? login.asString() == member : MemberOf(node, "is_login_node") == true;
        marked = marked || isThisNode;
        rows.push_back({std::string(member) + (isThisNode ? "*" : ""),
                        CellText(MemberOf(node, "hostname")), CellText(MemberOf(node, "role")),
                        CellText(MemberOf(node, "state")), CellText(MemberOf(node, "status")),
                        VolumesText(node), CellText(MemberOf(node, "space_status")),
                        CellText(MemberOf(node, "space_desc")),
                        JoinedList(MemberOf(node, "unhealthy_disks"))});
    }
    out += "Nodes\n";
    AppendTable(out, rows, "  ");
    if (marked) {
        out += "  (* this node)\n";
    }
}

// Ties a button's name in the document to the bit looked for in a description's
// disabledOperations. With bit 0, DisabledReasons can explain the button only by a state of the
// whole pair.
struct Button {
    const char* name;
    uint32_t bit;  // the operation bit that disables it in the normal case; 0 for none
};

// The twelve buttons in the order the library sets them.
const Button kButtons[] = {{"create_cluster", 0},
                           {"manage_cluster", 0},
                           {"resolve_sb", 0},
                           {"switchover", HA_DISABLED_OP_SWITCHOVER},
                           {"upgrade_xqm", HA_DISABLED_OP_UPGRADE_XQM},
                           {"remove_cluster", HA_DISABLED_OP_REMOVE_CLUSTER},
                           {"unbind_passive", HA_DISABLED_OP_UNBIND_PASSIVE},
                           {"bind_passive", HA_DISABLED_OP_BIND_PASSIVE},
                           {"shutdown_cluster", 0},
                           {"reboot_cluster", 0},
                           {"shutdown_active", 0},
                           {"shutdown_passive", HA_DISABLED_OP_SHUTDOWN_PASSIVE}};

// A description with one of these bits puts the whole pair in a state of its own, which
// DisabledReasons gives as the sole reason, whichever button is asked about.
const uint32_t kStateBits =
    HA_DISABLED_OP_UPGRADING | HA_DISABLED_OP_SPLIT_BRAIN | HA_DISABLED_OP_NO_CLUSTER;

// Lets the second pass of AppendOperations skip the buttons already handled from kButtons, so that
// no button is listed twice.
bool KnownButton(const std::string& name) {
    for (const Button& button : kButtons) {
        if (name == button.name) {
            return true;
        }
    }
    return false;
}

// A description as a reason: its text, and for switchover the reason it carries (none for
// "unknown").
std::string ReasonText(const std::string& description, const OverallStatus* meaning,
                       bool switchover) {
    std::string out = Sanitized(description);
    if (switchover && meaning != nullptr && meaning->disableSwitchoverReason.has_value() &&
        *meaning->disableSwitchoverReason != DISABLED_SWITCHOVER_REASON_UNKNOWN) {
        const std::string reason = HASwitchoverReasonToStr(*meaning->disableSwitchoverReason);
        if (!reason.empty()) {
            out += " (" + reason + ")";
        }
    }
    return out;
}

// Looks the description up by its exact text. Null means that it is not a string or not in the
// table; callers must check for it. Otherwise the pointer refers to the table's own entry, not to
// a copy.
const OverallStatus* MeaningOf(const Json::Value& description) {
    if (!description.isString()) {
        return nullptr;
    }
    const HADescriptionPriorityMap& table = GetDescriptionPriorityMap();
    const auto found = table.find(description.asString());
    return found == table.end() ? nullptr : &found->second;
}

// Why a button is disabled: the top description when it puts the pair in a state of its own
// (split brain, upgrading, no cluster), else every description that carries the button's bit.
std::string DisabledReasons(const Json::Value& descriptions, const Button& button) {
    if (!descriptions.isArray() || descriptions.empty()) {
        return "-";
    }
    const bool switchover = button.bit == HA_DISABLED_OP_SWITCHOVER;
    const OverallStatus* top = MeaningOf(descriptions[0]);
    // Only the first entry is tested for a state of its own, so the order of the list matters. A
    // non-null top also proves that the entry is a string, which the asString call relies on.
    if (top != nullptr && (top->disabledOperations & kStateBits) != 0) {
        return ReasonText(descriptions[0].asString(), top, switchover);
    }
    if (button.bit == 0) {
        return "-";
    }
    std::vector<std::string> shown;
    std::size_t more = 0;
    for (Json::ArrayIndex i = 0; i < descriptions.size(); ++i) {
        const OverallStatus* meaning = MeaningOf(descriptions[i]);
        if (meaning == nullptr || (meaning->disabledOperations & button.bit) == 0) {
            continue;
        }
        const std::string text = ReasonText(descriptions[i].asString(), meaning, switchover);
        // Different positions in the list can give the same text, so a reason already shown is
        // skipped. The comparison uses the finished text, so for switchover two equal descriptions
        // with equal reasons merge.
        bool seen = false;
        for (const std::string& earlier : shown) {
            seen = seen || earlier == text;
        }
        if (seen) {
            continue;
        }
        if (shown.size() < kMaxListEntries) {
            shown.push_back(text);
        } else {
            ++more;
        }
    }
    if (shown.empty()) {
        return "-";
    }
    std::string out;
    for (const std::string& text : shown) {
        out += out.empty() ? "" : ", ";
        out += text;
    }
    if (more > 0) {
        out += " (and " + std::to_string(more) + " more)";
    }
    return out;
}

void AppendOperations(std::string& out, const Json::Value& overview) {
    out += "Operations\n";
    const Json::Value& buttons = MemberOf(overview, "buttons");
    if (!buttons.isObject()) {
        out += "  -\n";
        return;
    }
    const Json::Value& descriptions = MemberOf(MemberOf(overview, "ha"), "description");
    std::string enabled;
    std::string hidden;
    std::string other;
    std::vector<Row> disabled;
    // Sorts one button into its group by state. A state other than the three known words, or one
    // that is not a string, goes to "other" with its value in brackets, so an unexpected state
    // stays visible.
    const auto add = [&](const std::string& name, const Json::Value& state, const Button* known) {
        const std::string shownName = Sanitized(name);
        if (state == "enabled") {
            enabled += (enabled.empty() ? "" : ", ") + shownName;
        } else if (state == "hidden") {
            hidden += (hidden.empty() ? "" : ", ") + shownName;
        } else if (state == "disabled") {
            disabled.push_back(
                {shownName, known != nullptr ? DisabledReasons(descriptions, *known) : "-"});
        } else {
            other += (other.empty() ? "" : ", ") + shownName + " (" + CellText(state) + ")";
        }
    };
    // Known buttons come first, in the order of kButtons; the remaining members follow in the
    // object's own order.
    for (const Button& button : kButtons) {
        if (buttons.isMember(button.name)) {
            add(button.name, buttons[button.name], &button);
        }
    }
    std::size_t others = 0;
    for (auto it = buttons.begin(); it != buttons.end(); ++it) {
        const std::string name = it.name();
        if (KnownButton(name)) {
            continue;
        }
        // Counts every unknown button but adds only the first kMaxOtherButtons; the surplus is
        // needed for the "(and N more buttons)" row below.
        if (++others <= kMaxOtherButtons) {
            add(name, *it, nullptr);
        }
    }
    std::vector<Row> rows;
    if (!enabled.empty()) {
        rows.push_back({"enabled", enabled});
    }
    if (!hidden.empty()) {
        rows.push_back({"hidden", hidden});
    }
    if (!other.empty()) {
        rows.push_back({"other", other});
    }
    // The disabled buttons are laid out as a table of their own first, and each finished line then
    // becomes the last cell of an outer row. This keeps names and reasons aligned among themselves
    // without widening the outer label column; only the first line carries the label "disabled".
    const std::vector<std::string> disabledLines = TableLines(disabled, "");
    for (std::size_t i = 0; i < disabledLines.size(); ++i) {
        rows.push_back({i == 0 ? "disabled" : "", disabledLines[i]});
    }
    if (others > kMaxOtherButtons) {
        rows.push_back(
            {"", "(and " + Plural(others - kMaxOtherButtons, "more button", "more buttons") + ")"});
    }
    if (rows.empty()) {
        out += "  -\n";
        return;
    }
    AppendTable(out, rows, "  ");
}

// ---- The space list --------------------------------------------------------------------------

// The size in bytes of a decimal text or a number, in binary units with one decimal; anything
// else as its cell.
std::string SizeText(const Json::Value& value) {
    uint64_t bytes = 0;
    if (value.isString()) {
        const std::string text = value.asString();
        // The largest 64-bit value has 20 digits, so a longer text cannot be a plain size and is
        // shown as it came.
        if (text.empty() || text.size() > 20) {
            return CellText(value);
        }
        for (const char c : text) {
            const uint64_t digit = static_cast<uint64_t>(c - '0');
            // The character is tested before digit is used, since digit wraps for anything below
            // '0'. The division tests for overflow without causing it: for "18446744073709551616"
            // the last step has 1844674407370955161 > 1844674407370955160, so the text is shown
            // instead of a wrapped number.
            if (c < '0' || c > '9' || bytes > (UINT64_MAX - digit) / 10) {
                return CellText(value);
            }
            bytes = bytes * 10 + digit;
        }
    } else if (value.isUInt64()) {
        bytes = value.asUInt64();
    } else {
        return CellText(value);
    }
    if (bytes < 1024) {
        return std::to_string(bytes) + " B";
    }
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    // The first division has already been made, so unit 0 is KiB. 1536 gives "1.5 KiB"; 1572864
    // gives 1536.0, is divided once more and gives "1.5 MiB". The bound on unit keeps the index
    // within kUnits.
    double amount = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    while (amount >= 1024.0 && unit + 1 < sizeof(kUnits) / sizeof(kUnits[0])) {
        amount /= 1024.0;
        ++unit;
    }
    char buffer[32];
    std::snprintf(buffer, sizeof(buffer), "%.1f %s", amount, kUnits[unit]);
    return buffer;
}

// The percentage that a description carries at its end ("syncing (40%)"), the last one of the
// list; "-" when none does.
std::string ProgressText(const Json::Value& descriptions) {
    if (!descriptions.isArray()) {
        return "-";
    }
    std::string found = "-";
    const Json::ArrayIndex size = descriptions.size();
    for (Json::ArrayIndex i = 0; i < size && i < kMaxListEntries; ++i) {
        if (!descriptions[i].isString()) {
            continue;
        }
        const std::string text = descriptions[i].asString();
        // The shortest text that qualifies is "(4%)", four characters, which also keeps size() - 2
        // from wrapping.
        if (text.size() < 4 || text.compare(text.size() - 2, 2, "%)") != 0) {
            continue;
        }
        const std::size_t open = text.rfind('(');
        // For "syncing (40%)" the size is 13 and open is 8, so digits is 13 - 2 - 9 = 2 and the
        // result is "40%". When there is no "(", open + 1 wraps to 0 and the next line discards
        // the result.
        const std::size_t digits = text.size() - 2 - (open + 1);
        if (open == std::string::npos || digits == 0 || digits > 20) {
            continue;
        }
        bool numeric = true;
        for (std::size_t k = open + 1; k < text.size() - 2; ++k) {
            numeric = numeric && text[k] >= '0' && text[k] <= '9';
        }
        if (numeric) {
            found = text.substr(open + 1, digits) + "%";
        }
    }
    return found;
}

// Without a boolean enable_repair the cell is "-", and false gives "no" whatever the other flags
// say. True gives "yes", followed by the kinds whose flag is true, as in "yes: passive, cache".
std::string RepairText(const Json::Value& space) {
    const Json::Value& enable = MemberOf(space, "enable_repair");
    if (!enable.isBool()) {
        return "-";
    }
    if (!enable.asBool()) {
        return "no";
    }
    std::string kinds;
    for (const auto& flag :
         {std::make_pair("repair_passive", "passive"), std::make_pair("repair_cache", "cache"),
          std::make_pair("repair_degrade", "degrade")}) {
        if (MemberOf(space, flag.first) == Json::Value(true)) {
            kinds += kinds.empty() ? "" : ", ";
            kinds += flag.second;
        }
    }
    return kinds.empty() ? "yes" : "yes: " + kinds;
}

// The steps of the binding run and of the unbinding run, in the words of the runs themselves.
struct ProgressStep {
    const char* flow;
    int step;
    const char* meaning;
};

// Matched by flow and number together, as the same number means different things in the two flows.
// A pair not listed, such as binding 4, is shown by RenderProgressLine without a meaning.
const ProgressStep kProgressSteps[] = {
    {"binding", 1, "started"},
    {"binding", 2, "services stopped"},
    {"binding", 3, "base cluster resources set"},
    {"binding", 5, "bringing this node online"},
    {"binding", 6, "rebooting the peer"},
    {"binding", 7, "done"},
    {"binding", 8, "failed"},
    {"unbinding", 1, "started"},
    {"unbinding", 2, "unbinding the peer"},
    {"unbinding", 3, "unbinding this node"},
};

}  // namespace

std::string RenderProgressLine(const std::string& line) {
    const std::size_t space = line.find(' ');
    // Accepts one or two characters after the first space and no leading zero, which also keeps
    // step far from overflowing. "binding 6" has its space at 7 and size 9, so 9 - 7 = 2 passes
    // and the line becomes "binding 6 (rebooting the peer)".
    if (space != std::string::npos && space + 1 < line.size() && line.size() - space <= 3 &&
        line[space + 1] != '0') {
        const std::string flow = line.substr(0, space);
        int step = 0;
        bool numeric = true;
        for (std::size_t i = space + 1; i < line.size(); ++i) {
            numeric = numeric && line[i] >= '0' && line[i] <= '9';
            step = step * 10 + (line[i] - '0');
        }
        for (const ProgressStep& known : kProgressSteps) {
            // A match means that the line is a table flow, one space and digits, so it can be
            // returned without Sanitized. A non-digit makes step meaningless, hence the test of
            // numeric.
            if (numeric && flow == known.flow && step == known.step) {
                return line + " (" + known.meaning + ")";
            }
        }
    }
    // A character takes at most 4 bytes, so this prefix holds one character more than the limit,
    // enough for Sanitized to notice that the text is too long and end it in "...".
    return Sanitized(line.substr(0, 4 * kMaxTextWidth + 4));
}

// The common route from a JSON value to a cell. Null, an empty string, an array and an object all
// give "-"; lists that should show their entries go through JoinedList instead.
std::string CellText(const Json::Value& value) {
    switch (value.type()) {
        case Json::stringValue: {
            const char* begin = nullptr;
            const char* end = nullptr;
            if (!value.getString(&begin, &end) || begin == end) {
                return "-";
            }
            // Only the start that can be shown is copied.
            const std::size_t length = static_cast<std::size_t>(end - begin);
            return Sanitized(
                std::string(begin, std::min<std::size_t>(length, 4 * kMaxTextWidth + 4)));
        }
        case Json::booleanValue:
            return value.asBool() ? "true" : "false";
        case Json::intValue:
            return std::to_string(value.asLargestInt());
        // Unsigned values have their own case because one above the signed 64-bit range cannot be
        // read with asLargestInt.
        case Json::uintValue:
            return std::to_string(value.asLargestUInt());
        case Json::realValue: {
            char buffer[40];
            std::snprintf(buffer, sizeof(buffer), "%.6g", value.asDouble());
            return buffer;
        }
        default:
            return "-";
    }
}

std::string RenderOverview(const Json::Value& overview) {
    if (!overview.isObject()) {
        return "Overview: not a JSON object\n";
    }
    std::string out;
    AppendPair(out, MemberOf(overview, "ha"));
    AppendNodes(out, overview);
    AppendOperations(out, overview);
    return out;
}

std::string RenderSpaceList(const Json::Value& spaces) {
    // Takes either the bare array or an object that holds it under "spaces"; anything else gives
    // the single line "Spaces: -", distinct from the "none" of an empty list.
    const Json::Value& list = spaces.isArray() ? spaces : MemberOf(spaces, "spaces");
    if (!list.isArray()) {
        return "Spaces: -\n";
    }
    const Json::ArrayIndex size = list.size();
    std::string out = "Spaces (" + std::to_string(size) + ")\n";
    if (size == 0) {
        out += "  none\n";
        return out;
    }
    std::vector<Row> rows;
    // The cells pushed in the loop below must follow this order, since columns are matched by
    // position alone.
    rows.push_back({"name", "type", "raid_type", "status", "progress", "size", "free",
                    "description", "repair"});
    for (Json::ArrayIndex i = 0; i < size && i < kMaxSpaces; ++i) {
        const Json::Value& space = list[i];
        const Json::Value& descriptions = MemberOf(space, "description");
        rows.push_back({CellText(MemberOf(space, "name")), CellText(MemberOf(space, "type")),
                        CellText(MemberOf(space, "raid_type")), CellText(MemberOf(space, "status")),
                        ProgressText(descriptions), SizeText(MemberOf(space, "total_size")),
                        SizeText(MemberOf(space, "free_size")), JoinedList(descriptions),
                        RepairText(space)});
    }
    AppendTable(out, rows, "  ");
    // The heading gives the full count and the table stops at kMaxSpaces, so this line accounts
    // for the difference.
    if (size > kMaxSpaces) {
        out += "  (and " + Plural(size - kMaxSpaces, "more space", "more spaces") + ")\n";
    }
    return out;
}

}  // namespace quelha_demo
