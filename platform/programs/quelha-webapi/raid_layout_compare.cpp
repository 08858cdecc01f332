// The comparison of two RAID layouts of a space (raid_layout.h): read with type checks only, so
// that a layout of any form from the peer is judged, never trusted.
#include <set>
#include <string>

#include <json/json.h>

#include "raid_layout.h"

namespace webapi {
namespace {

// The member of an object under the key, or null when there is none.
const Json::Value* Member(const Json::Value& object, const char* key) {
    if (!object.isObject()) {
        return nullptr;
    }
    return object.find(key, key + std::char_traits<char>::length(key));
}

// The path and the disk locations of one array; false when the array is not of the form.
bool ReadArray(const Json::Value& array, std::string& path, std::set<std::string>& locations) {
    const Json::Value* pathValue = Member(array, "path");
    if (pathValue == nullptr || !pathValue->isString()) {
        return false;
    }
    path = pathValue->asString();
    locations.clear();
    const Json::Value* disks = Member(array, "disks");
    if (disks == nullptr) {
        return true;
    }
    if (!disks->isObject()) {
        return false;
    }
    for (Json::Value::const_iterator it = disks->begin(); it != disks->end(); ++it) {
        const Json::Value* index = Member(*it, "index");
        if (index == nullptr || !index->isString()) {
            return false;
        }
        locations.insert(index->asString());
    }
    return true;
}

}  // namespace

bool SameRaidLayout(const Json::Value& own, const Json::Value& asked, std::string& why) {
    if (!own.isArray() || !asked.isArray()) {
        why = "layout is no array";
        return false;
    }
    if (own.size() != asked.size()) {
        why = "number of arrays differs";
        return false;
    }
    for (Json::ArrayIndex i = 0; i < own.size(); ++i) {
        std::string ownPath;
        std::string askedPath;
        std::set<std::string> ownDisks;
        std::set<std::string> askedDisks;
        if (!ReadArray(own[i], ownPath, ownDisks) || !ReadArray(asked[i], askedPath, askedDisks)) {
            why = "malformed array";
            return false;
        }
        if (ownPath != askedPath) {
            why = "array " + askedPath + " is " + ownPath + " here";
            return false;
        }
        if (ownDisks != askedDisks) {
            why = "disks of array " + ownPath + " differ";
            return false;
        }
    }
    return true;
}

}  // namespace webapi
