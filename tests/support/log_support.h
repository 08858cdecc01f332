// Test support: a node's whole log (".platform/ha.log") compared with the lines a test expects.
// A line of the library reads "[HA-LEVEL] unit:line: text"; the comparison leaves the line
// number out on both sides, so that an expected line is written "[HA-ERROR] util/util: text"
// and stays true when the code around the line moves.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "node_root.h"

namespace quelha_test {

// The line without the number after its unit: "[HA-ERROR] util/util:77: text" gives
// "[HA-ERROR] util/util: text". Any other line is given back as it is.
std::string WithoutLineNumber(const std::string& line);

// Success when the lines are the expected lines, in order, both without their line numbers;
// otherwise a failure that shows the whole difference, one line each: "  " for a line of both,
// "- " for an expected line that is missing, "+ " for a line that was not expected.
::testing::AssertionResult LinesAre(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected);

// LinesAre for the whole log of the node: EXPECT_TRUE(LogIs(node(), {"[HA-ERROR] unit: text"})).
// An empty list expects an empty log.
::testing::AssertionResult LogIs(const NodeRoot& root, const std::vector<std::string>& expected);

}  // namespace quelha_test
