// The child process runner with real children: /bin tools, /bin/sh as a child under test, and
// the helper program childprog (tests/proc).
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "ThrownMessage.h"
#include "core/Exception.h"
#include "core/Log.h"
#include "core/String.h"
#include "paths.h"
#include "tools/Process.h"

namespace {

using zaftest::readFile;
using zaftest::thrownMessage;

// The log gets the address of this object, so a test can change level, dir or topics after SetUp()
// and needs no second setSettings().
TestLogSettings gSettings;

// Reads until readLine() returns null at the end of the output. A child that stays silent for
// longer than the timeout makes readLine() throw, which ends the test instead of hanging it.
std::vector<std::string> allLines(Process& p, int timeout = 10) {
    std::vector<std::string> lines;
    while (char* line = p.readLine(timeout)) lines.push_back(line);
    return lines;
}

// True when pid is neither running nor a zombie of ours.
bool gone(int pid) {
    errno = 0;
    // Two checks are needed. ECHILD from waitpid() shows that the child was already reaped; if it
    // were still running, the call would return 0, and for a zombie its pid. ESRCH from kill()
    // with signal 0 shows that no process has that pid.
    return waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD && kill(pid, 0) == -1 && errno == ESRCH;
}

class ProcessTest : public testing::Test {
  protected:
    void SetUp() override {
        gSettings.dir = sandbox;
        gSettings.level = 5;
        gSettings.topics = "";
        gLog.setSettings(&gSettings);
        gLog.init(false);
    }
    std::string logText() { return readFile(sandbox + "/log"); }

