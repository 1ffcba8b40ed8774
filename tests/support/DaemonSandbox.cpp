#include "DaemonSandbox.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "ChildRun.h"
#include "KitSetup.h"
#include "TempDir.h"
#include "paths.h"

namespace zaftest {

namespace {

using Clock = std::chrono::steady_clock;

// The sandbox's subdirectories and the environment variables that move the daemon's directories there.
const struct {
    const char* variable;
    const char* directory;
} kDirectories[] = {
    {"CONFIGDIR", "config"}, {"LOGDIR", "log"},   {"SPOOLDIR", "spool"},   {"PROJECTSDIR", "projects"},
    {"EXPORTDIR", "export"}, {"HTTPDIR", "http"}, {"ZAFKIT_STATE", "kit"},
};

// Closes its descriptor when it goes.
struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0) close(fd);
    }
};

int countEntries(const std::string& directory) {
    DIR* d = opendir(directory.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
    closedir(d);
    return n;
}

std::string currentUserName() {
    passwd* pw = getpwuid(geteuid());
    return pw != nullptr ? pw->pw_name : std::to_string(geteuid());
}

std::string currentGroupName() {
    group* gr = getgrgid(getegid());
    return gr != nullptr ? gr->gr_name : std::to_string(getegid());
}

}  // namespace

int freePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        throw std::runtime_error("cannot find a free port");
    }
    close(fd);
    return ntohs(address.sin_port);
}

DaemonSandbox::DaemonSandbox() {
    char pattern[] = "/tmp/zafsandbox-XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    for (const auto& d : kDirectories) std::filesystem::create_directories(path(d.directory));
    // The configuration's reload insists on a MIME types table; tests may write their own.
    writeFile("config/mime.types", mimeTypesText());
    // The daemon keeps running as the user who started the test.
    rootConfig_.push_back("user=" + currentUserName());
    rootConfig_.push_back("group=" + currentGroupName());
    config_.push_back("logLevel=5");
    config_.push_back("debug=threads");
    // The kit's standard drives as the writers. As root, the server runs every check and real code
    // path with simulation off; otherwise it cannot hand devices over or run tools as root.
    std::string devices = createKitDrives(path("kit"));
    linkReloadTools(path("bin"), path("bin"));
    if (geteuid() == 0) {
        for (const std::string& line : kitReloadConfig(devices, path("bin"))) config_.push_back(line);
    } else {
        config_.push_back("simulation=on");
        config_.push_back("devices=" + devices);
    }
}

ChildResult DaemonSandbox::addAccount(const std::string& name, const std::string& password) const {
    return runChild(
        {binary("ZAFuseradd"), name},
        {.input = password + "\n", .environment = {"CONFIGDIR=" + path("config"), "ZAFserverConfig"}});
}

int DaemonSandbox::kit(const std::vector<std::string>& arguments) const {
    std::vector<std::string> argv = {binary("zafkit")};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    try {
        return runChild(argv, {.environment = {"ZAFKIT_STATE=" + path("kit")}}).exitCode;
    } catch (const std::runtime_error&) {
        return -1;
    }
}

