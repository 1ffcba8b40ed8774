// What reaches the terminal of a server's text: control characters as visible escapes, UTF-8 kept.
#include "Printable.h"

#include <gtest/gtest.h>

#include "Json.h"

using namespace zaf;

namespace {

TEST(ZafPrintable, ControlsAreEscapedAndTextStays) {
    struct Case {
        std::string in, shown, json;
    };
    const Case cases[] = {
        {"plain text", "plain text", "\"plain text\""},
        {"\x1b[2J", "\\x1b[2J", "\"\\u001b[2J\""},
        {"\x1b]52;c;SGk=\x07", "\\x1b]52;c;SGk=\\x07", "\"\\u001b]52;c;SGk=\\u0007\""},
        {"a\rb\bc\x7f", "a\\x0db\\x08c\\x7f", "\"a\\rb\\u0008c\\u007f\""},
        {"\xc2\x9b"
         "31m",
         "\\u009b31m", "\"\\u009b31m\""},  // the 8-bit CSI as UTF-8
        {"\x9b"
         "31m",
         "\\x9b31m", "\"\\u009b31m\""},  // and as a lone byte
        {"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac", "Gr\xc3\xbc\xc3\x9f \xe2\x82\xac",
         "\"Gr\xc3\xbc\xc3\x9f \xe2\x82\xac\""},
        {"\xc2\xa0nbsp", "\xc2\xa0nbsp", "\"\xc2\xa0nbsp\""},              // U+00A0 is no control
        {"\xed\xa0\x80", "\\xed\\xa0\\x80", "\"\\u00ed\\u00a0\\u0080\""},  // a surrogate is not UTF-8
    };
    for (const Case& c : cases) {
        EXPECT_EQ(printable(c.in), c.shown) << c.in;
        EXPECT_EQ(printable(printable(c.in)), c.shown) << "twice: " << c.in;
        EXPECT_EQ(jsonQuote(c.in), c.json) << c.in;
    }
}

}  // namespace
