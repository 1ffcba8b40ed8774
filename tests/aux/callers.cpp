// The server's calling side of the two programs: the argument vectors it builds, the parsers of the verify
// tool's lines, and the PAM check through the real root gate (under pam_wrapper).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "TempDir.h"
#include "core/Exception.h"
#include "core/String.h"
#include "tools/Process.h"
#include "tools/RootGate.h"
#include "tools/VerifyTool.h"

namespace {

using zaftest::TempDir;

const std::string kGate = std::string(AUX_BINDIR) + "/ZAZizedOrez";

// Starts at 1 to leave out the program name, so the expected vectors hold just what the add
// functions appended.
std::vector<std::string> argsOf(const Process& process) {
    std::vector<std::string> args;
    for (int i = 1; i < process.argCount(); ++i) args.push_back(process.arg(i));
    return args;
}

TEST(VerifyToolCalls, ArgumentVectors) {
    Process withSpeed("VOVedovov");
    // The blank and the "%s" in the path must arrive unchanged within one argument: nothing may
    // split the path at blanks or use it as a format. A speed of 0, as in the next call, adds no
    // maxSpeed argument at all.
    VerifyTool::addCompareArgs(withSpeed, 8, "/spool/s 1/100%s", "/dev/sr0");
    EXPECT_EQ(argsOf(withSpeed), (std::vector<std::string>{"maxSpeed=8", "/spool/s 1/100%s", "/dev/sr0"}));
    Process noSpeed("VOVedovov");
    VerifyTool::addCompareArgs(noSpeed, 0, "/spool/a.iso", "/dev/sr1");
    EXPECT_EQ(argsOf(noSpeed), (std::vector<std::string>{"/spool/a.iso", "/dev/sr1"}));
    Process header("VOVedovov");
    VerifyTool::addHeaderArgs(header, 13053, "/dev/sr0");
    EXPECT_EQ(argsOf(header), (std::vector<std::string>{"-readISOHeader", "13053", "/dev/sr0"}));
    Process digests("VOVedovov");
    VerifyTool::addDigestArgs(digests, 4, "/spool/s 1/ZAFserver.sha256", "/dev/sr0");
    EXPECT_EQ(argsOf(digests), (std::vector<std::string>{"maxSpeed=4", "-digests",
                                                         "/spool/s 1/ZAFserver.sha256", "/dev/sr0"}));
}

TEST(VerifyToolCalls, OutputLines) {
    struct Case {
        const char* line;
        bool progress;
        int megabytes, second;
        bool error, noMedium;
    };
    // A progress line needs a number on both sides of "MB,", so "MB, 3" and "7 MB" are rejected.
    // The closing "Verify failed" line belongs to none of the three kinds, although it tells of a
    // failure.
    const std::vector<Case> cases = {
        {"350 MB, 0", true, 350, 0, false, false},
        {"12 MB, 34", true, 12, 34, false, false},
        {"MB, 3", false, 0, 0, false, false},
        {"7 MB", false, 0, 0, false, false},
        {"error: docs/a.txt differs at byte 0", false, 0, 0, true, false},
        {"No medium found", false, 0, 0, false, true},
        {"Verify failed: 1 of 1653 blocks differ", false, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        // The values are compared only for lines that parse; what a rejected line leaves in them
        // is not checked here.
        int megabytes = -1, second = -1;
        EXPECT_EQ(VerifyTool::parseProgress(c.line, megabytes, second), c.progress) << c.line;
        if (c.progress) {
            EXPECT_EQ(megabytes, c.megabytes) << c.line;
            EXPECT_EQ(second, c.second) << c.line;
        }
        EXPECT_EQ(VerifyTool::isErrorLine(c.line), c.error) << c.line;
        EXPECT_EQ(VerifyTool::isNoMedium(c.line), c.noMedium) << c.line;
    }
    // A line with ":" in place of " = " must leave the caller's string alone. In the accepted line
    // the value is all that follows "= ", including its own colon and comma.
    String preparer("unchanged");
    EXPECT_FALSE(VerifyTool::parsePreparer("preparer ID: x", preparer));
    EXPECT_STREQ(preparer.cStr(), "unchanged");
    EXPECT_TRUE(VerifyTool::parsePreparer("preparer ID = Key: 42, ZAFserver Pro 2.7.0", preparer));
    EXPECT_STREQ(preparer.cStr(), "Key: 42, ZAFserver Pro 2.7.0");
}

TEST(VerifyToolCalls, DigestLines) {
    // The whole line has to match: the same sentence with "and more" behind it is refused, as is
    // the OK line of another check.
    int files = -1;
    EXPECT_TRUE(VerifyTool::parseDigestsEqual("Digests OK: 39 files equal to the client's", files));
    EXPECT_EQ(files, 39);
    for (const char* other : {"Digests failed: 1 of 39 files differ from the client's",
                              "Digests OK: 39 files equal to the client's and more", "Verify OK: 3 files"})
        EXPECT_FALSE(VerifyTool::parseDigestsEqual(other, files)) << other;
    // Messages about a single file lose "error: " and are reworded for the client's user, with
    // "disc" for "medium". The last one is about the whole medium and only loses its prefix.
    const std::vector<std::pair<const char*, const char*>> said = {
        {"error: docs/a b.txt differs from the client's file", "docs/a b.txt differs from your file"},
        {"error: gone.txt is missing on the medium", "gone.txt is missing on the disc"},
        {"error: d is not a regular file on the medium", "d is no file on the disc"},
        {"error: no ISO 9660 file system on the medium", "no ISO 9660 file system on the medium"},
    };
    for (const auto& [line, text] : said) EXPECT_STREQ(VerifyTool::digestFailure(line).cStr(), text) << line;
}

// Turns the thrown Exception into its message so that cases compare plain strings; "" means that
// the login was accepted.
std::string failureOf(const char* name, const char* password, const std::string& gate = kGate) {
    try {
        RootGate::authenticate(gate.c_str(), name, password);
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        return e->getMessage();
    }
    return "";
}

// The PAM check against the real root gate with a test account database.
TEST(RootGateCalls, PamCheck) {
    if (std::string(AUX_PAM_WRAPPER).empty() || std::string(AUX_PAM_MATRIX).empty())
        GTEST_SKIP() << "pam_wrapper is not installed";
    TempDir dir;
    // The service file and the third field of the passdb line must both bear the lower case name,
    // since Linux-PAM looks services up that way.
    std::string service = AUX_PAM_SERVICE;
    std::transform(service.begin(), service.end(), service.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    mkdir((dir / "services").c_str(), 0700);
    mkdir((dir / "runtime").c_str(), 0700);
    zaftest::writeFile(dir / "passdb", "alice:secret:" + service + "\n");
    std::string module = std::string(AUX_PAM_MATRIX) + " passdb=" + (dir / "passdb");
    zaftest::writeFile(dir / ("services/" + service),
                       "auth required " + module + "\naccount required " + module + "\n");
    // The children inherit this process's environment; this test runs in a process of its own.
    setenv("LD_PRELOAD", AUX_PAM_WRAPPER, 1);
    setenv("PAM_WRAPPER", "1", 1);
    setenv("PAM_WRAPPER_SERVICE_DIR", (dir / "services").c_str(), 1);
    setenv("PAM_WRAPPER_RUNTIME_DIR", (dir / "runtime").c_str(), 1);
    // With the wrapper preloaded, the ASan runtime is no longer first in the link order, and a
    // sanitized gate would stop at its start over that.
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0", 1);
    setenv("UID_WRAPPER_DISABLE_DEEPBIND", "1", 1);

    // Wrong password, unknown name, malformed input and a gate that cannot be run all give this
    // one text, so the message does not tell which accounts exist.
    const std::string refused = "Could not authenticate with PAM";
    EXPECT_EQ(failureOf("alice", "secret"), "");
    EXPECT_EQ(failureOf("alice", "Secret"), refused);
    EXPECT_EQ(failureOf("mallory", "secret"), refused);
    // A line end would let the name choose the password line.
    EXPECT_EQ(failureOf("alice\nsecret", "whatever"), refused);
    EXPECT_EQ(failureOf("alice", std::string(300, 'p').c_str()), refused);
    EXPECT_EQ(failureOf("", "secret"), refused);
    EXPECT_EQ(failureOf("alice", "secret", dir / "no-such-gate"), refused);
    // Only the preload is taken back, so children started later no longer load the wrapper; the
    // other variables stay set in this process.
    unsetenv("LD_PRELOAD");
}

TEST(RootGateCalls, PrepareDeviceReportsTheRefusal) {
    TempDir dir;
    zaftest::writeFile(dir / "file", "x");
    // The uid is the caller's own, so it is the plain file that gets refused and not the user; the
    // 1 equals the exit status the gate gives for a refused device.
    EXPECT_EQ(RootGate::prepareDevice(kGate.c_str(), (dir / "file").c_str(), static_cast<int>(getuid())), 1);
}

}  // namespace
