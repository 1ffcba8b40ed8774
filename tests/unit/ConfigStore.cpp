// The item table, the configuration file syntax, its line errors and the lookups.
#include <cstring>
#include <functional>
#include <string>

#include "ConfigSandbox.h"

namespace {

// Covers the path from a configuration line to a typed value: splitting the line, finding the item
// in a sorted table that ignores case, converting the value and copying it to public members of
// Config. It also covers which failure gets reported when lines are wrong, and the lookups built
// on the table for writers and tools. Most tests use a fixture whose loadWith writes the files and
// loads them; the table-driven ones build a new sandbox and Config per case, because values
// survive a second read.
TEST(ConfigParseLine, SplitsNameAndValue) {
    struct Case {
        const char* line;
        const char* name;
        const char* value;
    };
    // Leading blanks are skipped, the name ends at a blank or an equals sign, and the whole run of
    // blanks and equals signs after it is dropped, so "= =" counts as one separator. Later equals
    // signs and hashes belong to the value, as in the logoURL case. A hash starts a comment in the
    // first column alone; after a blank it becomes part of the name. Trailing blanks are cut, but
    // a carriage return stays.
    const Case cases[] = {
        {"portNo=12411\n", "portNo", "12411"},
        {"portNo 12411\n", "portNo", "12411"},
        {"\t portNo \t= =\t12411 \t\n", "portNo", "12411"},
        {"logoURL = http://a = b/#x.png  \n", "logoURL", "http://a = b/#x.png"},
        {"mkisofsArgs=-a  -b\t-c\n", "mkisofsArgs", "-a  -b\t-c"},
        {"cdrecordArgs=\n", "cdrecordArgs", ""},
        {"debug=x\r\n", "debug", "x\r"},
        {"portNo=1", "portNo", "1"},
        {"#portNo=1\n", "", ""},
        {" #portNo=1\n", "#portNo", "1"},
        {"=\n", "", ""},
        {"\n", "", ""},
        {"   \t\n", "", ""},
        {"= value\n", "", "value"},
    };
    for (const Case& c : cases) {
        // Starting with junk shows that both outputs are overwritten even when the line yields
        // nothing.
        String name("junk");
        String value("junk");
        Config::parseLine(c.line, name, value);
        EXPECT_STREQ(name.cStr(), c.name) << c.line;
        EXPECT_STREQ(value.cStr(), c.value) << c.line;
    }
}

// The sandbox is declared before the Config, so the environment is already set when the Config is
// constructed.
class ConfigStoreTest : public ::testing::Test {
  protected:
    ConfigSandbox box;
    Config config;

