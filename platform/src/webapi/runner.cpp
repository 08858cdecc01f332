// Web-API runner: runs the node's web-API program as a plain child and parses its reply.
#include <string>
#include <vector>

#include "common/run_internal.h"
#include "quelplatform/quelenv.h"
#include "quelplatform/webapi.h"

namespace {

// The reply of the program run with the arguments for the root; a null value when it did not
// end with status 0 (a reply too long is read to its end and refused) or printed no JSON.
Json::Value Run(const std::string& root, const std::vector<std::string>& args) {
    std::string out;
    Json::Value reply;
    if (!run_internal::RunWebApiProgram(root, args, run_internal::RunLimits(), out) ||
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
    std::vector<std::string> args = {
        "--call", param.api, param.method, std::to_string(param.version),
        run_internal::CompactJson(param.params.isNull() ? Json::Value(Json::objectValue)
                                                        : param.params)};
    if (param.runner == "admin") {
        args.push_back("--runner");
        args.push_back("admin");
    }
    return Run(root, args);
}

Json::Value APIRunner::RelayAt(const std::string& root, const std::string& text) {
    return Run(root, {"--relay", text});
}

Json::Value APIRunner::RequestAt(const std::string& root, const std::string& path) {
    return Run(root, {"--request", path});
}

}  // namespace QUEL