    zaftest::TempDir scratch;
    // Must stay below scratch: members are initialised in the order of declaration, and this one
    // calls scratch.path().
    const std::string sandbox = scratch.path();
};

struct ResultCase {
    const char* name;
    std::vector<std::string> argv;
    bool missingDirectory;
    int result;
};

class ProcessResult : public ProcessTest, public testing::WithParamInterface<ResultCase> {};

TEST_P(ProcessResult, DecodesTheEnd) {
    const ResultCase& c = GetParam();
    Process p(c.argv[0].c_str());
    // The argument goes in through "%s" because addArg() takes a format; a percent sign in the
    // text would otherwise be interpreted. Index 0 is skipped, since the constructor already has
    // the program.
    for (size_t i = 1; i < c.argv.size(); i++) p.addArg("%s", c.argv[i].c_str());
    std::string directory = sandbox + "/missing";
    p.start(c.missingDirectory ? directory.c_str() : nullptr, false);
    allLines(p);
    EXPECT_EQ(c.result, p.getResult());
    EXPECT_EQ(c.result, p.getResult());  // stored, no second wait
}

// An exit status is passed on as it is, so "exit 3" gives 3. A program that cannot be executed
// gives 128, a working directory that cannot be entered 129, and death by a signal 1000 plus its
// number: 1000 + 9 = 1009.
INSTANTIATE_TEST_SUITE_P(Cases, ProcessResult,
                         testing::Values(ResultCase{"ExitStatus", {"/bin/sh", "-c", "exit 3"}, false, 3},
                                         ResultCase{"Success", {"/bin/echo", "x"}, false, 0},
                                         ResultCase{"NotExecutable", {"/nonexistent/tool"}, false, 128},
                                         ResultCase{"NotInPath", {"zaf-no-such-tool"}, false, 128},
                                         ResultCase{"MissingDirectory", {"/bin/echo", "x"}, true, 129},
                                         ResultCase{
                                             "KilledBySignal", {"/bin/sh", "-c", "kill -9 $$"}, false, 1009}),
                         [](const testing::TestParamInfo<ResultCase>& info) { return info.param.name; });

TEST_F(ProcessTest, ArgumentsReachTheChildUnchanged) {
    Process p("/bin/printf");
    p.addArg("%s", "[%s]\\n");
    p.addArg("a b; $(echo no) *");
    p.addArg(String::tmp + "it" + 2);
    p.addArgs("  -x\tplain   words ");
    // The program counts as argument 0, the three addArg() calls add 1 to 3, and addArgs() splits
    // its text at blanks and tabs into 4 to 6. Blanks at either end create no empty arguments.
    EXPECT_EQ(7, p.argCount());
    EXPECT_STREQ("-x", p.arg(4));
    EXPECT_STREQ("words", p.arg(6));
    EXPECT_EQ(0, p.run());
}

TEST_F(ProcessTest, RunReadsEveryLine) {
    Process p("/bin/printf");
    // The text is a format even without further parameters, so the doubled percent sign reaches
    // the child as a single one.
    p.addArg("[%%s]\\n");
    p.addArg("a b; $(echo no) *");
    p.addArg("two");
    p.start(nullptr, false);
    // printf applies its format again for each further argument, hence one line per argument. The
    // unexpanded $(echo no) shows that no shell sits between.
    EXPECT_EQ((std::vector<std::string>{"[a b; $(echo no) *]", "[two]"}), allLines(p));
    EXPECT_EQ(0, p.getResult());
    EXPECT_EQ(nullptr, p.readLine(1));  // the reader is gone with the result
}

TEST_F(ProcessTest, ArgumentLimit) {
    Process p("/bin/true");
    // Adds 254 arguments; together with the program that makes the limit of 255.
    for (int i = 1; i < 255; i++) p.addArg("%d", i);
    EXPECT_EQ(255, p.argCount());
    EXPECT_EQ("Process::addArg: to many args", thrownMessage([&] { p.addArg("one too many"); }));
    EXPECT_EQ("Process::addArg: to many args",
              thrownMessage([&] { p.addArg(String::tmp + "temporary freed on the throw"); }));
    // A refused argument leaves the list as it was, so the process can still be run.
    EXPECT_EQ(255, p.argCount());
    EXPECT_EQ(0, p.run());  // 254 arguments still go to the child
}

TEST_F(ProcessTest, LongArgumentIsCut) {
    Process p("/bin/true");
    p.addArg("%s", std::string(2000, 'z').c_str());
    EXPECT_EQ(1023u, strlen(p.arg(1)));
}

TEST_F(ProcessTest, TimeoutLeavesTheChildRunningUntilTerminate) {
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    // A timeout is only reported to the caller. The child lives on, which the kill() with signal 0
    // confirms, and ending it is the caller's job.
    EXPECT_EQ("timeout", thrownMessage([&] { p.readLine(1); }));
    EXPECT_EQ(0, kill(p.getPid(), 0));
    p.terminate();
    EXPECT_EQ(1000 + SIGTERM, p.getResult());
    EXPECT_TRUE(gone(p.getPid()));
}

TEST_F(ProcessTest, TerminateKillsAChildThatIgnoresSigterm) {
    Process p(zaftest::binary("childprog").c_str());
    p.addArg("ignoreterm");
    // Shortens the time between SIGTERM and SIGKILL, which the test has to sit through in full
    // because the child does not react to the first signal.
    p.setTerminateGraceMillis(300);
    p.start(nullptr, false);
    // Waiting for this line makes sure the child is up before the signal is sent. Killed too
    // early, it could end with 1015 in place of 1009.
    EXPECT_STREQ("ready", p.readLine(10));
    p.terminate();
    EXPECT_EQ(1009, p.getResult());
}

TEST_F(ProcessTest, DestructorKillsAndReaps) {
    // Declared outside the block because the pid is needed after the Process object is destroyed.
    int pid;
    {
        Process p("/bin/sleep");
        p.addArg("30");
        p.start(nullptr, false);
        pid = p.getPid();
        ASSERT_GT(pid, 0);
    }
    EXPECT_TRUE(gone(pid));
}

TEST_F(ProcessTest, CancelSignalsWithoutMarkerWhenDelivered) {
    Process p("/bin/sleep");
    p.addArg("30");
    p.start(nullptr, false);
    p.cancel();
    EXPECT_EQ(1000 + SIGTERM, p.getResult());
    // The marker's name is the prefix followed by the pid. Since the signal could be delivered, no
    // such file may exist.
    std::string marker = std::string(Process::kCancelMarkerPrefix) + std::to_string(p.getPid());
    EXPECT_NE(0, access(marker.c_str(), F_OK));
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find("kill " + std::to_string(p.getPid()) + "\n"));
    // The log holds one line before the kill and one with its return value, where 0 means
    // delivered.
    EXPECT_NE(std::string::npos, log.find("kill " + std::to_string(p.getPid()) + " = 0\n"));
}

