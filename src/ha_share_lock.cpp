// Read-only locking of the node's shares under the key "quelha", remembered in the key file.
#define HA_LOG_UNIT "ha"
#include "internal/halog.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <string>
#include <vector>

#include <quelha/ha_share_lock.h>
#include <quelplatform/qlibc.h>
#include <quelplatform/quelenv.h>
#include <quelplatform/share.h>

#include "internal/share_lock_internal.h"

namespace share_lock {

const char kSharesKeyPath[] = "/var/lib/ha/shares.key";

// Adds the entries of the text to shares without clearing it. Of two lines with the same name the
// later one wins. Returns the number of lines refused, in which an empty line is included.
int ParseSharesKey(const std::string& text, std::map<std::string, std::string>& shares) {
    int invalid = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            end = text.size();
        }
        std::vector<std::string> runs;
        size_t pos = start;
        while (pos < end) {
            size_t next = text.find('=', pos);
            // The search may run past the end of this line, so a "=" found in a later line is cut
            // back to the line's end.
            if (next == std::string::npos || next > end) {
                next = end;
            }
            // Empty runs are dropped, so "photo=quelha" and "=photo==quelha" give the same entry.
            // "photo=" has one run and "a=b=c" has three, and both are refused.
            if (next > pos) {
                runs.push_back(text.substr(pos, next - pos));
            }
            pos = next + 1;
        }
        // A name or key holding a NUL byte could not reach the share library whole.
        bool hasNul = text.find('\0', start) < end;
        if (runs.size() == 2 && !hasNul) {
            shares[runs[0]] = runs[1];
        } else {
            // One damaged line must not cost the registrations the other lines remember.
            HA_LOG(ERROR, "Invalid entry found");
            ++invalid;
        }
        // Steps over the newline. A last line without one is still read, after which start lies
        // beyond the text and the loop ends.
        start = end + 1;
    }
    return invalid;
}

bool IsWritableEntry(const std::string& name, const std::string& key) {
    auto clean = [](const std::string& text) {
        // The length 4 is needed to make the NUL part of the set, because a string built from the
        // bare literal would end before it. The other characters would break the one-line
        // "name=key" form.
        return !text.empty() && text.find_first_of(std::string("=\n\r\0", 4)) == std::string::npos;
    };
    return clean(name) && clean(key);
}

}  // namespace share_lock

using share_lock::kSharesKeyPath;

// On failure the map is empty, not left with its old content. Damaged lines do not make the read
// fail: the entries that could be parsed are returned with true.
bool HAReadSharesKey(std::map<std::string, std::string>& shares) {
    shares.clear();
    std::string text;
    // Cleared so that an old error is not reported as the cause. If the read fails without setting
    // errno, EIO is logged instead.
    errno = 0;
    switch (quelenv::node::Read(kSharesKeyPath, text, share_lock::kMaxSharesKeySize)) {
        case quelenv::ReadResult::kRead:
            break;
        case quelenv::ReadResult::kMissing:
            // No log entry, since a missing file is the normal state when no share is locked.
            return false;
        case quelenv::ReadResult::kTooLarge:
            HA_LOG(ERROR, "Failed to read file %s: %s", kSharesKeyPath, strerror(EFBIG));
            return false;
        case quelenv::ReadResult::kFailed:
        default:
            HA_LOG(ERROR, "Failed to read file %s: %s", kSharesKeyPath,
                   strerror(errno != 0 ? errno : EIO));
            return false;
    }
    share_lock::ParseSharesKey(text, shares);
    return true;
}

bool HAWriteSharesKey(const std::map<std::string, std::string>& shares) {
    std::string text;
    for (const auto& entry : shares) {
        // An entry that cannot be stored is left out and the rest are still written, so the result
        // can be true with fewer entries in the file than in the map.
        if (!share_lock::IsWritableEntry(entry.first, entry.second)) {
            HA_LOG(ERROR, "Skip share entry that cannot be written as one line");
            continue;
        }
        text += entry.first + "=" + entry.second + "\n";
    }
    errno = 0;
    if (!quelenv::node::MakeDirs("/var/lib/ha") || !quelenv::node::Write(kSharesKeyPath, text)) {
        HA_LOG(ERROR, "Failed to write file %s: %s", kSharesKeyPath,
               strerror(errno != 0 ? errno : EIO));
        return false;
    }
    return true;
}

