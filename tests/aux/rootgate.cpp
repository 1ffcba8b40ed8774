// The root gate run as a child: which calls it refuses, which device nodes it hands over, and the PAM check
// against a test account database (pam_wrapper with its pam_matrix module).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "AccountPolicy.h"
#include "CallerThrottle.h"
#include "ChildRun.h"
#include "TempDir.h"

namespace {

using zaftest::ChildOptions;
using zaftest::ChildResult;
using zaftest::runChild;
using zaftest::TempDir;

const std::string kGate = std::string(AUX_BINDIR) + "/ZAZizedOrez";

// Puts the path of the gate in front, so args holds only what follows the program name and {} is a
// call without arguments.
ChildResult gate(const std::vector<std::string>& args, const ChildOptions& options = {}) {
    std::vector<std::string> argv = {kGate};
    argv.insert(argv.end(), args.begin(), args.end());
    return runChild(argv, options);
}

std::string uidArg(uid_t uid) {
    return "uid=" + std::to_string(uid);
}

TEST(RootGate, RefusesEveryOtherCall) {
    // The gate takes its words literally: letter case counts, dev= must come before uid=, and one
    // word too many is refused like one too few. The status 2 expected for these keeps a malformed
    // call apart from the 1 of a well-formed call that was turned down.
    const std::vector<std::vector<std::string>> calls = {
        {},
        {"-PAM"},
        {"-pam", "extra"},
        {"-scsi", "extra"},
        {"--help"},
        {"-prepareDevice"},
        {"-prepareDevice", "dev=/dev/null"},
        {"-prepareDevice", "uid=0", "dev=/dev/null"},
        {"-prepareDevice", "dev=/dev/null", "uid=0", "extra"},
        {"-prepareDevice", "/dev/null", "0"},
    };
    for (const auto& call : calls) {
        std::string shown;
        for (const auto& word : call) shown += " " + word;
        ChildResult result = gate(call);
        EXPECT_EQ(result.exitCode, 2) << shown;
        EXPECT_NE(result.err.find("refused"), std::string::npos) << shown << ": " << result.err;
        EXPECT_EQ(result.out, "") << shown;
    }
}

// Device nodes are made in a directory below /dev/shm (inside /dev, writable), so nothing of the real /dev
// is touched even if a check failed.
class PrepareDevice : public ::testing::Test {
  protected:
    void SetUp() override {
        struct stat info;
        // Skipping in SetUp also keeps the test body from running, so no test gets to use devDir_
        // while it is still null.
        if (stat("/dev/shm", &info) != 0 || !S_ISDIR(info.st_mode) || access("/dev/shm", W_OK) != 0)
            GTEST_SKIP() << "no writable /dev/shm";
        devDir_ = std::make_unique<TempDir>("/dev/shm");
    }

    // A device node with a foreign owner and an open mode; false when this user may not make nodes.
    bool makeNode(const std::string& path, mode_t type, unsigned maj, unsigned min) {
        // mknod applies the umask, so the 0644 that tests look for later needs a umask that clears
        // none of these bits, such as 022.
        if (mknod(path.c_str(), type | 0644, makedev(maj, min)) != 0) return false;
        // The owner 4321 is neither root nor a likely caller, so any handover shows in a later
        // stat. A group of -1 leaves the group as it is.
        return chown(path.c_str(), 4321, static_cast<gid_t>(-1)) == 0;
    }

    std::string dev(const std::string& name) const { return *devDir_ / name; }

