// Start-up of the real program: its roles and usage, the banner and pid file, SIGHUP and SIGTERM, and
// a daemon that goes to the background with its log in a file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using Clock = std::chrono::steady_clock;

using zaftest::readFile;

namespace {

bool waitFor(const std::function<bool()>& condition, int timeoutMs = 15000) {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!condition()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

struct Result {
    int status;
    std::string output;
};

// Runs a program with the given argv and extra environment, standard input from /dev/null, and
// collects its standard output and error through a file: a daemon going to the background keeps its
// output open, so a pipe would never end.
Result run(const std::string& program, std::vector<std::string> args,
           const std::vector<std::string>& env = {}) {
    char outTemplate[] = "/tmp/zaf-startup-out-XXXXXX";
    int outFd = mkstemp(outTemplate);
    unlink(outTemplate);
    std::vector<std::string> environment;
    for (char** e = environ; *e; ++e) environment.push_back(*e);
    for (const auto& e : env) environment.push_back(e);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    int nullFd = open("/dev/null", O_RDONLY);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(nullFd, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(nullFd);
    int status = -1;
    waitpid(pid, &status, 0);
    std::string output;
    char buffer[4096];
    lseek(outFd, 0, SEEK_SET);
    for (ssize_t n; (n = read(outFd, buffer, sizeof buffer)) > 0;) output.append(buffer, n);
    close(outFd);
    return {status, output};
}

bool processGone(pid_t pid) {
    // A process that ended but is not yet reaped by its new parent shows as a zombie.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 1, 3, " Z ") == 0;
}

TEST(Startup, RolesByProgramName) {
    std::string daemon = zaftest::binary("ZAFserver");
    // The shared runner gives a sanitizer finding an exit status of its own, so it cannot pass for these.
    zaftest::ChildResult usage = zaftest::runChild({daemon, "--no-such-option"});
    std::string usageText = usage.out + usage.err;
    EXPECT_EQ(usage.exitCode, 0) << usage.err;
    EXPECT_EQ(usageText.find("ZAFserver Pro 2.7.0\n"), 0u) << usageText;
    EXPECT_NE(usageText.find("Usage: " + daemon + " [options]\n"), std::string::npos) << usageText;

    for (const char* tool : {"ZAFpasswd", "ZAFuseradd"}) {
        std::string path = zaftest::binary(tool);
        zaftest::ChildResult r = zaftest::runChild({path});
        EXPECT_EQ(r.exitCode, 1) << tool << " " << r.err;
        EXPECT_EQ(r.out + r.err, "Usage: " + path + " <userid>\n");
    }
}

TEST(Startup, BannerPidFileHangUpAndTerm) {
    DaemonSandbox sandbox;
    sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog(" L5 waiting for request...\n"));
    std::string log = sandbox.logText();
    EXPECT_NE(log.find(" L1 *** ZAFserver Pro 2.7.0, "), std::string::npos) << log;
    EXPECT_NE(log.find(" L1 uid = " + std::to_string(getuid()) + ", euid = " + std::to_string(geteuid())),
              std::string::npos)
        << log;
    EXPECT_EQ(readFile(sandbox.path("ZAFserver.pid")), std::to_string(sandbox.pid()) + "\n");

    kill(sandbox.pid(), SIGHUP);
    ASSERT_TRUE(sandbox.waitForLog(" L1 sigHupHandler: reopening the log file\n"));
    // Still serving after the signal.
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.greeting().last(), "OK connected");
    client.close();

    int status = sandbox.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_NE(sandbox.logText().find(" L1 sigTermHandler: preparing for termination\n"), std::string::npos);
}

TEST(Startup, BackgroundDaemonLogsToItsFileAndReopensItOnHangUp) {
    // Only the tree of the sandbox: the daemon is started here, without --fg and --stdout.
    DaemonSandbox sandbox;
    int port = zaftest::freePort();
    passwd* pw = getpwuid(geteuid());
    group* gr = getgrgid(getegid());
    ASSERT_TRUE(pw && gr);
    sandbox.writeFile("config/config", "portNo=" + std::to_string(port) + "\nlogLevel=5\nsimulation=on\n");
    sandbox.writeFile("config/config-root",
                      std::string("user=") + pw->pw_name + "\ngroup=" + gr->gr_name + "\n");
    std::string daemon = zaftest::binary("ZAFserver");
    std::string pidFile = sandbox.path("ZAFserver.pid");
    std::vector<std::string> env = {
        "CONFIGDIR=" + sandbox.path("config"),
        "LOGDIR=" + sandbox.path("log"),
        "SPOOLDIR=" + sandbox.path("spool"),
        "PROJECTSDIR=" + sandbox.path("projects"),
        "EXPORTDIR=" + sandbox.path("export"),
        "HTTPDIR=" + sandbox.path("http"),
        "BINDIR=" + zaftest::binary(""),
        "TOOLSDIR=" + zaftest::binary(""),
        "pidFile=" + pidFile,
    };

    // The program returns at once; the daemon goes on in its child.
    Result started = run(daemon, {daemon}, env);
    ASSERT_TRUE(WIFEXITED(started.status) && WEXITSTATUS(started.status) == 0) << started.output;
    pid_t pid = 0;
    ASSERT_TRUE(waitFor([&] {
        pid = atoi(readFile(pidFile).c_str());
        return pid > 0;
    }));
    struct Stopper {
        pid_t pid;
        ~Stopper() {
            if (!processGone(pid)) kill(pid, SIGKILL);
        }
    } stopper{pid};

    std::string logPath = sandbox.path("log/log");
    ASSERT_TRUE(waitFor([&] {
        return readFile(logPath).find(" L5 waiting for request...\n") != std::string::npos;
    })) << readFile(logPath)
        << started.output;
    EXPECT_NE(readFile(logPath).find(" L1 *** ZAFserver Pro 2.7.0, "), std::string::npos);

    ASSERT_EQ(rename(logPath.c_str(), (logPath + ".1").c_str()), 0);
    // The connects log, kept open, is let go as well.
    std::string connectsPath = sandbox.path("log/connects");
    ASSERT_EQ(rename(connectsPath.c_str(), (connectsPath + ".1").c_str()), 0);
    kill(pid, SIGHUP);
    ASSERT_TRUE(waitFor([&] {
        return readFile(logPath + ".1").find("sigHupHandler: reopening the log file\n") != std::string::npos;
    }));
    // The next lines go to a new file at the old path.
    ZAFClient client;
    client.connectRaw("127.0.0.1", port);
    EXPECT_TRUE(waitFor([&] {
        return readFile(logPath).find(" L4 Connection 1 accepted\n") != std::string::npos;
    })) << readFile(logPath);
    client.close();
    ZAFClient protocol;
    protocol.connect("127.0.0.1", port, ZAFClient::Mode::Plain);
    protocol.close();
    EXPECT_TRUE(waitFor([&] { return !readFile(connectsPath).empty(); }));
    EXPECT_EQ("", readFile(connectsPath + ".1"));

    kill(pid, SIGTERM);
    EXPECT_TRUE(waitFor([&] { return processGone(pid); }));
    EXPECT_NE(readFile(logPath).find(" L1 sigTermHandler: preparing for termination\n"), std::string::npos)
        << readFile(logPath);
}

// A start that cannot serve ends with a non-zero status and says why on standard error (a service
// manager's journal) and in its log file, which is not open yet when the port fails.
TEST(Startup, FailedStartSaysWhyOnStandardErrorAndInTheLog) {
    DaemonSandbox sandbox;
    passwd* pw = getpwuid(geteuid());
    group* gr = getgrgid(getegid());
    ASSERT_TRUE(pw && gr);
    sandbox.writeFile("config/config", "portNo=70000\nsimulation=on\n");
    sandbox.writeFile("config/config-root",
                      std::string("user=") + pw->pw_name + "\ngroup=" + gr->gr_name + "\n");
    std::string daemon = zaftest::binary("ZAFserver");
    Result r = run(daemon, {daemon, "--fg"},
                   {"CONFIGDIR=" + sandbox.path("config"), "LOGDIR=" + sandbox.path("log"),
                    "pidFile=" + sandbox.path("ZAFserver.pid")});
    EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 1) << r.status << r.output;
    EXPECT_NE(r.output.find("cannot bind socket to port 70000\n"), std::string::npos) << r.output;
    EXPECT_NE(
        readFile(sandbox.path("log/log")).find(" L1 Start-up failed: cannot bind socket to port 70000\n"),
        std::string::npos)
        << readFile(sandbox.path("log/log"));
}

// A failed check keeps the daemon up, in its error state, for the web pages and the editor; whoever
// started it still reads the reason on standard error.
TEST(Startup, ConfigurationErrorAtStartIsToldOnStandardError) {
    DaemonSandbox sandbox;
    sandbox.addConfig("soxPath=/nonexistent/sox");
    sandbox.start();
    ASSERT_TRUE(sandbox.waitForLog("reload(): The tool sox (/nonexistent/sox) does not exist"));
    EXPECT_NE(readFile(sandbox.path("stderr.log"))
                  .find("reload(): The tool sox (/nonexistent/sox) does not exist\n"),
              std::string::npos)
        << readFile(sandbox.path("stderr.log"));
    // Still serving: a client is pointed at the web pages that show the error.
    std::string greeting = sandbox.connect().greeting().last();
    EXPECT_EQ(greeting.rfind("ERR Server Configuration Error - see http://", 0), 0u) << greeting;
}

}  // namespace
