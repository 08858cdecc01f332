// HA core, engine mode: the readers of what the engine's tools print and of engine.json. Each is
// bounded (size, nesting, name lengths) and never throws: Boost.PropertyTree's XML reader runs on
// a text that a scan has proved shallow enough, inside a catch of everything it may throw.
#include <limits.h>

#include <sstream>
#include <string>

#include <boost/property_tree/ptree.hpp>
#include <boost/property_tree/xml_parser.hpp>

#include "common/state_file_internal.h"
#include "hacore/engine_internal.h"
#include "quelplatform/hacore.h"
#include "quelplatform/quelenv.h"

namespace pt = boost::property_tree;

namespace hacore {
namespace engine {

namespace {

constexpr size_t kMaxHomeLength = 4095;
constexpr int kInfoStackLimit = 8;

bool InfoFromValue(const Json::Value& value, Info& info) {
    if (!value.isObject()) {
        return false;
    }
    const Json::Value* pid1 = state_file::Member(value, "pid1");
    const Json::Value* home = state_file::Member(value, "home");
    if (pid1 == nullptr || home == nullptr || pid1->isBool() || !pid1->isInt() ||
        pid1->asInt() < 1 || !home->isString()) {
        return false;
    }
    const std::string text = home->asString();
    if (text.empty() || text[0] != '/' || text.size() > kMaxHomeLength ||
        text.find('\0') != std::string::npos) {
        return false;
    }
    info.pid1 = pid1->asInt();
    info.home = text;
    return true;
}

// Whether the elements of the text nest at most maxDepth deep. The scan knows what the XML reader
// skips (comments, CDATA sections, declarations, processing instructions) and reads quoted
// attribute values whole, so it never counts less nesting than the reader would build.
bool ShallowEnough(const std::string& text, int maxDepth) {
    int depth = 0;
    size_t i = 0;
    const size_t n = text.size();
    auto skipPast = [&](const char* end) {
        const size_t at = text.find(end, i);
        i = at == std::string::npos ? n : at + std::char_traits<char>::length(end);
    };
    while (i < n) {
        if (text[i] != '<') {
            ++i;
            continue;
        }
        if (text.compare(i, 4, "<!--") == 0) {
            i += 4;
            skipPast("-->");
        } else if (text.compare(i, 9, "<![CDATA[") == 0) {
            i += 9;
            skipPast("]]>");
        } else if (text.compare(i, 2, "<?") == 0) {
            i += 2;
            skipPast("?>");
        } else if (text.compare(i, 2, "<!") == 0) {
            i += 2;
            skipPast(">");
        } else if (text.compare(i, 2, "</") == 0) {
            i += 2;
            skipPast(">");
            depth = depth > 0 ? depth - 1 : 0;  // a stray end tag never makes room for more
        } else {
            // An opening tag: up to its '>' outside quotes; "/>" closes it at once.
            ++i;
            char quote = 0;
            char last = 0;
            while (i < n) {
                const char c = text[i++];
                if (quote != 0) {
                    quote = c == quote ? 0 : quote;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                } else if (c == '>') {
                    break;
                }
                last = c;
            }
            if (last != '/') {
                ++depth;
                if (depth > maxDepth) {
                    return false;
                }
            }
        }
    }
    return true;
}

// Parses the text into a tree; false for a text too long or too deep, or no well-formed XML.
bool ReadXml(const std::string& text, pt::ptree& tree) {
    if (text.empty() || text.size() > kMaxToolOutput || !ShallowEnough(text, kMaxXmlDepth)) {
        return false;
    }
    try {
        std::istringstream in(text);
        pt::read_xml(in, tree, pt::xml_parser::no_comments);
        return true;
    } catch (...) {
        return false;
    }
}

const pt::ptree* Child(const pt::ptree& tree, const char* key) {
    const auto it = tree.find(key);
    return it == tree.not_found() ? nullptr : &it->second;
}

// An attribute's text; false when the element has no such attribute.
bool Attr(const pt::ptree& element, const char* name, std::string& out) {
    const pt::ptree* attributes = Child(element, "<xmlattr>");
    const pt::ptree* value = attributes == nullptr ? nullptr : Child(*attributes, name);
    if (value == nullptr) {
        return false;
    }
    out = value->data();
    return true;
}

bool AttrIs(const pt::ptree& element, const char* name, const char* expected) {
    std::string value;
    return Attr(element, name, value) && value == expected;
}

// A name or id that is taken: not empty, no longer than the limit, no NUL.
bool UsableName(const std::string& name) {
    return !name.empty() && name.size() <= kMaxNameLength && name.find('\0') == std::string::npos;
}

// The single root element of a document with the given name.
const pt::ptree* Root(const pt::ptree& tree, const char* name) {
    const pt::ptree* root = nullptr;
    for (const auto& entry : tree) {
        if (entry.first == "<xmlcomment>") {
            continue;
        }
        if (entry.first != name || root != nullptr) {
            return nullptr;
        }
        root = &entry.second;
    }
    return root;
}

// Where an element of the resources section runs, and where it is promoted.
struct Placement {
    std::set<std::string> running;
    std::set<std::string> promoted;
};

class ResourceWalk {
  public:
    explicit ResourceWalk(ClusterView& view) : view_(view) {}

