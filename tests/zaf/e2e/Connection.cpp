// zaf against the real daemon: connecting, logging in, the status, and the exit statuses of what
// goes wrong (one clear line each).
#include <gtest/gtest.h>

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

using zaftest::has;

namespace {

int lineCount(const std::string& text) {
    return static_cast<int>(zaftest::lines(text).size());
}

// ASSERT_EQ needs a function that returns void. When it fails it leaves only this helper, and the
// calling test runs on.
void addAccount(const DaemonSandbox& sandbox, const std::string& name, const std::string& password) {
    zaftest::ChildResult made = sandbox.addAccount(name, password);
    ASSERT_EQ(made.exitCode, 0) << made.err;
}

TEST(ZafConnection, StatusShowsTheServerAndItsWritersFromTheStatusPage) {
    DaemonSandbox sandbox;
    // The page is what the status command reads the writers from. Without this file the server
    // answers 404, as StatusWithoutAStatusPageSaysSo shows.
    sandbox.writeFile("http/status.html",
                      "<html><table><!-- connects --></table><table><!-- writers --></table></html>");
    sandbox.start();
    TempDir home;
    ChildResult r = runZaf(sandbox, home.path(), {"status"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // The port differs from run to run, so the expected line is put together from the sandbox.
    EXPECT_TRUE(has(r.out, "server:  ZAFserver Pro 2.7.0 at 127.0.0.1:" + std::to_string(sandbox.port()) +
                               " (protocol 6)"))
        << r.out;
    EXPECT_TRUE(has(r.out, "writers:\n  1 ")) << r.out;
    EXPECT_TRUE(has(r.out, " free")) << r.out;
    // The writers' rows (a CD writer, a DVD writer, a reader: types and media lists of every length)
    // keep their columns: each state starts where the others do.
    std::vector<std::string> rows;
    // Rows are the lines after "writers:" that are indented by two spaces. The first line without
    // the indent ends the block, so later parts of the output, such as the connections, stay out.
    bool inWriters = false;
    for (const std::string& line : zaftest::lines(r.out)) {
        if (line == "writers:")
            inWriters = true;
        else if (inWriters && line.rfind("  ", 0) == 0)
            rows.push_back(line);
        else
            inWriters = false;
    }
    // Fatal because rows[0] is read next, and at least two rows are needed for a comparison of
    // columns to mean anything.
    ASSERT_GE(rows.size(), 2u) << r.out;
    // The last " free" in a row is the state column, so the same position in each row means that
    // the columns line up, however long the type and media lists before it are.
    for (const std::string& row : rows) EXPECT_EQ(row.rfind(" free"), rows[0].rfind(" free")) << r.out;
    // zaf's own connection has ended, or is ending, when it reads the page.
    EXPECT_TRUE(has(r.out, "\nConnections: 0 / 10\n") || has(r.out, "\nConnections: 1 / 10\n")) << r.out;
    EXPECT_EQ(r.err, "");

    // Numbers as numbers, flags as booleans; the end event last.
    ChildResult json = runZaf(sandbox, home.path(), {"--json", "status"});
    EXPECT_EQ(json.exitCode, 0);
    std::vector<std::string> events = zaftest::lines(json.out);
    // Exactly two lines, the status and the end event. The check is fatal because both are indexed
    // below.
    ASSERT_EQ(events.size(), 2u) << json.out;
    EXPECT_TRUE(has(events[0], "\"event\":\"status\"")) << json.out;
    EXPECT_TRUE(has(events[0], "\"protocol\":6,")) << json.out;
    EXPECT_TRUE(has(events[0], "\"anonymousUse\":true")) << json.out;
    EXPECT_TRUE(has(events[0], "\"maxSpeed\":")) << json.out;
    // The pair of checks tells a number from a string: the key must be there, but no quotation
    // mark may follow its colon. The same is done for "first" below.
    EXPECT_FALSE(has(events[0], "\"maxSpeed\":\"")) << json.out;
    EXPECT_TRUE(has(events[0], "{\"writer\":1,\"type\":")) << json.out;
    EXPECT_TRUE(has(events[0], "\"state\":\"free\",\"progress\":null,")) << json.out;
    EXPECT_TRUE(has(events[0], "\"statusPage\":200,\"statusPageRead\":true")) << json.out;
    EXPECT_TRUE(has(events[0], "{\"label\":\"Connections\",\"first\":")) << json.out;
    EXPECT_FALSE(has(events[0], "\"first\":\"")) << json.out;
    // Compared whole, so that on success too the end event has all its keys, in this order, with
    // kind and message empty instead of left out.
    EXPECT_EQ(events[1], "{\"event\":\"end\",\"status\":0,\"result\":\"ok\",\"kind\":\"\",\"message\":\"\"}");
}

// With --json every way a run ends is one end event on standard output, the same keys each time.
TEST(ZafConnection, EveryFailureIsAJsonEndEvent) {
    TempDir home;
    // Nothing listens on this port, so the first case fails on connecting. The others must fail
    // before that: had they tried the server, their kind would be "connection" and their status 1.
    int port = zaftest::freePort();
    std::string server = "127.0.0.1:" + std::to_string(port);
    std::string missing = home / "no-such-dir";
    const struct {
        std::vector<std::string> args;
        int status;
        // It stops right after the opening quotation mark of the message, so event, status, result
        // and kind are compared exactly and in order.
        std::string head;  // the end event up to its message
        // Looked for anywhere in the event, so a part of the text is enough. Where it ends in a
        // quotation mark and a brace, it also fixes the end of the event. Quotation marks inside a
        // message appear escaped, as JSON wants them.
        std::string message;
    } cases[] = {
        {{"--json", "status"},
         1,
         R"({"event":"end","status":1,"result":"failed","kind":"connection","message":")",
         "cannot connect to " + server},
        {{"--json", "burn", missing},
         2,
         R"({"event":"end","status":2,"result":"usage","kind":"plan","message":")",
         missing + ": No such file or directory\"}"},
        {{"--json", "frobnicate"},
         2,
         R"({"event":"end","status":2,"result":"usage","kind":"usage","message":")",
         "unknown command \\\"frobnicate\\\"\"}"},
        {{"burn", "--json", "--medium", "CDR", home.path()},
         2,
         R"({"event":"end","status":2,"result":"usage","kind":"usage","message":")",
         "--medium CDR: no such medium"},
        {{"--json", "--spead"},
         2,
         R"({"event":"end","status":2,"result":"usage","kind":"usage","message":")",
         "--spead"},
    };
    // --server comes before each case's own arguments. The cases put --json both before and after
    // the command, and either place has to work.
    for (const auto& c : cases) {
        std::vector<std::string> argv = {zaftest::binary("zaf"), "--server", server};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ChildResult r = zaftest::runChild(argv, {.environment = zaftest::zafEnvironment(home.path())});
        EXPECT_EQ(r.exitCode, c.status) << c.args.back() << r.err;
        std::vector<std::string> events = zaftest::lines(r.out);
        // Just one event, since a failed run has no result to report before its end. Fatal,
        // because events[0] is read next.
        ASSERT_EQ(events.size(), 1u) << c.args.back() << r.out;
        EXPECT_EQ(events[0].rfind(c.head, 0), 0u) << events[0];
        EXPECT_TRUE(has(events[0], c.message)) << events[0];
        EXPECT_FALSE(r.err.empty()) << c.args.back();  // the person's line as well
    }
}

