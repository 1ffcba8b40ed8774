// The manifest's lines: sha256sum's own format, escapes included, checked by sha256sum itself.
#include "Manifest.h"

#include <gtest/gtest.h>

#include "ChildRun.h"
#include "TempDir.h"

using zaftest::TempDir;

namespace {

TEST(ZafManifestLines, Sha256sumReadsWhatZafWritesAndZafReadsItBack) {
    TempDir t;
    const std::string names[] = {"plain.txt", "with blank", "back\\slash", "new\nline",
                                 "caf\xc3\xa9 \xe2\x9c\x93"};
    std::string text;
    int n = 0;
    for (const std::string& name : names) {
        zaftest::writeFile(t.path() + "/" + name, "content " + std::to_string(n++));
        text += zaf::manifestLine(zaf::digestFile(t.path() + "/" + name), name);
    }
    zaftest::writeFile(t.path() + "/SHA256SUMS", text);
    zaftest::ChildResult sums =
        zaftest::runChild({"env", "-C", t.path(), "sha256sum", "--strict", "-c", "SHA256SUMS"});
    EXPECT_EQ(sums.exitCode, 0) << sums.out << sums.err;
    int bad = -1;
    std::map<std::string, std::string> parsed = zaf::parseManifest(text, &bad);
    EXPECT_EQ(bad, 0);
    ASSERT_EQ(parsed.size(), 5u);
    for (const std::string& name : names) EXPECT_EQ(parsed[name], zaf::digestFile(t.path() + "/" + name));
    // Lines of other kinds are counted, not taken; sha256sum's binary mark and upper case are fine.
    parsed = zaf::parseManifest(
        "nonsense\n" + std::string(64, 'A') + " *bin\n" + std::string(63, 'a') + "  short\n", &bad);
    EXPECT_EQ(bad, 2);
    EXPECT_EQ(parsed, (std::map<std::string, std::string>{{"bin", std::string(64, 'a')}}));
}

}  // namespace