    Placement Primitive(const pt::ptree& element) {
        Placement placement;
        std::string id;
        if (!Attr(element, "id", id) || !UsableName(id)) {
            return placement;
        }
        std::string role;
        Attr(element, "role", role);
        if (AttrIs(element, "active", "true") && !role.empty() && role != "Stopped") {
            for (const auto& entry : element) {
                std::string node;
                if (entry.first == "node" && Attr(entry.second, "name", node) && UsableName(node)) {
                    placement.running.insert(node);
                }
            }
            if (role == "Promoted" || role == "Master") {
                placement.promoted = placement.running;
            }
        }
        Record(id, element, placement.running);
        // An instance of a unique clone is "<id>:<n>": it counts for the id without the suffix.
        const size_t colon = id.rfind(':');
        if (colon != std::string::npos && colon > 0 && colon + 1 < id.size() &&
            id.find_first_not_of("0123456789", colon + 1) == std::string::npos) {
            Record(id.substr(0, colon), element, placement.running);
        }
        return placement;
    }

    // A group runs where every member runs; it is promoted there when a member is.
    Placement Group(const pt::ptree& element) {
        Placement placement;
        bool first = true;
        std::set<std::string> promoted;
        for (const auto& entry : element) {
            if (entry.first != "resource") {
                continue;
            }
            const Placement member = Primitive(entry.second);
            if (first) {
                placement.running = member.running;
                first = false;
            } else {
                std::set<std::string> both;
                for (const std::string& node : placement.running) {
                    if (member.running.count(node) != 0) {
                        both.insert(node);
                    }
                }
                placement.running.swap(both);
            }
            promoted.insert(member.promoted.begin(), member.promoted.end());
        }
        for (const std::string& node : promoted) {
            if (placement.running.count(node) != 0) {
                placement.promoted.insert(node);
            }
        }
        std::string id;
        if (Attr(element, "id", id) && UsableName(id)) {
            Record(id, element, placement.running);
        }
        return placement;
    }

    // A clone runs where an instance runs; a promotable one where an instance is promoted.
    void Clone(const pt::ptree& element) {
        Placement placement;
        for (const auto& entry : element) {
            Placement instance;
            if (entry.first == "resource") {
                instance = Primitive(entry.second);
            } else if (entry.first == "group") {
                instance = Group(entry.second);
            } else {
                continue;
            }
            placement.running.insert(instance.running.begin(), instance.running.end());
            placement.promoted.insert(instance.promoted.begin(), instance.promoted.end());
        }
        std::string id;
        if (Attr(element, "id", id) && UsableName(id)) {
            Record(id, element,
                   AttrIs(element, "multi_state", "true") ? placement.promoted : placement.running);
        }
    }