TEST(ZafConnection, StatusWithoutAStatusPageSaysSo) {
    DaemonSandbox sandbox;
    sandbox.start();
    TempDir home;
    ChildResult r = runZaf(sandbox, home.path(), {"status"});
    // A missing status page is no failure: the server was reached, so the status stays 0 and only
    // the writers are unknown.
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(has(r.out, "writers: unknown: the status page answered HTTP 404")) << r.out;
}

TEST(ZafConnection, LoginWithThePasswordFromTheEnvironmentAndAWrongOne) {
    DaemonSandbox sandbox;
    // Set before the start, so that the last of the logins below is refused for want of a user.
    // The account is added once the server is running.
    sandbox.addConfig("anonymousUse=off");
    sandbox.start();
    addAccount(sandbox, "alice", "secret");
    TempDir home;
    ChildResult ok = runZaf(sandbox, home.path(), {"--user", "alice", "ls"}, {"ZAF_PASSWORD=secret"});
    EXPECT_EQ(ok.exitCode, 0) << ok.err;
    // The log must show the login with the password masked.
    EXPECT_TRUE(sandbox.waitForLog("login alice xxxx"));

    ChildResult wrong = runZaf(sandbox, home.path(), {"-u", "alice", "ls"}, {"ZAF_PASSWORD=guess"});
    EXPECT_EQ(wrong.exitCode, 1);
    // The whole of standard error is compared, so nothing may be printed besides the server's
    // answer.
    EXPECT_EQ(wrong.err, "zaf: Invalid password.\n");

    // Anonymous use refused: the server's own text.
    ChildResult anonymous = runZaf(sandbox, home.path(), {"ls"});
    EXPECT_EQ(anonymous.exitCode, 1);
    EXPECT_EQ(anonymous.err, "zaf: Anonymous use is not permitted.\n");

    // No terminal and no ZAF_PASSWORD: said so, nothing tried.
    ChildResult none = runZaf(sandbox, home.path(), {"-u", "alice", "ls"}, {"ZAF_PASSWORD"});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(has(none.err, "set ZAF_PASSWORD")) << none.err;
    EXPECT_EQ(lineCount(none.err), 1) << none.err;
}

