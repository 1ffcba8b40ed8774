// Accounts over the command protocol: logins of accounts made by ZAFuseradd and through PAM, password
// changes, "newAccount" with its mail, the anonymous-use refusal, and what the logs keep of it all.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "paths.h"

using zaftest::DaemonSandbox;
using zaftest::readFile;

namespace {

// Runs an account tool of the build (ZAFuseradd / ZAFpasswd) on the sandbox's configuration directory,
// typing input; returns its exit status.
int runAccountTool(const DaemonSandbox& sandbox, const char* tool, const std::string& user,
                   const std::string& input) {
    // The password is typed on standard input, so the tests end it with a newline. CONFIGDIR
    // points at the sandbox, so the tool and the daemon work on the same accounts file.
    zaftest::ChildResult result = zaftest::runChild(
        {zaftest::binary(tool), user},
        {.input = input, .environment = {"CONFIGDIR=" + sandbox.path("config"), "ZAFserverConfig"}});
    return result.exitCode;
}

ZAFClient::Reply login(ZAFClient& client, const std::string& name, const std::string& password) {
    return client.command("login", {name, password});
}

// There is no SetUp that starts the daemon: configuration lines and environment variables have to
// be in place first, so each test starts it at the point it needs.
class Login : public testing::Test {
  protected:
    // The mail program is replaced by a test script that leaves its arguments and the body in the
    // mail directory, so tests can read them and no mail goes out. All of it must be set before
    // start, when the daemon gets its environment.
    void startWithMail() {
        std::filesystem::create_directories(sandbox.path("mail"));
        sandbox.setEnv("ZAF_MAIL_PROGRAM", zaftest::fixture("accounts/fakemail"));
        sandbox.setEnv("FAKEMAIL_DIR", sandbox.path("mail"));
        sandbox.start();
    }
    std::string accounts() const { return readFile(sandbox.path("config/accounts")); }