    void loadWith(const std::string& main, const std::string& root = "") {
        // An empty main file counts as missing and would be filled with the defaults, so a comment
        // line stands in for "no settings".
        box.write("etc/config", main.empty() ? "# nothing\n" : main);
        if (!root.empty()) box.write("etc/config-root", root);
        box.load(config);
    }
};

TEST_F(ConfigStoreTest, BuildsTheSortedTableOfBuiltInItems) {
    loadWith("");
    ASSERT_EQ(config.itemCount(), Config::kBuiltInItems);
    // The comparison is strict, so it also rules out two items whose names differ just in case.
    for (int i = 1; i < config.itemCount(); i++)
        EXPECT_LT(strcasecmp(config.item(i - 1)->name.cStr(), config.item(i)->name.cStr()), 0);
    EXPECT_EQ(config.errorPriority(), 0);

    // Defaults follow the environment's directories.
    EXPECT_EQ(std::string(config.getActiveValue("spoolDir").cStr()), box.path("spool"));
    EXPECT_EQ(std::string(config.getActiveValue("defaultFilesDir").cStr()), box.path("etc/default_files"));
    EXPECT_EQ(std::string(config.getActiveValue("cdrecordInternalPath").cStr()), box.path("tools/cdrecord"));
    EXPECT_EQ(config.getActiveInt("portNo"), 12411);
    EXPECT_TRUE(config.getActiveBoolean("DVDSupport"));
}

TEST_F(ConfigStoreTest, LookupsIgnoreCaseAndRejectMissingOrMistypedItems) {
    loadWith("");
    // Comparing addresses shows that both spellings reach the same stored string, not two equal
    // copies.
    EXPECT_EQ(&config.getActiveValue("HttpDir"), &config.getActiveValue("httpDir"));
    EXPECT_EQ(config.getActiveInt("PORTNO"), 12411);
    EXPECT_TRUE(config.getActiveBoolean("ssl"));
    EXPECT_EQ(config.findItem("nosuch"), -1);

    struct Case {
        std::function<void()> lookup;
        const char* message;
    };
    // The "does not exist" messages repeat the name as the caller spelled it, and getToolPath
    // appends "Path" to the tool name before looking it up. An item of the wrong type is refused,
    // not converted.
    const Case cases[] = {
        {[&] { config.getActiveInt("nosuch"); }, "nosuch does not exist"},
        {[&] { config.getActiveValue("Nosuch"); }, "Nosuch does not exist"},
        {[&] { config.getActiveInt("httpDir"); }, "invalid item in getActiveInt"},
        {[&] { config.getActiveBoolean("portNo"); }, "invalid item in getActiveBoolean"},
        {[&] { config.getActiveValue("SSL"); }, "invalid item in getActiveValue"},
        {[&] { config.getDefaultValue("portNo"); }, "invalid item in getDefaultValue"},
        {[&] { config.getToolPath("nosuchtool"); }, "nosuchtoolPath does not exist"},
    };
    for (const Case& c : cases) EXPECT_EQ(thrownMessage(c.lookup), c.message);

    // The duplicate check ignores case, so PortNo collides with portNo. After the refusal the item
    // still belongs to the caller, which is why it is deleted here.
    ConfigItem* twin = new ConfigItem("PortNo", 1);
    EXPECT_EQ(thrownMessage([&] { config.addItem(twin); }), "PortNo already exists");
    delete twin;
    EXPECT_EQ(config.itemCount(), Config::kBuiltInItems);
}

// Lines that are accepted, with what they leave behind.
TEST_F(ConfigStoreTest, AppliesValidLines) {
    struct Case {
        const char* main;
        const char* root;
        std::function<void(Config&)> check;
    };
    // Some accepted lines do not do what they seem to. A maxSpeed of 99 leaves the default of 8 in
    // place without an error, "auto" for maxOpenSessions becomes 3, and a line with nothing but an
    // equals sign is ignored. Turning on logRequests raises logLevel to 3, while an explicit
    // logLevel=2 after logSubProcess=on gives 2.
    const Case cases[] = {
        {"PORTNO=1234\n", "", [](Config& c) { EXPECT_EQ(c.getActiveInt("portNo"), 1234); }},
        {"#portNo=1\n", "", [](Config& c) { EXPECT_EQ(c.getActiveInt("portNo"), 12411); }},
        {"logoURL = http://h = x/p.png\n", "",
         [](Config& c) { EXPECT_STREQ(c.getActiveValue("logoURL").cStr(), "http://h = x/p.png"); }},
        {"cdrecordArgs=\n=\n", "",
         [](Config& c) { EXPECT_STREQ(c.getActiveValue("cdrecordArgs").cStr(), ""); }},
        {"verify=on\nfeature.calculateMD5=off\n", "",
         [](Config& c) {
             // These items take on and off in the file but are read as the integers 1 and 0.
             EXPECT_EQ(c.getActiveInt("verify"), 1);
             EXPECT_EQ(c.getActiveInt("feature.calculateMD5"), 0);
         }},
        {"maxOpenSessions=auto\n", "", [](Config& c) { EXPECT_EQ(c.getActiveInt("maxOpenSessions"), 3); }},
        {"maxSpeed=99\nmaxVerifySpeed=x\n", "", [](Config& c) { EXPECT_EQ(c.maxSpeed, 8); }},
        {"user=root\ngroup=root\n", "",
         [](Config& c) {
             // Account lines in the main file are accepted without an error yet change nothing;
             // the next case shows that they take effect in config-root.
             EXPECT_STREQ(c.user.cStr(), "zafserve");
             EXPECT_EQ(c.uid, 1234);
             EXPECT_EQ(c.gid, 1234);
         }},
        {"", "user=burner\ngroup=cdrom\n",
         [](Config& c) {
             EXPECT_STREQ(c.user.cStr(), "burner");
             EXPECT_EQ(c.uid, 1500);
             EXPECT_STREQ(c.group.cStr(), "cdrom");
             EXPECT_EQ(c.gid, 1501);
         }},
        {"logRequests=on\n", "", [](Config& c) { EXPECT_EQ(c.logLevel, 3); }},
        {"logSubProcess=on\nlogLevel=2\n", "", [](Config& c) { EXPECT_EQ(c.logLevel, 2); }},
        {"maxCopies=\nwaitForCD=25\nstatusPortNo=8080\n", "",
         [](Config& c) {
             // An empty value for this integer counts as 0 and is not an error.
             EXPECT_EQ(c.maxCopies, 0);
             EXPECT_EQ(c.waitForCD, 25);
             EXPECT_EQ(c.statusPortNo, 8080);
         }},
        {"imageOnTheFly=off\nLASER=false\nremoveSessions=on\norganization=ACME Inc.\neMailOnError=a@b\n", "",
         [](Config& c) {
             EXPECT_FALSE(c.imageOnTheFly);
             EXPECT_FALSE(c.laser);
             EXPECT_TRUE(c.removeSessions);
             EXPECT_STREQ(c.organization.cStr(), "ACME Inc.");
             EXPECT_STREQ(c.eMailOnError.cStr(), "a@b");
         }},
        {"cdrecordDevArg=x\nCDROMs=y\nwriters=z\n", "",
         [](Config& c) { EXPECT_EQ(c.itemCount(), Config::kBuiltInItems); }},
        {"maxMBytesPerSession=700\ndebug=POST\nsupportForm=off\n", "",
         [](Config& c) {
             EXPECT_EQ(c.maxMBytesPerSession, 700);
             EXPECT_STREQ(c.debug.cStr(), "POST");
             EXPECT_FALSE(c.supportForm);
         }},
    };
    for (const Case& c : cases) {
        // This box shadows the fixture's and points the environment at its own tree. It must exist
        // before the Config is created, and it keeps a config-root from one case out of the next.
        ConfigSandbox caseBox;
        caseBox.write("etc/config", c.main);
        if (*c.root) caseBox.write("etc/config-root", c.root);
        Config fresh;
        caseBox.load(fresh);
        // The trace adds the input of the case to failures raised inside the check function.
        SCOPED_TRACE(std::string(c.main) + "|" + c.root);
        EXPECT_STREQ(fresh.errorMessage().cStr(), "");
        c.check(fresh);
    }
}

// Lines that fail: only the first failure of both files is reported, with priority 100.
TEST_F(ConfigStoreTest, ReportsTheFirstFailingLine) {
    struct Case {
        const char* main;
        const char* root;
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"portNo=1\nportNo=2\n", "", "config", "line 2: \"portNo=2\": portNo already set in line 1"},
        {"\nportNo=1\n", "PORTNO=2\n", "config-root", "line 1: \"PORTNO=2\": PORTNO already set in line 2"},
        {" #portNo=1\n", "", "config", "line 1: \"#portNo=1\": unknown symbol"},
        {"SSL=yes\n", "", "config", "line 1: \"SSL=yes\": invalid boolean"},
        {"portNo=12x\n", "", "config", "line 1: \"portNo=12x\": invalid integer <12x>"},
        {"maxCopies=5a\n", "", "config", "line 1: \"maxCopies=5a\": invalid integer value"},
        {"statusPortNo=70000\n", "", "config", "line 1: \"statusPortNo=70000\": invalid integer value"},
        {"imageFile=/x\n", "", "config", "line 1: \"imageFile=/x\": now internal, remove line"},
        {"maxStoreMBs=9\n", "", "config",
         "line 1: \"maxStoreMBs=9\": : use maxMBytesInSpoolDir (see ZAFserver/config.eg)"},
        {"", "user=nosuch\n", "config-root", "line 1: \"user=nosuch\": Unknown user: nosuch"},
        {"", "group=nosuch\n", "config-root", "line 1: \"group=nosuch\": Unknown group: nosuch"},
        {"bogus=1\nSSL=maybe\n", "other=2\n", "config", "line 1: \"bogus=1\": unknown symbol"},
    };
    for (const Case& c : cases) {
        ConfigSandbox caseBox;
        caseBox.write("etc/config", c.main);
        if (*c.root) caseBox.write("etc/config-root", c.root);
        Config fresh;
        caseBox.load(fresh);
        std::string expected = "Error in " + caseBox.path("etc/") + c.file + ": " + c.error;
        EXPECT_EQ(std::string(fresh.errorMessage().cStr()), expected);
        EXPECT_EQ(fresh.errorPriority(), 100);
    }
}

