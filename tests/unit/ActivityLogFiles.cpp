// The activity logs (connects, sessions with the error mail and the status history, CDinfos, lineStr,
// the job log names) and the mail program runner.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "ConfigSandbox.h"
#include "burn/writers/ActivityLog.h"
#include "protocol/Server.h"
#include "tools/Mailer.h"

namespace {

// Both lists grow for the life of the process. SessionsAndCDinfosLines expects exactly two
// entries, which holds as long as no other test installs recordHistory.
std::vector<BurnHistoryEntry> gHistory;
std::vector<std::string> gHistoryClients;

// Joins the text fields into a string of the test's own during the call, so later checks do not
// depend on how long the entry's buffers live.
void recordHistory(const BurnHistoryEntry& entry) {
    gHistory.push_back(entry);
    gHistoryClients.push_back(std::string(entry.client) + " " + entry.date + " " + entry.time + " " +
                              entry.result + " " + entry.projectLabel);
}

// Gives each test a sandbox with its own log and mail directories and puts a fake mail program in
// place of the real one. A test calls configure before it logs, then reads the files back through
// log, or the mail's args and body from the sandbox.
class ActivityLogFiles : public testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directory(sandbox.path("mail"));
        setenv("ZAF_MAIL_PROGRAM", zaftest::fixture("accounts/fakemail").c_str(), 1);
        setenv("FAKEMAIL_DIR", sandbox.path("mail").c_str(), 1);
        // A status left in the environment, say by a test that stopped early, would change what
        // Mailer::send returns.
        unsetenv("FAKEMAIL_STATUS");
    }
    void TearDown() override {
        unsetenv("ZAF_MAIL_PROGRAM");
        // The hook is static and would otherwise go on being called in the tests that follow.
        ActivityLog::statusHistory = nullptr;
    }

    void configure(const std::string& lines) {
        // The file is replaced whole, so configure("") drops an address that an earlier call had
        // set.
        sandbox.write("etc/config", lines);
        sandbox.load(gConfig);
    }

    std::string log(const std::string& name) const { return sandbox.read("log/" + name); }
    // The args file stays after a mail, so a test that has already sent one must remove it before
    // asking again.
    bool mailSent() const { return std::filesystem::exists(sandbox.path("mail/args")); }

    ConfigSandbox sandbox;
};

TEST_F(ActivityLogFiles, ConnectsLines) {
    configure("");
    Server anonymous(nullptr);
    anonymous.activityLog.logConnection(anonymous);
    Server known(nullptr);
    known.accountId = "alice";
    // This is above 4294967295, so a count squeezed into 32 bits would show in the line.
    known.transferred = 5000000000LL;  // a DVD's worth
    known.activityLog.logConnection(known);
    std::string text = log("connects");
    // The name fills 20 columns and the byte count 10, so 0 is padded with nine blanks and
    // 5000000000 with none. The last digit of the duration is open because a second may pass
    // during the test.
    std::regex line(
        "\\d{8} \\d\\d:\\d\\d:\\d\\d unknown              00:00:0\\d          0\n"
        "\\d{8} \\d\\d:\\d\\d:\\d\\d alice                00:00:0\\d 5000000000\n");
    EXPECT_TRUE(std::regex_match(text, line)) << text;

    // A log directory that cannot be written costs the line, never the connection.
    configure("logDir=" + sandbox.path("missing/dir") + "\n");
    known.activityLog.logConnection(known);
    EXPECT_FALSE(std::filesystem::exists(sandbox.path("missing")));
}

