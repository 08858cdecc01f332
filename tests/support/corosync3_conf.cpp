/*
 * Turns a Corosync configuration written for an older release into one for Corosync 3, with knet
 * links, a nodelist and votequorum, and refuses the text as a whole when it meets something
 * without a rule. The text is split into blocks and key lines, the blocks are checked, and then a
 * table decides for each key what its value must look like and what becomes of it. Lines to keep
 * are gathered per section and written out after the last check, so a caller gets a complete file
 * or an empty string. One list carries the report: the left-out lines with their reasons on
 * success, a single reason on failure.
 */
#include "corosync3_conf.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace quelha_test {
namespace {

// A "key: value" line of the library's file.
struct Item {
    // The ordinals keep blocks of one name apart, so the same key in two interface blocks is not
    // taken for a duplicate.
    std::string section;  // the section's path with the ordinal of each block: "totem.interface[1]"
    // Compared with the table's section, so that one row serves all the blocks of that name.
    std::string rule;     // the same without ordinals: "totem.interface"
    std::string key;
    std::string value;
    // Counted from 1 with blank and comment lines included, so messages match what an editor
    // shows.
    size_t line = 0;
};

// A section's block.
struct Block {
    // The block's own path, its name and ordinal included; an Item's section is the path of the
    // block it stands in.
    std::string section;
    std::string rule;
    size_t line = 0;
};

// Both lists keep the order of the text. A block is entered when it opens, so a section comes
// before the ones inside it.
struct Parsed {
    std::vector<Item> items;
    std::vector<Block> blocks;
};

bool IsNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The test for emptiness is needed because all_of holds for an empty text.
bool IsName(const std::string& text) {
    return !text.empty() && text.size() <= kCorosync3MaxName &&
           std::all_of(text.begin(), text.end(), IsNameChar);
}

// A carriage return is not trimmed: "totem {\r" does not end in '{', has no colon and is refused
// by Parse.
std::string Trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return std::string();
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

std::string LineText(size_t line) {
    return "line " + std::to_string(line);
}

// Splits the text into its keys and blocks. False with the reason in *why.
bool Parse(const std::string& text, Parsed* parsed, std::string* why) {
    if (text.size() > kCorosync3MaxText) {
        *why = "the text is larger than " + std::to_string(kCorosync3MaxText) + " bytes";
        return false;
    }
    // inet_pton reads a C string and would accept an address followed by a NUL and more bytes;
    // refusing NUL here lets the later value checks rely on c_str().
    if (text.find('\0') != std::string::npos) {
        *why = "the text holds a NUL byte";
        return false;
    }
    // The open blocks, outermost first; the count of blocks of each name below each section.
    std::vector<Block> open;
    // Keyed by the parent's path with its ordinals plus the name, so counting starts at 0 again in
    // each parent block.
    std::map<std::string, size_t> ordinals;
    // Counts section starts, section ends and keys; blank lines and comments are free.
    size_t entries = 0;
    size_t lineNumber = 0;
    size_t start = 0;
    // A newline at the very end leaves start at the text's size, so no extra line is counted. An
    // empty text parses well with no blocks, and the caller then refuses it for want of a totem
    // section.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        ++lineNumber;
        // Measured before trimming, so indentation and comments count towards the limit.
        if (end - start > kCorosync3MaxLine) {
            *why = LineText(lineNumber) + ": longer than " + std::to_string(kCorosync3MaxLine) +
                   " bytes";
            return false;
        }
        const std::string line = Trimmed(text.substr(start, end - start));
        start = end + 1;
        // A '#' starts a comment only at the head of a line. Further on it belongs to the value,
        // where none of the kinds accepts it.
        if (line.empty() || line[0] == '#') {
            continue;
        }
        if (++entries > kCorosync3MaxEntries) {
            *why = "more than " + std::to_string(kCorosync3MaxEntries) + " entries";
            return false;
        }
        // Copied before the stack changes; both are empty at the top level, which is how a
        // top-level key matches a rule with section "".
        const std::string section = open.empty() ? std::string() : open.back().section;
        const std::string rule = open.empty() ? std::string() : open.back().rule;
        if (line == "}") {
            if (open.empty()) {
                *why = LineText(lineNumber) + ": '}' closes no section";
                return false;
            }
            open.pop_back();
            continue;
        }
        // Tested before the colon, so "key: {" counts as a section start and fails because "key:"
        // is not a name.
        if (line.back() == '{') {
            const std::string name = Trimmed(line.substr(0, line.size() - 1));
            if (!IsName(name)) {
                *why = LineText(lineNumber) + ": a section without a name";
                return false;
            }
            // The size is the depth before this block is added, so exactly kCorosync3MaxDepth open
            // blocks are still accepted.
            if (open.size() >= kCorosync3MaxDepth) {
                *why = LineText(lineNumber) + ": sections nested deeper than " +
                       std::to_string(kCorosync3MaxDepth);
                return false;
            }
            const std::string prefix = section.empty() ? std::string() : section + ".";
            const size_t ordinal = ordinals[prefix + name]++;
            Block block;
            // For the second interface block in the first totem section this gives
            // "totem[0].interface[1]", while the rule below becomes "totem.interface".
            block.section = prefix + name + "[" + std::to_string(ordinal) + "]";
            block.rule = (rule.empty() ? std::string() : rule + ".") + name;
            block.line = lineNumber;
            open.push_back(block);
            // A copy of its own, since the entry in the stack goes away when the block closes.
            parsed->blocks.push_back(block);
            continue;
        }
        // The first colon splits the line; later ones stay in the value.
        const size_t colon = line.find(':');
        if (colon == std::string::npos) {
            *why = LineText(lineNumber) + ": neither a key, a section's start nor its end";
            return false;
        }
        Item item;
        item.section = section;
        item.rule = rule;
        item.key = Trimmed(line.substr(0, colon));
        item.value = Trimmed(line.substr(colon + 1));
        item.line = lineNumber;
        if (!IsName(item.key)) {
            *why = LineText(lineNumber) + ": not a key";
            return false;
        }
        // HasKind depends on this: an empty value would pass there as a word.
        if (item.value.empty()) {
            *why = LineText(lineNumber) + ": " + item.key + " without a value";
            return false;
        }
        parsed->items.push_back(item);
    }
    // Names the innermost open section, even if outer ones are open too.
    if (!open.empty()) {
        *why = "the section opened on " + LineText(open.back().line) + " is not closed";
        return false;
    }
    return true;
}

