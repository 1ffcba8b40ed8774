// The guard against two client names that the fallback decoding (an image tool without UTF-8 names)
// stores as one: files, directories on the way, re-uploads, removals and new entries.
#include "protocol/NameFolds.h"

#include <gtest/gtest.h>

#include <string>

#include "ThrownMessage.h"

namespace {

struct Claim {
    const char* stored;  // as the fallback decoding stores it (Latin-1 bytes, "_" above U+00FF)
    const char* exact;   // the client's name in UTF-8
    const char* refusal;
};

TEST(NameFolds, RefusesTwoNamesThatBecomeOneWithBothNames) {
    // Each group of claims runs on a fresh guard.
    const std::vector<std::vector<Claim>> groups = {
        // CJK names that both become "__.txt"; the first name stays what it was.
        {{"__.txt", "日本.txt", ""},
         {"__.txt", "中国.txt",
          "\"日本.txt\" and \"中国.txt\" would both be \"__.txt\": the image tool takes no UTF-8 names"},
         {"__.txt", "日本.txt", ""}},
        // A real "_" against a character above U+00FF.
        {{"a_b", "a_b", ""},
         {"a_b", "a€b", "\"a_b\" and \"a€b\" would both be \"a_b\": the image tool takes no UTF-8 names"}},
        // Latin-1 names are stored as their bytes and shown as the client's characters.
        {{"caf\xE9_", "café€", ""},
         {"caf\xE9_", "café✓",
          "\"café€\" and \"café✓\" would both be \"café_\": the image tool takes no UTF-8 names"},
         {"caf\xE9", "café", ""}},
        // Two directories that become one, whatever the files below them are called.
        {{"__/a.txt", "日本/a.txt", ""},
         {"__/b.txt", "中国/b.txt",
          "\"日本\" and \"中国\" would both be \"__\": the image tool takes no UTF-8 names"},
         {"__//c.txt", "日本/c.txt/", ""}},
        // Case twins and names that differ in Latin-1 stay apart.
        {{"A.txt", "A.txt", ""}, {"a.txt", "a.txt", ""}, {"\xE9", "é", ""}, {"\xC9", "É", ""}},
    };
    for (const auto& group : groups) {
        NameFolds folds;
        for (const Claim& c : group)
            EXPECT_EQ(zaftest::thrownMessage([&] { folds.claim(c.stored, c.exact); }), c.refusal) << c.exact;
    }
}

TEST(NameFolds, ARefusedClaimRecordsNothing) {
    NameFolds folds;
    folds.claim("__", "日本");
    // "中国/x" is refused at its directory; its file name must not stay behind.
    EXPECT_NE(zaftest::thrownMessage([&] { folds.claim("__/x", "中国/x"); }), "");
    EXPECT_EQ(zaftest::thrownMessage([&] { folds.claim("__/x", "日本/x"); }), "");
}

TEST(NameFolds, RemovedNamesAndNewEntriesAreFree) {
    NameFolds folds;
    folds.claim("__/a.txt", "日本/a.txt");
    folds.claim("__.txt", "日本.txt");
    folds.forget("__/");
    EXPECT_EQ(zaftest::thrownMessage([&] { folds.claim("__/b", "中国/b"); }), "");
    EXPECT_NE(zaftest::thrownMessage([&] { folds.claim("__.txt", "中国.txt"); }), "");
    folds.clear();
    EXPECT_EQ(zaftest::thrownMessage([&] { folds.claim("__.txt", "中国.txt"); }), "");
}

}  // namespace