TEST_F(ActivityLogFiles, SessionsAndCDinfosLines) {
    configure("askForProjectInfo=on\neMailOnError=admin@example.org\n");
    ActivityLog::statusHistory = recordHistory;
    Server server(nullptr);
    server.accountId = "alice";
    server.clientUserId = "1001";
    server.peerName = "10.0.0.7";
    server.options.projectLabel = "holiday photos";
    BurnRecord burn;
    time_t now = time(nullptr);
    burn.sessionStart = now - 3725;  // 1:02:05
    burn.sessionEnd = now;
    // The time with the writer should read 00:01:01, but its last digit is left open in the
    // pattern; the session's length is fixed by its two stamps.
    burn.writerTaken = now - 61;
    // 1001 sectors of 2049 bytes are 2051049 bytes. Cut to whole kilobytes that is 2002, and the
    // log shows 2002 * 1024 = 2050048.
    burn.sectorsWritten = 1001;  // 2002 KB and a part of one, which is not counted
    burn.sectorSize = 2048 + 1;
    burn.manufacturerIndex = 13;
    burn.erasable = true;
    burn.blocksTotal = 359847;
    burn.blocksCurrent = 1001;
    burn.blocksRemaining = 358846;
    burn.speed = 8;
    server.activityLog.logSession(server, "data CD", "OK", burn);
    server.options.projectLabel = "-";
    burn.erasable = false;
    burn.manufacturerIndex = -2;
    server.activityLog.logSession(server, "audio CD", "write failed", burn);

    std::string sessions = log("sessions");
    std::regex lines(
        "\\d{8} \\d\\d:\\d\\d:\\d\\d alice                01:02:05 00:01:0\\d 2050048 data_CD OK - - "
        "holiday_photos -\n"
        "\\d{8} \\d\\d:\\d\\d:\\d\\d alice                01:02:05 00:01:0\\d 2050048 audio_CD write_failed "
        "- - - "
        "-\n");
    EXPECT_TRUE(std::regex_match(sessions, lines)) << sessions;
    // The lines differ only in the index and in RW against _R, which follows erasable; the padding
    // keeps the columns in place for both.
    EXPECT_EQ(log("CDinfos"),
              "13_____-1___-1________unknown_RW_359847___1001_358846__8\n"
              "-2_____-1___-1________unknown__R_359847___1001_358846__8\n");

    // Only the failed burn raised the alarm.
    EXPECT_EQ(sandbox.read("mail/args"), "-s\nCD-Writer-Error\nadmin@example.org\n");
    // The mail keeps the blanks in its words, where the sessions line has audio_CD and
    // write_failed.
    std::regex body("\\d{8} \\d\\d:\\d\\d:\\d\\d alice audio CD write failed\n");
    std::string mailBody = sandbox.read("mail/body");
    EXPECT_TRUE(std::regex_match(mailBody, body)) << mailBody;

    ASSERT_EQ(gHistory.size(), 2u);
    EXPECT_EQ(gHistory[0].kilobytes, 2002);
    // The history names the client as clientUserId@peerName and, like the mail, keeps the label's
    // blank.
    std::regex history("1001@10\\.0\\.0\\.7 \\d{8} \\d\\d:\\d\\d:\\d\\d OK holiday photos");
    EXPECT_TRUE(std::regex_match(gHistoryClients[0], history)) << gHistoryClients[0];
}

// Every field is one word: a name with blanks or line breaks cannot add columns or lines.
TEST_F(ActivityLogFiles, FieldsWithBlanksCannotForgeColumns) {
    configure("askForProjectInfo=on\n");
    Server server(nullptr);
    // The name imitates the fields of a session, then a line break and the date of a next line.
    // Each blank and the break become one underscore, and a name beyond the 20 columns is written
    // uncut.
    server.accountId = "x 00:00:01 00:00:01 5497558138880 S OK-FORGED\n20261201";
    // An empty field must come out as "-", or the columns after it would move up by one.
    server.options.projectFrom = "";
    server.options.projectTo = "a\tb";
    server.activityLog.logSession(server, "S", "OK", BurnRecord());
    server.activityLog.logConnection(server);
    std::regex session(
        "\\d{8} \\d\\d:\\d\\d:\\d\\d x_00:00:01_00:00:01_5497558138880_S_OK-FORGED_20261201 00:00:00 "
        "00:00:00 0 S OK - a_b - -\n");
    EXPECT_TRUE(std::regex_match(log("sessions"), session)) << log("sessions");
    std::regex connection(
        "\\d{8} \\d\\d:\\d\\d:\\d\\d x_00:00:01_00:00:01_5497558138880_S_OK-FORGED_20261201 00:00:0\\d +0\n");
    EXPECT_TRUE(std::regex_match(log("connects"), connection)) << log("connects");
}

TEST_F(ActivityLogFiles, ResultsOfAnyCaseOKSendNoMail) {
    configure("eMailOnError=admin@example.org\n");
    Server server(nullptr);
    for (const char* result : {"ok", "Ok", "OK"})
        server.activityLog.logSession(server, "data CD", result, BurnRecord());
    EXPECT_FALSE(mailSent());
    // Without project questions the line ends with the result.
    std::string sessions = log("sessions");
    // The match runs from the zero byte count to the line end, so it also shows that the result
    // keeps its case.
    EXPECT_NE(sessions.find(" 0 data_CD ok\n"), std::string::npos) << sessions;
    // Without an address nobody is told.
    configure("");
    server.activityLog.logSession(server, "data CD", "failed", BurnRecord());
    EXPECT_FALSE(mailSent());
}

TEST_F(ActivityLogFiles, LineStrFilesHoldOnlyTheLine) {
    configure("");
    char buffer[Server::kMaxLineBytes + 1];
    memset(buffer, 0, sizeof buffer);
    strcpy(buffer, "login alice secretpassword");
    // These four letters and their terminator cover just "login", so " alice secretpassword" stays
    // in the buffer from index 5 on.
    strcpy(buffer, "frob");  // the rest of the earlier line is still in the buffer
    ActivityLog::saveLineStr(buffer, sizeof buffer);
    strcpy(buffer, "nitz");
    ActivityLog::saveLineStr(buffer, sizeof buffer);

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox.path("log/lineStr")))
        names.push_back(entry.path().filename());
    // A directory is listed in no particular order. The numbers have three digits with leading
    // zeros, so sorting the names puts the earlier file first.
    std::sort(names.begin(), names.end());
    ASSERT_EQ(names.size(), 2u);
    char pid[16];
    snprintf(pid, sizeof pid, "pid%04d.", static_cast<int>(getpid()));
    std::regex name(std::string(pid) + "(\\d{3})");
    std::smatch first, second;
    ASSERT_TRUE(std::regex_match(names[0], first, name)) << names[0];
    ASSERT_TRUE(std::regex_match(names[1], second, name)) << names[1];
    // Only the step between the two is checked, as other saves in this process may have moved the
    // counter before.
    EXPECT_EQ(std::stoi(second[1]), std::stoi(first[1]) + 1);

    std::string content = log("lineStr/" + names[0]);
    ASSERT_EQ(content.size(), 1024u);
    // The length is passed because the literal would otherwise end at its zero byte.
    EXPECT_EQ(content.substr(0, 5), std::string("frob\0", 5));
    EXPECT_EQ(content.find_first_not_of('\0', 4), std::string::npos) << "an earlier line reached the file";
}