    std::unique_ptr<TempDir> devDir_;
};

TEST_F(PrepareDevice, RefusesWhatIsNoCdDrive) {
    TempDir outside;
    zaftest::writeFile(dev("file"), "x");
    zaftest::writeFile(outside / "file", "x");
    // The two links test different things: "link" is itself a symbolic link at the end of the
    // path, while "dirlink" is a directory on the way that leads out of /dev.
    ASSERT_EQ(symlink(dev("file").c_str(), dev("link").c_str()), 0);
    ASSERT_EQ(symlink(outside.path().c_str(), dev("dirlink").c_str()), 0);
    std::string me = uidArg(getuid());
    struct stat before;
    ASSERT_EQ(stat(dev("file").c_str(), &before), 0);
    struct Case {
        std::string path;
        // Holds the whole argument, so that "uid=" without a number can be tried too. 4294967295
        // is -1 as a uid_t, which chown reads as "keep the owner", and 99999999999 does not fit
        // into 32 bits; both must be refused as numbers before they get that far.
        std::string uid;
        // A part of the expected error text. All cases end with status 1, so only this shows that
        // the intended check refused the call and not another one.
        std::string why;
    };
    // The place is judged after resolving the path, not by its first letters: "/dev/shm/../.."
    // leads back to "/", so that path names the file in outside although it begins with /dev. The
    // plain file inside /dev passes the check of its place and is turned down for its kind.
    const std::vector<Case> cases = {
        {dev("file"), me, "not a device node"},
        {dev("link"), me, "symbolic link"},
        {outside / "file", me, "not below /dev"},
        {"/dev/shm/../.." + outside.path() + "/file", me, "not below /dev"},
        {dev("dirlink") + "/file", me, "not below /dev"},
        {dev("missing"), me, "cannot examine"},
        {dev("file"), uidArg(getuid() + 1), "calling user"},
        {dev("file"), "uid=", "not a user id"},
        {dev("file"), "uid=-1", "not a user id"},
        {dev("file"), "uid=0x0", "not a user id"},
        {dev("file"), "uid=4294967295", "not a user id"},
        {dev("file"), "uid=99999999999", "not a user id"},
    };
    for (const Case& c : cases) {
        ChildResult result = gate({"-prepareDevice", "dev=" + c.path, c.uid});
        EXPECT_EQ(result.exitCode, 1) << c.path << " " << c.uid;
        EXPECT_NE(result.err.find(c.why), std::string::npos) << c.path << " " << c.uid << ": " << result.err;
    }
    // None of the refused calls may have touched the file on the way: its mode and owner must
    // still be those noted before the loop.
    struct stat info;
    ASSERT_EQ(stat(dev("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, before.st_mode & 07777);
    EXPECT_EQ(info.st_uid, before.st_uid);
}

TEST_F(PrepareDevice, RefusesDevicesOfOtherKinds) {
    // A loop block device, the null character device, and an sg node without a CD/DVD behind it.
    struct Node {
        const char* name;
        mode_t type;
        unsigned maj, min;
    };
    const std::vector<Node> nodes = {
        {"loop", S_IFBLK, 7, 200}, {"null", S_IFCHR, 1, 3}, {"sg", S_IFCHR, 21, 250}};
    for (const Node& node : nodes) {
        if (!makeNode(dev(node.name), node.type, node.maj, node.min))
            GTEST_SKIP() << "cannot make device nodes";
        ChildResult result = gate({"-prepareDevice", "dev=" + dev(node.name), uidArg(getuid())});
        EXPECT_EQ(result.exitCode, 1) << node.name;
        EXPECT_NE(result.err.find("is not a CD/DVD drive"), std::string::npos)
            << node.name << ": " << result.err;
        struct stat info;
        ASSERT_EQ(stat(dev(node.name).c_str(), &info), 0);
        // Owner and mode as makeNode set them show that the gate looks at the kind of device
        // before it changes anything.
        EXPECT_EQ(info.st_uid, 4321u) << node.name;
        EXPECT_EQ(info.st_mode & 0777, 0644u) << node.name;
    }
}

TEST_F(PrepareDevice, GivesACdDriveToTheCaller) {
    // Block major 11 with minor 0 is the number Linux gives to the first SCSI CD-ROM drive.
    if (!makeNode(dev("sr0"), S_IFBLK, 11, 0)) GTEST_SKIP() << "cannot make device nodes";
    ChildResult result = gate({"-prepareDevice", "dev=" + dev("sr0"), uidArg(getuid())});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_NE(result.out.find("Owner of " + dev("sr0") + " changed"), std::string::npos) << result.out;
    struct stat info;
    ASSERT_EQ(stat(dev("sr0").c_str(), &info), 0);
    // The node began with owner 4321 and mode 0644; now the caller owns it and group and others
    // have lost their read access. The check for a block device makes sure the node itself was
    // changed and not replaced.
    EXPECT_EQ(info.st_uid, getuid());
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_TRUE(S_ISBLK(info.st_mode));
}

// Installed set-user-id root and run by the server's user: the node goes to the real caller, never to
// another id the caller names.
TEST_F(PrepareDevice, SetUserIdGateServesOnlyItsRealCaller) {
    // Root is needed twice: to own the copy that gets the set-user-id bit, and to let setpriv
    // switch to another user.
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    if (!makeNode(dev("sr0"), S_IFBLK, 11, 0)) GTEST_SKIP() << "cannot make device nodes";
    TempDir bin;
    // The other user must be able to enter the directory to run the copy in it.
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    std::string copy = bin / "ZAZizedOrez";
    ASSERT_EQ(runChild({"cp", kGate, copy}).exitCode, 0);
    // The bit is set after copying because a plain cp does not carry it over.
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    // setpriv sets both the real and the effective id to 65534; starting the copy then raises only
    // the effective one to 0. The gate therefore has to compare uid= with the real id.
    auto asNobody = [&](const std::string& uid) {
        return runChild({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", copy,
                         "-prepareDevice", "dev=" + dev("sr0"), uid});
    };
    // Under the set-user-id bit the effective id is 0, so a gate that compared with that one would
    // accept this call.
    ChildResult other = asNobody("uid=0");
    EXPECT_EQ(other.exitCode, 1) << other.err;
    EXPECT_NE(other.err.find("calling user"), std::string::npos) << other.err;
    ChildResult own = asNobody("uid=65534");
    EXPECT_EQ(own.exitCode, 0) << own.err;
    struct stat info;
    ASSERT_EQ(stat(dev("sr0").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// Linux-PAM looks service names up in lower case.
std::string lowerCase(std::string text) {
    // tolower is undefined for negative values, which a plain char may have, hence the unsigned
    // char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Gives each test a private PAM setup: an account database and a services directory in dir_, which
// check points the gate to through the environment. No account of the machine is needed.
class PamCheck : public ::testing::Test {
  protected:
    void SetUp() override {
        if (std::string(AUX_PAM_WRAPPER).empty() || std::string(AUX_PAM_MATRIX).empty())
            GTEST_SKIP() << "pam_wrapper is not installed";
        std::string service = lowerCase(AUX_PAM_SERVICE);
        mkdir((dir_ / "services").c_str(), 0700);
        mkdir((dir_ / "runtime").c_str(), 0700);
        // root and daemon (uid 1 on every Debian) with the passwords PAM would accept.
        zaftest::writeFile(dir_ / "passdb", "alice:Wonder land:" + service + "\nbob:builder:otherservice\n" +
                                                "root:toor:" + service + "\ndaemon:d43mon:" + service + "\n");
        // The same module line serves all four PAM types, so the database decides on the password
        // and also on whether the account may use the service.
        std::string module = std::string(AUX_PAM_MATRIX) + " passdb=" + (dir_ / "passdb");
        std::string config;
        for (const char* type : {"auth", "account", "password", "session"})
            config += std::string(type) + " required " + module + "\n";
        zaftest::writeFile(dir_ / "services/" + service, config);
        // PAM falls back to "other" for a service without a file of its own. Denying there makes a
        // gate that asks under a wrong service name fail the test.
        zaftest::writeFile(dir_ / "services/other",
                           "auth required pam_deny.so\naccount required pam_deny.so\n");
    }

    // input is the gate's whole standard input: the name on the first line, the password on the
    // second.
    ChildResult check(const std::string& input) {
        ChildOptions options;
        options.input = input;
        // exitcode=86 is named here along with the link order option, so that a sanitizer report
        // keeps a status unlike the gate's own 0, 1 and 2.
        options.environment = {
            "LD_PRELOAD=" + std::string(AUX_PAM_WRAPPER),
            "PAM_WRAPPER=1",
            "PAM_WRAPPER_SERVICE_DIR=" + (dir_ / "services"),
            "PAM_WRAPPER_RUNTIME_DIR=" + (dir_ / "runtime"),
            // The sanitizer runtime must otherwise come first, and cannot live with deep binding.
            "ASAN_OPTIONS=verify_asan_link_order=0:exitcode=86",
            "UID_WRAPPER_DISABLE_DEEPBIND=1",
        };
        return gate({"-pam"}, options);
    }

    TempDir dir_;
};

TEST_F(PamCheck, AcceptsOnlyTheRightPasswordOfAnAllowedAccount) {
    struct Case {
        std::string input;
        int exitCode;
    };
    const std::string tooLong(257, 'x');
    // The password counts to the letter: another case or a blank at its end fails, so the gate
    // must not trim it. An empty password, no password line and no input at all are plain refusals
    // with status 1.
    const std::vector<Case> cases = {
        {"alice\nWonder land\n", 0},
        {"alice\nWonder land", 0},  // the last line end may be missing
        {"alice\nwonder land\n", 1},
        {"alice\nWonder land \n", 1},
        {"alice\n\n", 1},
        {"alice\n", 1},
        {"", 1},
        {"carol\nWonder land\n", 1},
        {"bob\nbuilder\n", 1},  // right password, but the account may not use this service
        {"alice\n" + tooLong + "\n", 1},
        {tooLong + "\nWonder land\n", 1},
    };
    for (const Case& c : cases) {
        ChildResult result = check(c.input);
        EXPECT_EQ(result.exitCode, c.exitCode) << c.input << result.err;
        // The output must agree with the status, so a caller reading either one comes to the same
        // answer.
        bool authenticated = result.out.find("authenticated") != std::string::npos;
        EXPECT_EQ(authenticated, c.exitCode == 0) << c.input << ": " << result.out;
        // No password may show up in what the gate prints, neither on success nor in an error
        // text.
        for (const std::string& secret : {std::string("Wonder land"), std::string("builder"), tooLong})
            EXPECT_EQ((result.out + result.err).find(secret), std::string::npos) << c.input;
    }
}

// What a member of the server's group tried: root's password, one guess after another. Root and the
// system's accounts are refused before PAM is asked, so the right password does not show either.
TEST_F(PamCheck, RefusesRootAndSystemAccountsWhateverThePassword) {
    // Each name is tried with each password, eight runs in all; among them "toor" for root and
    // "d43mon" for daemon are right by the database.
    for (std::string name : {"root", "daemon"})
        for (std::string password : {"toor", "d43mon", "guess", ""}) {
            ChildResult result = check(name + "\n" + password + "\n");
            EXPECT_EQ(result.exitCode, 1) << name << " " << password;
            // The whole output is compared, so even a different wording for the right password
            // would fail.
            EXPECT_EQ(result.out, "PAM authentication failed: root and system accounts cannot log in here\n")
                << name << " " << password;
        }
    // An ordinary account still gets in, which shows that the refusals above come from the rule
    // and not from a broken PAM setup.
    EXPECT_EQ(check("alice\nWonder land\n").exitCode, 0);
}

TEST(RootGateRules, FirstUserIdOfLoginDefs) {
    struct Case {
        const char* text;
        uid_t uidMin;
    };
    // Only the exact word followed by a plain decimal number counts; a comment, a longer word,
    // hexadecimal, a sign, an overflow or an absent value leaves the default of 1000. Blanks in
    // front, tabs between and a "\r" at the end do no harm.
    const Case cases[] = {
        {"", 1000},
        {"# UID_MIN 5\nUID_MAX 60000\n", 1000},
        {"UID_MIN\t\t\t 1000\n", 1000},
        {"UID_MIN 500\n", 500},
        {"  UID_MIN 2000\r\n", 2000},
        {"UID_MIN 500\nUID_MIN 700\n", 700},  // the last line counts, as for the shadow tools
        {"UID_MINIMUM 5\n", 1000},
        {"UID_MIN 0x10\n", 1000},
        {"UID_MIN -1\n", 1000},
        {"UID_MIN 99999999999\n", 1000},
        {"UID_MIN\n", 1000},
        {"UID_MIN 3000", 3000},
    };
    for (const Case& c : cases) EXPECT_EQ(zafaux::uidMinOf(c.text), c.uidMin) << c.text;
}

TEST(RootGateRules, PausesGrowWithTheCallersFailures) {
    // The index is the number of failures so far. The first guess is free, then the pause starts
    // at 500 ms and doubles: five failures give 500 * 16 = 8000, and six stay at that limit.
    const int pauses[] = {0, 500, 1000, 2000, 4000, 8000, 8000};
    for (unsigned failures = 0; failures < std::size(pauses); failures++)
        EXPECT_EQ(zafaux::pauseMillis(failures), pauses[failures]) << failures;
    // A huge count must stay at the limit too; doubling once per failure without a bound would
    // overflow long before.
    EXPECT_EQ(zafaux::pauseMillis(4000000000u), 8000);
    zafaux::FailureRecord record{7, 1700000000};
    std::string text = zafaux::formatRecord(record);
    // Every number of failures here gives the same length, so a record written over an older one
    // covers it completely.
    EXPECT_EQ(text.size(), zafaux::formatRecord({0, 0}).size());
    EXPECT_EQ(zafaux::parseRecord(text).failures, 7u);
    EXPECT_EQ(zafaux::parseRecord(text).last, 1700000000);
    // An empty or unreadable record counts as no failures, so a new caller starts without a pause.
    EXPECT_EQ(zafaux::parseRecord("").failures, 0u);
    EXPECT_EQ(zafaux::parseRecord("garbage").failures, 0u);
    // The limit itself still belongs to the period: after exactly kForgetSeconds the seven
    // failures stand, one second later they are gone.
    EXPECT_EQ(zafaux::failuresAt(record, record.last + zafaux::kForgetSeconds), 7u);
    EXPECT_EQ(zafaux::failuresAt(record, record.last + zafaux::kForgetSeconds + 1), 0u);
    EXPECT_EQ(zafaux::failuresAt(record, record.last - 100), 7u);  // a clock set back
}

// Installed set-user-id root: guesses of one caller run one after another, each after a longer pause,
// however many the caller starts at once.
TEST(RootGateThrottle, SetUserIdGatePausesEachCallersGuesses) {
    if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
    TempDir bin;
    ASSERT_EQ(chmod(bin.path().c_str(), 0755), 0);
    std::string copy = bin / "ZAZizedOrez";
    ASSERT_EQ(runChild({"cp", kGate, copy}).exitCode, 0);
    ASSERT_EQ(chmod(copy.c_str(), 04755), 0);
    // A caller of its own, so that runs beside this one keep records of their own.
    const uid_t caller = 200000 + static_cast<uid_t>(getpid() % 100000);
    // The gate keeps one record per calling user, named by the decimal user id; the test reads it
    // as root.
    const std::string record = std::string(zafaux::kStateDirectory) + "/" + std::to_string(caller);
    // A destructor does the removal because a failing ASSERT returns from the test early and would
    // skip a call at the end.
    struct RemoveRecord {
        std::string path;
        ~RemoveRecord() { unlink(path.c_str()); }
    } removed{record};
    // A record left by an earlier run with the same id would add its failures to the count and
    // lengthen the pauses.
    unlink(record.c_str());
    const std::string id = std::to_string(caller);
    auto guess = [&](const std::string& input) {
        ChildOptions options;
        options.input = input;
        return runChild(
            {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups", copy, "-pam"}, options);
    };

    // Served one by one, four guesses wait 0, 500, 1000 and 2000 ms, 3500 ms in all. Served side
    // by side, each could find a record without failures and skip its pause.
    constexpr int kGuesses = 4;
    // Sized before the threads start, so each one writes to an element of its own and no lock is
    // needed; the results are read only after all are joined.
    std::vector<ChildResult> results(kGuesses);
    auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> guessers;
    for (int i = 0; i < kGuesses; i++)
        guessers.emplace_back(
            [&, i] { results[i] = guess("zaf-no-such-account\nguess" + std::to_string(i) + "\n"); });
    for (std::thread& t : guessers) t.join();
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    for (const ChildResult& result : results) {
        EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
        EXPECT_EQ(result.out.rfind("PAM authentication failed: ", 0), 0u) << result.out;
    }
    // The pauses after the first, second and third failure at the least.
    EXPECT_GE(took.count(), 500 + 1000 + 2000);

    // The directory and the record must belong to root and be closed to others, or a caller could
    // reset its own count.
    struct stat info;
    ASSERT_EQ(stat(zafaux::kStateDirectory, &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    ASSERT_EQ(stat(record.c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    // Exactly four: had two gates read and written the record at the same time, one failure would
    // have been lost.
    EXPECT_EQ(zafaux::parseRecord(zaftest::readFile(record)).failures, static_cast<unsigned>(kGuesses));
    // Root is refused before the record is touched.
    ChildResult root = guess("root\nguess\n");
    EXPECT_NE(root.out.find("root and system accounts cannot log in here"), std::string::npos) << root.out;
    EXPECT_EQ(zafaux::parseRecord(zaftest::readFile(record)).failures, static_cast<unsigned>(kGuesses));
}

}  // namespace
