#include "Json.h"

#include <gtest/gtest.h>

using namespace zaf;

TEST(ZafJson, QuotesEscapesAndKeepsUtf8) {
    EXPECT_EQ(jsonQuote("a\"b\\c\n\t"), "\"a\\\"b\\\\c\\n\\t\"");
    EXPECT_EQ(jsonQuote("\x01"), "\"\\u0001\"");
    EXPECT_EQ(jsonQuote("caf\xc3\xa9"), "\"caf\xc3\xa9\"");
    // A Latin-1 byte on its own is not UTF-8: written as its code point.
    EXPECT_EQ(jsonQuote("caf\xe9"), "\"caf\\u00e9\"");
    EXPECT_EQ(Json().set("a", 1).set("b", "x").set("c", true).set("d", 2.5).text(),
              "{\"a\":1,\"b\":\"x\",\"c\":true,\"d\":2.5}");
}
