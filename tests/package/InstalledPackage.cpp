// The Debian package on this machine: built from the tree, checked with lintian and systemd-analyze,
// installed, its daemon started the way its systemd unit starts it (as root, giving up root rights
// for its own account) with its drive tools pointed at the writer kit and burning a disc for zaf,
// installed again, upgraded in place, removed and purged.
//
// The cases change the machine (dpkg's database, /etc, /var, the account zafserve), so they run only
// as root and only where no ZAFserver is installed yet; CI's throw-away machine is such a place. They
// run in order in one process, share the built package and leave it purged.
#include <arpa/inet.h>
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

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "KitSetup.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "client/Client.h"
#include "paths.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using zaftest::ChildResult;
using zaftest::readFile;
using zaftest::runChild;

const char kAccount[] = "zafserve";
const char kConfigDir[] = "/etc/ZAFserver";
const char kUnit[] = "/lib/systemd/system/zafserver.service";
const char kLog[] = "/var/log/ZAFserver/log";

// What the cases share, in their order.
struct Machine {
    std::string unusable;  // why the cases cannot run here (empty: they can)
    std::unique_ptr<zaftest::TempDir> scratch;
    std::string deb;       // the built package; empty when the build failed
    std::string buildLog;  // the build's output
    std::string port;      // the daemon's port, once configured
};
Machine machine;

std::string describe(const ChildResult& r) {
    return "exit " + std::to_string(r.exitCode) + "\n" + r.out + r.err;
}

ChildResult run(const std::vector<std::string>& argv, const std::string& input = "") {
    return runChild(argv, {.input = input, .environment = {"DEBIAN_FRONTEND=noninteractive"}});
}

bool packageKnown() {
    ChildResult r = run({"dpkg-query", "-W", "-f=${Status}", "zafserver"});
    return r.exitCode == 0 && r.out.find("not-installed") == std::string::npos;
}

uid_t accountUid(const char* name) {
    passwd* pw = getpwnam(name);
    return pw ? pw->pw_uid : static_cast<uid_t>(-1);
}

gid_t groupGid(const char* name) {
    group* gr = getgrnam(name);
    return gr ? gr->gr_gid : static_cast<gid_t>(-1);
}

// A file's kind, owner, group and permission bits (set-user-id included) as "f root:zafserve 4750",
// a symbolic link as "-> TARGET", a missing one as "missing".
std::string shape(const std::string& path) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return "missing";
    if (S_ISLNK(st.st_mode)) return "-> " + fs::read_symlink(path).string();
    passwd* pw = getpwuid(st.st_uid);
    group* gr = getgrgid(st.st_gid);
    char mode[8];
    snprintf(mode, sizeof mode, "%o", static_cast<unsigned>(st.st_mode & 07777));
    return std::string(S_ISDIR(st.st_mode) ? "d " : "f ") + (pw ? pw->pw_name : "?") + ":" +
           (gr ? gr->gr_name : "?") + " " + mode;
}