    DaemonSandbox sandbox;
};

TEST_F(Login, AccountsOfTheAccountTool) {
    sandbox.start();
    ASSERT_EQ(runAccountTool(sandbox, "ZAFuseradd", "alice", "walnut grove\n"), 0);
    std::string made = accounts();
    // One line: the name, eleven characters of hash and an empty last field. The match covers the
    // whole file, so a second line or a password in clear would fail.
    EXPECT_TRUE(std::regex_match(made, std::regex("alice:[./0-9A-Za-z]{11}:\n"))) << made;

    ZAFClient client = sandbox.connect();
    // The first protocols log in without looking at the account.
    EXPECT_EQ(login(client, "alice", "wrong").last(), "OK LOGIN completed");
    ASSERT_TRUE(client.setProtocol(4).ok());
    // The cases run in order on one connection: a refusal leaves it usable, and the accepted login
    // comes last because changePassword below needs it. A missing password or one word too many is
    // an error of the command, not of the password.
    const struct {
        std::vector<std::string> args;
        const char* reply;
    } cases[] = {
        {{"alice", "walnut"}, "ERR Invalid password."},
        {{"alice", "Walnut grove"}, "ERR Invalid password."},
        {{"bob", "walnut grove"}, "ERR Unknown user."},
        {{"alice"}, "ERR error in command"},
        {{"alice", "walnut grove", "x"}, "ERR error in command"},
        {{"alice", "walnut grove"}, "OK LOGIN completed"},  // the blank arrives encoded
    };
    // Sent as LOGIN while the helper sends login: the command word is taken in either case.
    for (const auto& c : cases) EXPECT_EQ(client.command("LOGIN", c.args).last(), c.reply) << c.args[0];

    // A changed password is the one that counts, and the file still holds only hashes.
    EXPECT_EQ(client.command("changePassword", {"cedar hill"}).last(), "OK ");
    EXPECT_EQ(client.command("changePassword").last(), "ERR error in command");
    ZAFClient second = sandbox.connect();
    ASSERT_TRUE(second.setProtocol(4).ok());
    EXPECT_EQ(login(second, "alice", "walnut grove").last(), "ERR Invalid password.");
    EXPECT_EQ(login(second, "alice", "cedar hill").last(), "OK LOGIN completed");
    // The tool changes the file while the daemon runs; the next login must follow it without a
    // restart.
    ASSERT_EQ(runAccountTool(sandbox, "ZAFpasswd", "alice", "maple ridge\n"), 0);
    EXPECT_EQ(login(second, "alice", "maple ridge").last(), "OK LOGIN completed");
    EXPECT_EQ(runAccountTool(sandbox, "ZAFpasswd", "nobody", "maple ridge\n"), 1);
    std::string file = accounts();
    // Single words are searched, as a password's blank could be stored encoded and the whole
    // phrase would then be missed.
    for (const char* word : {"walnut", "cedar", "maple"})
        EXPECT_EQ(file.find(word), std::string::npos) << file;

    // Without a login a password cannot be changed.
    ZAFClient anonymous = sandbox.connect();
    EXPECT_EQ(anonymous.command("changePassword", {"x"}).last(), "ERR Not logged in.");

    // The log shows what was asked, never a password.
    EXPECT_TRUE(sandbox.waitForLog("login alice xxxx"));
    EXPECT_TRUE(sandbox.waitForLog("changePassword xxxx"));
    for (const char* word : {"walnut", "cedar", "maple"}) EXPECT_EQ(sandbox.countInLog(word), 0) << word;
}

TEST_F(Login, AnonymousUseCanBeRefused) {
    sandbox.addConfig("anonymousUse=off");
    sandbox.start();
    ASSERT_EQ(runAccountTool(sandbox, "ZAFuseradd", "alice", "secret\n"), 0);
    ZAFClient client = sandbox.connect();
    // The refusal comes before the command is looked up: the unknown frobnicate gets it instead of
    // "ERR unknown command".
    for (const char* line : {"noop", "newSession", "frobnicate", "NOOP"})
        EXPECT_EQ(client.commandLine(line).last(), "ERR Anonymous use is not permitted.") << line;
    // These words introduce a client and must pass before a login; whatever they answer, it may
    // not be the refusal. setProtocol 4 also makes the next login check its password.
    for (const char* line : {"client x", "system Linux 6.1", "user bob 1001", "vm", "setProtocol 4"})
        EXPECT_NE(client.commandLine(line).last(), "ERR Anonymous use is not permitted.") << line;
    EXPECT_EQ(login(client, "alice", "wrong").last(), "ERR Invalid password.");
    EXPECT_EQ(client.command("noop").last(), "ERR Anonymous use is not permitted.");
    EXPECT_EQ(login(client, "alice", "secret").last(), "OK LOGIN completed");
    EXPECT_EQ(client.command("noop").last(), "OK ");
}

TEST_F(Login, NewAccountsGetTheirPasswordByMail) {
    startWithMail();
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    EXPECT_EQ(client.command("newAccount", {"bob", "bob@example.org"}).last(), "OK added");
    EXPECT_EQ(readFile(sandbox.path("mail/args")), "-s\nKestrune Account\nbob@example.org\n");
    std::string body = readFile(sandbox.path("mail/body"));
    // match points into body, so body must stay unchanged until the password has been copied out
    // of it.
    std::smatch match;
    ASSERT_TRUE(std::regex_match(body, match, std::regex("User: bob, Password: ([A-Z]{8})\n"))) << body;
    std::string password = match[1];
    EXPECT_EQ(login(client, "bob", password).last(), "OK LOGIN completed");
    EXPECT_EQ(accounts().find(password), std::string::npos);
    EXPECT_EQ(sandbox.countInLog(password), 0);

    // The first name is taken, the next three are reserved, the last three contain characters a
    // name may not have; a colon, for example, separates the fields of the accounts file.
    const struct {
        const char* name;
        const char* reply;
    } refused[] = {
        {"bob", "ERR ID already in use."},   {"log", "ERR reserved user name"},
        {"x.log", "ERR reserved user name"}, {"sessions", "ERR reserved user name"},
        {"a-b", "ERR invalid user name"},    {"a:b", "ERR invalid user name"},
        {"../x", "ERR invalid user name"},
    };
    for (const auto& r : refused)
        EXPECT_EQ(client.command("newAccount", {r.name, "x@example.org"}).last(), r.reply) << r.name;
    EXPECT_EQ(client.command("newAccount", {"carol"}).last(), "ERR error in command");

    // A mail that cannot be sent takes the account back.
    EXPECT_EQ(client.command("newAccount", {"dave", "-oQ/tmp"}).last(),
              "ERR Sending an eMail to -oQ/tmp failed.");
    // "Unknown user" rather than "Invalid password" proves that the account itself is gone.
    EXPECT_EQ(login(client, "dave", "AAAAAAAA").last(), "ERR Unknown user.");
    EXPECT_EQ(accounts().find("dave"), std::string::npos);
}

TEST(LoginManaged, NewAccountsCanBeLeftToTheAdmin) {
    DaemonSandbox sandbox;
    sandbox.addConfig("managedAccounts=on");
    sandbox.start();
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.command("newAccount", {"bob", "bob@example.org"}).last(),
              "ERR Ask the admin for an account!");
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("config/accounts")));
}