DaemonSandbox::~DaemonSandbox() {
    if (pid_ > 0) {
        int status = stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the daemon did not end with status 0 after SIGTERM (wait status " << status << "); log in "
            << path("stdout.log");
    }
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    bool failed = test != nullptr && test->result() != nullptr && test->result()->Failed();
    if (failed) {
        std::fprintf(stderr, "sandbox kept for inspection: %s\n", root_.c_str());
    } else {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
}

namespace {

// The item name of a configuration line, lower-cased (names are compared without regard to case).
std::string itemName(const std::string& line) {
    std::string name = line.substr(0, line.find_first_of("= \t"));
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

// A second line for an item would be a configuration error: the new line replaces the old one.
void setLine(std::vector<std::string>& lines, const std::string& line) {
    std::string name = itemName(line);
    std::erase_if(lines, [&](const std::string& old) { return itemName(old) == name; });
    lines.push_back(line);
}

// The logLevel the daemon runs with: the sandbox's line for it, or what a test put in its place.
int configuredLogLevel(const std::vector<std::string>& lines) {
    for (const std::string& line : lines)
        if (itemName(line) == "loglevel") return std::atoi(line.substr(line.find('=') + 1).c_str());
    return 0;
}

}  // namespace

void DaemonSandbox::addConfig(const std::string& line) {
    setLine(config_, line);
}

void DaemonSandbox::addRootConfig(const std::string& line) {
    setLine(rootConfig_, line);
}

void DaemonSandbox::unsetEnv(const std::string& name) {
    env_.erase(name);
    unsetEnv_.push_back(name);
}

void DaemonSandbox::setEnv(const std::string& name, const std::string& value) {
    std::erase(unsetEnv_, name);
    env_[name] = value;
}

void DaemonSandbox::writeFile(const std::string& relativePath, const std::string& content) {
    std::filesystem::path file = path(relativePath);
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

void DaemonSandbox::launch() {
    port_ = freePort();
    std::string configText = "portNo=" + std::to_string(port_) + "\n";
    for (const std::string& line : config_) configText += line + "\n";
    writeFile("config/config", configText);
    std::string rootText;
    for (const std::string& line : rootConfig_) rootText += line + "\n";
    writeFile("config/config-root", rootText);

    std::string program = binary("ZAFserver");
    std::string logPath = path("stdout.log");
    std::string errPath = path("stderr.log");
    std::string tools = path("bin");

    // Everything the child needs is prepared before fork: the child only calls async-signal-safe code.
    std::vector<std::string> entries = {"ZAFserverConfig", "BINDIR=" + tools, "TOOLSDIR=" + tools,
                                        "pidFile=" + path("ZAFserver.pid"),
                                        "ZAF_DEFAULT_CERT=" + defaultCertificate()};
    for (const auto& d : kDirectories) entries.push_back(std::string(d.variable) + "=" + path(d.directory));
    for (const auto& [name, value] : env_) entries.push_back(name + "=" + value);
    // A name without "=" takes the variable out.
    entries.insert(entries.end(), unsetEnv_.begin(), unsetEnv_.end());
    std::vector<std::string> environment = environmentWith(entries);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string fg = "--fg", out = "--stdout";
    char* argv[] = {program.data(), fg.data(), out.data(), nullptr};

    Descriptor logFd{open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};
    Descriptor errFd{open(errPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600)};
    Descriptor nullFd{open("/dev/null", O_RDONLY | O_CLOEXEC)};
    if (logFd.fd < 0 || errFd.fd < 0 || nullFd.fd < 0)
        throw std::runtime_error("cannot open the sandbox log files");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(nullFd.fd, 0);
        dup2(logFd.fd, 1);
        dup2(errFd.fd, 2);
        if (chdir(root_.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    if (pid < 0) throw std::runtime_error("fork failed");
    pid_ = pid;
}

void DaemonSandbox::start() {
    // A port taken by someone else between freePort() and the daemon's bind makes the daemon retry the
    // bind for minutes: start again on another port instead.
    // The log of an earlier run in the same tree holds its idle line already.
    int idleLines = countInLog("waiting for request...");
    for (int attempt = 0; attempt < 3; ++attempt) {
        launch();
        auto deadline = Clock::now() + std::chrono::seconds(20);
        while (Clock::now() < deadline) {
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("the daemon ended during start-up (wait status " +
                                         std::to_string(status) + "):\n" + logText() +
                                         readFile(path("stderr.log")));
            }
            if (listening()) {
                // The accept loop's idle line (level 5) tells that start-up is over; its thread count is
                // the daemon at rest. Below that level the open port has to do.
                auto idle = Clock::now() + std::chrono::seconds(5);
                while (configuredLogLevel(config_) >= 5 &&
                       countInLog("waiting for request...") <= idleLines && Clock::now() < idle)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
                idleThreads_ = threadCount();
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    throw std::runtime_error("the daemon does not listen on its port:\n" + logText());
}

int DaemonSandbox::stop() {
    if (pid_ <= 0) return 0;
    // Connection threads still closing when the process exits would show up as leaks under the
    // leak checker (half-freed objects): let them finish first.
    auto calm = Clock::now() + std::chrono::seconds(5);
    while (threadCount() > idleThreads_ && Clock::now() < calm)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    kill(pid_, SIGTERM);
    int status = 0;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_ || (r < 0 && errno != EINTR)) break;
        if (Clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            ADD_FAILURE() << "the daemon did not end within 30 seconds of SIGTERM";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
    return status;
}

void DaemonSandbox::crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

bool DaemonSandbox::listening() const {
    // A listening IPv4 socket of this port appears in the process's view of /proc/net/tcp with state 0A.
    std::ifstream tcp("/proc/" + std::to_string(pid_) + "/net/tcp");
    std::string line;
    char wanted[16];
    std::snprintf(wanted, sizeof wanted, ":%04X", port_);
    std::getline(tcp, line);
    while (std::getline(tcp, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (local.size() >= 5 && local.compare(local.size() - 5, 5, wanted) == 0 && state == "0A")
            return true;
    }
    return false;
}

std::string DaemonSandbox::logText() const {
    return readFile(path("stdout.log"));
}

bool DaemonSandbox::waitForLog(const std::string& text, int timeoutMs) const {
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (logText().find(text) != std::string::npos) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

int DaemonSandbox::countInLog(const std::string& text) const {
    // The log writes a message that comes again at once only as "repeated N times" after it, and
    // only when a different message follows.
    std::istringstream log(logText());
    int n = 0;
    int lastLine = 0;
    for (std::string line; std::getline(log, line);) {
        int repeats = 0;
        if (lastLine > 0 && sscanf(line.c_str(), "repeated %d times", &repeats) == 1) {
            n += lastLine * repeats;
            continue;
        }
        lastLine = 0;
        for (size_t at = line.find(text); at != std::string::npos; at = line.find(text, at + text.size()))
            ++lastLine;
        n += lastLine;
    }
    return n;
}

int DaemonSandbox::descriptorCount() const {
    return countEntries("/proc/" + std::to_string(pid_) + "/fd");
}

int DaemonSandbox::threadCount() const {
    std::string tasks = "/proc/" + std::to_string(pid_) + "/task";
    DIR* d = opendir(tasks.c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        // A thread parked for the next connection holds nothing of an earlier one.
        std::ifstream comm(tasks + "/" + e->d_name + "/comm");
        std::string name;
        if (!std::getline(comm, name) || name != "parked") ++n;
    }
    closedir(d);
    return n;
}

ZAFClient DaemonSandbox::connect(ZAFClient::Mode mode) const {
    return connectFrom("", mode);
}

ZAFClient DaemonSandbox::connectFrom(const std::string& source, ZAFClient::Mode mode) const {
    ZAFClient client;
    client.setSourceAddress(source);
    client.connect("127.0.0.1", port_, mode);
    return client;
}

}  // namespace zaftest