// The installed layout that the daemon's start-up checks accept, with the set-user-id helpers and the
// tools' own copies executable by the server's group only.
const std::map<std::string, std::string>& installedShapes() {
    static const std::map<std::string, std::string> shapes = {
        {"/usr/sbin/ZAFserver", "f root:root 755"},
        {"/usr/sbin/ZAFpasswd", "-> ZAFserver"},
        {"/usr/bin/ZAZizedOrez", "f root:zafserve 4750"},
        {"/usr/bin/VOVedovov", "f root:zafserve 4750"},
        {"/usr/bin/setScheduler", "f root:zafserve 4750"},
        {"/var/ZAFserver/bin", "d root:zafserve 750"},
        {"/var/ZAFserver/bin/cdrecord", "f root:zafserve 4750"},
        {"/var/ZAFserver/bin/cdrdao", "f root:zafserve 4750"},
        {"/var/ZAFserver/bin/mkisofs", "f root:zafserve 4750"},
        {"/var/ZAFserver/bin/readcd", "f root:zafserve 750"},
        // xorriso is installed with the test tools: its copy for a server that images with xorrisofs.
        {"/var/ZAFserver/bin/xorrisofs", "f root:zafserve 4750"},
        {"/etc/ZAFserver", "d root:zafserve 1770"},
        {"/etc/ZAFserver/config-root", "f root:root 644"},
        {"/etc/ZAFserver/accounts", "f zafserve:zafserve 600"},
        {"/etc/ZAFserver/default-ssl.pem", "f zafserve:zafserve 600"},
        {"/etc/ZAFserver/greeting", "f root:root 644"},
        {"/etc/ZAFserver/waitForCD", "f root:root 644"},
        {"/etc/ZAFserver/mime.types", "-> /etc/mime.types"},
        {"/etc/pam.d/zafserver", "f root:root 644"},
        {"/var/log/ZAFserver", "d zafserve:zafserve 750"},
        {"/var/spool/ZAFserver", "d zafserve:zafserve 700"},
        {"/var/ZAFserver/projects", "d zafserve:zafserve 750"},
        {"/var/ZAFserver/export", "d zafserve:zafserve 750"},
        {"/var/ZAFserver/http", "-> /usr/share/ZAFserver/http"},
        {kUnit, "f root:root 644"},
        {"/usr/share/man/man8/ZAFserver.8.gz", "f root:root 644"},
        {"/usr/share/man/man8/ZAFuseradd.8.gz", "-> ZAFserver.8.gz"},
        {"/usr/share/man/man1/zaf.1.gz", "f root:root 644"},
        {"/usr/share/bash-completion/completions/zaf", "f root:root 644"},
        {"/usr/share/zsh/vendor-completions/_zaf", "f root:root 644"},
    };
    return shapes;
}

void expectShapes(const std::map<std::string, std::string>& expected) {
    for (const auto& [path, want] : expected) EXPECT_EQ(shape(path), want) << path;
}

// The words of the unit's ExecStart line: how systemd starts the daemon.
std::vector<std::string> execStart() {
    std::istringstream unit(readFile(kUnit));
    for (std::string line; std::getline(unit, line);) {
        if (line.rfind("ExecStart=", 0) != 0) continue;
        std::istringstream words(line.substr(10));
        std::vector<std::string> argv;
        for (std::string word; words >> word;) argv.push_back(word);
        return argv;
    }
    return {};
}

bool listening(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool up = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return up;
}

