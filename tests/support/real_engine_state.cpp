/*
 * Turns a node's JSON state files and crm_mon's XML into plain structs, and writes the state
 * structs back as JSON. The JSON readers share one path: a size-limited parse into an object, then
 * member readers that turn an unfit value into zero or an empty string, so one bad optional member
 * does not spoil the rest. The XML reader pulls one tag at a time from a scanner and keeps its own
 * stack of open elements; there a structural error or an exceeded limit discards everything
 * gathered so far. Callers learn the outcome from the returned struct alone.
 */
#include "real_engine_state.h"

#include <json/json.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>

namespace quelha_test {

namespace {

constexpr size_t kMaxStateText = 64 * 1024;
constexpr size_t kMaxField = 4096;

// True only for a JSON object. The readers look members up by name, which jsoncpp refuses with an
// exception on an array or a number, so "[12]" has to stop here. After false, *out may hold part
// of the text.
bool ParseJsonObject(const std::string& text, Json::Value* out) {
    if (text.size() > kMaxStateText) {
        return false;
    }
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 16;
    // Without this, text after the closing brace would be ignored and a file with something
    // appended would still pass.
    builder["failIfExtra"] = true;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    // Nesting beyond stackLimit makes jsoncpp throw instead of returning false; the catch turns
    // that into an ordinary refusal.
    try {
        if (!reader->parse(text.data(), text.data() + text.size(), out, &errors)) {
            return false;
        }
    } catch (...) {
        return false;
    }
    return out->isObject();
}

// A member that is a whole number in (0, max]; 0 otherwise.
unsigned long long Number(const Json::Value& object, const char* name, unsigned long long max) {
    const Json::Value& v = object[name];
    // A missing member reads as null and fails both tests, as do "12", 12.5 and -5. The type has
    // to be settled before asUInt64, which throws on values it cannot convert.
    if (!v.isUInt64() && !(v.isIntegral() && v.isInt64() && v.asInt64() > 0)) {
        return 0;
    }
    const unsigned long long n = v.asUInt64();
    // Too large a number becomes 0 and is not clamped: with kMaxPid, 99999999999 gives 0, so the
    // callers' casts to pid_t cannot cut it down to some other process's pid.
    return n <= max ? n : 0;
}

// Missing, wrong type, too long and unprintable all come back as the empty string, so callers
// cannot tell these cases apart.
std::string Text(const Json::Value& object, const char* name) {
    const Json::Value& v = object[name];
    if (!v.isString()) {
        return std::string();
    }
    std::string s = v.asString();
    if (s.size() > kMaxField) {
        return std::string();
    }
    // Paths, names and addresses of this harness are printable ASCII: anything else is refused.
    for (char c : s) {
        // Bytes above 0x7f are refused whether char is signed or not: they are either negative,
        // hence below 0x20, or above 0x7e.
        if (c < 0x20 || c > 0x7e) {
            return std::string();
        }
    }
    return s;
}

// Wraps the element in an object so that array elements pass through the same checks as named
// members.
std::string Text(const Json::Value& array, Json::ArrayIndex index) {
    Json::Value holder(Json::objectValue);
    holder["v"] = array[index];
    return Text(holder, "v");
}

constexpr unsigned long long kMaxPid = std::numeric_limits<int>::max();

EngineProcess Process(const Json::Value& root, const char* name) {
    EngineProcess p;
    const Json::Value& v = root[name];
    if (!v.isObject()) {
        return p;
    }
    p.pid = static_cast<pid_t>(Number(v, "pid", kMaxPid));
    p.start = Number(v, "start", std::numeric_limits<unsigned long long>::max());
    // Resets both fields, so a start time never stays beside a refused pid: {"pid": 1, "start": 5}
    // gives 0 and 0. A good pid with a bad start keeps the pid and a start of 0.
    if (p.pid <= 1) {
        p = EngineProcess();
    }
    return p;
}

Json::Value ProcessJson(const EngineProcess& p) {
    Json::Value v(Json::objectValue);
    v["pid"] = static_cast<Json::Int64>(p.pid);
    v["start"] = static_cast<Json::UInt64>(p.start);
    return v;
}

std::string Write(const Json::Value& v) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    // The newline is white space to the strict parse above, so the written text reads back.
    return Json::writeString(builder, v) + "\n";
}

// A tiny bounded scanner of the XML that crm_mon writes: elements and their attributes, no
// recursion, entities of the five predefined kinds and numeric ones of one byte.
class XmlScanner {
  public:
    explicit XmlScanner(const std::string& text) : s_(text) {}