TEST_F(ProcessTest, SeparateOrMergedStandardError) {
    {
        Process merged(zaftest::binary("childprog").c_str());
        merged.addArg("outerr");
        merged.start(nullptr, false);
        // With false as the second argument of start(), both output streams arrive through
        // readLine() and there is no separate descriptor for errors.
        EXPECT_EQ((std::vector<std::string>{"out", "err"}), allLines(merged));
        EXPECT_EQ(-1, merged.stderrFd());
    }
    Process separate(zaftest::binary("childprog").c_str());
    separate.addArg("outerr");
    separate.start(nullptr, true);
    // With true, readLine() delivers standard error, and standard output has to be fetched raw by
    // the loop below.
    EXPECT_EQ((std::vector<std::string>{"err"}), allLines(separate));
    std::string raw;
    char buffer[64];
    for (;;) {
        // Three outcomes: 0 is the end of the output, a negative value with EAGAIN means nothing
        // is there yet, and a positive value is the number of bytes. The buffer is not terminated,
        // so the append needs that count.
        int n = separate.readStdoutNonBlocking(buffer, sizeof buffer);
        if (n == 0) break;
        if (n < 0) {
            ASSERT_EQ(EAGAIN, errno);
            // Waits for data, so that the loop does not spin while the child is still working.
            separate.waitForIO();
            continue;
        }
        raw.append(buffer, n);
    }
    EXPECT_EQ("out\n", raw);
    EXPECT_EQ(0, separate.getResult());
}

TEST_F(ProcessTest, ChildInheritsNoOtherDescriptor) {
    int leaky[2];
    ASSERT_EQ(0, pipe(leaky));  // without close-on-exec, like a socket of the server
    Process p(zaftest::binary("childprog").c_str());
    p.addArg("fds");
    p.start(nullptr, false);
    EXPECT_EQ((std::vector<std::string>{"end"}), allLines(p));
    EXPECT_EQ(0, p.getResult());
    close(leaky[0]);
    close(leaky[1]);
}

TEST_F(ProcessTest, WorkingDirectory) {
    Process p("/bin/pwd");
    p.start(sandbox.c_str(), false);
    char* line = p.readLine(10);
    ASSERT_NE(nullptr, line);
    // pwd prints the resolved path, and the temporary directory may lie behind a symbolic link.
    // The result is allocated by realpath() and freed below.
    char* real = realpath(sandbox.c_str(), nullptr);
    EXPECT_STREQ(real, line);
    free(real);
    EXPECT_EQ(0, p.getResult());
}

TEST_F(ProcessTest, HandedOverStdinIsClosedInTheServer) {
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    ASSERT_EQ(6, write(fds[1], "hello\n", 6));
    // As long as any write end stayed open, cat would see no end of its input and the reading
    // below would time out.
    close(fds[1]);
    Process p("/bin/cat");
    p.setStdin(fds[0]);
    p.start(nullptr, false);
    // start() takes the descriptor over and closes the parent's copy. The caller must not use or
    // close that number afterwards.
    EXPECT_EQ(-1, fcntl(fds[0], F_GETFD));
    EXPECT_EQ(-1, p.stdinFd());
    EXPECT_EQ((std::vector<std::string>{"hello"}), allLines(p));
    EXPECT_EQ(0, p.getResult());
}

TEST_F(ProcessTest, FeedingStdinRaw) {
    Process p("/bin/cat");
    p.start(nullptr, false);
    ASSERT_EQ(4, p.writeStdinNonBlocking("abc\n", 4));
    // Gives cat its end of input; otherwise it would keep waiting and allLines() would not finish.
    p.closeStdin();
    EXPECT_EQ(-1, p.stdinFd());
    EXPECT_EQ((std::vector<std::string>{"abc"}), allLines(p));
    EXPECT_FALSE(p.hasBufferedLine());
    EXPECT_EQ(0, p.getResult());
}

