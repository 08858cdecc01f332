// Internals of the removal of all spaces (src/space_remove.cpp): the readers of the web APIs'
// replies and the removal of one kind of space with its pause between two enumerations given.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/space_remove.h>

namespace space_remove {

// What a listing reply of the web APIs says.
enum class Listing {
    kListed,      // "success" true and the member an array: its ids (some may be unreadable)
    kRefused,     // "success" not true: the platform could not list
    kNoMember,    // "success" true, but "data" has no such member
    kUnreadable,  // "success" true, but the member is no array
    kNoReply,     // no reply at all (not a JSON object)
};

// Whether a reply is an object whose "success" is the boolean true.
bool ReplySuccess(const Json::Value& reply);

// Reads a listing reply: "data" with the array under member, each item an object whose idKey is
// a text (not empty) or an integer, taken as its decimal text. The ids in order into ids; the
// number of items without a readable id into unreadable. Never throws.
Listing ReadListing(const Json::Value& reply, const char* member, const char* idKey,
                    std::vector<std::string>& ids, size_t& unreadable);

// The pause between two enumerations of the wait, in seconds of the time seam.
using Pause = std::function<void(double seconds)>;

// HARemoveSpacesByType with the pause given (quelenv::Sleep for the exported function).
bool RemoveSpacesByType(_space_reference_type_ kind,
                        const QUEL::HA::Lib::Space::SpaceRemover& remover, const Pause& pause);

}  // namespace space_remove
