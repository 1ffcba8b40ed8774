// Trust on first use of server certificates.
#include "Trust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "TempDir.h"

using namespace zaf;
using zaftest::TempDir;

TEST(ZafTrust, FingerprintsAreWrittenAsSshDoes) {
    // SHA-256 of the empty string, as "ssh-keygen -l" would print such a digest.
    std::string digest =
        "\xe3\xb0\xc4\x42\x98\xfc\x1c\x14\x9a\xfb\xf4\xc8\x99\x6f\xb9\x24\x27\xae\x41\xe4\x64\x9b\x93\x4c\xa4"
        "\x95\x99\x1b"
        "\x78\x52\xb8\x55";
    EXPECT_EQ(fingerprintText(digest), "SHA256:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU");
}

TEST(ZafTrust, FirstUseRecordsThenKnownThenChangedIsRefusedNamingTheLine) {
    TempDir t;
    KnownServers known(t / "sub/dir/known_servers");
    TrustDecision first = checkTrust(known, "burner:12411", "SHA256:AAA");
    EXPECT_EQ(first.result, TrustDecision::Result::Recorded);
    EXPECT_NE(first.message.find("SHA256:AAA"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat((t / "sub/dir/known_servers").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    checkTrust(known, "other:12411", "SHA256:BBB");
    EXPECT_EQ(checkTrust(known, "burner:12411", "SHA256:AAA").result, TrustDecision::Result::Known);
    TrustDecision changed = checkTrust(known, "other:12411", "SHA256:CCC");
    EXPECT_EQ(changed.result, TrustDecision::Result::Changed);
    EXPECT_NE(changed.message.find("recorded SHA256:BBB"), std::string::npos) << changed.message;
    EXPECT_NE(changed.message.find("presented SHA256:CCC"), std::string::npos) << changed.message;
    // The comment line, then burner, then other: line 3.
    EXPECT_NE(changed.message.find("remove line 3 of " + (t / "sub/dir/known_servers")), std::string::npos)
        << changed.message;
    // Nothing was recorded for the changed certificate.
    EXPECT_EQ(checkTrust(known, "other:12411", "SHA256:CCC").result, TrustDecision::Result::Changed);
}
