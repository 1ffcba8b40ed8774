// The log: line format, filtering, repeats, topics, daily archives, reopen and the support text.
#include "core/Log.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "core/Exception.h"
#include "core/Thread.h"

namespace {

using zaftest::readFile;

// takeSupportText() hands the caller a String to delete, so the text is copied out before the
// delete. Taking it also empties the rolling window: a second call straight after returns just the
// head, and the tests below rely on that.
std::string takeText(Log& log) {
    String* text = log.takeSupportText();
    std::string copy = text->cStr();
    delete text;
    return copy;
}

// The search resumes one character past each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
int count(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

// The log keeps a pointer to settings and a callback for the time, so a test can change the level,
// the topics or the clock after init() and the next call obeys. Keep settings declared before log:
// members are destroyed in reverse order, so the settings outlive the log that points to them.
class LogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // stamp() builds its expectation with gmtime_r, so local time has to equal UTC here, or
        // stamps and archive dates would depend on the machine's zone. tzset() makes the C library
        // take up the changed TZ.
        setenv("TZ", "UTC", 1);
        tzset();
        settings.level = 3;
        settings.dir = dir + "/";  // trailing slashes are dropped from the path
        log.setSettings(&settings);
        log.setClock([this] { return clock; });
        setTime(2026, 12, 20, 10, 20, 30);
    }
    // Takes the full year and a month from 1 to 12; 2026, 12 becomes tm_year 126 and tm_mon 11. It
    // only moves the fake clock; a roll-over happens when the next line is logged.
    void setTime(int year, int month, int day, int hour, int minute, int second) {
        struct tm t = {};
        t.tm_year = year - 1900;
        t.tm_mon = month - 1;
        t.tm_mday = day;
        t.tm_hour = hour;
        t.tm_min = minute;
        t.tm_sec = second;
        clock = timegm(&t);
    }
    std::string path() const { return dir + "/log"; }
    std::string content() const { return readFile(path()); }
    // The stamp of the test's own thread at the current clock.
    std::string stamp(int level) const {
        char buffer[64];
        struct tm t;
        gmtime_r(&clock, &t);
        // For thread number 1 and level 3 at 10:20:30 this gives "102030 T00001 L3 ". The time
        // fills the first six characters, which is why other tests look for the rest at offset 6.
        snprintf(buffer, sizeof buffer, "%02d%02d%02d T%05d L%d ", t.tm_hour, t.tm_min, t.tm_sec,
                 Thread::current()->number(), level);
        return buffer;
    }

    zaftest::TempDir scratch;
    // Initialised from scratch, so it has to stay declared after it.
    const std::string dir = scratch.path();
    TestLogSettings settings;
    Log log;
    time_t clock = 0;
};

TEST_F(LogTest, WritesStampedLinesUpToTheLevel) {
    log.init(false);
    log.log(3, "Connection 7 accepted");
    log.log(4, "not at level 3");
    log.log(2, String::tmp + "uid = " + 0 + ", euid = " + 0);
    log.log(5, String::tmp + "dropped, and still deleted");
    // The expected text shows the fixed levels behind these helpers: logInfo writes at level 3,
    // while logDetail writes at level 4 and is dropped here.
    log.logInfo("%s %d", "info", 3);
    log.logDetail("%s", "detail is level 4");
    // Line breaks inside a message become <br>, the final one included, so one message stays one
    // line of the file.
    log.log(1, "line one\nline two\n");
    std::string expected = stamp(3) + "Connection 7 accepted\n" + stamp(2) + "uid = 0, euid = 0\n" +
                           stamp(3) + "info 3\n" + stamp(1) + "line one<br>line two<br>\n";
    EXPECT_EQ(content(), expected);

    // A thread the registry did not start has no number.
    std::thread([this] { log.log(1, "from a plain thread"); }).join();
    EXPECT_NE(content().find(" T00000 L1 from a plain thread\n"), std::string::npos);
}

