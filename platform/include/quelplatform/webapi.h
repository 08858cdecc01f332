// Web-API runner of the platform (stand-in): runs one web API of a node through the node's
// web-API program (quelha-webapi) and hands back its JSON reply.
//
// The program is quelenv::ProgramPath("quelha-webapi"). It is started as a plain child
// (posix_spawn, no shell); its standard output is read through a pipe and parsed as JSON. A
// call's parameters and a relayed call's text go on its standard input (an anonymous memory
// file), never on its command line, which every process of the host can read; a request file
// goes by its path, and then standard input is /dev/null. Exec runs it with this node's root;
// the *At functions run it for another node's root, setting QUELHA_ROOT in the child's
// environment only (the caller's own environment is left as it is). Every other variable,
// QUELHA_TIME_SCALE included, is inherited.
#pragma once

#include <quelplatform/export.h>

#include <string>

#include <json/json.h>

namespace QUEL {

// One web-API call: what the runner passes to the program. Its JSON form is the request-file
// form {"api", "method", "version", "params", "runner"} read by "quelha-webapi --request".
struct QUELPLATFORM_EXPORT ExecParam {
    std::string api;
    std::string method;
    int version = 0;
    Json::Value params = Json::Value(Json::objectValue);
    // Who runs the call: "admin" (the local administrator) is the only runner the program knows;
    // a call with any other runner carries no account.
    std::string runner = "admin";

    ExecParam() = default;
    ExecParam(const std::string& api, const std::string& method, int version,
              const Json::Value& params = Json::Value(Json::objectValue),
              const std::string& runner = "admin");

    Json::Value toJson() const;
    // Fills the members from the request-file form: "api" and "method" strings, "version" an
    // integer, "params" an object or null (taken as an empty object), "runner" a string when
    // present. False, with the members left as they were, when the value is not of that form.
    bool fromJson(const Json::Value& value);
};

class QUELPLATFORM_EXPORT APIRunner {
  public:
    // Runs the call on this node: "quelha-webapi --call API METHOD VERSION --runner admin" (no
    // runner option for a runner other than "admin") with {"params": {...}} on standard input.
    // The reply; a null value when the program cannot be run, ends without printing JSON, or
    // prints something that is not JSON.
    static Json::Value Exec(const ExecParam& param);
    // The same for the node whose root is given (an empty root: the host's own paths).
    static Json::Value ExecAt(const std::string& root, const ExecParam& param);
    // "quelha-webapi --relay" for the node with a relayed call's text on standard input
    // ("--exec api=A method=M version=N name='json' ...").
    static Json::Value RelayAt(const std::string& root, const std::string& text);
    // "quelha-webapi --request PATH" for the node: a request file (node path) in the form above.
    static Json::Value RequestAt(const std::string& root, const std::string& path);
};

}  // namespace QUEL
