// The readers of the web APIs' replies in the removal of all spaces (src/space_remove.cpp): the
// listing of iSCSI targets and of iSCSI LUNs and the success of a deletion, on any reply the
// web-API runner can hand back, against a model of what the reply says.
//
// Input: the output of the web-API program, which the runner parses as one JSON value (null when
// it is none).
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include "common/state_file_internal.h"
#include "fuzz_support.h"
#include "internal/space_remove_internal.h"

namespace {

using space_remove::Listing;

// The defaults are the answer for a reply that is not an object: no ids and nothing unreadable.
// Each early return in Expect relies on them and sets only the listing.
struct Model {
    Listing listing = Listing::kNoReply;
    std::vector<std::string> ids;
    size_t unreadable = 0;
};

// Gives nullptr for an absent key, so a member that is missing stays distinct from one that is
// null. The value must be an object, which callers check first.
const Json::Value* Find(const Json::Value& object, const char* key) {
    return object.find(key, key + strlen(key));
}

// The checks run from the outside in, and the first that fails names the listing: reply type,
// "success", the member, then its type. Ids are gathered only from an array.
Model Expect(const Json::Value& reply, const char* member, const char* idKey) {
    Model model;
    if (reply.type() != Json::objectValue) {
        return model;
    }
    const Json::Value* success = Find(reply, "success");
    if (success == nullptr || success->type() != Json::booleanValue || !success->asBool()) {
        model.listing = Listing::kRefused;
        return model;
    }
    const Json::Value* data = Find(reply, "data");
    // A "data" that is absent or no object counts as a missing member, while a member of the wrong
    // type is unreadable.
    const Json::Value* items = data != nullptr && data->type() == Json::objectValue
                                   ? data->find(member, member + strlen(member))
                                   : nullptr;
    if (items == nullptr) {
        model.listing = Listing::kNoMember;
        return model;
    }
    if (items->type() != Json::arrayValue) {
        model.listing = Listing::kUnreadable;
        return model;
    }
    model.listing = Listing::kListed;
    for (Json::ArrayIndex i = 0; i < items->size(); ++i) {
        const Json::Value& item = (*items)[i];
        const Json::Value* id =
            item.type() == Json::objectValue ? item.find(idKey, idKey + strlen(idKey)) : nullptr;
        // With idKey "uuid", the items {"uuid":"a"}, {"uuid":""}, {"uuid":7} and 5 give the ids
        // "a" and "7" and two unreadable. A fractional number is unreadable too.
        if (id != nullptr && id->type() == Json::stringValue && !id->asString().empty()) {
            model.ids.push_back(id->asString());
        } else if (id != nullptr && id->type() == Json::intValue) {
            // JsonCpp holds a whole number too large for the signed type as uintValue, hence the
            // separate branch below.
            model.ids.push_back(std::to_string(id->asLargestInt()));
        } else if (id != nullptr && id->type() == Json::uintValue) {
            model.ids.push_back(std::to_string(id->asLargestUInt()));
        } else {
            ++model.unreadable;
        }
    }
    return model;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    Json::Value reply;
    if (!state_file::ParseStrict(text, reply, state_file::kDefaultMaxSize,
                                 state_file::kDefaultStackLimit, state_file::Root::kAnyValue)) {
        // Text that does not parse is judged as null, whatever the parser left in the value, and
        // so expects kNoReply.
        reply = Json::Value();
    }
    for (const auto& kind :
         {std::make_pair("targets", "target_id"), std::make_pair("luns", "uuid")}) {
        const Model model = Expect(reply, kind.first, kind.second);
        // Both outputs start dirty, so a ReadListing that returns early without resetting them
        // fails the comparisons below.
        std::vector<std::string> ids = {"left over"};
        size_t unreadable = 7;
        const Listing listing =
            space_remove::ReadListing(reply, kind.first, kind.second, ids, unreadable);
        FUZZ_CHECK(listing == model.listing);
        FUZZ_CHECK(ids == model.ids);
        FUZZ_CHECK(unreadable == model.unreadable);
        for (const std::string& id : ids) {
            FUZZ_CHECK(!id.empty());
        }
    }
    const bool success = space_remove::ReplySuccess(reply);
    // The keys "x" and "y" are placeholders: "success" is judged before either is used.
    // {"success":true} gives kNoMember, which still counts as success.
    FUZZ_CHECK(success == (Expect(reply, "x", "y").listing != Listing::kNoReply &&
                           Expect(reply, "x", "y").listing != Listing::kRefused));
    return 0;
}
