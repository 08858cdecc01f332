// Credential items and the credential store of the platform.
//
// The store is one JSON document, ".platform/cred/store.json" (folder 0700, file 0600), written
// whole through a temporary file and a rename; changes are read-modify-write under an exclusive
// flock of ".platform/cred/store.lock", reads take it shared. Passwords are never written: an item
// holds one in memory for a login only, and the memory is wiped when it is replaced or released.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include <json/json.h>

#include "common/state_file_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/cred.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

struct _tag_QUEL_CRED_ {
    long id;
    int port;
    char host[QUEL_CRED_HOST_MAX + 1];
    char protocol[QUEL_CRED_PROTOCOL_MAX + 1];
    char account[QUEL_CRED_ACCOUNT_MAX + 1];
    char password[QUEL_CRED_PASSWORD_MAX + 1];
    char session[QUEL_CRED_SESSION_MAX + 1];
    char application[QUEL_CRED_APPLICATION_MAX + 1];
};

struct _tag_QUEL_CRED_SESSION_ {
    char sid[QUEL_CRED_SESSION_MAX + 1];
};

namespace {

// Clears memory that held a secret in a way the compiler does not drop.
void Wipe(void* p, size_t n) {
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- > 0) {
        *v++ = 0;
    }
}

int Invalid() {
    QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
    return -1;
}

bool Printable(const char* text, bool allowBlank) {
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) {
        if (*p < 0x20 || *p == 0x7f || (!allowBlank && *p == ' ')) {
            return false;
        }
    }
    return true;
}

bool ValidHost(const char* host) {
    size_t n = strlen(host);
    if (n == 0 || n > QUEL_CRED_HOST_MAX || !Printable(host, false)) {
        return false;
    }
    return strpbrk(host, "/=@:") == nullptr;
}

bool ValidProtocol(const char* protocol) {
    return strcmp(protocol, "http") == 0 || strcmp(protocol, "https") == 0;
}

bool ValidText(const char* text, size_t max, bool allowEmpty, bool allowBlank) {
    size_t n = strlen(text);
    return (allowEmpty || n > 0) && n <= max && Printable(text, allowBlank);
}

// The checks of the other text fields.
bool ValidAccount(const char* account) {
    return ValidText(account, QUEL_CRED_ACCOUNT_MAX, false, true);
}
bool ValidPassword(const char* password) {
    return strlen(password) <= QUEL_CRED_PASSWORD_MAX;
}
bool ValidSession(const char* sid) {
    return ValidText(sid, QUEL_CRED_SESSION_MAX, true, false);
}
bool ValidApplication(const char* application) {
    return ValidText(application, QUEL_CRED_APPLICATION_MAX, false, true);
}

int CopyOut(const char* field, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        return Invalid();
    }
    size_t n = strlen(field);
    if (n >= static_cast<size_t>(size)) {
        buffer[0] = '\0';
        return Invalid();
    }
    memcpy(buffer, field, n + 1);
    return 0;
}

// Replaces a field (wiping what it held before).
void CopyIn(char* field, size_t fieldSize, const char* text) {
    Wipe(field, fieldSize);
    memcpy(field, text, strlen(text));
}

// A text field of an item into the caller's buffer: all of it, or a failure.
template <typename Item, size_t N>
int GetText(const Item* item, const char (Item::*field)[N], char* buffer, int size) {
    return item == nullptr ? Invalid() : CopyOut(item->*field, buffer, size);
}

// Replaces a text field of an item with a text that passes the field's check.
template <typename Item, size_t N>
int SetText(Item* item, char (Item::*field)[N], const char* text, bool (*valid)(const char*)) {
    if (item == nullptr || text == nullptr || !valid(text)) {
        return Invalid();
    }
    CopyIn(item->*field, N, text);
    return 0;
}

// A new item, all zero; nullptr (out of memory recorded) when none can be had.
template <typename Item>
Item* NewItem() {
    Item* item = new (std::nothrow) Item;
    if (item == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return nullptr;
    }
    memset(item, 0, sizeof(*item));
    return item;
}

