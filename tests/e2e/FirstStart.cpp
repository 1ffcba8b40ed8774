// The first start of a fresh installation: an empty configuration directory is filled with the
// configuration file, the greeting and reservation messages and a generated editor password.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "ChildRun.h"
#include "TempDir.h"
#include "client/Client.h"
#include "paths.h"

namespace fs = std::filesystem;

using zaftest::readFile;

namespace {

// A fresh configuration names the default port, so the test needs that one.
bool defaultPortFree() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(12411);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return free;
}

TEST(FirstStart, EmptyConfigurationDirectoryIsFilledIn) {
    if (!defaultPortFree()) GTEST_SKIP() << "port 12411 is taken on this machine";
    char rootTemplate[] = "/tmp/zaf-firststart-XXXXXX";
    ASSERT_NE(mkdtemp(rootTemplate), nullptr);
    const fs::path root = rootTemplate;
    for (const char* dir : {"config", "log", "spool", "projects", "export", "http"})
        fs::create_directory(root / dir);
    const fs::path output = root / "stdout.log";

    // Made before fork: the child only redirects its output and starts the daemon.
    std::vector<std::string> environment = zaftest::environmentWith({
        "CONFIGDIR=" + (root / "config").string(),
        "LOGDIR=" + (root / "log").string(),
        "SPOOLDIR=" + (root / "spool").string(),
        "PROJECTSDIR=" + (root / "projects").string(),
        "EXPORTDIR=" + (root / "export").string(),
        "HTTPDIR=" + (root / "http").string(),
        "pidFile=" + (root / "pid").string(),
    });
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = zaftest::binary("ZAFserver"), fg = "--fg", toStdout = "--stdout";
    char* argv[] = {program.data(), fg.data(), toStdout.data(), nullptr};
    int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(out, 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(out, 1);
        dup2(out, 2);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    close(out);
    ASSERT_GT(pid, 0);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (readFile(output).find("*** ZAFserver Pro 2.7.0, ") == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // An answered client shows the accept loop is running, with the signal handlers in place.
    std::string greeting;
    try {
        ZAFClient client;
        client.connect("127.0.0.1", 12411, ZAFClient::Mode::Plain);
        greeting = client.greeting().last();
    } catch (const ZAFClient::Error& e) {
        greeting = e.what();
    }
    // This machine may lack tools a fresh configuration names: the server then refuses with its
    // configuration error, which is an answer all the same.
    EXPECT_TRUE(greeting == "OK connected" || greeting.rfind("ERR Server Configuration Error", 0) == 0)
        << greeting;
    kill(pid, SIGTERM);
    int status = -1;
    waitpid(pid, &status, 0);

    const std::string log = readFile(output);
    EXPECT_NE(log.find("*** ZAFserver Pro 2.7.0, "), std::string::npos) << log;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << log;

    const std::string config = readFile(root / "config" / "config");
    EXPECT_EQ(config.rfind("# Configuration of ZAFserver\n", 0), 0u) << config;
    int sections = 0;
    for (const char* section : {"# 1. ", "# 2. ", "# 3. ", "# 4. ", "# 5. ", "# 6. ", "# 7. "})
        sections += config.find(section) != std::string::npos;
    EXPECT_EQ(sections, 7) << config;
    EXPECT_NE(config.find("portNo=12411"), std::string::npos);
    EXPECT_FALSE(readFile(root / "config" / "greeting").empty());
    EXPECT_FALSE(readFile(root / "config" / "waitForCD").empty());

    const fs::path passwordFile = root / "config" / "password";
    EXPECT_TRUE(std::regex_match(readFile(passwordFile), std::regex("[A-Z]{8}")));
    struct stat st {};
    ASSERT_EQ(stat(passwordFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(log.find(readFile(passwordFile)), std::string::npos) << "the password is never logged";

    if (!HasFailure()) fs::remove_all(root);
}

}  // namespace
