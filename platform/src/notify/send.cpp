// Notification service of the platform: sends a system notification by tag once the notification
// texts of the mail language know the tag, and records it in ".platform/notifications.log".
#include <errno.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include <json/json.h>

#include "hacore/hacore_internal.h"
#include "qlibc/qlibc_internal.h"
#include "quelplatform/notify.h"
#include "quelplatform/qlibc.h"
#include "quelplatform/quelenv.h"

namespace {

const char kInfoConf[] = "/etc/quelinfo.conf";
const char kMailLangKey[] = "maillang";
const char kDefaultLang[] = "enu";
const char kMailTextsDir[] = "/var/cache/texts/";
const char kNotificationsLog[] = "notifications.log";

// The mail language: "maillang" of the system settings, "enu" when it is not set. Empty for a
// value that is not a plain folder name.
std::string MailLanguage() {
    char buffer[32] = {0};
    int n = QLIBCFileGetKeyValue(kInfoConf, kMailLangKey, buffer, sizeof(buffer), 0);
    if (n <= 0) {
        return kDefaultLang;
    }
    buffer[sizeof(buffer) - 1] = '\0';
    std::string lang(buffer);
    if (lang == "." || lang == ".." || lang.find('/') != std::string::npos) {
        return std::string();
    }
    return lang;
}

// 1 when a line of the mails file is exactly "[tag]", 0 when none is, -1 when the file cannot
// be read.
int MailsKnowTag(const std::string& lang, const std::string& tag) {
    const std::string path = quelenv::RootPath(kMailTextsDir + lang + "/mails");
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return -1;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return -1;
    }
    const std::string wanted = "[" + tag + "]";
    std::string line;
    while (std::getline(in, line)) {
        if (line == wanted) {
            return 1;
        }
    }
    return in.bad() ? -1 : 0;
}

// block: the block flag of the extended send, recorded with the notification; null for the plain
// send.
int Send(const char* tag, const QLIBC_SZHASH* params, const int* block) {
    int count = QLIBCSzHashCount(params);
    if (count < 0) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    std::string lang = MailLanguage();
    if (lang.empty()) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    int known = MailsKnowTag(lang, tag);
    if (known != 1) {
        QLIBC_FAIL(known < 0 ? QLIBC_ERR_FILE : QLIBC_ERR_INVALID, known < 0 ? ENOENT : EINVAL);
        return -2;
    }
    Json::Value record(Json::objectValue);
    record["tag"] = tag;
    if (block != nullptr) {
        record["block"] = *block;
    }
    Json::Value& values = record["params"] = Json::Value(Json::objectValue);
    for (int i = 0; i < count; ++i) {
        const char* key = nullptr;
        const char* value = nullptr;
        if (QLIBCSzHashGetItem(params, i, &key, &value) != 0) {
            return -1;
        }
        values[key] = value;
    }
    Json::StreamWriterBuilder builder;
    builder["indentation"] = "";
    if (!hacore::AppendWhole(quelenv::PlatformPath(kNotificationsLog),
                             Json::writeString(builder, record) + "\n")) {
        QLIBC_FAIL(QLIBC_ERR_FILE, EIO);
        return -3;
    }
    return 0;
}

}  // namespace

extern "C" {

int QUELSysNotifySendNotifiction(const char* tag, const QLIBC_SZHASH* params) {
    if (tag == nullptr || *tag == '\0' || params == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        return Send(tag, params, nullptr);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

int QUELSysNotifySendNotifictionEx(const char* tag, const QLIBC_SZHASH* params, int block) {
    if (tag == nullptr || *tag == '\0' || params == nullptr) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, EINVAL);
        return -1;
    }
    try {
        return Send(tag, params, &block);
    } catch (...) {
        QLIBC_FAIL(QLIBC_ERR_INVALID, ENOMEM);
        return -1;
    }
}

}  // extern "C"