    enum class Kind { kOpen, kClose, kEnd, kError };
    struct Tag {
        // Starting as an error lets Next leave with a bare return at any malformed spot; only a
        // tag read to its end, or the end of the text, sets another kind.
        Kind kind = Kind::kError;
        std::string name;
        bool selfClosing = false;
        std::map<std::string, std::string> attributes;
    };

    // Text between tags is passed over unchecked, so a plain error message without '<' gives kEnd.
    // After kError the position is somewhere inside the bad tag, so the caller has to stop.
    Tag Next() {
        Tag tag;
        for (;;) {
            size_t lt = s_.find('<', pos_);
            if (lt == std::string::npos) {
                tag.kind = Kind::kEnd;
                return tag;
            }
            pos_ = lt + 1;
            // Comments and CDATA have to be tested before the general "!" case, which ends at the
            // first '>': it would leave a comment early and take a tag further inside it for a
            // real one.
            if (Starts("!--")) {
                size_t end = s_.find("-->", pos_);
                if (end == std::string::npos) {
                    return tag;
                }
                pos_ = end + 3;
                continue;
            }
            if (Starts("![CDATA[")) {
                size_t end = s_.find("]]>", pos_);
                if (end == std::string::npos) {
                    return tag;
                }
                pos_ = end + 3;
                continue;
            }
            if (Starts("?") || Starts("!")) {
                size_t end = s_.find('>', pos_);
                if (end == std::string::npos) {
                    return tag;
                }
                pos_ = end + 1;
                continue;
            }
            break;
        }
        bool closing = false;
        if (pos_ < s_.size() && s_[pos_] == '/') {
            closing = true;
            ++pos_;
        }
        if (!Name(&tag.name)) {
            return tag;
        }
        if (closing) {
            SkipBlanks();
            if (pos_ >= s_.size() || s_[pos_] != '>') {
                return tag;
            }
            ++pos_;
            tag.kind = Kind::kClose;
            return tag;
        }
        for (;;) {
            SkipBlanks();
            if (pos_ >= s_.size()) {
                return tag;
            }
            if (s_[pos_] == '>') {
                ++pos_;
                break;
            }
            if (s_[pos_] == '/') {
                if (pos_ + 1 >= s_.size() || s_[pos_ + 1] != '>') {
                    return tag;
                }
                pos_ += 2;
                tag.selfClosing = true;
                break;
            }
            std::string attribute;
            if (!Name(&attribute)) {
                return tag;
            }
            SkipBlanks();
            if (pos_ >= s_.size() || s_[pos_] != '=') {
                return tag;
            }
            ++pos_;
            SkipBlanks();
            std::string value;
            // A repeated attribute overwrites the earlier one. Once 64 different names are stored,
            // one more attribute makes the whole tag an error, which bounds the map.
            if (!Value(&value) || tag.attributes.size() >= 64) {
                return tag;
            }
            tag.attributes[attribute] = value;
        }
        tag.kind = Kind::kOpen;
        return tag;
    }

  private:
    // compare shortens its range at the end of the text, so a near-end position is fine, but pos_
    // may not exceed the size.
    bool Starts(const char* what) const { return s_.compare(pos_, strlen(what), what) == 0; }