    void Section(const pt::ptree& resources) {
        for (const auto& entry : resources) {
            if (entry.first == "resource") {
                Primitive(entry.second);
            } else if (entry.first == "group") {
                Group(entry.second);
            } else if (entry.first == "clone") {
                Clone(entry.second);
            }
            // Bundles (containers) are not part of this system's configuration: passed over.
        }
    }

  private:
    void Record(const std::string& id, const pt::ptree& element,
                const std::set<std::string>& nodes) {
        std::set<std::string>& where = view_.running[id];
        where.insert(nodes.begin(), nodes.end());
        if (AttrIs(element, "managed", "false")) {
            view_.unmanaged.insert(id);
        }
    }

    ClusterView& view_;
};

}  // namespace

bool ParseInfo(const std::string& text, Info& info) {
    Json::Value value;
    if (!state_file::ParseStrict(text, value, kMaxInfoSize, kInfoStackLimit)) {
        return false;
    }
    return InfoFromValue(value, info);
}

bool Enabled() {
    Json::Value value;
    Info info;
    return state_file::ReadObject(quelenv::PlatformPath("engine.json"), value, kMaxInfoSize,
                                  kInfoStackLimit) == 1 &&
           InfoFromValue(value, info);
}

bool ParseCrmMon(const std::string& text, ClusterView& view) {
    pt::ptree tree;
    if (!ReadXml(text, tree)) {
        return false;
    }
    const pt::ptree* result = Root(tree, "pacemaker-result");
    const pt::ptree* status = result == nullptr ? nullptr : Child(*result, "status");
    const pt::ptree* nodes = result == nullptr ? nullptr : Child(*result, "nodes");
    if (status == nullptr || nodes == nullptr || !AttrIs(*status, "code", "0")) {
        return false;
    }
    ClusterView parsed;
    for (const auto& entry : *nodes) {
        std::string name;
        if (entry.first != "node" || !Attr(entry.second, "name", name) || !UsableName(name)) {
            continue;
        }
        NodeView& node = parsed.nodes[name];
        node.online = AttrIs(entry.second, "online", "true");
        node.standby = AttrIs(entry.second, "standby", "true") ||
                       AttrIs(entry.second, "standby_onfail", "true");
    }
    if (const pt::ptree* resources = Child(*result, "resources")) {
        ResourceWalk(parsed).Section(*resources);
    }
    if (const pt::ptree* failures = Child(*result, "failures")) {
        for (const auto& entry : *failures) {
            std::string node;
            if (entry.first == "failure" && Attr(entry.second, "node", node) && UsableName(node)) {
                parsed.failedNodes.insert(node);
            }
        }
    }
    view = std::move(parsed);
    return true;
}

bool ParseLocationIds(const std::string& text, std::set<std::string>& ids) {
    pt::ptree tree;
    if (!ReadXml(text, tree)) {
        return false;
    }
    const pt::ptree* constraints = Root(tree, "constraints");
    if (constraints == nullptr) {
        return false;
    }
    std::set<std::string> found;
    for (const auto& entry : *constraints) {
        std::string id;
        if (entry.first == "rsc_location" && Attr(entry.second, "id", id) && UsableName(id)) {
            found.insert(id);
        }
    }
    ids.swap(found);
    return true;
}

bool ValidNodeName(const std::string& name) {
    if (name.empty() || name.size() > kMaxNameLength) {
        return false;
    }
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    if (!alnum(name[0])) {
        return false;
    }
    for (char c : name) {
        if (!alnum(c) && c != '.' && c != '_' && c != '-') {
            return false;
        }
    }
    return true;
}

std::string ConstraintId(int type, const std::string& node) {
    static const char* const kNames[CRM_CONSTRAINT_MAX] = {
        "SYNC_DONE", "CONF_SYNC_DONE", "SPACE_SYNC",  "SERV_FAIL",
        "MEMSIZE",   "PING",           "DEACTIVATED", "VER_MISMATCH"};
    if (type < 0 || type >= CRM_CONSTRAINT_MAX) {
        return std::string();
    }
    return std::string("ha-constraint-") + kNames[type] + "-" + node;
}

}  // namespace engine
}  // namespace hacore