TEST(ZafConnection, NoServerThereIsOneLineAndStatus1) {
    TempDir home;
    int port = zaftest::freePort();
    // There is no sandbox here for runZaf to work with, so the binary is run directly with an
    // address of its own.
    ChildResult r =
        zaftest::runChild({zaftest::binary("zaf"), "--server", "127.0.0.1:" + std::to_string(port), "status"},
                          {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(lineCount(r.err), 1) << r.err;
    EXPECT_TRUE(has(r.err, "cannot connect to 127.0.0.1:" + std::to_string(port))) << r.err;
    // The system's reason must follow the address, all within the one line counted above.
    EXPECT_TRUE(has(r.err, "Connection refused")) << r.err;
}

TEST(ZafConnection, UsageErrorsAndMissingPathsAreStatus2BeforeAnyConnection) {
    // A server is running although none should be contacted: only then do the zero counts at the
    // end prove that zaf kept away from it.
    DaemonSandbox sandbox;
    sandbox.start();
    TempDir home;
    EXPECT_EQ(runZaf(sandbox, home.path(), {"burn", "--spead", "8", "x"}).exitCode, 2);
    EXPECT_EQ(runZaf(sandbox, home.path(), {}).exitCode, 2);
    EXPECT_EQ(runZaf(sandbox, home.path(), {"frobnicate"}).exitCode, 2);
    EXPECT_EQ(runZaf(sandbox, home.path(), {"burn"}).exitCode, 2);
    // Zero copies is below the smallest count allowed, and is refused although the path exists.
    EXPECT_EQ(runZaf(sandbox, home.path(), {"burn", "--copies", "0", home.path()}).exitCode, 2);
    EXPECT_EQ(runZaf(sandbox, home.path(), {"image", home.path()}).exitCode, 2);  // no -o
    std::string missing = home / "no-such-dir";
    ChildResult r = runZaf(sandbox, home.path(), {"burn", missing});
    EXPECT_EQ(r.exitCode, 2);
    // The same missing path as in the JSON test, here as the person sees it: path and system text
    // on a single line.
    EXPECT_EQ(r.err, "zaf: " + missing + ": No such file or directory\n");
    // These two commands would appear in the log if a run had begun to talk to the server.
    EXPECT_EQ(sandbox.countInLog("command: <newSession"), 0);
    EXPECT_EQ(sandbox.countInLog("command: <setProtocol"), 0);
}

TEST(ZafConnection, HelpAndVersion) {
    TempDir home;
    // No server is given or started, so help and version have to work without one. Help that was
    // asked for goes to standard output with status 0, whereas a call without arguments is a usage
    // error.
    ChildResult help = zaftest::runChild({zaftest::binary("zaf"), "--help"},
                                         {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(has(help.out, "usage: zaf")) << help.out;
    ChildResult burn = zaftest::runChild({zaftest::binary("zaf"), "burn", "--help"},
                                         {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(burn.exitCode, 0);
    EXPECT_TRUE(has(burn.out, "--accept-key KEY")) << burn.out;
    ChildResult version = zaftest::runChild({zaftest::binary("zaf"), "--version"},
                                            {.environment = zaftest::zafEnvironment(home.path())});
    EXPECT_EQ(version.out, "zaf 2.7.0\n");
}

}  // namespace