    void SkipBlanks() {
        while (pos_ < s_.size() &&
               (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) {
            ++pos_;
        }
    }

    static bool NameChar(char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '_' || c == '-' || c == '.' || c == ':';
    }

    bool Name(std::string* out) {
        size_t start = pos_;
        while (pos_ < s_.size() && NameChar(s_[pos_]) && pos_ - start < kCrmMonMaxName) {
            ++pos_;
        }
        // The loop stops after kCrmMonMaxName characters; if another name character follows, the
        // name is refused, not cut, so two long names cannot become one.
        if (pos_ == start || (pos_ < s_.size() && NameChar(s_[pos_]))) {
            return false;
        }
        out->assign(s_, start, pos_ - start);
        return true;
    }

    bool Value(std::string* out) {
        if (pos_ >= s_.size() || (s_[pos_] != '"' && s_[pos_] != '\'')) {
            return false;
        }
        const char quote = s_[pos_++];
        size_t end = s_.find(quote, pos_);
        // The limit applies to the raw text before entities are decoded; decoding only shortens
        // it.
        if (end == std::string::npos || end - pos_ > kMaxField) {
            return false;
        }
        const std::string raw = s_.substr(pos_, end - pos_);
        pos_ = end + 1;
        out->clear();
        for (size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] != '&') {
                out->push_back(raw[i]);
                continue;
            }
            size_t semi = raw.find(';', i);
            // Bounds the search result: "&#x41;" has its semicolon 5 characters on, while a stray
            // '&' whose next ';' is far away is refused.
            if (semi == std::string::npos || semi - i > 8) {
                return false;
            }
            const std::string entity = raw.substr(i + 1, semi - i - 1);
            static const std::map<std::string, char> kNamed = {
                {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
            auto named = kNamed.find(entity);
            if (named != kNamed.end()) {
                out->push_back(named->second);
            } else if (entity.size() >= 2 && entity[0] == '#') {
                unsigned code = 0;
                bool hex = entity[1] == 'x';
                size_t digits = hex ? 2 : 1;
                // Refuses "&#x;", which has no digit after the prefix.
                if (digits >= entity.size()) {
                    return false;
                }
                for (size_t d = digits; d < entity.size(); ++d) {
                    char c = entity[d];
                    unsigned v;
                    if (c >= '0' && c <= '9') {
                        v = static_cast<unsigned>(c - '0');
                    } else if (hex && c >= 'a' && c <= 'f') {
                        v = static_cast<unsigned>(c - 'a' + 10);
                    } else if (hex && c >= 'A' && c <= 'F') {
                        v = static_cast<unsigned>(c - 'A' + 10);
                    } else {
                        return false;
                    }
                    code = code * (hex ? 16 : 10) + v;
                    // Checked after each digit, so code is at most 127 before the next step and
                    // cannot overflow. For "&#x41;" it goes 4, then 4 * 16 + 1 = 65, which is 'A'.
                    if (code > 0x7f) {
                        return false;
                    }
                }
                if (code == 0) {
                    return false;
                }
                out->push_back(static_cast<char>(code));
            } else {
                return false;
            }
            // The loop's own increment then steps past the semicolon.
            i = semi;
        }
        return true;
    }

    // Only a reference: the text has to outlive the scanner.
    const std::string& s_;
    size_t pos_ = 0;
};

// Only the exact text "true" counts; a missing attribute is false.
bool Flag(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it != attributes.end() && it->second == "true";
}

std::string Attribute(const std::map<std::string, std::string>& attributes, const char* name) {
    auto it = attributes.find(name);
    return it == attributes.end() ? std::string() : it->second;
}

}  // namespace

EngineInfo ParseEngineInfo(const std::string& text) {
    EngineInfo info;
    Json::Value root;
    if (!ParseJsonObject(text, &root)) {
        return info;
    }
    info.pid1 = static_cast<pid_t>(Number(root, "pid1", kMaxPid));
    info.home = Text(root, "home");
    info.name = Text(root, "name");
    info.hostname = Text(root, "hostname");
    info.owner = static_cast<pid_t>(Number(root, "owner", kMaxPid));
    const Json::Value& rings = root["rings"];
    if (rings.isArray()) {
        // The limit counts positions, not accepted rings, so skipped elements use it up as well.
        for (Json::ArrayIndex i = 0; i < rings.size() && i < kEngineMaxRings; ++i) {
            if (!rings[i].isObject()) {
                continue;
            }
            info.rings.push_back({Text(rings[i], "link"), Text(rings[i], "address")});
        }
    }
    const Json::Value& cluster = root["cluster"];
    if (cluster.isArray()) {
        for (Json::ArrayIndex i = 0; i < cluster.size() && i < kEngineMaxMembers; ++i) {
            const Json::Value& m = cluster[i];
            if (!m.isObject()) {
                continue;
            }
            EngineInfo::Member member;
            member.name = Text(m, "name");
            member.nodeid = static_cast<unsigned>(Number(m, "nodeid", kMaxPid));
            const Json::Value& addresses = m["addresses"];
            if (addresses.isArray()) {
                for (Json::ArrayIndex j = 0; j < addresses.size() && j < kEngineMaxRings; ++j) {
                    if (addresses[j].isString()) {
                        member.addresses.push_back(Text(addresses, j));
                    }
                }
            }
            info.cluster.push_back(member);
        }
    }
    // Even when this is false, the other fields keep what was read, so callers have to look at ok
    // first.
    info.ok = info.pid1 > 1 && !info.home.empty() && info.home[0] == '/';
    return info;
}

// Writes the values unchecked and leaves ok out, since the reader derives it. A ninth ring would
// be written but not read back.
std::string EngineInfoText(const EngineInfo& info) {
    Json::Value v(Json::objectValue);
    v["pid1"] = static_cast<Json::Int64>(info.pid1);
    v["home"] = info.home;
    v["name"] = info.name;
    v["hostname"] = info.hostname;
    v["owner"] = static_cast<Json::Int64>(info.owner);
    Json::Value rings(Json::arrayValue);
    for (const auto& r : info.rings) {
        Json::Value ring(Json::objectValue);
        ring["link"] = r.link;
        ring["address"] = r.address;
        rings.append(ring);
    }
    v["rings"] = rings;
    Json::Value cluster(Json::arrayValue);
    for (const auto& m : info.cluster) {
        Json::Value member(Json::objectValue);
        member["name"] = m.name;
        member["nodeid"] = m.nodeid;
        Json::Value addresses(Json::arrayValue);
        for (const auto& a : m.addresses) {
            addresses.append(a);
        }
        member["addresses"] = addresses;
        cluster.append(member);
    }
    v["cluster"] = cluster;
    return Write(v);
}

EnginePids ParseEnginePids(const std::string& text) {
    EnginePids pids;
    Json::Value root;
    if (!ParseJsonObject(text, &root)) {
        return pids;
    }
    pids.corosync = Process(root, "corosync");
    pids.pacemakerd = Process(root, "pacemakerd");
    return pids;
}

std::string EnginePidsText(const EnginePids& pids) {
    Json::Value v(Json::objectValue);
    // The same bound as in Process, so a daemon without a usable pid is left out and reads back as
    // zeros.
    if (pids.corosync.pid > 1) {
        v["corosync"] = ProcessJson(pids.corosync);
    }
    if (pids.pacemakerd.pid > 1) {
        v["pacemakerd"] = ProcessJson(pids.pacemakerd);
    }
    return Write(v);
}

// The pointer leads into the nodes vector: it is valid while this state lives and the vector is
// unchanged. The first match wins.
const CrmMonNode* CrmMonState::Node(const std::string& name) const {
    for (const auto& n : nodes) {
        if (n.name == name) {
            return &n;
        }
    }
    return nullptr;
}

const CrmMonResource* CrmMonState::Resource(const std::string& id) const {
    for (const auto& r : resources) {
        if (r.id == id) {
            return &r;
        }
    }
    return nullptr;
}

CrmMonState ParseCrmMon(const std::string& text) {
    CrmMonState state;
    // Stays empty, so a failure half-way hands out none of the nodes already collected.
    CrmMonState bad;
    if (text.size() > kCrmMonMaxText) {
        return bad;
    }
    XmlScanner scanner(text);
    std::vector<std::string> stack;
    bool sawRoot = false;
    bool sawNodes = false;
    bool closedRoot = false;
    for (;;) {
        XmlScanner::Tag tag = scanner.Next();
        if (tag.kind == XmlScanner::Kind::kError) {
            return bad;
        }
        if (tag.kind == XmlScanner::Kind::kEnd) {
            break;
        }
        // Any tag after the root's end is refused; comments and loose text never get here, as the
        // scanner skips them.
        if (closedRoot) {
            return bad;
        }
        if (tag.kind == XmlScanner::Kind::kClose) {
            if (stack.empty() || stack.back() != tag.name) {
                return bad;
            }
            stack.pop_back();
            closedRoot = stack.empty();
            continue;
        }
        if (stack.empty()) {
            if (sawRoot || tag.name != "pacemaker-result") {
                return bad;
            }
            sawRoot = true;
        }
        const std::string parent = stack.empty() ? std::string() : stack.back();
        // Looks at all open elements, not just the parent, so a primitive inside a group or clone
        // is found too.
        const bool underResources =
            stack.size() >= 2 && std::find(stack.begin(), stack.end(), "resources") != stack.end();
        // The current tag is not on the stack yet, so a size of 1 means a direct child of the
        // root.
        if (tag.name == "nodes" && stack.size() == 1) {
            sawNodes = true;
        } else if (tag.name == "node" && parent == "nodes" && stack.size() == 2) {
            if (state.nodes.size() >= kCrmMonMaxNodes) {
                return bad;
            }
            CrmMonNode node;
            node.name = Attribute(tag.attributes, "name");
            node.online = Flag(tag.attributes, "online");
            node.standby = Flag(tag.attributes, "standby");
            node.unclean = Flag(tag.attributes, "unclean");
            node.dc = Flag(tag.attributes, "is_dc");
            state.nodes.push_back(node);
        } else if (tag.name == "resource" && underResources) {
            if (state.resources.size() >= kCrmMonMaxResources) {
                return bad;
            }
            CrmMonResource resource;
            resource.id = Attribute(tag.attributes, "id");
            resource.agent = Attribute(tag.attributes, "resource_agent");
            resource.role = Attribute(tag.attributes, "role");
            resource.active = Flag(tag.attributes, "active");
            resource.failed = Flag(tag.attributes, "failed");
            state.resources.push_back(resource);
        } else if (tag.name == "node" && parent == "resource" && underResources &&
                   !state.resources.empty()) {
            // The parent is an open resource, which was appended when its tag was read, so back()
            // is the one this node belongs to.
            auto& nodes = state.resources.back().nodes;
            if (nodes.size() >= kCrmMonMaxNodes) {
                return bad;
            }
            nodes.push_back(Attribute(tag.attributes, "name"));
        }
        if (!tag.selfClosing) {
            // The root takes one of the 32 levels. Self-closing elements are never pushed and need
            // none.
            if (stack.size() >= kCrmMonMaxDepth) {
                return bad;
            }
            stack.push_back(tag.name);
        } else if (stack.empty()) {
            closedRoot = true;
        }
    }
    // Text cut between two tags also ends in kEnd; the unclosed root gives it away here.
    if (!closedRoot || !sawNodes) {
        return bad;
    }
    state.ok = true;
    return state;
}

}  // namespace quelha_test