namespace {

const char kKey[] = "quelha";
const char kReason[] = "share:error_pva_safemode";
const int kShareTypes = 0x307;

}  // namespace

// Begins with the remembered entries, so a second lock adds to them and does not forget earlier
// ones. A share that cannot be locked is logged and passed over. The result is -1 only if the list
// cannot be allocated or the shares cannot be enumerated.
int HALockShares() {
    std::map<std::string, std::string> shares;
    HAReadSharesKey(shares);
    PQLIBSZLIST list = QLIBCSzListAlloc(1024);
    if (list == nullptr) {
        HA_LOG_PLATFORM(ERROR, "Failed to allocate list for storing shares");
        return -1;
    }
    QLIBCSzListRemoveAll(list);
    if (QUELShareEnum(&list, kShareTypes) < 0) {
        HA_LOG_PLATFORM(ERROR, "Failed to enumerate shares");
        QLIBCSzListFree(list);
        return -1;
    }
    bool registered = false;
    int count = QLIBCSzListCount(list);
    for (int i = 0; i < count; ++i) {
        const char* name = QLIBCSzListGet(list, i);
        if (name == nullptr) {
            continue;
        }
        if (QUELShareAttrReadOnlyReg(name, kKey, kReason) == -1) {
            HA_LOG(NOTICE, "Failed to set read-only property of share %s[0x%04X %s:%d]", name,
                   QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
            continue;
        }
        HA_LOG(NOTICE, "Set read-only property of share %s with key %s", name, kKey);
        // Recorded only after the registration succeeded, so that HAUnlockShares has just those to
        // undo.
        shares[name] = kKey;
        registered = true;
    }
    QLIBCSzListFree(list);
    // If no share was registered, the key file keeps its present content.
    if (registered) {
        HAWriteSharesKey(shares);
    }
    return 0;
}

// Without a readable key file there is nothing to undo and the result is 0. Each share is released
// with the key stored beside its name, not with kKey.
int HAUnlockShares() {
    std::map<std::string, std::string> shares;
    if (!HAReadSharesKey(shares)) {
        return 0;
    }
    // Shares that could not be released stay in the file for a later call. If one of three fails,
    // the file is rewritten with that one, and if none fails, it is removed.
    std::map<std::string, std::string> failed;
    for (const auto& entry : shares) {
        if (QUELShareAttrReadOnlyUnreg(entry.first.c_str(), entry.second.c_str()) == -1) {
            HA_LOG(NOTICE, "Failed to unset read-only property of share %s[0x%04X %s:%d]",
                   entry.first.c_str(), QLIBCErrGet(), QLIBCErrorGetFile(), QLIBCErrorGetLine());
            failed.insert(entry);
            continue;
        }
        HA_LOG(NOTICE, "Unset read-only property of share %s with key %s", entry.first.c_str(),
               entry.second.c_str());
    }
    if (!failed.empty()) {
        HAWriteSharesKey(failed);
    } else if (!quelenv::node::Remove(kSharesKeyPath) && errno != ENOENT) {
        HA_LOG(ERROR, "Failed to remove file %s: %s", kSharesKeyPath, strerror(errno));
    }
    return 0;
}

// Changes nothing and reports through the log only. Returns -1 when the key file cannot be read
// and otherwise 0, whatever the shares answer.
int HALockedShares() {
    std::map<std::string, std::string> shares;
    if (!HAReadSharesKey(shares)) {
        return -1;
    }
    for (const auto& entry : shares) {
        char* reason = nullptr;
        if (QUELShareAttrReadOnlyCanReg(entry.first.c_str(), entry.second.c_str(), &reason, 0) ==
            0) {
            HA_LOG(NOTICE, "Can't check read-only property of share %s: %s", entry.first.c_str(),
                   reason != nullptr ? reason : "");
            // The reason text is owned by this function after the call. Freeing a null pointer has
            // no effect, so no check is needed.
            free(reason);
        } else {
            HA_LOG(NOTICE, "Checked read-only property of share %s", entry.first.c_str());
        }
    }
    return 0;
}
