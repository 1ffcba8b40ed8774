// The status page's history, its table fragments, the about page and the status server's redirect.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "TempDir.h"
#include "TestLogSettings.h"
#include "burn/writers/ActivityLog.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "config/ConfigItem.h"
#include "core/Log.h"
#include "core/String.h"
#include "core/StringBuffer.h"
#include "spool/Store.h"
#include "web/HTTPResponse.h"
#include "web/PageHooks.h"
#include "web/Status.h"
#include "web/StatusServer.h"

using zaftest::TempDir;

namespace {

// Runs once, before the first test, and prepares what the tests share: the configuration, the log
// and one temporary directory that serves as both CONFIGDIR and LOGDIR. A "sessions" file written
// into that directory is the one loadHistory reads.
class StatusEnvironment : public testing::Environment {
  public:
    void SetUp() override {
        setenv("CONFIGDIR", directory.path().c_str(), 1);
        setenv("LOGDIR", directory.path().c_str(), 1);
        // Drops a value inherited from the calling shell. Like the two setenv calls it has to come
        // before gConfig.load, so that the load sees the prepared environment.
        unsetenv("ZAFserverConfig");
        gConfig.load("");
        settings.dir = directory.path();
        // The log gets the address of a member, not of a local, so the settings stay valid after
        // SetUp returns.
        gLog.setSettings(&settings);
        gLog.init(false);
    }
    TempDir directory;
    TestLogSettings settings;
};

// Registered during static initialisation, which is before main can start the tests. GoogleTest
// owns the object from then on, so nothing here may delete it. The pointer is kept, cast back to
// its real type, so that a test can reach the directory.
StatusEnvironment* const environment =
    static_cast<StatusEnvironment*>(testing::AddGlobalTestEnvironment(new StatusEnvironment));

// Overwrites the active value of one item in the global configuration. The value stays until
// something sets it again, so a test that depends on an item sets it itself or relies on the
// fixture's SetUp.
void setItem(const char* name, const char* value) {
    ConfigItem::parseInto(gConfig.getItem(name).activeValue, value);
}

// Copies the text and deletes the String, so the caller gives up ownership and must not use the
// pointer again. That lets a test pass a freshly built table straight in without leaking it.
std::string take(String* text) {
    std::string out(text->cStr());
    delete text;
    return out;
}

// The search resumes one character after each hit, so overlapping hits count too: "aa" occurs
// twice in "aaa". The part is plain text: "<tr" also counts rows with attributes, "<tr>" does not.
int occurrences(const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// Gives getBytes one byte of room beyond the content and then cuts the string back to length().
// Unlike take, it leaves the buffer with its owner and keeps null bytes.
std::string bytes(const StringBuffer& buffer) {
    std::string out(buffer.length() + 1, '\0');
    buffer.getBytes(out.data());
    out.resize(buffer.length());
    return out;
}

// Four empty project texts, for entries whose project information does not matter.
const char* const kNoProject[4] = {"", "", "", ""};

// gStatus and gConfig are shared by the whole program, so each test starts from an empty history
// and known values for these three items. Whatever else a test changes, such as the writer table,
// it has to put back itself.
class StatusTest : public testing::Test {
  protected:
    void SetUp() override {
        gStatus.clear();
        setItem("showUsers", "true");
        setItem("askForProjectInfo", "false");
        setItem("historyLength", "10");
    }
    // Date and time are fixed, so entries added this way can be told apart only by result, size,
    // user and their running number.
    void add(const char* result, long long kilobytes = 100, const char* user = "alice@host") {
        gStatus.addHistory("20261220", "21:00:00", user, kilobytes, result, kNoProject);
    }
};

// Two limits act here: how many entries are kept (100) and how many are shown (historyLength).
// Numbering goes on past dropped entries, so after 150 additions the table with length 20 shows
// 150 down to 131.
TEST_F(StatusTest, HistoryKeepsTheLastHundredAndShowsTheNewestFirst) {
    setItem("historyLength", "20");
    for (int i = 0; i < 150; ++i) add("OK");
    EXPECT_EQ(100, gStatus.historyEntries());
    std::string table = take(gStatus.historyTable());
    EXPECT_EQ(21, occurrences(table, "<tr"));  // the header and 20 entries
    // Each number must be found further along than the one before it, which proves the descending
    // order and not just the presence of the rows.
    size_t previous = 0;
    for (int n = 150; n >= 131; --n) {
        std::string number = std::string("\">") + std::to_string(n) + "</td>";
        size_t at = table.find(number);
        ASSERT_NE(std::string::npos, at) << n;
        EXPECT_GT(at, previous) << n;
        previous = at;
    }
    EXPECT_EQ(std::string::npos, table.find("\">130</td>"));

    // A length above the number of kept entries shows just those: 100 rows and the header make
    // 101.
    setItem("historyLength", "500");
    EXPECT_EQ(101, occurrences(take(gStatus.historyTable()), "<tr"));
}

// Sizes are cut, not rounded: 5000 KB is 4.88 MB and shows as 4 MB, 3000000 KB shows as 2929 MB.
// 1024 KB is still given in KB. A result counts as successful when it contains "OK" in capitals,
// so "not OK" counts while "ok" and "failed" do not.
TEST_F(StatusTest, SizesAndSuccessfulResults) {
    struct Case {
        const char* result;
        long long kilobytes;
        const char* size;
        bool counted;
    } cases[] = {
        {"OK", 800, ">800 KB</td>", true},     {"OK", 1024, ">1024 KB</td>", true},
        {"not OK", 5000, ">4 MB</td>", true},  {"ok", 3000000, ">2929 MB</td>", false},
        {"failed", 2048, ">2 MB</td>", false},
    };
    for (const Case& c : cases) {
        gStatus.clear();
        add(c.result, c.kilobytes);
        EXPECT_NE(std::string::npos, take(gStatus.historyTable()).find(c.size)) << c.result << c.kilobytes;
        EXPECT_EQ(c.counted ? 1 : 0, gStatus.sessionsSinceStart()) << c.result;
    }
    gStatus.clear();
    add("OK", 1000 * 1024);  // about 1 GB: not 0
    // 1000 MB is 0.98 GB, which one decimal rounds to 1.0; whole gigabytes would have cut it to 0.
    EXPECT_NE(std::string::npos, take(gStatus.statisticsTable()).find(">1.0</td>"));
    gStatus.clear();
    for (int i = 0; i < 3; ++i) add("OK", 1024 * 1024);  // 3 GB
    std::string statistics = take(gStatus.statisticsTable());
    // Label and value cell are matched as one piece, so a 3 in some other row cannot satisfy the
    // check.
    EXPECT_NE(std::string::npos,
              statistics.find(
                  "<i18n>Sessions</i18n></td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">3</td>"));
    EXPECT_NE(
        std::string::npos,
        statistics.find(
            "<i18n>GB written</i18n></td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">3.0</td>"));
}

// User names and project texts come from outside and must reach the page as text, with "@" written
// as an entity too. With showUsers off, a placeholder to be translated replaces the name.
TEST_F(StatusTest, UsersAndProjectTextsAreShownEscapedOrHidden) {
    add("OK", 10, "<b>eve</b>@host");
    std::string table = take(gStatus.historyTable());
    EXPECT_NE(std::string::npos, table.find("&lt;b&gt;eve&lt;/b&gt;&#64;host"));
    EXPECT_EQ(std::string::npos, table.find("<b>eve"));

    gStatus.clear();
    setItem("showUsers", "false");
    setItem("askForProjectInfo", "true");
    const char* project[4] = {"Ann", "Bob", "Holiday & more", "Photos"};
    gStatus.addHistory("20261220", "21:00:00", "alice@host", 10, "OK", project);
    table = take(gStatus.historyTable());
    EXPECT_NE(std::string::npos, table.find("<i18n>anonymous</i18n>"));
    EXPECT_EQ(std::string::npos, table.find("alice"));
    EXPECT_NE(std::string::npos, table.find("<th><i18n>Contents</i18n></th>"));
    EXPECT_NE(std::string::npos, table.find(">Holiday &amp; more</td>"));
}

// The log holds bytes where addHistory takes kilobytes: alice's 5242880 are 5 MB, carol's 819200
// are 800 KB. Only these two lines are accepted, and only alice's counts as successful. The
// rejected ones have a size that is no number, surplus fields, three project texts, a one-digit
// hour or no line end. Most of them claim 5497558138880 bytes, so accepting one as successful
// would push the total far beyond 5 MB.
TEST_F(StatusTest, LoadHistoryCountsTheSessionsLogAsBeforeStartUp) {
    std::ofstream(environment->directory.path() + "/sessions")
        << "20261201 10:00:00 alice                0:03:10 0:02:55 5242880 burnImage OK Ann Bob My_Photos "
           "Pictures\n"
        << "20261202 11:00:00 bob                  0:01:00 0:00:50 notanumber burnImage OK\n"
        << "20261203 12:00:00 carol                0:01:00 0:00:50 819200 burnAudio failed_write\n"
        // Lines an older server wrote for a user id with blanks, and a line a crash cut short.
        << "20261204 13:00:00 x 00:00:01 00:00:01 5497558138880 S OK-FORGED 0:00:01 0:00:01 0 S failed\n"
        << "20261204 13:00:00 x 00:00:01 00:00:01 5497558138880 S OK-FORGED 0:00:01 0:00:01 0 S failed - - - "
           "-\n"
        << "20261205 13:00:00 x 0:00:01 0:00:01 5497558138880 S OK A B C\n"
        << "20261205 1:00:00 x 0:00:01 0:00:01 5497558138880 S OK\n"
        << "20261206 14:00:00 dave 0:00:01 0:00:01 5497558138880 S OK";
    // Needed for the check on "My Photos" below, since that is a project text; the log stores its
    // blank as an underscore.
    setItem("askForProjectInfo", "true");
    gStatus.loadHistory();
    EXPECT_EQ(2, gStatus.historyEntries());
    EXPECT_EQ(0, gStatus.sessionsSinceStart());
    EXPECT_EQ(1, gStatus.sessionsBeforeStart());
    EXPECT_EQ(5, gStatus.megabytesBeforeStart());
    std::string table = take(gStatus.historyTable());
    EXPECT_NE(std::string::npos, table.find(">My Photos</td>"));
    EXPECT_NE(std::string::npos, table.find(">800 KB</td>"));
    EXPECT_EQ(std::string::npos, table.find("bob"));
    EXPECT_EQ(std::string::npos, table.find("FORGED"));
    EXPECT_EQ(std::string::npos, table.find("dave"));
    EXPECT_LT(table.find("carol"), table.find("alice"));

    // Without the file, loading must give an empty history and not an error. Removing it also
    // keeps these sessions away from later tests.
    unlink((environment->directory.path() + "/sessions").c_str());
    gStatus.clear();
    gStatus.loadHistory();
    EXPECT_EQ(0, gStatus.historyEntries());
}

// Covers four writers: one reserved and waiting for a blank, one whose reservation has run out,
// one writing, and one with a failed job behind it. Only EXPECT checks are used, so a failed one
// does not skip the clean-up at the end.
TEST_F(StatusTest, WritersTableShowsStateHolderAndTimeLeft) {
    int savedCount = gConfig.writerCount;
    gConfig.writerCount = 4;
    for (int i = 0; i < 4; ++i) {
        gConfig.writers[i].writerNo = i + 1;
        gConfig.writers[i].writerType.assign("DVD-Writer");
        gConfig.writers[i].mediaList.assign("CD-R,DVD+R");
    }
    gWriterTable[0].state = kWriterReserved;
    gWriterTable[0].deadline = time(nullptr) + 90;
    gWriterTable[0].setHolder(String::tmp + "alice@pc1");
    gWriterTable[0].setWaitingFor("blank", "DVD+R");
    gWriterTable[1].state = kWriterReserved;
    // A deadline already past must show as 00:00:00, not as a negative time.
    gWriterTable[1].deadline = time(nullptr) - 5;
    gWriterTable[2].state = kWriterWriting;
    gWriterTable[2].percent = 42;
    gWriterTable[2].fifo = 87;
    gWriterTable[2].megabytesWritten = 126;
    gWriterTable[2].megabytesTotal = 300;
    gWriterTable[2].busySince = time(nullptr) - 60;
    gWriterTable[2].setVolume("<b>BACKUP</b>");
    gWriterTable[3].setLastError("reservation timeout <now>");

    std::string table = take(gStatus.writersTable());
    // A slow machine may cross a second boundary between setting and reading the deadline.
    EXPECT_TRUE(table.find(">00:01:30</td>") != std::string::npos ||
                table.find(">00:01:29</td>") != std::string::npos);
    EXPECT_NE(std::string::npos, table.find("class=\"state s-reserved\""));
    EXPECT_NE(std::string::npos, table.find("<i18n>waiting for a blank</i18n> DVD+R</span></td>")) << table;
    EXPECT_NE(std::string::npos, table.find("<span class=\"user\">alice&#64;pc1</span>")) << table;
    EXPECT_NE(std::string::npos, table.find("<i18n>reserved</i18n></span></td>"));
    EXPECT_NE(std::string::npos, table.find(">00:00:00</td>"));
    EXPECT_NE(std::string::npos, table.find("<i18n>writing</i18n> (cdrecord)</span></td>"));
    // Progress as a bar and the fifo as a gauge, each with its percent; the megabytes and the time
    // left from the pace so far (126 MB in 60 s: 174 more in 82 s).
    EXPECT_NE(std::string::npos, table.find("class=\"bar\" data-percent=\"42\""));
    EXPECT_NE(std::string::npos, table.find("class=\"fifo\" data-percent=\"87\""));
    EXPECT_NE(std::string::npos, table.find(">87%</td>"));
    EXPECT_NE(std::string::npos, table.find("126 <i18n>of</i18n> 300 <i18n>MB</i18n>")) << table;
    // The estimate is 174 MB left * seconds so far / 126 MB written. After 60 s that is 82.9,
    // shown as 00:01:22; if the clock has moved on to 61 s it is 84.2, shown as 00:01:24. That is
    // why 00:01:23 is not among the accepted values.
    EXPECT_TRUE(table.find(">00:01:22 <i18n>left</i18n>") != std::string::npos ||
                table.find(">00:01:24 <i18n>left</i18n>") != std::string::npos)
        << table;
    EXPECT_NE(std::string::npos, table.find("&lt;b&gt;BACKUP&lt;/b&gt;")) << table;
    EXPECT_NE(std::string::npos,
              table.find("<i18n>Last job failed</i18n>: reservation timeout &lt;now&gt;</span>"))
        << table;
    EXPECT_EQ(4, occurrences(table, "<tr>"));

    std::string live = take(gStatus.statusJson());
    EXPECT_NE(std::string::npos,
              live.find("{\"no\":1,\"state\":\"reserved\",\"user\":\"alice@pc1\",\"volume\":\"\""))
        << live;
    EXPECT_NE(std::string::npos, live.find("\"waiting\":\"waiting for a blank DVD+R\"")) << live;
    // The expected text stops after the first digit of secondsLeft, so both 82 and 84 match.
    EXPECT_NE(std::string::npos,
              live.find("\"volume\":\"\\u003cb\\u003eBACKUP\\u003c/b\\u003e\",\"percent\":42,"
                        "\"megabytesWritten\":126,\"megabytesTotal\":300,\"fifo\":87,\"secondsLeft\":8"))
        << live;
    EXPECT_NE(std::string::npos, live.find("\"lastError\":\"reservation timeout \\u003cnow\\u003e\"}"))
        << live;

    // Hiding users has to work in the page and in the JSON alike.
    setItem("showUsers", "false");
    table = take(gStatus.writersTable());
    EXPECT_EQ(std::string::npos, table.find("alice"));
    EXPECT_EQ(std::string::npos, take(gStatus.statusJson()).find("alice"));

    gWriterTable[2].state = kWriterFree;
    EXPECT_NE(std::string::npos, take(gStatus.writersTable()).find("<i18n>free</i18n></span></td>"));
    // The table is global, so the changed states, progress values and texts are reset for the
    // tests that follow. The fifo goes back to 100, not to 0.
    for (int i = 0; i < 4; ++i) {
        gWriterTable[i].state = kWriterFree;
        gWriterTable[i].percent = 0;
        gWriterTable[i].fifo = 100;
        gWriterTable[i].megabytesWritten = 0;
        gWriterTable[i].megabytesTotal = 0;
        gWriterTable[i].setWaitingFor("", "");
        gWriterTable[i].setVolume("");
        gWriterTable[i].setLastError("");
    }
    gConfig.writerCount = savedCount;
}

// Each filled page takes the next status number, so the second buffer gets 2. The store marker
// appears twice to show that every occurrence is replaced.
TEST_F(StatusTest, PageMarkersAndCountersWithoutStore) {
    // The question marks expected below stand for counts that are unknown without a store, so with
    // one the test would mean nothing and stops here.
    ASSERT_EQ(nullptr, Store::shared());
    StringBuffer first("no @STATUSNO@ <!-- connects --> <!-- store --> <!-- store -->");
    gStatus.fillPage(first);
    StringBuffer second("@STATUSNO@");
    gStatus.fillPage(second);
    std::string text = bytes(first);
    EXPECT_EQ(0, text.find("no 1 <tr>\n"));
    EXPECT_EQ("2", bytes(second));
    EXPECT_EQ(std::string::npos, text.find("<!--"));
    EXPECT_NE(
        std::string::npos,
        text.find("<i18n>Projects</i18n></td><td bgcolor=\"<i18n>colorTableCellBackground</i18n>\">?</td>"));
    EXPECT_EQ(2, occurrences(text, ">? <i18n>projects</i18n></td>"));
}

// An empty version string leaves a tool out of the page altogether, as mpg123 shows.
TEST_F(StatusTest, AboutPageListsOnlyToolsWithVersions) {
    gConfig.cdrecordVersion.assign("Cdrecord-ProDVD-ProBD-Clone 3.02a09");
    gConfig.mkisofsVersion.assign("mkisofs 3.02a09");
    gConfig.soxVersion.assign("v14.4.2");
    gConfig.mpg123Version.assign("");
    std::string page = take(gStatus.aboutPage());
    EXPECT_EQ(0, page.find("<!DOCTYPE html>\n<html>\n"));
    EXPECT_NE(std::string::npos, page.find("<h2 align=\"center\">ZAFserver Pro 2.7.0</h2>\n"));
    EXPECT_NE(std::string::npos, page.find("\">Cdrecord-ProDVD-ProBD-Clone 3.02a09</a>"));
    EXPECT_NE(std::string::npos, page.find("\">sox</a> v14.4.2</td>"));
    EXPECT_EQ(std::string::npos, page.find("mpg123"));
    EXPECT_NE(std::string::npos, page.find("<i18n>OpenSSL notice</i18n>"));
    // "</body>\n" is 8 characters long, so finding it at size - 8 means the page ends with it.
    EXPECT_EQ(page.size() - 8, page.rfind("</body>\n"));
}

// Goes through the installed function pointers instead of calling gStatus directly. They are
// asserted first because calling a null one would crash the whole test program.
TEST_F(StatusTest, SetUpRoutesFinishedBurnsAndStatusPagesHere) {
    setUpStatus();
    ASSERT_NE(nullptr, ActivityLog::statusHistory);
    ASSERT_NE(nullptr, gPageHooks.fillStatus);
    BurnHistoryEntry entry{"20261220", "21:30:00", "alice@pc1", 2048, "OK", "", "", "", ""};
    ActivityLog::statusHistory(entry);
    EXPECT_EQ(1, gStatus.historyEntries());
    EXPECT_EQ(1, gStatus.sessionsSinceStart());
    EXPECT_NE(std::string::npos, take(gStatus.historyTable()).find(">alice&#64;pc1</td>"));
}

// Sends one request over its own connection and reads until the server closes it, so it would hang
// on a server that kept the connection open. It uses EXPECT because ASSERT needs a function that
// returns void.
std::string askStatusServer(int port, const std::string& request) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(static_cast<ssize_t>(request.size()), write(fd, request.data(), request.size()));
    std::string answer;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0) answer.append(buffer, n);
    close(fd);
    return answer;
}

TEST(StatusServerTest, AnyRequestIsRedirectedToTheStatusPage) {
    // The redirect names this port, not the one the status server itself listens on.
    setItem("portNo", "12411");
    // Runs until the test program ends, as in the server.
    StatusServer* server = new StatusServer(0);
    server->start();
    int port = 0;
    // Port 0 lets the system pick a free one, and boundPort stays 0 until the server's own thread
    // has it. The wait ends after about 5 seconds (500 times 10 ms), so a server that never starts
    // fails the test instead of hanging it.
    for (int i = 0; i < 500 && (port = server->boundPort()) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_GT(port, 0);
    struct Case {
        const char* request;
        const char* location;
    } cases[] = {
        // The address the request reached, whatever its Host header names.
        {"GET /anything/else HTTP/1.0\r\nHost: burner.example:8080\r\n\r\n",
         "Location: http://127.0.0.1:12411/status.html\r\n"},
        {"GET / HTTP/1.1\r\nHost: evil.example\r\n\r\n", "Location: http://127.0.0.1:12411/status.html\r\n"},
        {"GET / HTTP/1.0\r\n\r\n", "Location: http://127.0.0.1:12411/status.html\r\n"},
    };
    for (const Case& c : cases) {
        std::string answer = askStatusServer(port, c.request);
        EXPECT_EQ(0u, answer.find("HTTP/1.0 301 ")) << answer;
        EXPECT_NE(std::string::npos, answer.find(c.location)) << answer;
        // The redirect must carry the security header lines as well.
        EXPECT_NE(std::string::npos, answer.find(HTTPResponse::securityLines())) << answer;
    }
    // A malformed request is dropped and the next one answered.
    askStatusServer(port, "\r\n\r\n");
    EXPECT_NE(std::string::npos, askStatusServer(port, cases[0].request).find(cases[0].location));
}

}  // namespace