TEST_F(ConfigStoreTest, FirstValueOfATwiceSetItemStays) {
    loadWith("portNo=1\nportNo=2\n");
    // The second line is reported as an error and its value is dropped, so the item keeps 1, not
    // 2.
    EXPECT_EQ(config.getActiveInt("portNo"), 1);
}

TEST_F(ConfigStoreTest, ReReadKeepsValuesOfLinesThatAreGone) {
    loadWith("portNo=1\nmaxCopies=3\n");
    box.write("etc/config", "# emptied\n");
    // Reading again touches just the items named in the files. With the portNo line gone the item
    // stays at 1 and does not return to its default of 12411.
    config.readConfigFiles();
    EXPECT_EQ(config.getActiveInt("portNo"), 1);
    EXPECT_EQ(config.maxCopies, 3);
}

TEST_F(ConfigStoreTest, MissingMainFileFailsBeforeAnyValueChanges) {
    loadWith("portNo=1\n");
    box.write("etc/config", "portNo=2\n");
    // The file in etc now says 2, but the path leads nowhere. Opening the file has to fail before
    // any item is touched, so the value remains 1.
    config.configFile = box.path("nodir/config").c_str();
    EXPECT_EQ(thrownMessage([&] { config.readConfigFiles(); }),
              "Cannot open the config file " + box.path("nodir/config"));
    EXPECT_EQ(config.getActiveInt("portNo"), 1);
}

