// The daemon's pid file, its signal handlers and giving up root rights.
#include "daemon/Daemon.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "core/Log.h"
#include "core/Thread.h"
#include "daemon/Signals.h"

namespace {

using zaftest::readFile;

// Lives until the process ends: gLog keeps reading it, also in the exit handlers.
TestLogSettings gSettings;
// A plain array rather than a std::string, so markNormalExit can still read it while the process
// is exiting and static objects are being destroyed.
char gExitMarker[512];

// The file appears when the process leaves through exit(), which runs the atexit handlers. _exit()
// and death by a signal do not run them, so its absence is evidence as well.
void markNormalExit() {
    FILE* f = fopen(gExitMarker, "w");
    if (f) fclose(f);
}

// The bodies of EXPECT_EXIT run in a child process, whose memory the test cannot see afterwards.
// The child therefore reports through its exit status, the log and the marker file in the
// directory both share.
class DaemonTest : public ::testing::Test {
  protected:
    // Fills the globals that startDaemonSignals and markNormalExit use, before a test starts its
    // child.
    void SetUp() override {
        gSettings.dir = dir;
        snprintf(gExitMarker, sizeof gExitMarker, "%s/exited-normally", dir.c_str());
    }
    // In the child of a death test: the log in the test directory, the handlers of the daemon.
    static void startDaemonSignals() {
        gLog.setSettings(&gSettings);
        gLog.init(false);
        atexit(markNormalExit);
        installSignalHandlers();
    }

    // What the accept loop does when the signal pipe wakes it.
    static void handleSignalsWithin(int millis) {
        pollfd wake = {signalDescriptor(), POLLIN, 0};
        // A result of 0 is the timeout and -1 an error. Both return without handling anything, so
        // the caller's next statement, such as _exit(3), tells the test that no signal arrived.
        if (poll(&wake, 1, millis) == 1) handlePendingSignals();
    }

    std::string log() const { return readFile(dir + "/log"); }

    // Must stay above dir: members are initialised in the order of declaration, and dir takes its
    // path from here.
    zaftest::TempDir scratch;
    const std::string dir = scratch.path();
};

TEST_F(DaemonTest, WritesThePidFileNamedByTheEnvironment) {
    std::string path = dir + "/ZAFserver.pid";
    setenv("pidFile", path.c_str(), 1);
    writePidFile();
    EXPECT_EQ(readFile(path), std::to_string(getpid()) + "\n");

    // An unwritable place is skipped.
    std::string unwritable = dir + "/missing/ZAFserver.pid";
    setenv("pidFile", unwritable.c_str(), 1);
    writePidFile();
    EXPECT_FALSE(std::filesystem::exists(unwritable));

    // Without the variable the built-in path applies. Unsetting it also keeps the scratch path out
    // of later tests in the same process.
    unsetenv("pidFile");
    EXPECT_STREQ(pidFilePath(), "/var/run/ZAFserver.pid");
}

// The handler may do no more than note the signal; the exit belongs to handlePendingSignals.
// Status 0 proves that the pending signal ended the process, as a child that got past that call
// would end with 3.
TEST_F(DaemonTest, TermFromAnyThreadExitsThroughTheExitHandlersOnTheLoopsThread) {
    // The second round raises the signal on a thread that has finished before the pipe is polled,
    // so the note must reach the polling thread from elsewhere.
    for (bool otherThread : {false, true}) {
        EXPECT_EXIT(
            {
                startDaemonSignals();
                if (otherThread)
                    std::thread([] { raise(SIGTERM); }).join();
                else
                    raise(SIGTERM);
                // The handler only noted the signal: the process still runs here.
                gLog.log(1, "noted");
                handleSignalsWithin(1000);
                _exit(3);
            },
            testing::ExitedWithCode(0), "");
        std::string text = log();
        size_t noted = text.find(" L1 noted\n");
        EXPECT_NE(noted, std::string::npos) << text;
        // Searching from the position of "noted" proves the order: the termination line was
        // written after the handler had returned.
        EXPECT_NE(text.find(" L1 sigTermHandler: preparing for termination\n", noted), std::string::npos)
            << text;
        EXPECT_TRUE(std::filesystem::exists(gExitMarker));
        // Marker and log go away so that the second round cannot pass on the files of the first.
        unlink(gExitMarker);
        unlink((dir + "/log").c_str());
    }
}

// Unlike SIGTERM, these signals are dealt with at once: the child does nothing after raise, yet
// the line is in the log. The process must still die of the same signal, so its parent sees the
// true cause, and the exit handlers must not run.
TEST_F(DaemonTest, FaultSignalsEndByTheSignalAfterALogLine) {
    const struct {
        int signalNumber;
        const char* line;
    } cases[] = {
        {SIGSEGV, "sigSegvHandler: preparing for termination"},
        {SIGBUS, "sigBusHandler: preparing for termination"},
        {SIGABRT, "sigAbrtHandler: preparing for termination"},
        {SIGFPE, "sigFpeHandler: preparing for termination"},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(
            {
                startDaemonSignals();
                raise(c.signalNumber);
            },
            testing::KilledBySignal(c.signalNumber), "")
            << c.line;
        EXPECT_NE(log().find(c.line), std::string::npos) << log();
        EXPECT_FALSE(std::filesystem::exists(gExitMarker)) << c.line;
        unlink((dir + "/log").c_str());
    }
}

// The rename imitates a log rotation: an open file keeps its new name log.1 until it is reopened.
// One call handles both signals, the hang-up first, so its own line still lands in log.1 while the
// broken pipe line goes to the new log. By default either signal would have killed the process.
TEST_F(DaemonTest, HangUpReopensTheLogAndBrokenPipeIsLogged) {
    EXPECT_EXIT(
        {
            startDaemonSignals();
            rename((gSettings.dir + "/log").c_str(), (gSettings.dir + "/log.1").c_str());
            raise(SIGHUP);
            raise(SIGPIPE);
            handlePendingSignals();
            gLog.log(1, "still running");
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
    EXPECT_NE(readFile(dir + "/log.1").find(" L1 sigHupHandler: reopening the log file\n"),
              std::string::npos);
    EXPECT_NE(log().find(" L5 sigPipeHandler: broken pipe\n"), std::string::npos) << log();
    EXPECT_NE(log().find(" L1 still running\n"), std::string::npos) << log();
}

// The rights are dropped in a child because the test process could not get them back. Each check
// ends it with its own status: 2 for a root group left over, 3 for a wrong user or group id, 4 if
// root can be regained, 5 for the umask, 6 for HOME.
TEST_F(DaemonTest, GivesUpRootRightsForGood) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    struct passwd* nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // The ids are copied because a later lookup may overwrite the record that getpwnam returned.
    uid_t uid = nobody->pw_uid;
    gid_t gid = nobody->pw_gid;
    // Gives the child a HOME to lose; without it the check for its removal could pass by chance.
    setenv("HOME", "/root", 1);
    EXPECT_EXIT(
        {
            dropRootRights(static_cast<int>(uid), static_cast<int>(gid), "nobody");
            gid_t groups[64];
            int n = getgroups(64, groups);
            for (int i = 0; i < n; i++)
                if (groups[i] == 0) _exit(2);
            if (getuid() != uid || geteuid() != uid || getgid() != gid || getegid() != gid) _exit(3);
            if (setuid(0) == 0) _exit(4);
            if (umask(0) != 077) _exit(5);
            if (getenv("HOME")) _exit(6);
            _exit(0);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