TEST_F(Login, FailingMailProgramTakesTheAccountBack) {
    sandbox.setEnv("FAKEMAIL_STATUS", "1");
    startWithMail();
    ZAFClient client = sandbox.connect();
    EXPECT_EQ(client.command("newAccount", {"bob", "bob@example.org"}).last(),
              "ERR Sending an eMail to bob@example.org failed.");
    EXPECT_EQ(accounts(), "");
}

TEST_F(Login, ConnectsAndUnknownCommandsAreLogged) {
    sandbox.start();
    ASSERT_EQ(runAccountTool(sandbox, "ZAFuseradd", "alice", "secret\n"), 0);
    {
        ZAFClient client = sandbox.connect();
        ASSERT_TRUE(client.setProtocol(4).ok());
        EXPECT_EQ(login(client, "alice", "secret").last(), "OK LOGIN completed");
        EXPECT_EQ(client.command("frobnicate").last(), "ERR unknown command");
        EXPECT_EQ(client.command("quit").last(), "OK ");
    }
    { ZAFClient anonymous = sandbox.connect(); }
    // Both names fill seven columns, "alice" with two blanks. Exactly two lines are wanted, in
    // either order, as the two connections end independently; one name twice would fit too, so
    // both are looked for below.
    std::regex lines(
        "(\\d{8} \\d\\d:\\d\\d:\\d\\d (alice  |unknown)              \\d\\d:\\d\\d:\\d\\d +0\n){2}");
    std::string connects;
    // The lines are written by the daemon after the clients have gone, so the file is polled up to
    // 100 times at 50 ms, about 5 seconds.
    for (int i = 0; i < 100 && !std::regex_match(connects, lines); ++i) {
        usleep(50000);
        connects = readFile(sandbox.path("log/connects"));
    }
    EXPECT_TRUE(std::regex_match(connects, lines)) << connects;
    EXPECT_NE(connects.find(" alice "), std::string::npos);
    EXPECT_NE(connects.find(" unknown "), std::string::npos);

    // The unknown command's line, and nothing of the login before it.
    std::vector<std::filesystem::path> saved;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("log/lineStr")))
        saved.push_back(entry.path());
    ASSERT_EQ(saved.size(), 1u);
    std::string line = readFile(saved[0]);
    ASSERT_EQ(line.size(), 1024u);
    // The length 11 is given because a string made from the literal alone would stop at the zero
    // byte: ten letters and the end mark.
    EXPECT_EQ(line.substr(0, 11), std::string("frobnicate\0", 11));
    EXPECT_EQ(line.find("secret"), std::string::npos);
}