TEST_F(ActivityLogFiles, JobLogNames) {
    // The trailing slashes are kept as configured, so the expected names have three slashes before
    // the account; the system takes them as one.
    configure("logDir=" + sandbox.path("log") + "//\n");
    Server server(nullptr);
    server.accountId = "alice";
    struct tm t = {};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 0;
    t.tm_mday = 2;
    t.tm_hour = 3;
    t.tm_min = 4;
    t.tm_sec = 5;
    // With -1 mktime works out daylight saving itself; a wrong setting could shift the hour that
    // the name must show as 03.
    t.tm_isdst = -1;
    time_t when = mktime(&t);
    const std::string base = sandbox.path("log") + "//";
    auto name = [&](time_t at) {
        // The returned String belongs to the caller, so it is held in a unique_ptr.
        std::unique_ptr<String> n(server.activityLog.jobLogName(server, at));
        return std::string(n->cStr());
    };
    // Two jobs of the same second get different names through the counter at the end.
    EXPECT_EQ(name(when), base + "/alice/20260102030405.001");
    EXPECT_EQ(name(when), base + "/alice/20260102030405.002");
    // Time 0 is not written as a date of 1970: the name starts with 20, and the count goes on to
    // 003.
    EXPECT_TRUE(std::regex_match(name(0), std::regex(".*/alice/20\\d{12}\\.003")));
    // Another connection counts on its own.
    Server other(nullptr);
    other.accountId = "bob";
    std::unique_ptr<String> n(other.activityLog.jobLogName(other, when));
    EXPECT_STREQ(n->cStr(), (base + "/bob/20260102030405.001").c_str());
    // Names a client chose for itself stay below the log directory.
    for (const auto& [account, directory] : std::vector<std::pair<std::string, std::string>>{
             {"../../etc-x-y", ".._.._etc-x-y"}, {"..", "___"}, {".", "__"}, {"", "_"}}) {
        // Slashes become underscores, which leaves one directory name. An empty name or one of
        // just these dots would mean the log directory or its parent, so it turns into
        // underscores, one more than it had characters: "" gives _, "." gives __ and ".." gives
        // ___.
        server.accountId = account.c_str();
        std::string made = name(when);
        EXPECT_EQ(made.substr(0, made.rfind('/')), base + "/" + directory) << account;
    }
}

TEST_F(ActivityLogFiles, MailerRunsTheProgramWithTheBodyOnItsInput) {
    std::string body = "User: bob, Password: ABCDEFGH\n";
    EXPECT_TRUE(Mailer::send("bob@example.org", "Kestrune Account", body.c_str()));
    EXPECT_EQ(sandbox.read("mail/args"), "-s\nKestrune Account\nbob@example.org\n");
    EXPECT_EQ(sandbox.read("mail/body"), body);

    // A body larger than a pipe holds arrives whole.
    std::string big(300000, 'x');
    // A Linux pipe holds 64 KB by default, so the 300000 bytes fit only if writing goes on while
    // the program reads.
    EXPECT_TRUE(Mailer::send("bob@example.org", "big", big.c_str()));
    EXPECT_EQ(sandbox.read("mail/body"), big);

    setenv("FAKEMAIL_STATUS", "1", 1);
    EXPECT_FALSE(Mailer::send("bob@example.org", "s", "b"));
    unsetenv("FAKEMAIL_STATUS");

    // Addresses that the mail program would take for options or several words are not sent to.
    std::filesystem::remove(sandbox.path("mail/args"));
    for (const char* address : {"-oQ/tmp/x", "", "a b@example.org", "a\nb@example.org", "\x7f"})
        EXPECT_FALSE(Mailer::send(address, "s", "b")) << address;
    EXPECT_FALSE(mailSent());

    // A program that cannot be started must give false, just like one that fails.
    setenv("ZAF_MAIL_PROGRAM", sandbox.path("no-such-mail").c_str(), 1);
    EXPECT_FALSE(Mailer::send("bob@example.org", "s", "b"));
    unsetenv("ZAF_MAIL_PROGRAM");
    // With the variable gone the default path applies at once, so the earlier setting must not be
    // remembered.
    EXPECT_STREQ(Mailer::program(), "/usr/bin/mail");
}

}  // namespace
