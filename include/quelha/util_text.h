// Multi-language texts and text formatting (unit "util/util").
#pragma once

#include <quelha/export.h>

#include <string>
#include <vector>

#include <json/json.h>

#include <quelha/ha_log_def.h>

// The package's text table of the language.
QUELHA_EXPORT bool HAGetMultiLangTexts(const std::string& language, Json::Value& table);
// The operating system's text table of the language.
QUELHA_EXPORT bool HAGetXQMMultiLangTexts(const std::string& language, Json::Value& table);
// One text of the package's (packageTexts true) or the operating system's table.
QUELHA_EXPORT bool HAGetMultiLangStr(const std::string& language, const std::string& section,
                                     const std::string& key, std::string& text, bool packageTexts);
// "maillang" of "/etc/quelinfo.conf", "enu" when it cannot be read.
QUELHA_EXPORT std::string HAGetMailLang();

namespace QUEL {
namespace HA {
namespace Lib {
namespace Util {

QUELHA_EXPORT bool HAGetSecKey(std::string reference, std::string& section, std::string& key);
QUELHA_EXPORT std::string replaceStrAll(const std::string& text, const std::string& search,
                                        const std::string& replacement);
QUELHA_EXPORT std::string stringFormatJavascriptLike(unsigned index, const std::string& format,
                                                     const std::string& argument);
QUELHA_EXPORT std::string multiLangStringFormat(const std::string& language,
                                                const std::string& section, const std::string& key,
                                                const std::vector<std::string>& arguments);
QUELHA_EXPORT bool GetNestedStrBySecKeyServiceListStr(const std::string& list,
                                                      LogEvent::NestedString& out);
QUELHA_EXPORT bool GetNestedStrByServiceNameListStr(const std::string& list,
                                                    LogEvent::NestedString& out);
QUELHA_EXPORT bool GetNestedStrByIfnameListStr(const std::string& list,
                                               LogEvent::NestedString& out);

}  // namespace Util
}  // namespace Lib
}  // namespace HA
}  // namespace QUEL