TEST_F(ConfigStoreTest, WriterNumbersGiveTheHighestOnEveryRead) {
    loadWith("device.A-1.no=3\ndevice.B-1.no=7\ndevice.C-1.no=5\ndevice.C-1.CD-R=12\n");
    // The highest number sits in the middle line, so neither the first nor the last one may win,
    // and the CD-R speed of 12 must not be counted as a writer number.
    EXPECT_EQ(config.highestWriterNo, 7);
    EXPECT_EQ(config.getActiveInt("device.b-1.NO"), 7);
    EXPECT_EQ(config.getActiveInt("device.C-1.CD-R"), 12);
    ConfigItem& number = config.getItem("device.A-1.no");
    // Items created from device lines start with a default of 99 for the number and 0 for a speed.
    // The cast is unchecked and relies on these items holding integers.
    EXPECT_EQ(static_cast<Integer*>(number.defaultValue)->intValue(), 99);
    EXPECT_EQ(static_cast<Integer*>(config.getItem("device.C-1.CD-R").defaultValue)->intValue(), 0);
    // Setting the same items again raises no "already set" error, so that check covers a single
    // read and not the lifetime of the Config.
    config.readConfigFiles();
    EXPECT_EQ(config.highestWriterNo, 7);
    EXPECT_EQ(config.errorPriority(), 0);
}

TEST_F(ConfigStoreTest, ItemTableFillsUpAndReportsTheLineThatFoundItFull) {
    const int builtIn = Config::kBuiltInItems;
    const int room = Config::kMaxItems - builtIn;
    ASSERT_GE(room, Config::kMaxWriters * 11);  // every writer's eleven items fit
    std::string lines;
    for (int i = 0; i <= room; i++) lines += "device.W-" + std::to_string(i) + ".CD=1\n";
    loadWith(lines);
    EXPECT_EQ(config.itemCount(), Config::kMaxItems);
    const std::string full =
        "line " + std::to_string(room + 1) + ": \"device.W-" + std::to_string(room) + ".CD=1\": Cannot add";
    EXPECT_NE(std::string(config.errorMessage().cStr()).find(full), std::string::npos);
}

TEST_F(ConfigStoreTest, GetWriterIntCreatesMissingItemsAndHonoursTheNumber) {
    loadWith("device.ACME-1.no=2\ndevice.ACME-1.CD-R=8\ndevice.OFF-1.no=0\ndevice.OFF-1.CD-R=8\n");
    // Each key is the part of the item name before the last dot, so asking writer 0 for CD-R reads
    // device.ACME-1.CD-R.
    config.writers[0].key = "device.ACME-1";
    config.writers[1].key = "device.OFF-1";
    config.writers[2].key = "device.NEW-1";
    EXPECT_EQ(config.getWriterInt(0, "CD-R"), 8);
    // A speed that is not in the file is added to the table with the value 0, so a plain lookup
    // can change the item count.
    EXPECT_EQ(config.getWriterInt(0, "DVD+R_DL"), 0);
    EXPECT_GE(config.findItem("device.ACME-1.DVD+R_DL"), 0);
    // The file gives this writer a speed of 8, but its number is 0, which makes the speed read as
    // 0.
    EXPECT_EQ(config.getWriterInt(1, "CD-R"), 0);
    EXPECT_EQ(config.getWriterInt(2, "CD"), 0);
    EXPECT_GE(config.findItem("device.NEW-1.no"), 0);
    EXPECT_GE(config.findItem("device.NEW-1.CD"), 0);
    // Writer 3 was never given a key and kMaxWriters lies just past the last valid index; both
    // must throw.
    EXPECT_NE(thrownMessage([&] { config.getWriterInt(3, "CD"); }), "");
    EXPECT_NE(thrownMessage([&] { config.getWriterInt(Config::kMaxWriters, "CD"); }), "");
}

