/*
 * Compares log lines with expected lines and explains a mismatch as a line-by-line diff. LogIs
 * passes a node's log to LinesAre, which strips the line numbers of both lists, returns at once
 * when they are equal, and otherwise walks a table of common subsequence lengths to print the
 * lines.
 */
#include "log_support.h"

#include <algorithm>
#include <regex>

namespace quelha_test {

std::string WithoutLineNumber(const std::string& line) {
    static const std::regex kNumbered(R"(^(\[HA-[A-Z]+\] [^ :]+):[0-9]+: )");
    return std::regex_replace(line, kNumbered, "$1: ", std::regex_constants::format_first_only);
}

::testing::AssertionResult LinesAre(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& expected) {
    std::vector<std::string> actual;
    for (const std::string& line : lines) {
        actual.push_back(WithoutLineNumber(line));
    }
    std::vector<std::string> wanted;
    for (const std::string& line : expected) {
        wanted.push_back(WithoutLineNumber(line));
    }
    if (actual == wanted) {
        return ::testing::AssertionSuccess();
    }
    // The longest common subsequence, then the lines of both in order around it.
    const size_t n = wanted.size();
    const size_t m = actual.size();
    // common[i][j] is the length of the longest common subsequence of wanted from i on and actual
    // from j on. The extra row and column stay 0 for the empty tails, so the table is filled from
    // the end.
    std::vector<std::vector<size_t>> common(n + 1, std::vector<size_t>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;) {
            common[i][j] = wanted[i] == actual[j] ? common[i + 1][j + 1] + 1
                                                  : std::max(common[i + 1][j], common[i][j + 1]);
        }
    }
    ::testing::AssertionResult failure = ::testing::AssertionFailure();
    failure << "the log differs (\"- \" expected but missing, \"+ \" not expected):\n";
    size_t i = 0;
    size_t j = 0;
    // On a tie the unexpected line is printed before the missing one. When actual is used up, only
    // "- " lines are left.
    while (i < n || j < m) {
        if (i < n && j < m && wanted[i] == actual[j]) {
            failure << "  " << wanted[i] << "\n";
            ++i;
            ++j;
        } else if (j < m && (i == n || common[i][j + 1] >= common[i + 1][j])) {
            failure << "+ " << actual[j] << "\n";
            ++j;
        } else {
            failure << "- " << wanted[i] << "\n";
            ++i;
        }
    }
    return failure;
}

::testing::AssertionResult LogIs(const NodeRoot& root, const std::vector<std::string>& expected) {
    return LinesAre(root.LogLines(), expected);
}

}  // namespace quelha_test
