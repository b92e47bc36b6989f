// Writing cp1251 test texts as UTF-8 literals.
#pragma once

#include "tables/engine/Cp1251.h"

#include <gtest/gtest.h>

#include <string>

namespace kel::testing {

// The cp1251 bytes of a UTF-8 text; a text cp1251 cannot hold fails the test that asked.
inline std::string cp(const std::string& utf8) {
    std::string out;
    EXPECT_TRUE(cp1251::fromUtf8(utf8, out)) << utf8;
    return out;
}

} // namespace kel::testing
