// Storage library stand-in: the metadata of the node's spaces (the id under which a space may be
// reused and its description), kept in the "space_meta" of ".platform/storage.json" by space
// path; the changes are journalled in ".platform/storage.log".
#include <stdlib.h>
#include <string.h>

#include <string>

#include "common/state_file_internal.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/storage.h"
#include "storage/storage_internal.h"

namespace {

using quelstorage::Found;
using state_file::Member;

}  // namespace

namespace quelstorage {

// Decodes each sequence into its code point and checks the result, not only the bit patterns. The
// bytes C3 A9 give 3, then (3 << 6) | 0x29 = 0xE9, which is at least 0x80 and passes; C0 80 gives
// 0 and is refused as overlong. An empty text passes.
bool IsUtf8(const std::string& text) {
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t extra = 0;
        unsigned value = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1;
            value = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2;
            value = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3;
            value = c & 0x07;
        } else {
            return false;
        }
        // The lead byte and its extra bytes must all lie within the text. This check comes before
        // the loop below indexes them, so a sequence cut off at the end is refused.
        if (text.size() - i <= extra) {
            return false;
        }
        for (size_t k = 1; k <= extra; ++k) {
            const unsigned char cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) {
                return false;
            }
            value = (value << 6) | (cc & 0x3F);
        }
        // Overlong forms, surrogates and values past the last code point are no UTF-8.
        const unsigned least[] = {0, 0x80, 0x800, 0x10000};
        if (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace quelstorage

namespace {

using quelstorage::IsUtf8;

// A field of the record as a text: false when it holds no NUL.
bool FieldText(const char* field, size_t size, std::string& out) {
    // The search stays within the field's size, because a record filled by a caller may lack its
    // NUL. On failure out is left as it was.
    const void* end = memchr(field, '\0', size);
    if (end == nullptr) {
        return false;
    }
    out.assign(field, static_cast<const char*>(end) - field);
    return true;
}

}  // namespace

extern "C" {

// Gives 1 with a new record, 0 when the path has no metadata, and -1 with the output still null on
// an error. The caller owns the record and releases it with QUELSpaceMetaFree.
int QUELSpaceMetaGet(const char* path, SPACE_META** meta) {
    if (meta != nullptr) {
        *meta = nullptr;
    }
    if (path == nullptr || *path == '\0' || meta == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    Json::Value state;
    if (!quelstorage::LoadState(state)) {
        return -1;
    }
    const Json::Value* section = nullptr;
    const Found found = quelstorage::Section(state, "space_meta", section);
    if (found == Found::kMalformed) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The section pointer is used only after kYes; a state without the section is treated like a
    // section without this path.
    const Json::Value* entry =
        found == Found::kYes ? section->find(path, path + strlen(path)) : nullptr;
    if (entry == nullptr) {
        return 0;
    }
    std::string reuse;
    std::string description;
    // Each limit is one less than its field, which leaves room for the NUL when the texts are
    // copied into the record.
    if (!entry->isObject() ||
        !state_file::TextMember(*entry, "reuse_space_id", sizeof(SPACE_META::szReuseSpaceID) - 1,
                                reuse) ||
        !state_file::TextMember(*entry, "description", sizeof(SPACE_META::szDescription) - 1,
                                description)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    // The record is allocated only after the entry has been checked, so none of the error returns
    // above has anything to release.
    SPACE_META* record = QUELSpaceMetaAlloc();
    if (record == nullptr) {
        QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
        return -1;
    }
    state_file::CopyField(record->szPath, sizeof(record->szPath), path);
    state_file::CopyField(record->szReuseSpaceID, sizeof(record->szReuseSpaceID), reuse);
    state_file::CopyField(record->szDescription, sizeof(record->szDescription), description);
    *meta = record;
    return 1;
}

SPACE_META* QUELSpaceMetaAlloc(void) {
    // The zeroed memory makes each text field an empty string until it is filled, so a caller may
    // set just one of them before QUELSpaceMetaSet.
    return static_cast<SPACE_META*>(calloc(1, sizeof(SPACE_META)));
}

void QUELSpaceMetaFree(SPACE_META* meta) {
    free(meta);
}

// The key is the path of the space; the path inside meta is not consulted. All fields are checked
// before the state is opened, so a text without a NUL or one that is not UTF-8 changes nothing.
int QUELSpaceMetaSet(const struct _space_info_* space, const SPACE_META* meta) {
    std::string path;
    std::string reuse;
    std::string description;
    if (space == nullptr || meta == nullptr ||
        !FieldText(space->szPath, sizeof(space->szPath), path) || path.empty() ||
        !FieldText(meta->szReuseSpaceID, sizeof(meta->szReuseSpaceID), reuse) ||
        !FieldText(meta->szDescription, sizeof(meta->szDescription), description) ||
        !IsUtf8(reuse) || !IsUtf8(description)) {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const bool done =
        quelstorage::ChangeState("QUELSpaceMetaSet", [&](Json::Value& state, Json::Value& journal) {
            Json::Value* entry = nullptr;
            if (!quelstorage::MutableSpace(state, path, entry)) {
                return false;
            }
            // The entry serves only to prove that the space exists: metadata is not stored for a
            // path that the state does not know as a space.
            if (entry == nullptr) {
                QUELSTORAGE_ERROR(QUEL_STORAGE_ERR_NOT_FOUND);
                return false;
            }
            const Json::Value* section = nullptr;
            // This has to come before the write below, since JsonCpp's operator[] with a key does
            // not accept a value that is neither null nor an object.
            if (quelstorage::Section(state, "space_meta", section) == Found::kMalformed) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            Json::Value record(Json::objectValue);
            record["reuse_space_id"] = reuse;
            record["description"] = description;
            // The whole record is replaced, so any other member of an older one is dropped.
            // Indexing also creates the section when the state has none yet.
            state["space_meta"][path] = record;
            journal["path"] = path;
            journal["reuse_space_id"] = reuse;
            journal["description"] = description;
            return true;
        });
    return done ? 0 : -1;
}

// Removing metadata that does not exist is a success: the result is 0 and the journal entry says
// "removed": false. The space itself is not looked up, so metadata can be removed after its space
// has gone.
int QUELSpaceMetaRemove(const char* path) {
    if (path == nullptr || *path == '\0') {
        QUELSTORAGE_ERROR(QLIBC_ERR_INVALID);
        return -1;
    }
    const std::string target = path;
    const bool done = quelstorage::ChangeState(
        "QUELSpaceMetaRemove", [&target](Json::Value& state, Json::Value& journal) {
            const Json::Value* section = nullptr;
            const Found found = quelstorage::Section(state, "space_meta", section);
            if (found == Found::kMalformed) {
                QUELSTORAGE_ERROR(QLIBC_ERR_FILE);
                return false;
            }
            journal["path"] = target;
            journal["removed"] =
                found == Found::kYes &&
                section->find(target.data(), target.data() + target.size()) != nullptr;
            // Only a key that was found is removed, so a state without the section does not gain
            // an empty one through operator[].
            if (journal["removed"].asBool()) {
                state["space_meta"].removeMember(target);
            }
            return true;
        });
    return done ? 0 : -1;
}

}  // extern "C"