// Control bytes come out as \x and two upper-case hex digits, so ESC is \x1B and DEL, though above
// the blank, is \x7F. Written raw they would act on a terminal that shows the log. Tab passes
// through unchanged.
TEST_F(LogTest, ControlCharactersAreWrittenEscaped) {
    log.init(false);
    log.log(1, "name <\x1b[2J\x1b]52;c;eA==\x07 back\b\b del\x7f cr\rtab\t>");
    EXPECT_EQ(content(),
              stamp(1) + "name <\\x1B[2J\\x1B]52;c;eA==\\x07 back\\x08\\x08 del\\x7F cr\\x0Dtab\t>\n");
}

TEST_F(LogTest, ThreadsWriteWholeLines) {
    log.init(false);
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; t++)
        writers.emplace_back([this, t] {
            // The numbers make each message unique. Equal neighbours would be collapsed into a
            // repeat count, and the total of 4 * 250 = 1000 lines would not come out.
            for (int i = 0; i < 250; i++) log.log(1, String::tmp + "writer " + t + " message " + i);
        });
    for (auto& w : writers) w.join();
    std::istringstream lines(content());
    int n = 0;
    for (std::string line; std::getline(lines, line); n++)
        EXPECT_EQ(line.find(" T00000 L1 writer "), 6u) << line;
    EXPECT_EQ(n, 1000);
}

TEST_F(LogTest, CollapsesRepeatedMessages) {
    log.init(false);
    for (int i = 0; i < 10; i++) log.log(1, "same");
    log.log(1, "different");
    // The first "same" is written at once and the nine after it are only counted. The count goes
    // out, without a stamp, when a different message arrives.
    EXPECT_EQ(content(), stamp(1) + "same\n" + "repeated 9 times\n" + stamp(1) + "different\n");

    // Repeats of a message the file did not take are not announced there.
    settings.level = 1;
    // With level 1 and the support text on, a level 5 message reaches the support text but not the
    // file. The single "repeated" counted below is therefore the one from the first half of the
    // test.
    settings.support = true;
    log.log(5, "chatter");
    log.log(5, "chatter");
    log.log(1, "end");
    EXPECT_EQ(count(content(), "repeated"), 1);
    EXPECT_EQ(count(takeText(log), "chatter"), 1);
}

TEST_F(LogTest, WritesTopicsThatAreEnabled) {
    // Comma, semicolon and blanks all separate topics. A topic has to match a whole word, so "POS"
    // is not enabled by the listed "POST". Enabled topics are written at level 3 with their name
    // in front.
    settings.topics = "threads,POST; audioToWAV";
    log.init(false);
    log.logTopic("threads", "%s", "terminated");
    log.logTopic("POS", "%s", "no prefix match");
    log.logTopic("HTTPRequest", "%s", "not listed");
    log.logTopic("audioToWAV", String::tmp + "Session::closeAudioTrack()");
    log.logTopic("HTTPRequest", String::tmp + "not listed, still deleted");
    EXPECT_EQ(content(),
              stamp(3) + "threads terminated\n" + stamp(3) + "audioToWAV Session::closeAudioTrack()\n");

    const struct {
        const char* list;
        const char* topic;
        bool enabled;
    } cases[] = {
        {"", "threads", false},          {"threads", "threads", true},  {"threadsX", "threads", false},
        {"a\tthreads", "threads", true}, {"POST POST2", "POST2", true}, {"POST2", "POST", false},
        {"threads", "", false},          {" , ;", "threads", false},
    };
    for (const auto& c : cases) {
        // The list is changed without another init(), so topicEnabled() has to read the settings
        // at each call.
        settings.topics = c.list;
        EXPECT_EQ(log.topicEnabled(c.topic), c.enabled) << "<" << c.list << "> " << c.topic;
    }
}