// Releases an item, wiping it first (it may hold a password or a session id).
template <typename Item>
void DeleteItem(Item* item) {
    if (item != nullptr) {
        Wipe(item, sizeof(*item));
        delete item;
    }
}

// ---- The stored document ------------------------------------------------------------------------
//
// {"next_id": 3, "credentials": [{"id": 2, "application": "QUEL.PVA.Req.Remote",
//   "host": "10.0.0.2", "port": 5000, "protocol": "http", "account": "admin", "session": "..."}]}

const char* const kStoreDir = "cred";
const char* const kStoreFile = "cred/store.json";
const char* const kStoreLock = "cred/store.lock";

// The store lock, taken exclusive or shared; -1, with the failure recorded, when it cannot be
// had.
int LockStore(bool exclusive) {
    std::string dir = quelenv::PlatformPath(kStoreDir);
    int fd = -1;
    if (quelenv::MakeDirs(dir, 0700)) {
        fd = open(quelenv::PlatformPath(kStoreLock).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    while (fd >= 0 && flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0) {
        if (errno != EINTR) {
            int err = errno;
            close(fd);
            errno = err;
            fd = -1;
        }
    }
    if (fd < 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, errno);
    }
    return fd;
}

void UnlockStore(int fd) {
    if (fd >= 0) {
        flock(fd, LOCK_UN);
        close(fd);
    }
}

// One stored credential: every member present with its type and valid for its field.
bool ValidEntry(const Json::Value& e) {
    if (!e.isObject()) {
        return false;
    }
    const char* const texts[] = {"application", "host", "protocol", "account", "session"};
    for (const char* key : texts) {
        if (!e[key].isString()) {
            return false;
        }
    }
    if (!e["id"].isInt64() || e["id"].asInt64() <= 0 || e["id"].asInt64() > LONG_MAX ||
        !e["port"].isInt() || e["port"].asInt() < 1 || e["port"].asInt() > 65535) {
        return false;
    }
    return ValidApplication(e["application"].asCString()) && ValidHost(e["host"].asCString()) &&
           ValidProtocol(e["protocol"].asCString()) && ValidAccount(e["account"].asCString()) &&
           ValidSession(e["session"].asCString());
}

// The stored document with only its valid entries; an empty one when the file is missing or
// broken. A text member holding a NUL is refused by ValidText through asCString's length.
Json::Value ReadStore() {
    Json::Value store(Json::objectValue);
    store["next_id"] = 1;
    store["credentials"] = Json::Value(Json::arrayValue);
    Json::Value doc;
    if (state_file::ReadObject(quelenv::PlatformPath(kStoreFile), doc) != 1) {
        return store;
    }
    Json::Int64 nextId = 1;
    if (doc["next_id"].isInt64() && doc["next_id"].asInt64() > 0) {
        nextId = doc["next_id"].asInt64();
    }
    if (doc["credentials"].isArray()) {
        for (const auto& e : doc["credentials"]) {
            if (!ValidEntry(e)) {
                continue;
            }
            // Texts with an embedded NUL would be cut by asCString: refuse them.
            bool hasNul = false;
            for (const char* key : {"application", "host", "protocol", "account", "session"}) {
                hasNul = hasNul || e[key].asString().find('\0') != std::string::npos;
            }
            if (hasNul) {
                continue;
            }
            store["credentials"].append(e);
            if (e["id"].asInt64() >= nextId) {
                nextId = e["id"].asInt64() + 1;
            }
        }
    }
    store["next_id"] = nextId;
    return store;
}

// The stored document, read under the shared store lock; false (the failure recorded) when the
// lock cannot be had.
bool ReadStoreShared(Json::Value& store) {
    int fd = LockStore(false);
    if (fd < 0) {
        return false;
    }
    store = ReadStore();
    UnlockStore(fd);
    return true;
}

// Writes the changed document and lets the exclusive store lock go; false (the failure
// recorded) when it could not be written.
bool WriteStoreAndUnlock(int fd, const Json::Value& store) {
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    std::string text = Json::writeString(builder, store) + "\n";
    bool ok = quelenv::WriteFileAtomic(quelenv::PlatformPath(kStoreFile), text, 0600);
    int saved = errno;
    UnlockStore(fd);
    if (!ok) {
        QLIBC_FAIL(QLIBC_ERR_FILE, saved);
    }
    return ok;
}

void EntryToItem(const Json::Value& e, QUEL_CRED* cred) {
    Wipe(cred, sizeof(*cred));
    cred->id = static_cast<long>(e["id"].asInt64());
    cred->port = e["port"].asInt();
    CopyIn(cred->host, sizeof(cred->host), e["host"].asCString());
    CopyIn(cred->protocol, sizeof(cred->protocol), e["protocol"].asCString());
    CopyIn(cred->account, sizeof(cred->account), e["account"].asCString());
    CopyIn(cred->session, sizeof(cred->session), e["session"].asCString());
    CopyIn(cred->application, sizeof(cred->application), e["application"].asCString());
}

Json::Value ItemToEntry(const QUEL_CRED* cred) {
    Json::Value e(Json::objectValue);
    e["id"] = static_cast<Json::Int64>(cred->id);
    e["application"] = cred->application;
    e["host"] = cred->host;
    e["port"] = cred->port;
    e["protocol"] = cred->protocol;
    e["account"] = cred->account;
    e["session"] = cred->session;
    return e;
}

// Index of the entry of the id in the store's list, -1 when none.
int FindEntry(const Json::Value& store, long id) {
    const Json::Value& list = store["credentials"];
    for (Json::ArrayIndex i = 0; i < list.size(); ++i) {
        if (list[i]["id"].asInt64() == id) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

}  // namespace

extern "C" {

QUEL_CRED* QUELCredAlloc(void) {
    QUEL_CRED* cred = NewItem<QUEL_CRED>();
    if (cred != nullptr) {
        cred->id = -1;
    }
    return cred;
}

void QUELCredFree(QUEL_CRED* cred) {
    DeleteItem(cred);
}

QUEL_CRED_SESSION* QUELCredSessionAlloc(void) {
    return NewItem<QUEL_CRED_SESSION>();
}

void QUELCredSessionFree(QUEL_CRED_SESSION* session) {
    DeleteItem(session);
}

int QUELCredSessionSidGet(const QUEL_CRED_SESSION* session, char* buffer, int size) {
    return GetText(session, &QUEL_CRED_SESSION::sid, buffer, size);
}

int QUELCredSessionSidSet(QUEL_CRED_SESSION* session, const char* sid) {
    return SetText(session, &QUEL_CRED_SESSION::sid, sid, ValidSession);
}

int QUELCredHostGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::host, buffer, size);
}

int QUELCredHostSet(QUEL_CRED* cred, const char* host) {
    return SetText(cred, &QUEL_CRED::host, host, ValidHost);
}

int QUELCredPortGet(const QUEL_CRED* cred, int* port) {
    if (cred == nullptr || port == nullptr) {
        return Invalid();
    }
    *port = cred->port;
    return 0;
}

int QUELCredPortSet(QUEL_CRED* cred, int port) {
    if (cred == nullptr || port < 1 || port > 65535) {
        return Invalid();
    }
    cred->port = port;
    return 0;
}

int QUELCredProtocolGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::protocol, buffer, size);
}

