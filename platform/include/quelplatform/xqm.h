// Web interface of the platform (stand-in): named content-security-policy rules that packages add
// to the web interface's policy, and the web server's ports. The rules are kept in
// ".platform/csp/<name>.json", the ports in ".platform/webserver.json" (see
// platform/src/xqm/README.md).
#pragma once

#include <quelplatform/export.h>

#include <string>

#include <json/json.h>

namespace QUEL {
namespace XQM {

// Members of a rule's document: RULE ("rule") holds the rule's directives, an object of directive
// names; FRAME_SRC ("frame-src") is the directive of the sources allowed in frames, an array of
// source texts.
extern QUELPLATFORM_EXPORT const char* const RULE;
extern QUELPLATFORM_EXPORT const char* const FRAME_SRC;

// One named rule. Opening a rule reads its saved document; the rule is changed through its
// members and takes effect when it is saved.
class QUELPLATFORM_EXPORT CspRule {
  public:
    // Opens the rule of the name: its saved document, or an empty one when none is saved or the
    // saved one is not a readable JSON object.
    explicit CspRule(const std::string& name);

    const std::string& name() const { return name_; }

    // A member of the rule's document (created null when missing).
    Json::Value& operator[](const std::string& member);
    // The whole document, an object.
    const Json::Value& document() const { return document_; }

    // Writes the document whole (a temporary file, then one rename). False for an invalid name
    // (empty, longer than 64 characters, or other than letters, digits, "_", "-" and "."
    // not starting with "."), for a RULE member that is not an object of directives (a directive
    // name of lower-case letters and "-", its value an array of sources: quoted keywords such as
    // "'self'", or non-empty texts without blanks, control characters, quotes, ";" or ","), or
    // when the file cannot be written.
    bool save() const;

    // Removes the saved rule. True when no rule of the name is saved afterwards (there was none
    // to remove included); false for an invalid name or when the file cannot be removed.
    bool remove() const;

    // Whether a rule of the name is saved.
    static bool exists(const std::string& name);

  private:
    std::string name_;
    Json::Value document_;
};

}  // namespace XQM
}  // namespace QUEL

namespace quelw3 {
namespace XQM {

// The ports the web server listens on: "http_port" and "https_port" of ".platform/webserver.json";
// 5000 and 5001 when the file, the member or a valid port (an integer 1..65535) is missing.
QUELPLATFORM_EXPORT int GetHttpPort();
QUELPLATFORM_EXPORT int GetHttpsPort();

}  // namespace XQM
}  // namespace quelw3