TEST_F(LogTest, ArchivesTheFileAtTheFirstLineOfANewDay) {
    // Archiving needs a level above 1; at level 1 the same steps would leave everything in one
    // file.
    settings.level = 2;
    log.init(false);
    setTime(2026, 12, 31, 23, 59, 50);
    log.log(1, "last of the year");
    // Earlier archives of that day are kept: the new one takes the next free letter.
    std::string archive = dir + "/log-20261231.txt";
    // With the plain name and the letter a already taken, the file of 31 December has to become
    // log-20261231.txtb.
    std::ofstream(archive) << "older\n";
    std::ofstream(archive + "a") << "older a\n";
    setTime(2027, 1, 1, 0, 0, 5);
    log.log(1, "first of the year");

    EXPECT_EQ(readFile(archive), "older\n");
    EXPECT_EQ(readFile(archive + "a"), "older a\n");
    // The clock has moved on to the next day, so stamp() can no longer give the time of the old
    // line and its digits are spelled out.
    std::string expected = "235950 T";
    EXPECT_EQ(readFile(archive + "b").find(expected), 0u);
    // The closing line names the archive without its letter, even though the file itself ends in
    // b.
    EXPECT_NE(readFile(archive + "b").find("last of the year\nEnd of " + archive + "\n"), std::string::npos);
    EXPECT_EQ(content(), stamp(1) + "first of the year\n");

    // The next day rolls over again, to the plain name.
    setTime(2027, 1, 2, 8, 0, 0);
    log.log(1, "second day");
    // Only the time digits of stamp() are out of date here, since the clock now stands at
    // 08:00:00. Replacing the first six characters by 000005 keeps the thread and level part.
    EXPECT_EQ(readFile(dir + "/log-20270101.txt"),
              "000005" + stamp(1).substr(6) + "first of the year\nEnd of " + dir + "/log-20270101.txt\n");
}

TEST_F(LogTest, NeverArchivesAtLogLevelOne) {
    settings.level = 1;
    log.init(false);
    log.log(1, "day one");
    setTime(2026, 12, 21, 0, 0, 1);
    log.log(1, "day two");
    EXPECT_FALSE(std::filesystem::exists(dir + "/log-20261220.txt"));
    EXPECT_EQ(count(content(), "day"), 2);
}

TEST_F(LogTest, KeepsWritingWhenTheArchiveDirectoryIsGone) {
    settings.level = 2;
    log.init(false);
    log.log(1, "before");
    // Set only after init(), which throws when there is no log directory. From here the roll-over
    // cannot form an archive name, and the lines have to go on into the file that is already open.
    settings.missingDir = true;
    setTime(2026, 12, 21, 0, 0, 1);
    log.log(1, "after midnight");
    log.log(1, "and later");
    EXPECT_EQ(count(content(), "before\n"), 1);
    EXPECT_EQ(count(content(), "after midnight\n"), 1);
    EXPECT_EQ(count(content(), "and later\n"), 1);
}

TEST_F(LogTest, DropsMessagesAndDefersReopenRaisedInsideTheWriter) {
    settings.level = 2;
    log.init(false);
    log.log(1, "day one");
    // During the rotation the writer asks for the directory; a message and a reopen raised from
    // there (as by a diagnostic or a SIGHUP handler on this thread) must not deadlock.
    settings.onLogDir = [this] {
        settings.onLogDir = nullptr;
        log.log(1, "nested message");
        log.reopen();
    };
    // init() has asked for the directory as well, so the count restarts here and covers just the
    // roll-over and the reopen.
    settings.logDirCalls = 0;
    setTime(2026, 12, 21, 0, 0, 1);
    log.log(1, "day two");
    // Once for the archive name, once for the reopen carried out before the writer let go.
    EXPECT_EQ(settings.logDirCalls, 2);
    log.log(1, "after the writer");
    // Both files are searched, because a nested message could have landed in the archive as well
    // as in the new file.
    EXPECT_EQ(count(readFile(dir + "/log-20261220.txt") + content(), "nested"), 0);
    EXPECT_EQ(content(), stamp(1) + "day two\n" + stamp(1) + "after the writer\n");
}

TEST_F(LogTest, ReopenStartsANewFileAtThePath) {
    log.init(false);
    log.log(1, "into the first file");
    // A rename does not affect an open stream: the next line still goes to the same file under its
    // new name. Only reopen() creates a new file at the path, as external log rotation expects.
    ASSERT_EQ(rename(path().c_str(), (dir + "/log.1").c_str()), 0);
    log.log(1, "still into the renamed file");
    log.reopen();
    log.log(1, "into the new file");
    EXPECT_EQ(count(readFile(dir + "/log.1"), "file"), 2);
    EXPECT_EQ(content(), stamp(1) + "into the new file\n");
}

