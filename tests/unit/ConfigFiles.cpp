// Where the store finds its files, the files it creates, the summary, the editor password and
// the account lookups.
#include <sys/stat.h>

#include <string>
#include <thread>
#include <vector>

#include "BuildSettings.h"
#include "ConfigSandbox.h"

namespace {

// Pins down how a Config turns the environment into file paths, what a load writes into an empty
// directory, how the settings are rendered as text or HTML, and how the password and account files
// are read. The fixture tests work inside a ConfigSandbox, which sets the environment before the
// test creates a Config, so the default paths point into a temporary tree. Most tests call load
// first and then inspect either the files on disk or the public members. Pointers returned by
// summaryPage, readPassword, userName and groupName go into a unique_ptr because the caller has to
// free them.
TEST(ConfigFiles, LocatesTheFilesFromTheEnvironment) {
    ConfigSandbox box;
    struct Case {
        const char* configDir;
        const char* zafServerConfig;
        const char* argument;
        const char* dir;
        const char* file;
    };
    // ZAFserverConfig moves the directory along with the file, so /opt/x/server.conf gives /opt/x,
    // and a name without a slash gives "/". The argument replaces just the file: with
    // /tmp/other.conf the directory stays /srv/zaf. Trailing slashes are dropped, except that a
    // lone "/" stays.
    const Case cases[] = {
        {"/srv/zaf//", nullptr, "", "/srv/zaf", "/srv/zaf/config"},
        {"/", nullptr, "", "/", "/config"},
        {nullptr, nullptr, "", "/etc/ZAFserver", "/etc/ZAFserver/config"},
        {"/srv/zaf", "/opt/x/server.conf", "", "/opt/x", "/opt/x/server.conf"},
        {"/srv/zaf", "/server.conf", "", "/", "/server.conf"},
        {"/srv/zaf", "server.conf", "", "/", "server.conf"},
        {"/srv/zaf", nullptr, "/tmp/other.conf", "/srv/zaf", "/tmp/other.conf"},
    };
    for (const Case& c : cases) {
        // A null entry has to unset the variable explicitly, because the value from the previous
        // case is still in the process environment.
        if (c.configDir)
            setenv("CONFIGDIR", c.configDir, 1);
        else
            unsetenv("CONFIGDIR");
        if (c.zafServerConfig)
            setenv("ZAFserverConfig", c.zafServerConfig, 1);
        else
            unsetenv("ZAFserverConfig");
        Config config;
        config.determineFiles(c.argument);
        EXPECT_STREQ(config.configDir.cStr(), c.dir);
        EXPECT_STREQ(config.configFile.cStr(), c.file);
        // The root file is named after the configuration file, not the directory: the last case
        // expects /tmp/other.conf-root while the password stays in /srv/zaf.
        EXPECT_EQ(std::string(config.rootConfigFile.cStr()), std::string(c.file) + "-root");
        // The directory "/" already ends in a slash, so it must give /password and not //password.
        std::string slash = std::string(c.dir) == "/" ? "" : "/";
        EXPECT_EQ(std::string(config.passwordFile.cStr()), c.dir + slash + "password");
        EXPECT_EQ(std::string(config.reservationFile.cStr()), c.dir + slash + "waitForCD");
    }
    unsetenv("ZAFserverConfig");
}

// GoogleTest builds a new fixture object per test, so files written by one test are not seen by
// the next.
class ConfigFilesTest : public ::testing::Test {
  protected:
    ConfigSandbox box;
};

TEST_F(ConfigFilesTest, EmptyDirectoryGetsConfigGreetingAndReservationFiles) {
    Config config;
    box.load(config);
    EXPECT_EQ(config.errorPriority(), 0);

    std::string file = box.read("etc/config");
    // With a start position of 0, rfind can match nowhere but at the very beginning, which makes
    // this a prefix check.
    EXPECT_EQ(
        file.rfind("# Configuration of ZAFserver\n# See config.html for details\n\n\n# 1. Features\n\n", 0),
        0u)
        << file;
    size_t last = 0;
    for (const char* section : {"# 1. Features", "# 2. Server", "# 3. Directories", "# 4. Cache",
                                "# 5. CD-ROM(s) and CD-writer(s)", "# 6. Programs", "# 7. Options"}) {
        size_t at = file.find(std::string("\n") + section + "\n\n");
        // This has to stop the test, since npos is the largest size_t and would pass the order
        // check below.
        ASSERT_NE(at, std::string::npos) << section;
        EXPECT_GT(at, last) << section;
        last = at;
    }
    // The surrounding newlines pin down whole lines. eMailOnError is expected commented out, so
    // its line starts with a hash sign.
    for (const char* line : {"\naudioCDSupport=on\n", "\nuser=zafserve\n", "\nportNo=12411\n",
                             "\nstatusPortNo=0\n", "\n#eMailOnError=", "\nwaitForCD=10\n", "\nmaxSpeed=8\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line;
    EXPECT_NE(file.find("\nspoolDir=" + box.path("spool") + "\n"), std::string::npos);
    EXPECT_NE(file.find("\ncdrecordPath=" + box.path("tools/cdrecord") + "\n"), std::string::npos);

    EXPECT_EQ(box.read("etc/greeting"),
              "Welcome to ZAFserver.\n\nThis is the contents of " + box.path("etc/greeting") + ".\n");
    // The $ placeholders must reach the file unexpanded.
    EXPECT_EQ(box.read("etc/waitForCD"),
              "The CD-writer No. $writerNo ($writerType) was reserved for $reservedMinutes minutes.\n"
              "Please insert a CD-R(W) and wait until it is ejected!\n\nThis is the contents of " +
                  box.path("etc/waitForCD") + ".\n");
}

TEST_F(ConfigFilesTest, CreatedFileReadsBackUnchanged) {
    box.write("etc/config", "");  // empty counts as missing
    {
        Config first;
        box.load(first);
    }
    std::string written = box.read("etc/config");
    Config second;
    // Loading the generated file must raise no error, so the text the store writes also has to be
    // valid input for its own parser.
    box.load(second);
    EXPECT_EQ(second.errorPriority(), 0) << second.errorMessage().cStr();
    // buildSummary appends to the text already in summary. The preset header ends with one blank
    // line and the first section brings its own leading newline, which together give the two blank
    // lines found in the file.
    second.summary = "# Configuration of ZAFserver\n# See config.html for details\n\n";
    second.summaryHtml = false;
    second.buildSummary();
    EXPECT_EQ(std::string(second.summary.cStr()), written);
}

TEST_F(ConfigFilesTest, SummaryShowsDvdToolsOnlyWithDvdSupportAndSimulationTools) {
    box.write("etc/config", "DVDSupport=off\nsimulation=on\n");
    Config config;
    box.load(config);
    config.summary = "";
    config.buildSummary();
    std::string text = config.summary.cStr();
    EXPECT_EQ(text.find("growisofsPath"), std::string::npos);
    // With simulation on, the cdrecordPath line shows the dummy program, even though no such file
    // was created in bin.
    EXPECT_NE(text.find("\ncdrecordPath=" + box.path("bin/cdrecord-dummy") + "\n"), std::string::npos);
    EXPECT_NE(text.find("\nsimulation=on\n"), std::string::npos);
}

TEST_F(ConfigFilesTest, SummaryPageIsHtmlWithoutTheAccount) {
    box.write("etc/config", "organization=<b>Lab & Co</b>\neMailOnError=ops@example.org\n");
    Config config;
    box.load(config);
    std::unique_ptr<String> page(config.summaryPage());
    std::string html = page->cStr();
    EXPECT_EQ(html.rfind("<!DOCTYPE html>\n<html>\n<head><title><i18n>Configuration of "
                         "ZAFserver</i18n></title></head><body>\n\n"
                         "<h1><i18n>Configuration of ZAFserver</i18n></h1>\n\n<h2># 1. "
                         "<i18n>Features</i18n></h2>\naudioCDSupport = on<br>\n",
                         0),
              0u)
        << html;
    EXPECT_NE(html.find("<h2># 2. <i18n>Server</i18n></h2>\nportNo = 12411<br>\n"), std::string::npos);
    // The generated configuration file does contain a user line, but the page must leave it out.
    EXPECT_EQ(html.find("user = "), std::string::npos);
    EXPECT_NE(html.find("organization = &lt;b&gt;Lab &amp; Co&lt;/b&gt;<br>\n"), std::string::npos);
    EXPECT_NE(html.find("eMailOnError = ops@example.org<br>\n"), std::string::npos);
    // The closing tags with their newlines are exactly 16 characters long.
    EXPECT_EQ(html.substr(html.size() - 16), "</body>\n</html>\n");
}

TEST_F(ConfigFilesTest, SummaryPagesOfParallelRequestsStayWhole) {
    Config config;
    box.load(config);
    // The reference page is built before any thread starts, so it cannot be affected by the
    // overlap under test.
    std::unique_ptr<String> expected(config.summaryPage());
    // The vector gets its full size up front because the threads keep references to its elements.
    // Each thread writes to its own element, so the strings need no lock.
    std::vector<std::string> pages(4);
    std::vector<std::thread> threads;
    for (std::string& page : pages)
        threads.emplace_back([&config, &page] {
            for (int i = 0; i < 50; i++) {
                std::unique_ptr<String> p(config.summaryPage());
                if (i == 49) page = p->cStr();
            }
        });
    // Joining comes before the pages are read, and a std::thread destroyed while still joinable
    // would end the process.
    for (std::thread& t : threads) t.join();
    for (const std::string& page : pages) EXPECT_EQ(page, expected->cStr());
}

TEST_F(ConfigFilesTest, InitialPasswordIsReplacedByAGeneratedSecret) {
    Config config;
    box.load(config);
    std::string first = box.read("etc/password");
    ASSERT_EQ(first.size(), 8u);
    for (char c : first) EXPECT_TRUE(c >= 'A' && c <= 'Z') << first;
    struct stat st;
    ASSERT_EQ(stat(box.path("etc/password").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::unique_ptr<String> read(config.readPassword());
    EXPECT_EQ(std::string(read->cStr()), first);

    // A kept password survives the next start; the initial one is replaced again.
    Config again;
    box.load(again);
    EXPECT_EQ(box.read("etc/password"), first);
    // Since reading stops at a control character, these contents amount to the initial password or
    // to an empty one, and a load must replace them all.
    for (const char* weak : {ZAF_INITIAL_PASSWORD "\n", "", "\n"}) {
        box.write("etc/password", weak);
        // Widening the mode first shows that the replacement sets 0600 itself and does not just
        // keep the mode of the existing file.
        chmod(box.path("etc/password").c_str(), 0644);
        Config next;
        box.load(next);
        std::string replaced = box.read("etc/password");
        EXPECT_EQ(replaced.size(), 8u);
        EXPECT_NE(replaced, ZAF_INITIAL_PASSWORD);
        ASSERT_EQ(stat(box.path("etc/password").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
}

TEST_F(ConfigFilesTest, PasswordEndsAtTheFirstControlCharacter) {
    Config config;
    box.load(config);
    struct Case {
        const char* content;
        const char* password;
    };
    // A space belongs to the password, a tab or newline ends it. An empty file yields an empty
    // password, unlike a missing file, which yields the initial one below.
    const Case cases[] = {{"secret\nmore", "secret"}, {"pass word\tx", "pass word"}, {"", ""}};
    for (const Case& c : cases) {
        box.write("etc/password", c.content);
        std::unique_ptr<String> read(config.readPassword());
        EXPECT_STREQ(read->cStr(), c.password);
    }
    std::filesystem::remove(box.path("etc/password"));
    std::unique_ptr<String> initial(config.readPassword());
    EXPECT_STREQ(initial->cStr(), ZAF_INITIAL_PASSWORD);
    // The parent directory does not exist, so the write has to fail and name the full path.
    config.passwordFile = box.path("nodir/password").c_str();
    EXPECT_EQ(thrownMessage([&] { config.writePassword("X"); }),
              "Cannot write password to " + box.path("nodir/password"));
}

TEST_F(ConfigFilesTest, UserAndGroupLookups) {
    Config config;
    config.passwdFile = zaftest::fixture("config/passwd").c_str();
    config.groupFile = zaftest::fixture("config/group").c_str();
    EXPECT_EQ(config.lookupUser("burner"), 1500);
    EXPECT_EQ(config.lookupGroup("cdrom"), 1501);
    // Account names are case-sensitive, unlike the item names of the store.
    EXPECT_EQ(thrownMessage([&] { config.lookupUser("Burner"); }), "Unknown user: Burner");
    EXPECT_EQ(thrownMessage([&] { config.lookupGroup("x"); }), "Unknown group: x");
    // An id without an entry, such as 4242, comes back as its decimal text.
    for (auto [id, name] : {std::pair{1500, "burner"}, {0, "root"}, {4242, "4242"}}) {
        std::unique_ptr<String> found(config.userName(id));
        EXPECT_STREQ(found->cStr(), name);
    }
    std::unique_ptr<String> group(config.groupName(1501));
    EXPECT_STREQ(group->cStr(), "cdrom");
    // An account file that cannot be found gives the same message as a name that is not in it.
    config.passwdFile = box.path("missing").c_str();
    EXPECT_EQ(thrownMessage([&] { config.lookupUser("root"); }), "Unknown user: root");
}

TEST_F(ConfigFilesTest, UnknownDefaultAccountFallsBackToIdZero) {
    box.write("passwd", "admin:x:0:0::/:/bin/sh\n");
    box.write("group", "wheel:x:7:\n");
    Config config;
    config.passwdFile = box.path("passwd").c_str();
    config.groupFile = box.path("group").c_str();
    // load is called directly because box.load would point the account files back at the fixtures.
    config.load("");
    EXPECT_EQ(config.uid, 0);
    // Names are looked up again for id 0: passwd lists admin under 0, while group has just id 7,
    // so the group name becomes the number as text.
    EXPECT_STREQ(config.user.cStr(), "admin");
    EXPECT_EQ(config.gid, 0);
    EXPECT_STREQ(config.group.cStr(), "0");
}

}  // namespace
