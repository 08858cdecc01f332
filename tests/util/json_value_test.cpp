// The JSON value helpers: the compact text of a value, a text parsed into a value, and a value
// written to a file.
#include <gtest/gtest.h>

#include <string>

#include <quelha/json_value.h>

#include "node_root.h"

using quelha_test::NodeRootTest;

namespace {

class JsonFileTest : public NodeRootTest {};

TEST_F(JsonFileTest, ValueHelpers) {
    Json::Value v;
    v["a"] = "b";
    EXPECT_EQ("{\"a\":\"b\"}\n", Json::toString(v));

    Json::Value parsed(7);
    EXPECT_FALSE(Json::fromString(parsed, "{broken"));
    EXPECT_EQ(Json::Value(7), parsed);
    EXPECT_TRUE(Json::fromString(parsed, "[1,2]"));
    EXPECT_EQ(2u, parsed.size());

    EXPECT_TRUE(Json::toFile(v, "/tmp/ha/v.json"));
    EXPECT_EQ("{\"a\":\"b\"}\n", node().ReadFile("/tmp/ha/v.json"));
    EXPECT_FALSE(Json::toFile(v, "/no/such/dir/v.json"));
}

}  // namespace