TEST_F(LogTest, StandardOutputIsNeitherArchivedNorReopened) {
    // At this level a log file would be archived on the next day, so the missing "End of" line
    // shows that standard output is exempt.
    settings.level = 2;
    testing::internal::CaptureStdout();
    log.init(true);
    log.log(1, "to stdout");
    log.reopen();
    setTime(2026, 12, 21, 0, 0, 1);
    log.log(1, "next day");
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("L1 to stdout\n"), std::string::npos);
    EXPECT_NE(out.find("L1 next day\n"), std::string::npos);
    EXPECT_EQ(out.find("End of"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(path()));
}

TEST_F(LogTest, InitFailures) {
    // No configured directory is an error that init() throws. A configured directory that is
    // absent on disk, tested further down, is not: init() returns and later messages go nowhere.
    settings.missingDir = true;
    try {
        log.init(false);
        FAIL() << "init without logDir";
    } catch (Exception* raw) {
        ExceptionGuard e(raw);
        EXPECT_STREQ(e->getMessage(), "logDir does not exist");
    }
    // A directory that does not exist leaves the log without a stream: messages are dropped.
    settings.missingDir = false;
    settings.dir = dir + "/absent";
    log.init(false);
    log.log(1, "dropped");
    // Reopening must neither throw nor create the missing directory.
    log.reopen();
    EXPECT_FALSE(std::filesystem::exists(dir + "/absent"));
}

TEST_F(LogTest, SupportTextKeepsTheHeadAndARollingWindow) {
    // The file and the support text filter separately: the file takes level 1 here, while the
    // support text takes levels up to 5.
    settings.level = 1;
    settings.support = true;
    log.init(false);
    log.log(1, "*** ZAFserver Pro 2.7.0");
    log.log(2, "Reading config file");
    // This line closes the head. Without it the head would go on to its limit of 200 lines and
    // take in the numbered lines below.
    log.log(5, "waiting for request...");
    log.log(6, "tracing never reaches the support text");
    for (int i = 1; i <= 1200; i++) log.log(4, String::tmp + "line " + i);
    String marked = String::tmp + "a failure";
    log.logError(marked);

    std::string text = takeText(log);
    std::string head = text.substr(0, text.find("<-- cut -->"));
    // The head is the banner, the config line and the waiting line; the level 6 message between
    // them and the numbered lines is left out.
    EXPECT_EQ(count(head, "\n"), 3);
    EXPECT_EQ(head.find("tracing"), std::string::npos);
    EXPECT_EQ(count(text, "<-- cut -->\n"), 1);
    EXPECT_NE(text.find("L1 a failure\n--> error\n"), std::string::npos);
    // More than 1200 lines were offered, so staying below 1000 shows that old ones were discarded.
    EXPECT_LT(count(text, "\n"), 1000);
    // The window holds the newest lines in order; the first ones after the head were cut.
    EXPECT_NE(text.find("line 1199\n"), std::string::npos);
    EXPECT_EQ(text.find("line 500\n"), std::string::npos);
    EXPECT_LT(text.find("<-- cut -->"), text.find("line 1200\n"));
    // Only level 1 went to the file.
    EXPECT_EQ(count(content(), "\n"), 2);

    // Taking the text leaves the head.
    EXPECT_EQ(takeText(log), head);
    for (int i = 1; i <= 1200; i++) log.log(4, String::tmp + "again " + i);
    text = takeText(log);
    EXPECT_EQ(text.find(head), 0u);
    EXPECT_EQ(count(text, "<-- cut -->\n"), 1);
    EXPECT_NE(text.find("again 1200\n"), std::string::npos);
}

TEST_F(LogTest, SupportHeadEndsAfterTwoHundredLines) {
    settings.level = 1;
    settings.support = true;
    log.init(false);
    for (int i = 1; i <= 300; i++) log.log(3, String::tmp + "start-up " + i);
    takeText(log);
    std::string head = takeText(log);
    EXPECT_EQ(count(head, "\n"), 200);
    EXPECT_NE(head.find("start-up 200\n"), std::string::npos);
    EXPECT_EQ(head.find("start-up 201\n"), std::string::npos);
}

TEST_F(LogTest, SupportTextOffKeepsNothing) {
    log.init(false);
    log.log(1, "a line");
    String marked = String::tmp + "a failure";
    // logError() adds its mark to the support text only when that text is being kept.
    log.logError(marked);
    EXPECT_EQ(takeText(log), "");
}

}  // namespace
