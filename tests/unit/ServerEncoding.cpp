// Command-line splitting, argument decoding, name encoding and the path check of the protocol server.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "ThrownMessage.h"
#include "client/Client.h"
#include "core/Exception.h"
#include "protocol/Server.h"

namespace {

// decodeArgument rewrites the text in place, so it gets a private, writable copy of the word.
std::string decode(const std::string& word, int protocol, bool utf8) {
    std::string buffer = word;
    Server::decodeArgument(buffer.data(), protocol, utf8);
    // Built from c_str() to stop at the new terminator: "a%20b" shrinks to "a b", yet buffer still
    // has its old size of five.
    return std::string(buffer.c_str());
}

// The caller owns the String that encodeName returns. The unique_ptr frees it after its text has
// been copied into the result.
std::string encode(const char* name) {
    std::unique_ptr<String> encoded(Server::encodeName(name));
    return encoded->cStr();
}

struct DecodeCase {
    const char* word;
    int protocol;
    bool utf8;
    const char* expected;
};

class DecodeArgument : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeArgument, GivesTheDecodedBytes) {
    const DecodeCase& c = GetParam();
    EXPECT_EQ(decode(c.word, c.protocol, c.utf8), c.expected)
        << "word <" << c.word << "> protocol " << c.protocol << (c.utf8 ? " utf8" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeArgument,
    testing::Values(
        // up to protocol 3: backslash escapes only
        DecodeCase{"a\\_b", 3, false, "a b"}, DecodeCase{"a\\\\b", 3, false, "a\\b"},
        DecodeCase{"a\\xb", 1, false, "axb"}, DecodeCase{"ab\\", 3, false, "ab"},
        DecodeCase{"\\", 3, false, ""}, DecodeCase{"a%20b", 3, false, "a%20b"},
        DecodeCase{"a_b", 3, false, "a_b"},
        // from protocol 4 on: percent escapes
        DecodeCase{"a%20b", 4, false, "a b"}, DecodeCase{"%41%62", 4, false, "Ab"},
        DecodeCase{"%4a%4A", 4, false, "JJ"}, DecodeCase{"%25", 4, false, "%"},
        DecodeCase{"%u0041", 4, false, "A"}, DecodeCase{"%u00e9", 4, false, "\xE9"},
        DecodeCase{"\\_", 4, false, "\\_"}, DecodeCase{"%20", 6, false, " "},
        // invalid escapes give "_" and consume only the "%"
        DecodeCase{"%00x", 4, false, "_00x"}, DecodeCase{"%u0000", 4, false, "_u0000"},
        DecodeCase{"%zz", 4, false, "_zz"}, DecodeCase{"%4", 4, false, "_4"},
        DecodeCase{"%uZZZZ", 4, false, "_uZZZZ"}, DecodeCase{"%u12", 4, false, "_u12"},
        DecodeCase{"a%g1b", 4, false, "a_g1b"},
        // a "%" or "%u" at the end ends the word
        DecodeCase{"%", 4, false, ""}, DecodeCase{"ab%", 4, false, "ab"}, DecodeCase{"ab%u", 4, false, "ab"},
        // codes from 128 on: bytes, or UTF-8 when the image tool takes UTF-8 names
        DecodeCase{"%E9", 4, false, "\xE9"}, DecodeCase{"%E9", 4, true, "\xC3\xA9"},
        DecodeCase{"%u20AC", 4, false, "_"}, DecodeCase{"%u20AC", 4, true, "\xE2\x82\xAC"},
        DecodeCase{"%u0100", 4, false, "_"}, DecodeCase{"%u07FF", 4, true, "\xDF\xBF"},
        DecodeCase{"%u0800", 4, true, "\xE0\xA0\x80"}, DecodeCase{"%7F", 4, true, "\x7F"},
        // above U+FFFF: a surrogate pair is one four-byte sequence (one "_" without UTF-8 names);
        // half of a pair is "_", never a CESU-8 sequence
        DecodeCase{"%uD83D%uDE00", 4, true, "\xF0\x9F\x98\x80"},
        DecodeCase{"a%ud83d%ude00b", 6, true,
                   "a\xF0\x9F\x98\x80"
                   "b"},
        DecodeCase{"%uDBFF%uDFFF", 4, true, "\xF4\x8F\xBF\xBF"},
        DecodeCase{"%uD800%uDC00", 4, true, "\xF0\x90\x80\x80"}, DecodeCase{"%uD83D%uDE00", 4, false, "_"},
        DecodeCase{"%uD83Dx", 4, true, "_x"}, DecodeCase{"%uDE00%uD83D", 4, true, "__"},
        DecodeCase{"%uD83D%u0041", 4, true, "_A"}, DecodeCase{"%uD83D%E9", 4, true, "_\xC3\xA9"},
        DecodeCase{"%uD83D%uDE0", 4, true, "__uDE0"}, DecodeCase{"%uD83D%uDE00", 3, true, "%uD83D%uDE00"}));

TEST(EncodeName, EscapesWhatTheClientCannotTakeLiterally) {
    const struct {
        const char* name;
        const char* expected;
    } cases[] = {
        {"a b", "a%20b"},
        {"100%", "100%25"},
        {"plain-Name_1.txt", "plain-Name_1.txt"},
        {"!~", "!~"},
        {"\x7F", "%7F"},
        {"\t", "%09"},
        {"\xC3\xA9t\xC3\xA9", "%E9t%E9"},                    // UTF-8 e-acute
        {"\xE2\x82\xAC", "%u20AC"},                          // UTF-8 euro sign
        {"\xE9", "%E9"},                                     // a Latin-1 byte, not UTF-8
        {"\xC0\x80", "%C0%80"},                              // overlong two-byte form
        {"\xE0\x80\x80", "%E0%80%80"},                       // overlong three-byte form
        {"\xE2\x82", "%E2%82"},                              // cut sequence
        {"\xF0\x9F\x98\x80", "%uD83D%uDE00"},                // U+1F600 as its surrogate pair
        {"\xF4\x8F\xBF\xBF", "%uDBFF%uDFFF"},                // U+10FFFF, the last code point
        {"\xF4\x90\x80\x80", "%F4%90%80%80"},                // beyond U+10FFFF
        {"\xF0\x8F\xBF\xBF", "%F0%8F%BF%BF"},                // overlong four-byte form
        {"\xED\xA0\xBD\xED\xB8\x80", "%ED%A0%BD%ED%B8%80"},  // CESU-8: surrogates are no UTF-8
        {"\xF0\x9F\x98", "%F0%9F%98"},                       // cut four-byte sequence
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(encode(c.name), c.expected) << "name <" << c.name << ">";
}

TEST(EncodeName, DecodesBackUnderProtocol4WithUtf8Names) {
    for (const char* name : {"My Disc", "50% off", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", "tab\there",
                             "\xF0\x9F\x98\x80 \xE6\x97\xA5\xF0\xA0\x80\x8B.txt"})
        EXPECT_EQ(decode(encode(name), 4, true), name);
}

TEST(EncodeName, MatchesTheClientLibrarysArgumentEncoding) {
    for (const char* name : {"a b", "100%", "\xC3\xA9", "\xE2\x82\xAC", "\xE9", "\xC0\x80", "x",
                             "\xF0\x9F\x98\x80", "\xF0\x9F\x98", "\xED\xA0\xBD", "\xF4\x90\x80\x80"})
        EXPECT_EQ(ZAFClient::encodeArgument(name, 4), encode(name)) << "name <" << name << ">";
    // The server reads an emoji the client sends as the one code point it is.
    EXPECT_EQ(decode(ZAFClient::encodeArgument("\xF0\x9F\x98\x80.txt", 4), 4, true), "\xF0\x9F\x98\x80.txt");
    EXPECT_EQ(ZAFClient::encodeArgument("", 4), "%");
    EXPECT_EQ(decode(ZAFClient::encodeArgument("", 4), 4, false), "");
    EXPECT_EQ(decode(ZAFClient::encodeArgument("a b\\c", 3), 3, false), "a b\\c");
    EXPECT_EQ(decode(ZAFClient::encodeArgument("", 3), 3, false), "");
}

TEST(EncodeName, ClientLibraryReadsNamesBack) {
    for (const char* name : {"My Disc", "50% off", "\xC3\xA9t\xC3\xA9", "\xE2\x82\xAC", "a%zz",
                             "\xF0\x9F\x98\x80", "x\xF0\xA0\x80\x8By"})
        EXPECT_EQ(ZAFClient::decodeName(encode(name)), name);
    // Half of a surrogate pair is a replacement character, not a three-byte surrogate.
    EXPECT_EQ(ZAFClient::decodeName("%uD83Dx"), "\xEF\xBF\xBDx");
    EXPECT_EQ(ZAFClient::decodeName("%uDE00%uD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(ZAFClient::decodeName("%uD83D%uDE00%u20AC"), "\xF0\x9F\x98\x80\xE2\x82\xAC");
    EXPECT_EQ(ZAFClient::decodeName("%u20ac%41"),
              "\xE2\x82\xAC"
              "A");
    EXPECT_EQ(ZAFClient::decodeName("100%"), "100%");
}

TEST(SplitWords, TakesAtMostSixWords) {
    // Writable, because splitWords takes a char* and the words point into this buffer, which must
    // outlive them. Leading blanks, a run of blanks and a tab all separate words; the seventh word
    // is dropped.
    std::string line = "  setCopies   2 three\tfour five six seven";
    char* words[Server::kMaxWords];
    // Fatal, since with fewer words the loop below would read pointers that were never set.
    ASSERT_EQ(Server::splitWords(line.data(), words), 6);
    const char* expected[] = {"setCopies", "2", "three", "four", "five", "six"};
    for (int i = 0; i < 6; ++i) EXPECT_STREQ(words[i], expected[i]);

    std::string blank = "   ";
    EXPECT_EQ(Server::splitWords(blank.data(), words), 0);
}

// A path is refused only if a whole component equals "..". Names that merely begin with two dots
// pass, and so does the empty path. The message speaks of "/../" even for a bare "..".
TEST(CheckPath, RefusesParentComponentsOnly) {
    for (const char* bad : {"..", "a/../b", "a/..", "../a", "/x/.."})
        EXPECT_EQ(zaftest::thrownMessage([&] { Server::checkPath(bad); }), "file name contains /../") << bad;
    for (const char* good : {"a/..b", "..a/b", "a/./b", "/x/y", "...", ""})
        EXPECT_NO_THROW(Server::checkPath(good));
}

}  // namespace
