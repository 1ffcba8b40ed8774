// Start-up and the files with secrets: a port held by another process is told at once on standard
// error, what saves cut off by a kill left is removed, and the account tool makes the accounts file
// for its owner only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;

namespace {

namespace fs = std::filesystem;

TEST(StartupFiles, APortInUseIsToldOnStandardError) {
    DaemonSandbox sandbox;
    sandbox.start();
    // A second daemon of the same configuration, writing its log to a file: it cannot bind.
    std::string port = std::to_string(sandbox.port());
    std::thread stopper;
    zaftest::ChildResult second = zaftest::runChild(
        {zaftest::binary("ZAFserver"), "--fg"},
        {.environment = {"CONFIGDIR=" + sandbox.path("config"), "LOGDIR=" + sandbox.path("log"),
                         "SPOOLDIR=" + sandbox.path("spool"), "pidFile=" + sandbox.path("second.pid"),
                         "ZAFserverConfig"},
         .started = [&](pid_t pid) {
             stopper = std::thread([pid] {
                 std::this_thread::sleep_for(std::chrono::seconds(4));
                 kill(pid, SIGKILL);
             });
         }});
    stopper.join();
    EXPECT_NE(second.err.find("cannot bind socket to port " + port), std::string::npos) << second.err;
    EXPECT_NE(second.err.find("trying again every second"), std::string::npos);
}

TEST(StartupFiles, LeftoversOfCutOffSavesAreRemoved) {
    DaemonSandbox sandbox;
    for (const char* name : {"config.new", "accounts.new", "password.new", "accounts.Xy3aB9"})
        sandbox.writeFile(std::string("config/") + name, "alice:HASH:\n");
    sandbox.writeFile("config/accounts.keep", "an administrator's copy");
    sandbox.start();
    for (const char* name : {"config.new", "accounts.new", "password.new", "accounts.Xy3aB9"})
        EXPECT_FALSE(fs::exists(sandbox.path(std::string("config/") + name))) << name;
    EXPECT_TRUE(fs::exists(sandbox.path("config/accounts.keep")));
}

TEST(StartupFiles, TheAccountToolMakesThePrivateFile) {
    zaftest::TempDir dir;
    // The tool runs as an administrator would start it, with the usual mask.
    mode_t mask = umask(022);
    zaftest::ChildResult made = zaftest::runChild(
        {zaftest::binary("ZAFuseradd"), "alice"},
        {.input = "secret\n", .environment = {"CONFIGDIR=" + dir.path(), "ZAFserverConfig"}});
    umask(mask);
    ASSERT_EQ(made.exitCode, 0) << made.err;
    struct stat st;
    ASSERT_EQ(stat((dir.path() + "/accounts").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(zaftest::readFile(dir.path() + "/accounts").rfind("alice:", 0), 0u);
}

}  // namespace
