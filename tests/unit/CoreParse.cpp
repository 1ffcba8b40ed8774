// parseInt and parseBoolean.
#include <gtest/gtest.h>

#include <string>

#include "ThrownMessage.h"
#include "core/Parse.h"

namespace {

using zaftest::thrownMessage;

// Feeds tables of texts to parseInt and parseBoolean through thrownMessage, whose empty result
// stands for no throw, so a refused entry shows up as a message and the loop goes on to the next
// one.
TEST(CoreParse, IntegersAccepted) {
    struct Case {
        const char* text;
        int value;
    };
    // The words on and off replace digits read before them: "12off" gives 0, not 12. The lowest
    // int is written as a subtraction because the literal 2147483648 does not fit an int.
    const Case cases[] = {
        {" 42", 42},
        {"-7", -7},
        {"off", 0},
        {"on", 1},
        {"0", 0},
        {"   -0", 0},
        {"12off", 0},
        {"3on", 1},
        {"2147483647", 2147483647},
        {"-2147483648", -2147483647 - 1},
        {"007", 7},
    };
    for (const Case& c : cases)
        EXPECT_EQ(thrownMessage([&] { EXPECT_EQ(parseInt(c.text), c.value) << "<" << c.text << ">"; }), "")
            << "<" << c.text << ">";
}

TEST(CoreParse, IntegersRefusedWithTheWholeText) {
    // Spaces may lead but not trail. One beyond either int limit must fail, not wrap.
    const char* refused[] = {"42 ", "4x2", "x",          "\t1",         "ox",
                             "1.5", "+3",  "2147483648", "-2147483649", "99999999999999999999"};
    for (const char* text : refused)
        EXPECT_EQ(thrownMessage([&] { parseInt(text); }), std::string("invalid integer <") + text + ">");
}

TEST(CoreParse, Booleans) {
    struct Case {
        const char* text;
        bool value;
    };
    const Case accepted[] = {{" \ttrue\t ", true}, {"1", true},    {"on", true},     {"TRUE", true},
                             {"0", false},         {"Off", false}, {"false", false}, {" OFF", false}};
    for (const Case& c : accepted)
        EXPECT_EQ(thrownMessage([&] { EXPECT_EQ(parseBoolean(c.text), c.value) << "<" << c.text << ">"; }),
                  "")
            << "<" << c.text << ">";
    // Unlike parseInt, the message leaves out the text.
    const char* refused[] = {"yes", "", "  ", "tru", "truee", "2", "o n", "no"};
    for (const char* text : refused)
        EXPECT_EQ(thrownMessage([&] { parseBoolean(text); }), "invalid boolean") << "<" << text << ">";
}

}  // namespace
