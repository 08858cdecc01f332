// Test support: the fixture WebapiCoreTest, which calls the node's web-API program through the
// platform's runner and reads the error code of a reply.
#pragma once

#include <string>

#include <quelha/json_value.h>
#include <quelplatform/webapi.h>

#include "node_root.h"

namespace quelha_test {

class WebapiCoreTest : public NodeRootTest {
  protected:
    Json::Value Call(const std::string& api, const std::string& method, int version,
                     const std::string& params = "{}", const std::string& runner = "admin") {
        Json::Value p;
        EXPECT_TRUE(Json::fromString(p, params)) << params;
        return QUEL::APIRunner::Exec(QUEL::ExecParam(api, method, version, p, runner));
    }
    static int Code(const Json::Value& reply) {
        if (!reply.isObject() || reply["success"].asBool()) {
            return 0;
        }
        return reply["error"]["code"].asInt();
    }
    Json::Value ReadJson(const std::string& path) {
        Json::Value value;
        EXPECT_TRUE(Json::fromString(value, node().ReadFile(path))) << path;
        return value;
    }
};

}  // namespace quelha_test
