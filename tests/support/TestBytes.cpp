/*
 * Fills strings from a seeded generator and hashes strings by feeding them to a child process.
 */
#include "TestBytes.h"

#include <gtest/gtest.h>

#include <random>

#include "ChildRun.h"

namespace zaftest {

std::string randomBytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string sha256sum(const std::string& bytes) {
    ChildResult sum = runChild({"sha256sum"}, {.input = bytes});
    EXPECT_EQ(sum.exitCode, 0) << sum.err;
    // The output is 64 hex digits followed by a file name; only the digits are kept.
    return sum.exitCode == 0 ? sum.out.substr(0, 64) : "";
}

}  // namespace zaftest
