#include "status_view.h"

#include <sstream>

namespace quelha_demo {

namespace {

std::string TextOf(const Json::Value& value) {
    if (value.isString()) {
        return value.asString();
    }
    if (value.isBool()) {
        return value.asBool() ? "yes" : "no";
    }
    if (value.isInt64()) {
        return std::to_string(value.asInt64());
    }
    if (value.isUInt64()) {
        return std::to_string(value.asUInt64());
    }
    return "-";
}

const Json::Value& MemberOf(const Json::Value& object, const char* name) {
    static const Json::Value kNull;
    if (!object.isObject()) {
        return kNull;
    }
    const Json::Value* found = object.find(name, name + std::char_traits<char>::length(name));
    return found ? *found : kNull;
}

}  // namespace

std::string RenderOverview(const Json::Value& overview) {
    std::ostringstream out;
    const Json::Value& ha = MemberOf(overview, "ha");
    out << "pair: " << TextOf(MemberOf(ha, "status")) << "\n";
    for (const char* member : {"lnode", "rnode"}) {
        const Json::Value& node = MemberOf(overview, member);
        out << "  " << TextOf(MemberOf(node, "host_name")) << "  " << TextOf(MemberOf(node, "role"))
            << "  " << TextOf(MemberOf(node, "state")) << "\n";
    }
    return out.str();
}

std::string RenderSpaceList(const Json::Value& spaces) {
    std::ostringstream out;
    out << "spaces:\n";
    if (spaces.isArray()) {
        for (Json::ArrayIndex i = 0; i < spaces.size() && i < 64; ++i) {
            const Json::Value& space = spaces[i];
            out << "  " << TextOf(MemberOf(space, "name")) << "\n";
        }
    }
    return out.str();
}

}  // namespace quelha_demo
