// Test support: the expected files of tests/golden/, written by hand from the layouts they show.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quelha_test {

// The whole content of tests/golden/<relative>; a test failure (and an empty text) when the file
// cannot be opened.
inline std::string ReadGolden(const std::string& relative) {
    std::string dir = __FILE__;  // tests/support/golden_support.h
    dir = dir.substr(0, dir.rfind('/'));
    dir = dir.substr(0, dir.rfind('/'));
    FILE* in = fopen((dir + "/golden/" + relative).c_str(), "rb");
    EXPECT_NE(in, nullptr) << relative;
    std::string content;
    if (in != nullptr) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
            content.append(buffer, n);
        }
        fclose(in);
    }
    return content;
}

}  // namespace quelha_test
