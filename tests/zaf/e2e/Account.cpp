// zaf account new and zaf account passwd against the daemon's accounts.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::runZaf;
using zaftest::TempDir;

namespace {

// Takes one account through its life on a real daemon: made, refused a second time, given a new
// password, then used with the new and the old one. The server chooses the first password and zaf
// does not print it, so a fixture stands in as the mail program and the test reads the password
// from the mail body. The steps depend on each other and must stay in this order.
TEST(ZafAccount, NewAccountThenItsPasswordChanged) {
    DaemonSandbox sandbox;
    std::filesystem::create_directories(sandbox.path("mail"));
    // Set before start(), because a process gets its environment when it is started.
    sandbox.setEnv("ZAF_MAIL_PROGRAM", zaftest::fixture("accounts/fakemail"));
    sandbox.setEnv("FAKEMAIL_DIR", sandbox.path("mail"));
    sandbox.start();
    TempDir home;
    ChildResult made = runZaf(sandbox, home.path(), {"account", "new", "carol", "carol@example.org"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_EQ(made.err, "zaf: account carol made; the server mailed its password to carol@example.org\n");
    std::string body = zaftest::readFile(sandbox.path("mail/body"));
    size_t at = body.find("Password: ");
    ASSERT_NE(at, std::string::npos) << body;
    // "Password: " is 10 characters long, so the password starts at at + 10; 8 characters are
    // taken.
    std::string mailed = body.substr(at + 10, 8);

    // The address differs from the first one, so the name alone causes the refusal.
    ChildResult taken = runZaf(sandbox, home.path(), {"account", "new", "carol", "x@example.org"});
    EXPECT_EQ(taken.exitCode, 1);
    EXPECT_EQ(taken.err, "zaf: ID already in use.\n");

    // The old password comes from ZAF_PASSWORD and the new one from ZAF_NEW_PASSWORD; the space in
    // it must survive the way to the server.
    ChildResult changed = runZaf(sandbox, home.path(), {"--user", "carol", "account", "passwd"},
                                 {"ZAF_PASSWORD=" + mailed, "ZAF_NEW_PASSWORD=new pass"});
    ASSERT_EQ(changed.exitCode, 0) << changed.err;
    EXPECT_EQ(changed.err, "zaf: the password of carol is changed\n");
    EXPECT_EQ(runZaf(sandbox, home.path(), {"--user", "carol", "ls"}, {"ZAF_PASSWORD=new pass"}).exitCode, 0);
    // The mailed password must stop working once it is replaced.
    ChildResult old = runZaf(sandbox, home.path(), {"--user", "carol", "ls"}, {"ZAF_PASSWORD=" + mailed});
    EXPECT_EQ(old.exitCode, 1);
    EXPECT_EQ(old.err, "zaf: Invalid password.\n");

    // Without --user there is no account to change: a usage error, status 2, where refusals by the
    // server give 1.
    EXPECT_EQ(runZaf(sandbox, home.path(), {"account", "passwd"}, {"ZAF_NEW_PASSWORD=x"}).exitCode, 2);
    ChildResult reserved = runZaf(sandbox, home.path(), {"account", "new", "log", "x@example.org"});
    EXPECT_EQ(reserved.err, "zaf: reserved user name\n");
}

}  // namespace
