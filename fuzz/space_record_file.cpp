// The space record files: the peer's copy in the sync folder and this node's own, as the repair
// selection reads them (HAGetSpaceRecordFromConf, QUELHAGetUsedToRepairDisk) and as the writer of
// this node's file reads the entries it keeps (HADumpSpaceInfo). Nothing is thrown; a space is
// found exactly when the file holds an object with its member; the node has no storage state, so
// no disk's name changes and every stored disk is one to repair; a rewritten file keeps every
// earlier entry and holds the written space.
//
// Input: "/var/lib/ha//sync/space_info.active", a line "%%", "/var/lib/ha//space_info".
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_repair_data.h>
#include <quelha/ha_repair_select.h>
#include <quelha/ha_space_record.h>
#include <quelplatform/storage.h>

#include "fuzz_support.h"
#include "internal/json_text.h"

namespace {

const char kActive[] = "/var/lib/ha//sync/space_info.active";
const char kOwn[] = "/var/lib/ha//space_info";

// The document as the library reads a file: an object, or nothing.
Json::Value Parsed(const std::string& text) {
    Json::Value value;
    if (json_text::Parse(text, json_text::Form::kFirstValue, false, value) !=
            json_text::Result::kParsed ||
        !value.isObject()) {
        return Json::Value();
    }
    return value;
}

void CheckLookup(const char* path, const Json::Value& document, const std::string& key) {
    PVARepairSpaceData out;
    out.path = "untouched";
    const bool found = HAGetSpaceRecordFromConf(path, key, out);
    const Json::Value* entry =
        document.isObject() ? document.find(key.data(), key.data() + key.size()) : nullptr;
    FUZZ_CHECK(found == (entry != nullptr));
    if (!found) {
        FUZZ_CHECK(out.path == "untouched");
        return;
    }
    FUZZ_CHECK(out.toJson() == PVARepairSpaceData(*entry).toJson());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    quelha_fuzz::InitNodeRoot();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quelha_fuzz::ResetLog();
    const std::vector<std::string> parts = quelha_fuzz::SplitParts(data, size, 2);
    quelha_fuzz::RemoveNodeFile("/.platform/storage.json");
    quelha_fuzz::WriteNodeFile(kActive, parts[0]);
    quelha_fuzz::WriteNodeFile(kOwn, parts[1]);
    const Json::Value active = Parsed(parts[0]);
    const Json::Value own = Parsed(parts[1]);

    std::vector<std::string> keys = {"", "/dev/vg1/volume_1", "/dev/md3"};
    for (const Json::Value* document : {&active, &own}) {
        if (document->isObject()) {
            for (const std::string& name : document->getMemberNames()) {
                keys.push_back(name);
            }
        }
    }
    for (const std::string& key : keys) {
        CheckLookup(kActive, active, key);
        CheckLookup(kOwn, own, key);

        // The sync folder's record goes first; without storage state every stored disk is to be
        // repaired.
        const Json::Value* entry =
            active.isObject() ? active.find(key.data(), key.data() + key.size()) : nullptr;
        if (entry == nullptr && own.isObject()) {
            entry = own.find(key.data(), key.data() + key.size());
        }
        std::vector<PVARepairRaidData> arrays(1);
        std::string id = "untouched";
        const int result = QUELHAGetUsedToRepairDisk(key, id, arrays);
        FUZZ_CHECK(result == 0 || result == -1);
        if (entry == nullptr) {
            FUZZ_CHECK(result == -1 && arrays.size() == 1 && id == "untouched");
            continue;
        }
        const PVARepairSpaceData stored(*entry);
        FUZZ_CHECK(arrays.size() == 1 + stored.raids.size());
        bool needed = false;
        size_t i = 1;
        for (const auto& raid : stored.raids) {
            FUZZ_CHECK(arrays[i].toJson() == raid.second.toJson());
            needed = needed || raid.second.hasNeedRepairDisk();
            ++i;
        }
        FUZZ_CHECK((result == 0) == needed);
        FUZZ_CHECK(result == 0 || id == "untouched");
    }

    // A rewrite keeps every earlier entry of an object and sets the written space's.
    SPACE_INFO space;
    memset(&space, 0, sizeof(space));
    strcpy(space.szPath, "/dev/vg9/volume_9");
    strcpy(space.szReferencePath, "/dev/vg9/volume_9");
    strcpy(space.szPoolPath, "/dev/vg9");
    space.spaceType = QUEL_SPACE_TYPE_VOLUME;
    FUZZ_CHECK(HADumpSpaceInfo(&space) == 0);
    const Json::Value written = Parsed(quelha_fuzz::ReadNodeFile(kOwn));
    FUZZ_CHECK(written.isObject());
    const PVARepairSpaceData record(space);
    Json::FastWriter writer;
    FUZZ_CHECK(written[record.key] == Parsed("{\"\":" + writer.write(record.toJson()) + "}")[""]);
    if (own.isObject()) {
        for (const std::string& name : own.getMemberNames()) {
            if (name != record.key) {
                // The earlier entry as it was, up to what the writer cannot write byte for byte.
                FUZZ_CHECK(written.isMember(name) || !quelha_fuzz::ValidUtf8(name));
                if (quelha_fuzz::ValidUtf8(own[name]) && quelha_fuzz::ValidUtf8(name)) {
                    FUZZ_CHECK(written[name] == own[name] ||
                               quelha_fuzz::JsonHasComment(own[name]));
                }
            }
        }
    }
    return 0;
}
