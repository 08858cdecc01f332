// Test support: the expected files of tests/golden/, written by hand from the layouts they show.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace quelha_test {

// The whole content of a file of the source tree; false when it cannot be opened.
inline bool ReadSourceFile(const std::string& path, std::string* content) {
    FILE* in = fopen(path.c_str(), "rb");
    if (in == nullptr) {
        return false;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), in)) > 0) {
        content->append(buffer, n);
    }
    fclose(in);
    return true;
}

// The whole content of tests/golden/<relative>; a test failure (and an empty text) when the file
// cannot be opened.
inline std::string ReadGolden(const std::string& relative) {
    std::string dir = __FILE__;  // tests/support/golden_support.h
    dir = dir.substr(0, dir.rfind('/'));
    dir = dir.substr(0, dir.rfind('/'));
    std::string content;
    EXPECT_TRUE(ReadSourceFile(dir + "/golden/" + relative, &content)) << relative;
    return content;
}

}  // namespace quelha_test