int QUELCredProtocolSet(QUEL_CRED* cred, const char* protocol) {
    return SetText(cred, &QUEL_CRED::protocol, protocol, ValidProtocol);
}

int QUELCredAccountGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::account, buffer, size);
}

int QUELCredAccountSet(QUEL_CRED* cred, const char* account) {
    return SetText(cred, &QUEL_CRED::account, account, ValidAccount);
}

int QUELCredPasswordGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::password, buffer, size);
}

int QUELCredPasswordSet(QUEL_CRED* cred, const char* password) {
    return SetText(cred, &QUEL_CRED::password, password, ValidPassword);
}

int QUELCredSessionGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::session, buffer, size);
}

int QUELCredSessionSet(QUEL_CRED* cred, const char* sid) {
    return SetText(cred, &QUEL_CRED::session, sid, ValidSession);
}

int QUELCredApplicationGet(const QUEL_CRED* cred, char* buffer, int size) {
    return GetText(cred, &QUEL_CRED::application, buffer, size);
}

int QUELCredApplicationSet(QUEL_CRED* cred, const char* application) {
    return SetText(cred, &QUEL_CRED::application, application, ValidApplication);
}

long QUELCredIDGet(const QUEL_CRED* cred) {
    return cred == nullptr ? -1 : cred->id;
}