TEST_F(ConfigStoreTest, ToolPathsFollowSimulationMode) {
    struct Case {
        bool simulation;
        const char* tool;
        const char* item;
    };
    // Simulation swaps the item for some tools only: mkisofs and readcd keep their internal paths,
    // and dvd+rw-mediainfo uses its normal one. Without simulation, tools such as growisofs and
    // verify use the plain Path item.
    const Case cases[] = {
        {false, "mkisofs", "mkisofsInternalPath"},
        {false, "readcd", "readcdInternalPath"},
        {false, "cdrecord", "cdrecordInternalPath"},
        {false, "cdrdao", "cdrdaoInternalPath"},
        {false, "growisofs", "growisofsPath"},
        {false, "verify", "verifyPath"},
        {false, "setScheduler", "setSchedulerPath"},
        {true, "cdrecord", "cdrecordSimulationPath"},
        {true, "cdrdao", "cdrdaoSimulationPath"},
        {true, "mkisofs", "mkisofsInternalPath"},
        {true, "readcd", "readcdInternalPath"},
        {true, "growisofs", "growisofsSimulationPath"},
        {true, "dvd+rw-format", "dvd+rw-formatSimulationPath"},
        {true, "dvd+rw-mediainfo", "dvd+rw-mediainfoPath"},
        {true, "verify", "verifySimulationPath"},
    };
    // The dummy has to exist in bin, otherwise the default path could fall back to a program of
    // that name elsewhere.
    box.write("bin/cdrecord-dummy", "");
    for (bool simulation : {false, true}) {
        Config fresh;
        box.write("etc/config", simulation ? "simulation=on\n" : "simulation=off\n");
        box.load(fresh);
        for (const Case& c : cases) {
            if (c.simulation != simulation) continue;
            // Addresses are compared because two items may hold the same path, and equal text
            // would not show which one was chosen.
            EXPECT_EQ(&fresh.getToolPath(c.tool), &fresh.getActiveValue(c.item)) << c.tool;
        }
        if (simulation) {
            EXPECT_EQ(std::string(fresh.getToolPath("cdrecord").cStr()), box.path("bin/cdrecord-dummy"));
        }
    }
}

TEST_F(ConfigStoreTest, DefaultToolPathFallsBackOnlyForTheBinDirectory) {
    box.write("bin/present", "");
    struct Case {
        const char* variable;
        const char* tool;
        std::string expected;
    };
    // A tool missing from BINDIR is looked for elsewhere, so env becomes /usr/bin/env; if that
    // fails too, the path in bin is kept. TOOLSDIR has no such search and returns its own path
    // whether or not the file exists.
    const Case cases[] = {
        {"BINDIR", "present", box.path("bin/present")},
        {"BINDIR", "env", "/usr/bin/env"},
        {"BINDIR", "no-such-tool-anywhere", box.path("bin/no-such-tool-anywhere")},
        {"TOOLSDIR", "env", box.path("tools/env")},
    };
    for (const Case& c : cases) {
        std::unique_ptr<String> path(Config::defaultToolPath(c.variable, "/nowhere", c.tool));
        EXPECT_EQ(std::string(path->cStr()), c.expected);
    }
    unsetenv("TOOLSDIR");
    // With the variable unset the given directory is used, and its trailing slash must not be
    // doubled.
    std::unique_ptr<String> fallback(Config::defaultToolPath("TOOLSDIR", "/var/ZAFserver/bin/", "cdrecord"));
    EXPECT_STREQ(fallback->cStr(), "/var/ZAFserver/bin/cdrecord");
}

TEST_F(ConfigStoreTest, ErrorSlotKeepsTheMostImportantError) {
    loadWith("");
    config.setError(95, "Reload config pending", "Close all connections to ZAFserver!");
    // An error of equal priority does not replace the one already held, so the first 95 stays; the
    // 100 below is higher and replaces both message and help.
    config.setError(95, "second", "");
    EXPECT_STREQ(config.errorMessage().cStr(), "Reload config pending");
    config.setError(100, "worse", "/config/error/sox.html");
    EXPECT_TRUE(config.inErrorState());
    EXPECT_STREQ(config.errorHelp().cStr(), "/config/error/sox.html");
    config.clearError();
    EXPECT_EQ(config.errorPriority(), 0);
}

}  // namespace