TEST_F(ProcessTest, OutputFileAboveLevel9) {
    // Above level 9 the child's output goes to the file given to setOutputLog().
    gSettings.level = 10;
    std::string path = sandbox + "/job/user/20260101.001";
    Process p("/bin/printf");
    // printf expands the escapes itself. The CR LF becomes a single newline in the file, and the
    // unfinished last line gets one too.
    p.addArg("one\\r\\ntwo");
    p.setOutputLog(String::tmp + path.c_str());
    EXPECT_EQ(0, p.run());
    EXPECT_EQ("one\ntwo\n", readFile(path));
    struct stat info;
    // The directories job and user did not exist, so they were made on the way, open to the owner
    // alone.
    ASSERT_EQ(0, stat((sandbox + "/job/user").c_str(), &info));
    EXPECT_EQ(0700u, info.st_mode & 0777);
}

TEST_F(ProcessTest, EchoIntoTheLogAtLevel9OrBelow) {
    gSettings.level = 9;
    std::string path = sandbox + "/never";
    Process p("/bin/echo");
    p.addArg("hello");
    p.setOutputLog(path.c_str());
    p.logArgs();
    p.start(nullptr, false);
    allLines(p);
    char prefix[16];
    // Echoed lines carry the letter S and the child's pid padded to five digits. The pid is known
    // only after start().
    snprintf(prefix, sizeof prefix, "S%05d ", p.getPid());
    EXPECT_EQ(0, p.getResult());
    EXPECT_NE(0, access(path.c_str(), F_OK));
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find(std::string(prefix) + "hello\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" L4 Process: \"/bin/echo\"\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" L4        1: \"hello\"\n")) << log;
}

TEST_F(ProcessTest, NoEchoWithoutOutputLog) {
    Process p("/bin/echo");
    p.addArg("quiet-line");
    EXPECT_EQ(0, p.run());
    // Level 5 would allow the echo as in the test above, but without setOutputLog() the child's
    // lines stay out of the log.
    EXPECT_EQ(std::string::npos, logText().find("quiet-line"));
}

TEST_F(ProcessTest, StartTracingLeavesChildRecords) {
    // The log's directory is where the records go.
    ASSERT_EQ(0, mkdir((sandbox + "/logdir").c_str(), 0700));
    gSettings.dir = sandbox + "/logdir";
    gSettings.topics = "Process::start Process";

    Process ran("/bin/true");
    EXPECT_EQ(0, ran.run());
    // The child writes one number per stage into childs/<pid>. A successful start stops at 4; the
    // 5 appears when the program could not be executed.
    EXPECT_EQ("1\n2\n3\n4\n", readFile(sandbox + "/logdir/childs/" + std::to_string(ran.getPid())));
    Process missing("/nonexistent/tool");
    EXPECT_EQ(128, missing.run());
    EXPECT_EQ("1\n2\n3\n4\n5\n", readFile(sandbox + "/logdir/childs/" + std::to_string(missing.getPid())));

    std::string log = logText();
    std::string pid = std::to_string(ran.getPid());
    EXPECT_NE(std::string::npos, log.find("Process start() /bin/true " + pid + "\n")) << log;
    EXPECT_NE(std::string::npos, log.find("Process getResult() " + pid + " 0\n")) << log;
}

// The number is right-aligned: eight blanks stand before 9 and seven before 10, so the colons line
// up.
TEST_F(ProcessTest, LogArgsNumbersFromTenWithOneBlankLess) {
    Process p("/bin/true");
    for (int i = 1; i <= 10; i++) p.addArg("a%d", i);
    p.logArgs();
    std::string log = logText();
    EXPECT_NE(std::string::npos, log.find(" L4        9: \"a9\"\n")) << log;
    EXPECT_NE(std::string::npos, log.find(" L4       10: \"a10\"\n")) << log;
}

}  // namespace