// What a value must look like.
enum class Kind { kNumber, kWord, kAddress, kPath };

// What becomes of a key.
enum class Fate {
    kCarry,        // the same key and value in the same section
    kDrop,         // left out, with the rule's reason
    kLinkNumber,   // the ring's number: the link's number
    kBindAddress,  // this node's address on the ring: the nodelist's
    kSecauth,      // the crypto switches
    kSubsys,       // a subsystem of the platform's Corosync: left out with its block
};

// The reason is appended to a string for kDrop, so a row with that fate must have one; the other
// fates do not read it and hold nullptr.
struct Rule {
    const char* section;
    const char* key;
    Kind kind;
    Fate fate;
    const char* reason;
};

const char* const kNoAmf = "Corosync 3 has no AMF";

// A section and key without a row here make the conversion fail, so a new key in the library's
// file needs a row. A row for a new section also needs that section in kSections, because blocks
// are checked before keys.
const Rule kRules[] = {
    {"", "compatibility", Kind::kWord, Fate::kDrop,
     "Corosync 3 has no compatibility modes and ignores it"},
    {"totem", "version", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem", "secauth", Kind::kWord, Fate::kSecauth, nullptr},
    {"totem", "rrp_mode", Kind::kWord, Fate::kDrop,
     "ignored by Corosync 3: knet's link_mode takes its place (passive with two links)"},
    {"totem", "threads", Kind::kNumber, Fate::kDrop, "ignored by Corosync 3"},
    {"totem", "token_retransmits_before_loss_const", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem", "consensus", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem", "token", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem", "join", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem", "vsftype", Kind::kWord, Fate::kDrop,
     "ignored by Corosync 3, which has no virtual synchrony filter to choose"},
    {"totem.interface", "ringnumber", Kind::kNumber, Fate::kLinkNumber, nullptr},
    {"totem.interface", "bindnetaddr", Kind::kAddress, Fate::kBindAddress, nullptr},
    {"totem.interface", "mcastaddr", Kind::kAddress, Fate::kDrop,
     "knet has no multicast: the nodelist names each node's address on the link"},
    {"totem.interface", "mcastport", Kind::kNumber, Fate::kCarry, nullptr},
    {"totem.interface", "ttl", Kind::kNumber, Fate::kDrop, "for udp only: knet sends no multicast"},
    {"logging", "fileline", Kind::kWord, Fate::kCarry, nullptr},
    {"logging", "function_name", Kind::kWord, Fate::kCarry, nullptr},
    {"logging", "to_stderr", Kind::kWord, Fate::kCarry, nullptr},
    {"logging", "debug", Kind::kWord, Fate::kCarry, nullptr},
    {"logging", "timestamp", Kind::kWord, Fate::kCarry, nullptr},
    {"logging", "to_logfile", Kind::kWord, Fate::kDrop,
     "the node logs to its own file: to_logfile: yes"},
    {"logging", "to_syslog", Kind::kWord, Fate::kDrop,
     "a node in namespaces has no syslog of its own and the host's would take its lines: "
     "to_syslog: no"},
    {"logging", "syslog_priority", Kind::kWord, Fate::kDrop, "no syslog in the node"},
    {"logging", "logfile", Kind::kPath, Fate::kDrop,
     "the node's log file is /var/log/corosync/corosync.log"},
    {"logging.logger_subsys", "subsys", Kind::kWord, Fate::kSubsys, nullptr},
    {"logging.logger_subsys", "debug", Kind::kWord, Fate::kDrop, "Corosync 3 has no AMF subsystem"},
    {"amf", "mode", Kind::kWord, Fate::kDrop, kNoAmf},
};

// The sections with a rule; those that the file may hold only once.
const char* const kSections[] = {"totem", "totem.interface", "logging", "logging.logger_subsys",
                                 "amf"};
// Also tells Shown which ordinals it may hide: these sections occur once, so "[0]" says nothing
// about them.
const char* const kSingleSections[] = {"totem", "logging", "amf"};

// Compares section and key exactly, case included. nullptr means that no row matches, which the
// caller turns into a failure.
const Rule* RuleOf(const Item& item) {
    for (const Rule& rule : kRules) {
        if (item.rule == rule.section && item.key == rule.key) {
            return &rule;
        }
    }
    return nullptr;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Decimal without a sign or leading zeros, at most 2^32 - 1.
bool IsNumber(const std::string& text, unsigned long long* number) {
    // "0" passes, "007" does not. The limit of ten digits also bounds the sum below.
    if (text.empty() || text.size() > 10 || !std::all_of(text.begin(), text.end(), IsDigit) ||
        (text.size() > 1 && text[0] == '0')) {
        return false;
    }
    // Ten digits reach at most 9999999999, which fits easily, so the range can be tested after the
    // loop: 4294967295 passes and 4294967296 does not.
    unsigned long long value = 0;
    for (char c : text) {
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (value > 0xffffffffULL) {
        return false;
    }
    // Callers that ask about the form alone pass nullptr; on failure the number is left untouched.
    if (number != nullptr) {
        *number = value;
    }
    return true;
}

// Takes four decimal parts, so a short form such as "10.1" is refused. The parsed address is
// thrown away, as the text itself is what gets compared and written.
bool IsIPv4(const std::string& text) {
    struct in_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

// Without blanks, line breaks, braces, '#' or ':', a word or node name written unquoted cannot
// change the structure of the resulting file.
bool IsWordChar(char c) {
    return IsNameChar(c) || c == '-' || c == '.';
}

bool IsPathChar(char c) {
    return IsWordChar(c) || c == '/';
}

// Checks the form alone; which words or numbers make sense for a key is left to the handling of
// its fate.
bool HasKind(const std::string& value, Kind kind) {
    switch (kind) {
        case Kind::kNumber:
            return IsNumber(value, nullptr);
        case Kind::kWord:
            return value.size() <= kCorosync3MaxName &&
                   std::all_of(value.begin(), value.end(), IsWordChar);
        case Kind::kAddress:
            return IsIPv4(value);
        case Kind::kPath:
            return value.size() <= 255 && value[0] == '/' &&
                   std::all_of(value.begin(), value.end(), IsPathChar);
    }
    return false;
}

const char* KindName(Kind kind) {
    switch (kind) {
        case Kind::kNumber:
            return "a decimal number";
        case Kind::kWord:
            return "a word";
        case Kind::kAddress:
            return "an IPv4 address";
        case Kind::kPath:
            return "an absolute path";
    }
    return "?";
}

// With the ordinals, this is unique to one key in one block and serves to find duplicates;
// ShownPath gives the form for messages.
std::string PathOf(const Item& item) {
    return item.section.empty() ? item.key : item.section + "." + item.key;
}

// The section's path as the file writes it, without the ordinal of a single block.
std::string Shown(const std::string& section) {
    // Goes part by part: "totem[0].interface[1]" loses the first ordinal and becomes
    // "totem.interface[1]", which still tells which interface block is meant.
    std::string shown;
    size_t start = 0;
    while (start < section.size()) {
        size_t end = section.find('.', start);
        if (end == std::string::npos) {
            end = section.size();
        }
        std::string part = section.substr(start, end - start);
        const size_t bracket = part.find('[');
        const std::string name = part.substr(0, bracket);
        const bool single = std::find(std::begin(kSingleSections), std::end(kSingleSections),
                                      name) != std::end(kSingleSections);
        // Only the outermost part can be one of the single sections; a nested block of the same
        // name keeps its ordinal.
        if (single && start == 0) {
            part = name;
        }
        shown += (shown.empty() ? "" : ".") + part;
        start = end + 1;
    }
    return shown;
}

std::string ShownPath(const Item& item) {
    return item.section.empty() ? item.key : Shown(item.section) + "." + item.key;
}

// Runs before the text is parsed. The conversion relies on what it ensures: two nodes, equal
// numbers of rings and no address used twice.
bool ValidNodes(const Corosync3Nodes& nodes, std::string* why) {
    if (nodes.nodes.size() != 2) {
        *why = "the nodelist needs the pair's two nodes, not " + std::to_string(nodes.nodes.size());
        return false;
    }
    // Shared by both nodes, so an address is refused when it returns on another ring of the same
    // node as well as on the other node. A bindnetaddr can therefore belong to one node at most.
    std::vector<std::string> addresses;
    for (size_t i = 0; i < nodes.nodes.size(); ++i) {
        const Corosync3Node& node = nodes.nodes[i];
        const std::string which = "node " + std::to_string(i + 1);
        if (node.name.empty() || node.name.size() > kCorosync3MaxName ||
            !std::all_of(node.name.begin(), node.name.end(), IsWordChar)) {
            *why = which + ": not a node name";
            return false;
        }
        if (node.nodeid < 1 || node.nodeid > 0x7fffffffu) {
            *why = which + ": a nodeid from 1 to 2147483647 is needed";
            return false;
        }
        if (node.ringAddresses.empty() || node.ringAddresses.size() > kCorosync3MaxLinks) {
            *why = which + ": one to " + std::to_string(kCorosync3MaxLinks) +
                   " ring addresses are needed";
            return false;
        }
        for (const std::string& address : node.ringAddresses) {
            if (address.size() > 15 || address.find('\0') != std::string::npos ||
                !IsIPv4(address)) {
                *why = which + ": a ring address that is not an IPv4 address";
                return false;
            }
            if (std::find(addresses.begin(), addresses.end(), address) != addresses.end()) {
                *why = which + ": ring address " + address + " given twice";
                return false;
            }
            addresses.push_back(address);
        }
    }
    const Corosync3Node& first = nodes.nodes[0];
    const Corosync3Node& second = nodes.nodes[1];
    if (first.name == second.name || first.nodeid == second.nodeid) {
        *why = "the two nodes have the same name or nodeid";
        return false;
    }
    // Lets the conversion use the first node's count as an index limit for both nodes.
    if (first.ringAddresses.size() != second.ringAddresses.size()) {
        *why = "the two nodes have different numbers of rings";
        return false;
    }
    return true;
}

// One interface block of the library's file.
struct Ring {
    std::string section;
    unsigned long long number = 0;
    // Needed beside the number because 0 is both its initial value and a valid ring number.
    bool numbered = false;
    std::string bindAddress;
    // The lines of the link's block, in the order of the file.
    std::vector<std::string> lines;
};

// Entries the caller already had in the list are removed, so the reason stands alone. The empty
// string it returns is the caller's own failure result.
std::string Fail(std::vector<std::string>* dropped, const std::string& why) {
    if (dropped != nullptr) {
        dropped->clear();
        dropped->push_back(why);
    }
    return std::string();
}

}  // namespace

// An empty result means refusal, as a converted file starts with "totem {". The list of dropped
// lines may be nullptr when the reasons are not wanted.
std::string ConvertToCorosync3(const std::string& libraryConf, const Corosync3Nodes& nodes,
                               std::vector<std::string>* dropped) {
    std::string why;
    if (!ValidNodes(nodes, &why)) {
        return Fail(dropped, why);
    }
    Parsed parsed;
    if (!Parse(libraryConf, &parsed, &why)) {
        return Fail(dropped, why);
    }
    // Sections: each with a rule, the single ones once.
    std::vector<Ring> rings;
    bool hasTotem = false;
    // Blocks are checked apart from their keys because an unknown or repeated section may hold no
    // key and would go unnoticed in the loop over the items.
    for (const Block& block : parsed.blocks) {
        if (std::find(std::begin(kSections), std::end(kSections), block.rule) ==
            std::end(kSections)) {
            return Fail(dropped, LineText(block.line) + ": no rule for section " + block.rule);
        }
        // A second totem block has the section "totem[1]", which differs from "totem[0]".
        if (std::find(std::begin(kSingleSections), std::end(kSingleSections), block.rule) !=
                std::end(kSingleSections) &&
            block.section != block.rule + "[0]") {
            return Fail(dropped, LineText(block.line) + ": a second " + block.rule + " section");
        }
        hasTotem = hasTotem || block.rule == "totem";
        if (block.rule == "totem.interface") {
            if (rings.size() >= kCorosync3MaxLinks) {
                return Fail(dropped, LineText(block.line) + ": more than " +
                                         std::to_string(kCorosync3MaxLinks) + " rings");
            }
            Ring ring;
            ring.section = block.section;
            // The list is complete after this loop, so the pointers taken into it for the keys
            // below stay valid.
            rings.push_back(ring);
        }
    }
    if (!hasTotem) {
        return Fail(dropped, "no totem section");
    }
    // A logging block of a subsystem names it.
    for (const Block& block : parsed.blocks) {
        if (block.rule != "logging.logger_subsys") {
            continue;
        }
        // Compared by the path with ordinals, so a subsys in another block does not count. Without
        // a name, the block's debug line would be dropped as AMF's with nothing to show that it
        // was.
        const bool named =
            std::any_of(parsed.items.begin(), parsed.items.end(), [&block](const Item& item) {
                return item.section == block.section && item.key == "subsys";
            });
        if (!named) {
            return Fail(dropped, LineText(block.line) + ": a logger_subsys block without subsys");
        }
    }
    if (rings.empty()) {
        return Fail(dropped, "no interface block in the totem section");
    }
    // Kept apart from the caller's list until the end, so that a later failure does not leave a
    // partial report.
    std::vector<std::string> droppedLines;
    std::vector<std::string> totemLines;
    std::vector<std::string> loggingLines;
    bool crypto = false;
    std::vector<std::string> seen;
    for (const Item& item : parsed.items) {
        const std::string path = PathOf(item);
        const std::string shown = ShownPath(item);
        const Rule* rule = RuleOf(item);
        if (rule == nullptr) {
            return Fail(dropped, LineText(item.line) + ": no rule for " + shown);
        }
        if (std::find(seen.begin(), seen.end(), path) != seen.end()) {
            return Fail(dropped, LineText(item.line) + ": " + shown + " given twice");
        }
        seen.push_back(path);
        if (!HasKind(item.value, rule->kind)) {
            return Fail(dropped,
                        LineText(item.line) + ": " + shown + " is not " + KindName(rule->kind));
        }
        const std::string line = item.key + ": " + item.value;
        const std::string droppedHead = shown + ": " + item.value + ": ";
        // Stays nullptr for keys outside an interface block. The fates kLinkNumber and
        // kBindAddress use it unchecked, which holds as long as their rows belong to
        // totem.interface, where each block has a ring.
        Ring* ring = nullptr;
        for (Ring& candidate : rings) {
            if (candidate.section == item.section) {
                ring = &candidate;
            }
        }
        switch (rule->fate) {
            case Fate::kCarry:
                if (ring != nullptr) {
                    ring->lines.push_back(line);
                } else if (item.rule == "totem") {
                    totemLines.push_back(line);
                } else if (item.rule == "logging") {
                    loggingLines.push_back(line);
                } else {
                    // Reached by a kCarry row for a section that has no list of lines here; such a
                    // row needs a branch of its own above.
                    return Fail(dropped, LineText(item.line) + ": no rule for " + shown);
                }
                break;
            case Fate::kDrop:
                droppedLines.push_back(droppedHead + rule->reason);
                break;
            case Fate::kLinkNumber:
                // The form was checked already; this call is there to store the value, which is
                // then held against the number of links.
                if (!IsNumber(item.value, &ring->number) || ring->number >= kCorosync3MaxLinks) {
                    return Fail(dropped, LineText(item.line) + ": " + shown + " is not 0 to " +
                                             std::to_string(kCorosync3MaxLinks - 1));
                }
                ring->numbered = true;
                // Takes the place of ringnumber among the block's lines. The writer below looks
                // for this prefix to add the link's transport.
                ring->lines.push_back("linknumber: " + item.value);
                break;
            case Fate::kBindAddress:
                ring->bindAddress = item.value;
                break;
            case Fate::kSecauth:
                // Case matters: "On" passes as a word but is refused here.
                if (item.value == "on" || item.value == "yes") {
                    crypto = true;
                    droppedLines.push_back(droppedHead +
                                           "replaced by crypto_cipher: aes256 and crypto_hash: "
                                           "sha256, the authkey being knet's key");
                } else if (item.value == "off" || item.value == "no") {
                    droppedLines.push_back(droppedHead +
                                           "knet's crypto stays off as the default has it");
                } else {
                    return Fail(dropped, LineText(item.line) + ": " + shown + " is not on or off");
                }
                break;
            case Fate::kSubsys:
                // Another subsystem's settings would be lost if its block were dropped too, so the
                // conversion stops instead.
                if (item.value != "AMF") {
                    return Fail(dropped,
                                LineText(item.line) + ": no rule for the logging of " + item.value);
                }
                droppedLines.push_back(droppedHead + "Corosync 3 has no AMF subsystem");
                break;
        }
    }
    // The rings: numbered 0 to n - 1, each bound to this node's address on it, which is one node's
    // address on that ring, the same node's on every ring.
    std::sort(rings.begin(), rings.end(),
              [](const Ring& a, const Ring& b) { return a.number < b.number; });
    // Either node would do, as both have the same number of addresses.
    const size_t ringCount = nodes.nodes[0].ringAddresses.size();
    if (rings.size() != ringCount) {
        return Fail(dropped, "the file has " + std::to_string(rings.size()) + " rings, the nodes " +
                                 std::to_string(ringCount));
    }
    // The number of nodes stands for "none found yet", here and for the owner of each ring.
    size_t local = nodes.nodes.size();
    for (size_t k = 0; k < rings.size(); ++k) {
        const Ring& ring = rings[k];
        const std::string shown = Shown(ring.section);
        // After sorting, the position must equal the number: 0, 0 and 0, 2 both fail at position
        // 1. A ring without a number sorts as 0, and the flag catches it.
        if (!ring.numbered || ring.number != k) {
            return Fail(dropped, shown + ": the rings are not numbered 0 to " +
                                     std::to_string(rings.size() - 1) + " once each");
        }
        if (ring.bindAddress.empty()) {
            return Fail(dropped, shown + ": no bindnetaddr");
        }
        size_t owner = nodes.nodes.size();
        for (size_t j = 0; j < nodes.nodes.size(); ++j) {
            // The index is within both nodes' lists because the number of rings was compared with
            // them above.
            if (nodes.nodes[j].ringAddresses[k] == ring.bindAddress) {
                owner = j;
            }
        }
        if (owner == nodes.nodes.size()) {
            return Fail(dropped, shown + ".bindnetaddr: " + ring.bindAddress +
                                     " is no node's address on ring " + std::to_string(k));
        }
        // With ring 0 bound to the first node's address and ring 1 to the second's, the file would
        // describe no single node and is refused.
        if (local != nodes.nodes.size() && owner != local) {
            return Fail(dropped, shown + ".bindnetaddr: " + ring.bindAddress +
                                     " is another node's address than the other rings'");
        }
        local = owner;
    }

    // Nothing can fail from here on, so the text is built straight through.
    std::string out = "totem {\n";
    for (const std::string& line : totemLines) {
        out += "\t" + line + "\n";
    }
    out += "\ttransport: knet\n";
    if (crypto) {
        out += "\tcrypto_cipher: aes256\n\tcrypto_hash: sha256\n";
    }
    if (rings.size() > 1) {
        out += "\tlink_mode: passive\n";
    }
    // In the order of the ring numbers, even when the library's file has ring 1 first.
    for (const Ring& ring : rings) {
        out += "\tinterface {\n";
        for (const std::string& line : ring.lines) {
            out += "\t\t" + line + "\n";
            // 11 is the length of "linknumber:". Each ring has exactly one such line by now, so
            // knet_transport is written once per interface.
            if (line.compare(0, 11, "linknumber:") == 0) {
                out += "\t\tknet_transport: udp\n";
            }
        }
        out += "\t}\n";
    }
    out += "}\nnodelist {\n";
    for (const Corosync3Node& node : nodes.nodes) {
        out += "\tnode {\n";
        for (size_t k = 0; k < node.ringAddresses.size(); ++k) {
            // The position equals the checked link number, so ring1_addr is the address used on
            // linknumber 1.
            out += "\t\tring" + std::to_string(k) + "_addr: " + node.ringAddresses[k] + "\n";
        }
        out +=
            "\t\tname: " + node.name + "\n\t\tnodeid: " + std::to_string(node.nodeid) + "\n\t}\n";
    }
    // With two_node the surviving node keeps quorum when its peer is gone; the setting fits
    // because ValidNodes insists on two nodes.
    out += "}\nquorum {\n\tprovider: corosync_votequorum\n\ttwo_node: 1\n}\nlogging {\n";
    for (const std::string& line : loggingLines) {
        out += "\t" + line + "\n";
    }
    // The library's own lines for these keys were dropped by the table, so none of them appears
    // twice.
    out += std::string("\tto_logfile: yes\n\tlogfile: ") + kCorosync3LogFile +
           "\n\tto_syslog: no\n}\n";
    if (dropped != nullptr) {
        // Appended, so entries the caller already had stay in front, unlike on failure.
        dropped->insert(dropped->end(), droppedLines.begin(), droppedLines.end());
    }
    return out;
}

// Looks at the length alone, both limits included; the reason is left untouched when the key fits.
bool Corosync3KeyUsable(const std::string& key, std::string* why) {
    if (key.size() >= kCorosync3KeyMin && key.size() <= kCorosync3KeyMax) {
        return true;
    }
    if (why != nullptr) {
        *why = "a key of " + std::to_string(key.size()) + " bytes: knet takes " +
               std::to_string(kCorosync3KeyMin) + " to " + std::to_string(kCorosync3KeyMax);
    }
    return false;
}

}  // namespace quelha_test