// Logins checked by the system's PAM through the root gate, against a test account database.
TEST(LoginPam, AccountsOfThePamDatabase) {
    // The two libraries may lie in different directories; for each the first hit in the list is
    // kept.
    std::string wrapper, matrix;
    for (const char* dir :
         {"/usr/lib/x86_64-linux-gnu", "/usr/lib64", "/usr/lib", "/usr/lib/aarch64-linux-gnu"}) {
        std::string lib = std::string(dir) + "/libpam_wrapper.so";
        std::string module = std::string(dir) + "/pam_wrapper/pam_matrix.so";
        if (wrapper.empty() && std::filesystem::exists(lib)) wrapper = lib;
        if (matrix.empty() && std::filesystem::exists(module)) matrix = module;
    }
    if (wrapper.empty() || matrix.empty()) GTEST_SKIP() << "pam_wrapper is not installed";

    DaemonSandbox sandbox;
    std::string services = sandbox.path("pam/services");
    std::filesystem::create_directories(services);
    std::filesystem::create_directories(sandbox.path("pam/runtime"));
    // One account: name, password and the service it is valid for, which has to match the service
    // file's name below.
    sandbox.writeFile("pam/passdb", "carol:pam secret:zafserver\n");
    std::string module = matrix + " passdb=" + sandbox.path("pam/passdb");
    // The root gate's PAM service is "ZAFserver" (PAM looks its file up in lower case).
    sandbox.writeFile("pam/services/zafserver",
                      "auth required " + module + "\naccount required " + module + "\n");
    sandbox.addConfig("PAM=on");
    sandbox.addConfig("debug=threads PAM4ZAFserver");
    // The gate is no set-user-id program here, so it runs with the daemon's environment.
    sandbox.setEnv("LD_PRELOAD", wrapper);
    sandbox.setEnv("PAM_WRAPPER", "1");
    sandbox.setEnv("PAM_WRAPPER_SERVICE_DIR", services);
    sandbox.setEnv("PAM_WRAPPER_RUNTIME_DIR", sandbox.path("pam/runtime"));
    // The preloaded wrapper comes before AddressSanitizer's runtime in the library order, which a
    // sanitized program would refuse at its start; this turns the check off.
    sandbox.setEnv("ASAN_OPTIONS", "verify_asan_link_order=0");
    sandbox.setEnv("UID_WRAPPER_DISABLE_DEEPBIND", "1");
    sandbox.start();

    ZAFClient client = sandbox.connect();
    // managedAccounts is not configured here; the hint follows from PAM=on.
    EXPECT_TRUE(client.greeting().contains("HINT managedAccounts"));
    ASSERT_TRUE(client.setProtocol(4).ok());
    EXPECT_EQ(login(client, "carol", "pam secret").last(), "OK LOGIN completed");
    // A wrong password and an unknown user get the same reply, unlike accounts of the file.
    EXPECT_EQ(login(client, "carol", "pam").last(), "ERR Could not authenticate with PAM");
    EXPECT_EQ(login(client, "mallory", "pam secret").last(), "ERR Could not authenticate with PAM");
    // An account of PAM has no line in the accounts file that a change could replace.
    EXPECT_EQ(client.command("changePassword", {"new one"}).last(), "ERR Unknown user.");
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("config/accounts")));

    EXPECT_TRUE(sandbox.waitForLog("PAM4ZAFserver <carol>"));
    EXPECT_TRUE(sandbox.waitForLog("authenticated"));
    EXPECT_EQ(sandbox.countInLog("secret"), 0);
    EXPECT_EQ(sandbox.countInLog("new one"), 0);
}

}  // namespace