// The installed daemon started as root with a service manager's bare environment plus the given
// entries, standard output and error into one file. Killed if a case leaves it running.
class Daemon {
  public:
    Daemon(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
           const std::string& outputFile)
        : output(outputFile) {
        std::vector<std::string> environment = {
            "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin", "LANG=C.UTF-8"};
        environment.insert(environment.end(), extraEnvironment.begin(), extraEnvironment.end());
        std::vector<char*> args, envp;
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (std::string& e : environment) envp.push_back(e.data());
        envp.push_back(nullptr);
        int out = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        pid = fork();
        if (pid == 0) {
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            if (chdir("/") != 0) _exit(126);
            execve(args[0], args.data(), envp.data());
            _exit(127);
        }
        close(out);
        close(in);
    }
    ~Daemon() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    // True once the port accepts; false when the daemon ended first or the time ran out.
    bool waitListening(int port, int timeoutMs = 20000) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        while (Clock::now() < deadline) {
            if (ended(0)) return false;
            if (listening(port)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    // True when the daemon ended within the time; its wait status is then in status.
    bool ended(int timeoutMs) {
        auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        do {
            if (pid <= 0) return true;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (Clock::now() < deadline);
        return false;
    }
    int stop() {
        if (pid > 0) kill(pid, SIGTERM);
        ended(15000);
        return status;
    }
    // Uid:, Gid: and Groups: of /proc/PID/status.
    std::string ids() const {
        std::istringstream text(readFile("/proc/" + std::to_string(pid) + "/status"));
        std::string result;
        for (std::string line; std::getline(text, line);)
            if (line.rfind("Uid:", 0) == 0 || line.rfind("Gid:", 0) == 0 || line.rfind("Groups:", 0) == 0)
                result += line + "\n";
        return result;
    }
    // ids() once it is expected, or what it is after ten seconds: the daemon binds its port before
    // it gives up root, so a listening daemon may not have dropped its rights yet.
    std::string idsOnceDropped(const std::string& expected, bool withGroups) const {
        std::string seen;
        for (int i = 0; i < 100; i++) {
            seen = ids();
            if (!withGroups) seen = seen.substr(0, seen.find("Groups:"));
            if (seen == expected) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return seen;
    }
    std::string said() const { return readFile(output); }

    pid_t pid = -1;
    int status = -1;

  private:
    std::string output;
};

std::string idsLine(const char* label, unsigned id) {
    std::string n = std::to_string(id);
    return std::string(label) + "\t" + n + "\t" + n + "\t" + n + "\t" + n + "\n";
}

void writeOwned(const std::string& path, const std::string& text, uid_t uid, gid_t gid) {
    zaftest::writeFile(path, text);
    ASSERT_EQ(chown(path.c_str(), uid, gid), 0) << path;
}

// The writer kit as the installed server's drives: every kit tool set-user-id root for the server's
// group (cdrecord must be, and the kit's state then stays root's whichever tool changes it), the raw
// devices the server's own. Returns the configuration lines that point the server at them.
std::vector<std::string> kitConfiguration(const std::string& kitDir) {
    std::string bin = kitDir + "/bin";
    fs::create_directories(bin);
    std::string first = bin + "/cdrecord";
    fs::copy_file(zaftest::binary("zafkit"), first, fs::copy_options::overwrite_existing);
    if (chown(first.c_str(), 0, groupGid(kAccount)) != 0 || chmod(first.c_str(), 04750) != 0)
        throw std::runtime_error("cannot make the kit's cdrecord set-user-id root");
    for (const char* tool : {"readcd", "cdrdao", "growisofs", "dvd+rw-format", "dvd+rw-mediainfo"})
        fs::create_hard_link(first, bin + "/" + tool);
    std::string devices = zaftest::createKitDrives(kitDir + "/state");
    for (const char* drive : {"sr0", "sr1", "sr2"}) {
        std::string raw = kitDir + "/state/dev/" + drive;
        if (chown(raw.c_str(), accountUid(kAccount), groupGid(kAccount)) != 0)
            throw std::runtime_error("cannot give " + raw + " to the server's account");
    }
    return {"simulation=off",
            "devices=" + devices,
            "cdrecordInternalPath=" + bin + "/cdrecord",
            "readcdInternalPath=" + bin + "/readcd",
            "cdrdaoInternalPath=" + bin + "/cdrdao",
            "growisofsPath=" + bin + "/growisofs",
            "dvd+rw-formatPath=" + bin + "/dvd+rw-format",
            "dvd+rw-mediainfoPath=" + bin + "/dvd+rw-mediainfo"};
}

// The configuration an administrator would give a machine whose drives are the kit.
void configure(const std::vector<std::string>& lines) {
    std::string text = "portNo=" + machine.port + "\nlogLevel=2\n";
    for (const std::string& line : lines) text += line + "\n";
    writeOwned(std::string(kConfigDir) + "/config", text, accountUid(kAccount), groupGid(kAccount));
}

std::vector<std::string> daemonEnvironment() {
    return {"ZAFKIT_STATE=" + *machine.scratch / "kit/state", "ASAN_OPTIONS=detect_leaks=0"};
}

// Starts the installed daemon as its unit does and checks that it passed its start-up checks and
// serves the protocol in the clear and over TLS, and the web pages, as its own account.
void expectServing(const std::string& outputFile, const std::string& accountToLogIn = "") {
    Daemon daemon(execStart(), daemonEnvironment(), outputFile);
    int port = std::stoi(machine.port);
    ASSERT_TRUE(daemon.waitListening(port)) << daemon.said() << readFile(kLog);
    // The kernel lists the supplementary groups in ascending order.
    gid_t low = std::min(groupGid("cdrom"), groupGid(kAccount)),
          high = std::max(groupGid("cdrom"), groupGid(kAccount));
    std::string dropped = idsLine("Uid:", accountUid(kAccount)) + idsLine("Gid:", groupGid(kAccount)) +
                          "Groups:\t" + std::to_string(low) + " " + std::to_string(high) + " \n";
    EXPECT_EQ(daemon.idsOnceDropped(dropped, true), dropped);

    ZAFClient plain;
    plain.connect("127.0.0.1", port, ZAFClient::Mode::Plain);
    EXPECT_EQ(plain.greeting().last(), "OK connected");
    EXPECT_EQ(plain.command("noop").last(), "OK ");
    if (!accountToLogIn.empty()) {
        EXPECT_TRUE(plain.command("login", {accountToLogIn, "secret"}).ok());
    }
    plain.close();

    // The default pair made at install time, readable by the account the daemon runs as.
    ZAFClient tls;
    tls.connect("127.0.0.1", port, ZAFClient::Mode::TLS);
    EXPECT_EQ(tls.sslAnswer(), "SSL: internal");
    EXPECT_TRUE(tls.usesTLS());
    EXPECT_EQ(tls.command("noop").last(), "OK ");
    tls.close();

    ZAFClient web;
    web.connectRaw("127.0.0.1", port);
    web.sendRaw("GET / HTTP/1.0\r\n\r\n");
    std::string page = web.readAll();
    EXPECT_EQ(page.rfind("HTTP/1.0 200", 0), 0u) << page.substr(0, 300);

    // Every check passed: no error on standard error, the reload finished.
    EXPECT_EQ(daemon.said().find("reload(): "), std::string::npos) << daemon.said();
    EXPECT_NE(readFile(kLog).find(" L2 Config::reload() finished\n"), std::string::npos) << readFile(kLog);
    int status = daemon.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << daemon.said();
}

class Package : public ::testing::Test {
  public:
    static void SetUpTestSuite() {
        if (geteuid() != 0) {
            machine.unusable = "installs a package: needs root";
            return;
        }
        if (packageKnown() || fs::exists(kConfigDir)) {
            machine.unusable = "ZAFserver is installed on this machine; the cases would purge it";
            return;
        }
        machine.scratch = std::make_unique<zaftest::TempDir>();
        // The daemon's account reaches the kit below it.
        chmod(machine.scratch->path().c_str(), 0755);
        machine.port = std::to_string(zaftest::freePort());
        // Without optimisation, which the package's behaviour does not depend on, the build is quicker.
        ChildResult r = runChild(
            {"bash", std::string(ZAF_SOURCE_DIR) + "/scripts/build-deb.sh", *machine.scratch / "deb"},
            {.environment = {"DEB_BUILD_OPTIONS=noopt parallel=2"}});
        machine.buildLog = describe(r);
        std::vector<std::string> out = zaftest::lines(r.out);
        if (r.exitCode == 0 && !out.empty() && fs::exists(out.back())) machine.deb = out.back();
    }
    static void TearDownTestSuite() {
        if (!machine.unusable.empty()) return;
        if (packageKnown()) run({"dpkg", "--purge", "zafserver"});
        machine.scratch.reset();
    }

  protected:
    void SetUp() override {
        if (!machine.unusable.empty()) GTEST_SKIP() << "package cases skipped: " << machine.unusable;
        ASSERT_FALSE(machine.deb.empty()) << "the package was not built:\n" << machine.buildLog;
    }
};

TEST_F(Package, LintianFindsNoErrorAndTheDependenciesAreDeclared) {
    ChildResult lintian = run({"lintian", "--fail-on", "error", machine.deb});
    EXPECT_EQ(lintian.exitCode, 0) << describe(lintian);
    EXPECT_EQ(lintian.out.find("E: "), std::string::npos) << lintian.out;

    ChildResult depends = run({"dpkg-deb", "--field", machine.deb, "Depends"});
    std::string list = ", " + depends.out;
    for (const char* package :
         {"genisoimage", "wodim", "growisofs", "dvd+rw-tools", "cdrdao", "mpg123", "vorbis-tools", "sox",
          "media-types", "libssl3", "libpam0g", "libarchive13", "libcrypt1"})
        EXPECT_NE(list.find(std::string(", ") + package), std::string::npos)
            << package << " in " << depends.out;
}

TEST_F(Package, InstallsWithTheOwnersAndModesTheStartUpChecksAccept) {
    ChildResult install = run({"dpkg", "--install", machine.deb});
    ASSERT_EQ(install.exitCode, 0) << describe(install);

    ChildResult verify = run({"systemd-analyze", "verify", kUnit});
    EXPECT_EQ(verify.exitCode, 0) << describe(verify);
    EXPECT_EQ(verify.out + verify.err, "") << "systemd-analyze has remarks on the unit";

    expectShapes(installedShapes());
    EXPECT_EQ(readFile("/etc/ZAFserver/config-root"), "user=zafserve\ngroup=zafserve\n");
    // The decoders are dependencies: audio CDs take MP3 and Ogg from the first start on.
    EXPECT_EQ(shape("/etc/ZAFserver/config"), "f zafserve:zafserve 644");
    std::string config = readFile("/etc/ZAFserver/config");
    EXPECT_NE(config.find("\nMP3decoding=on\n"), std::string::npos) << config;
    EXPECT_NE(config.find("\noggDecoding=on\n"), std::string::npos) << config;
    EXPECT_NE(readFile("/etc/pam.d/zafserver").find("@include common-auth\n"), std::string::npos);
    for (const auto& [copy, original] : std::map<std::string, std::string>{{"cdrecord", "wodim"},
                                                                           {"readcd", "readom"},
                                                                           {"cdrdao", "cdrdao"},
                                                                           {"mkisofs", "genisoimage"},
                                                                           {"xorrisofs", "xorriso"}})
        EXPECT_TRUE(readFile("/var/ZAFserver/bin/" + copy) == readFile("/usr/bin/" + original)) << copy;
    // The server opens the drives as a member of the group that owns them.
    group* cdrom = getgrnam("cdrom");
    ASSERT_NE(cdrom, nullptr);
    bool member = false;
    for (char** m = cdrom->gr_mem; *m; ++m) member = member || std::string(*m) == kAccount;
    EXPECT_TRUE(member);
}

// What dpkg does when wodim or genisoimage is upgraded: the file trigger on the tool makes the
// package copy it again, with the modes the checks want.
TEST_F(Package, ToolCopiesAreMadeAgainWhenTheirPackageChangesTheTool) {
    for (const auto& [copy, original, owner] :
         {std::tuple{"cdrecord", "wodim", "wodim"}, std::tuple{"mkisofs", "genisoimage", "genisoimage"}}) {
        std::string path = std::string("/var/ZAFserver/bin/") + copy;
        zaftest::writeFile(path, "an older version\n");
        ASSERT_EQ(run({"dpkg-trigger", std::string("--by-package=") + owner, "--no-await",
                       std::string("/usr/bin/") + original})
                      .exitCode,
                  0);
        ChildResult triggered = run({"dpkg", "--triggers-only", "zafserver"});
        ASSERT_EQ(triggered.exitCode, 0) << describe(triggered);
        EXPECT_TRUE(readFile(path) == readFile(std::string("/usr/bin/") + original)) << copy;
        EXPECT_EQ(shape(path), "f root:zafserve 4750");
    }
}

TEST_F(Package, DaemonStartedAsTheUnitSaysServesAsItsOwnAccount) {
    ASSERT_NO_FATAL_FAILURE(configure(kitConfiguration(*machine.scratch / "kit")));
    ASSERT_NO_FATAL_FAILURE(expectServing(*machine.scratch / "first-start.out"));
    EXPECT_EQ(shape("/etc/ZAFserver/password"), "f zafserve:zafserve 600");
    EXPECT_EQ(shape("/etc/ZAFserver/config"), "f zafserve:zafserve 644");
    EXPECT_EQ(shape(kLog), "f zafserve:zafserve 600");
}

// What a user on another machine does first: zaf burns a tree over TLS (the pair made at install time,
// trusted on first use) onto the kit's blank CD-R, with the installed daemon running as its own account.
// The medium, read back by bsdtar and isoinfo, holds the tree under the volume ID given.
TEST_F(Package, ZafBurnsATreeOntoTheBlankCDAndTheMediumHoldsIt) {
    Daemon daemon(execStart(), daemonEnvironment(), *machine.scratch / "burn.out");
    ASSERT_TRUE(daemon.waitListening(std::stoi(machine.port))) << daemon.said() << readFile(kLog);
    std::string work = *machine.scratch / "burn";
    std::string tree = zaftest::makeTree(work);
    zaftest::ZafProcess zaf({zaftest::binary("zaf"), "--server", "127.0.0.1:" + machine.port, "--tls",
                             "--json", "burn", "--medium", "CD-R", "--volume-id", "INSTALLED", tree},
                            zaftest::zafEnvironment(work + "/home"));
    // The installed configuration ejects the tray on reservation; the operator closes it on the blank
    // CD-R still lying in it.
    ASSERT_NE(zaf.waitForLine("\"text\":\"writer reserved\""), "")
        << zaf.output() << zaf.errors() << daemon.said() << readFile(kLog);
    ChildResult closed =
        runChild({zaftest::binary("zafkit"), "tray", "sr0", "close"}, {.environment = daemonEnvironment()});
    ASSERT_EQ(closed.exitCode, 0) << describe(closed);
    ASSERT_EQ(zaf.wait(), 0) << zaf.output() << zaf.errors() << readFile(kLog);
    EXPECT_NE(zaf.output().find("{\"event\":\"ok\",\"text\":\"cdrecord success\"}"), std::string::npos)
        << zaf.output();

    std::string medium = *machine.scratch / "kit/state/dev/sr0";
    EXPECT_EQ(zaftest::imageListing(medium, work + "/medium"), zaftest::treeListing(tree));
    EXPECT_TRUE(zaftest::sameTrees(tree, work + "/medium"));
    ChildResult header = runChild({"isoinfo", "-d", "-i", medium});
    EXPECT_NE(header.out.find("Volume id: INSTALLED\n"), std::string::npos) << describe(header);
    int status = daemon.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << daemon.said();
}

TEST_F(Package, FailedStartEndsWithNonZeroStatusAndSaysWhy) {
    std::string config = readFile(std::string(kConfigDir) + "/config");
    writeOwned(std::string(kConfigDir) + "/config", "portNo=70000\n", accountUid(kAccount),
               groupGid(kAccount));
    Daemon daemon(execStart(), daemonEnvironment(), *machine.scratch / "wrong-port.out");
    ASSERT_TRUE(daemon.ended(10000)) << daemon.said();
    EXPECT_TRUE(WIFEXITED(daemon.status) && WEXITSTATUS(daemon.status) == 1) << daemon.status;
    EXPECT_NE(daemon.said().find("cannot bind socket to port 70000\n"), std::string::npos) << daemon.said();
    EXPECT_NE(readFile(kLog).find(" L1 Start-up failed: cannot bind socket to port 70000\n"),
              std::string::npos);
    // Still the account's: the next start can write it.
    EXPECT_EQ(shape(kLog), "f zafserve:zafserve 600");
    writeOwned(std::string(kConfigDir) + "/config", config, accountUid(kAccount), groupGid(kAccount));
}

TEST_F(Package, StartedByHandAsRootItTakesTheAccountOfItsConfigRoot) {
    if (accountUid("nobody") == static_cast<uid_t>(-1) || groupGid("nogroup") == static_cast<gid_t>(-1))
        GTEST_SKIP() << "no user nobody or group nogroup";
    std::string dir = *machine.scratch / "other";
    fs::create_directories(dir + "/config");
    fs::create_directories(dir + "/log");
    ASSERT_EQ(chown((dir + "/log").c_str(), accountUid("nobody"), groupGid("nogroup")), 0);
    int port = zaftest::freePort();
    zaftest::writeFile(dir + "/config/config", "portNo=" + std::to_string(port) + "\nsimulation=on\n");
    zaftest::writeFile(dir + "/config/config-root", "user=nobody\ngroup=nogroup\n");
    Daemon daemon({"/usr/sbin/ZAFserver", "--fg"},
                  {"CONFIGDIR=" + dir + "/config", "LOGDIR=" + dir + "/log", "pidFile=" + dir + "/pid"},
                  dir + "/out");
    ASSERT_TRUE(daemon.waitListening(port)) << daemon.said();
    std::string dropped = idsLine("Uid:", accountUid("nobody")) + idsLine("Gid:", groupGid("nogroup"));
    EXPECT_EQ(daemon.idsOnceDropped(dropped, false), dropped);
    daemon.stop();
}

TEST_F(Package, InstallingAgainAndUpgradingKeepWhatTheAdministratorChanged) {
    ChildResult added = run({"/usr/sbin/ZAFuseradd", "alice"}, "secret\n");
    ASSERT_EQ(added.exitCode, 0) << describe(added);
    std::string greeting = readFile("/etc/ZAFserver/greeting") + "Burns are collected at the front desk.\n";
    zaftest::writeFile("/etc/ZAFserver/greeting", greeting);
    ASSERT_EQ(chmod("/var/log/ZAFserver", 0700), 0);

    const std::vector<std::string> kept = {"accounts", "config",          "config-root",
                                           "password", "default-ssl.pem", "greeting"};
    std::map<std::string, std::string> before;
    for (const std::string& name : kept) before[name] = readFile(std::string(kConfigDir) + "/" + name);
    ASSERT_NE(before["accounts"].find("alice:"), std::string::npos);
    std::map<std::string, std::string> shapes = installedShapes();
    shapes["/var/log/ZAFserver"] = "d zafserve:zafserve 700";
    shapes["/etc/ZAFserver/password"] = "f zafserve:zafserve 600";

    // The same package with a higher version.
    std::string tree = *machine.scratch / "bumped";
    std::string bumped = *machine.scratch / "zafserver-bumped.deb";
    ASSERT_EQ(run({"dpkg-deb", "--raw-extract", machine.deb, tree}).exitCode, 0);
    std::string control = readFile(tree + "/DEBIAN/control");
    size_t at = control.find("\nVersion: ");
    ASSERT_NE(at, std::string::npos);
    control.replace(at, control.find('\n', at + 1) - at, "\nVersion: 2.7.0+1");
    zaftest::writeFile(tree + "/DEBIAN/control", control);
    ChildResult built = run({"dpkg-deb", "--root-owner-group", "--build", tree, bumped});
    ASSERT_EQ(built.exitCode, 0) << describe(built);

    for (const std::string& deb : {machine.deb, bumped}) {
        SCOPED_TRACE(deb);
        // No standard input: a question about a changed configuration file would fail the install.
        ChildResult install = run({"dpkg", "--install", deb});
        ASSERT_EQ(install.exitCode, 0) << describe(install);
        for (const std::string& name : kept)
            EXPECT_TRUE(readFile(std::string(kConfigDir) + "/" + name) == before[name]) << name;
        expectShapes(shapes);
    }
    EXPECT_EQ(run({"dpkg-query", "-W", "-f=${Version}", "zafserver"}).out, "2.7.0+1");
    ASSERT_NO_FATAL_FAILURE(expectServing(*machine.scratch / "after-upgrade.out", "alice"));
}

TEST_F(Package, RemoveKeepsTheDataAndPurgeRemovesIt) {
    ChildResult removed = run({"dpkg", "--remove", "zafserver"});
    ASSERT_EQ(removed.exitCode, 0) << describe(removed);
    for (const char* path : {"/etc/ZAFserver/accounts", "/etc/ZAFserver/config", "/etc/ZAFserver/password",
                             kLog, "/var/spool/ZAFserver", "/var/ZAFserver/projects"})
        EXPECT_NE(shape(path), "missing") << path;
    for (const char* path : {"/usr/sbin/ZAFserver", "/usr/bin/ZAZizedOrez", "/var/ZAFserver/bin/cdrecord",
                             "/var/ZAFserver/bin/mkisofs", kUnit})
        EXPECT_EQ(shape(path), "missing") << path;

    ChildResult purged = run({"dpkg", "--purge", "zafserver"});
    ASSERT_EQ(purged.exitCode, 0) << describe(purged);
    EXPECT_FALSE(packageKnown());
    for (const char* path :
         {kConfigDir, "/var/log/ZAFserver", "/var/spool/ZAFserver", "/var/ZAFserver", "/etc/pam.d/zafserver",
          "/var/run/ZAFserver.pid", "/etc/systemd/system/multi-user.target.wants/zafserver.service"})
        EXPECT_EQ(shape(path), "missing") << path;
    std::string overrides = run({"dpkg-statoverride", "--list"}).out;
    for (const char* path : {"ZAZizedOrez", "VOVedovov", "setScheduler", "ZAFserver"})
        EXPECT_EQ(overrides.find(path), std::string::npos) << overrides;
    // The account stays, like every Debian system account: files elsewhere may still be its own.
    EXPECT_NE(accountUid(kAccount), static_cast<uid_t>(-1));
}

}  // namespace