long QUELCredIDGetByApplication(const char* application) {
    if (application == nullptr || *application == '\0') {
        return Invalid();
    }
    Json::Value store;
    if (!ReadStoreShared(store)) {
        return -1;
    }
    for (const auto& e : store["credentials"]) {
        if (e["application"].asString() == application) {
            return static_cast<long>(e["id"].asInt64());
        }
    }
    return -1;
}

int QUELCredLoadByID(long id, QUEL_CRED* cred) {
    if (cred == nullptr || id <= 0) {
        return Invalid();
    }
    Json::Value store;
    if (!ReadStoreShared(store)) {
        return -1;
    }
    int index = FindEntry(store, id);
    if (index < 0) {
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOENT);
        return -1;
    }
    EntryToItem(store["credentials"][static_cast<Json::ArrayIndex>(index)], cred);
    return 0;
}

int QUELCredSave(QUEL_CRED* cred) {
    if (cred == nullptr || !ValidHost(cred->host) || cred->port < 1 || cred->port > 65535 ||
        !ValidProtocol(cred->protocol) || cred->account[0] == '\0' ||
        cred->application[0] == '\0') {
        return Invalid();
    }
    int fd = LockStore(true);
    if (fd < 0) {
        return -1;
    }
    Json::Value store = ReadStore();
    long id = cred->id;
    if (id <= 0) {
        Json::Int64 next = store["next_id"].asInt64();
        if (next > LONG_MAX) {
            UnlockStore(fd);
            QLIBC_FAIL(QLIBC_ERR_FILE, EOVERFLOW);
            return -1;
        }
        id = static_cast<long>(next);
    }
    Json::Value entry = ItemToEntry(cred);
    entry["id"] = static_cast<Json::Int64>(id);
    int index = FindEntry(store, id);
    if (index >= 0) {
        store["credentials"][static_cast<Json::ArrayIndex>(index)] = entry;
    } else {
        store["credentials"].append(entry);
    }
    if (static_cast<Json::Int64>(id) >= store["next_id"].asInt64()) {
        store["next_id"] = static_cast<Json::Int64>(id) + 1;
    }
    if (!WriteStoreAndUnlock(fd, store)) {
        return -1;
    }
    cred->id = id;
    return 0;
}

int QUELCredRemoveByID(long id) {
    if (id <= 0) {
        return Invalid();
    }
    // Close the session at its node first, while the credential can still be loaded. The
    // request's error code is the caller's business only for requests of its own.
    QUEL_CRED* cred = QUELCredAlloc();
    if (cred != nullptr && QUELCredLoadByID(id, cred) == 0 && cred->session[0] != '\0') {
        int errCode = QUEL::CredRequestUtil::m_errCode;
        std::unique_ptr<QUEL::CredRequest> logout = QUEL::CredRequest::CreateWebAPIRequest(
            id, "QUEL.API.Auth", 1, "logout", Json::Value(Json::objectValue));
        if (logout) {
            logout->Process(true, 10);
        }
        QUEL::CredRequestUtil::m_errCode = errCode;
    }
    QUELCredFree(cred);

    int fd = LockStore(true);
    if (fd < 0) {
        return -1;
    }
    Json::Value store = ReadStore();
    int index = FindEntry(store, id);
    if (index < 0) {
        UnlockStore(fd);
        QLIBC_FAIL(QLIBC_ERR_FILE, ENOENT);
        return -1;
    }
    Json::Value removed;
    store["credentials"].removeIndex(static_cast<Json::ArrayIndex>(index), &removed);
    if (!WriteStoreAndUnlock(fd, store)) {
        return -1;
    }
    return 0;
}

}  // extern "C"
