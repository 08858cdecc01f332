// Web-API runner: runs the node's web-API program as a plain child and parses its reply.
//
// A call's parameters and a relayed call's text go to the program on its standard input, never
// into its arguments: any process of the host can read a command line, and parameters carry
// passwords (account set-up, logins). The arguments name only the mode, the API, method and
// version, the runner, and the node path of a request file.
#include <string>
#include <vector>

#include "common/run_internal.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/webapi.h"

namespace {

// The reply of the program run with the arguments and the input for the root; a null value when
// it did not end with status 0 (a reply too long is read to its end and refused) or printed no
// JSON.
Json::Value Run(const std::string& root, const std::vector<std::string>& args,
                const std::string& input) {
    std::string out;
    Json::Value reply;
    if (!run_internal::RunWebApiProgram(root, args, input, run_internal::RunLimits(), out) ||
        !run_internal::ParseJson(out, reply)) {
        return Json::Value();
    }
    return reply;
}

}  // namespace

namespace QUEL {

ExecParam::ExecParam(const std::string& apiName, const std::string& methodName, int apiVersion,
                     const Json::Value& apiParams, const std::string& runnerName)
    : api(apiName),
      method(methodName),
      version(apiVersion),
      params(apiParams.isNull() ? Json::Value(Json::objectValue) : apiParams),
      runner(runnerName) {}

Json::Value ExecParam::toJson() const {
    Json::Value value(Json::objectValue);
    value["api"] = api;
    value["method"] = method;
    value["version"] = version;
    value["params"] = params.isNull() ? Json::Value(Json::objectValue) : params;
    value["runner"] = runner;
    return value;
}

bool ExecParam::fromJson(const Json::Value& value) {
    if (!value.isObject() || !value["api"].isString() || !value["method"].isString() ||
        !value["version"].isInt()) {
        return false;
    }
    const Json::Value& p = value["params"];
    if (!p.isNull() && !p.isObject()) {
        return false;
    }
    if (value.isMember("runner") && !value["runner"].isString()) {
        return false;
    }
    api = value["api"].asString();
    method = value["method"].asString();
    version = value["version"].asInt();
    params = p.isNull() ? Json::Value(Json::objectValue) : p;
    runner = value.isMember("runner") ? value["runner"].asString() : std::string();
    return true;
}

Json::Value APIRunner::Exec(const ExecParam& param) {
    return ExecAt(quelenv::Root(), param);
}

Json::Value APIRunner::ExecAt(const std::string& root, const ExecParam& param) {
    std::vector<std::string> args = {"--call", param.api, param.method,
                                     std::to_string(param.version)};
    if (param.runner == "admin") {
        args.push_back("--runner");
        args.push_back("admin");
    }
    Json::Value input(Json::objectValue);
    input["params"] = param.params.isNull() ? Json::Value(Json::objectValue) : param.params;
    std::string text = run_internal::CompactJson(input);
    Json::Value reply = Run(root, args, text);
    run_internal::Wipe(text);
    return reply;
}

Json::Value APIRunner::RelayAt(const std::string& root, const std::string& text) {
    return Run(root, {"--relay"}, text);
}

Json::Value APIRunner::RequestAt(const std::string& root, const std::string& path) {
    return Run(root, {"--request", path}, std::string());
}

}  // namespace QUEL
