// The reload's check steps against fake tools (small scripts that print a given text), its file and tree
// walks, the MIME table, and whole reloads against the writer kit and the system's own tools.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ConfigSandbox.h"
#include "KitSetup.h"
#include "config/ToolChecks.h"
#include "paths.h"

namespace {

// Checks the steps of a configuration reload one at a time and then as a whole. The single steps
// run on a Config whose files, accounts and tools live in a sandbox directory; the tools are
// mostly shell scripts that print a chosen text, and failureOf() turns the Exception a step throws
// into a message and help pair to compare. Steps that depend on configured values need load()
// first, since it writes the files and points the Config at them. Whole reloads run on the kit's
// drives, need root, and report through the Config's error slot instead of an exception.
std::string text(const String& s) {
    return s.cStr();
}

// Holds copies, so the texts stay valid after the exception is gone. link carries the help of the
// error, which is either a page such as "/config/error/mpg123.html" or a piece of HTML with
// commands to try.
struct Failure {
    std::string message;
    std::string link;
};

// The message and help of the Exception body throws; both empty when it throws none.
Failure failureOf(const std::function<void()>& body) {
    try {
        body();
    } catch (Exception* raw) {
        // The returned strings are built before the guard goes out of scope, so they are read
        // while the exception still exists.
        ExceptionGuard e(raw);
        return {e->message.cStr(), e->link.cStr()};
    }
    // An Exception with empty message and help would look the same as success. Anything thrown
    // that is not an Exception pointer passes through and fails the test.
    return {};
}

// Gives each test a fresh sandbox and Config. Members are destroyed in reverse order, so box
// outlives config; keep box declared first.
class ReloadTest : public ::testing::Test {
  protected:
    ConfigSandbox box;
    Config config;

    void SetUp() override {
        // The account the test runs under, so that the account check of a reload passes.
        box.write("etc/passwd",
                  "me:x:" + std::to_string(geteuid()) + ":" + std::to_string(getegid()) + "::/:/bin/sh\n");
        box.write("etc/group", "me:x:" + std::to_string(getegid()) + ":\n");
        box.write("etc/accounts", "");
        std::filesystem::create_directory(box.path("fake"));
    }

    // Writes both configuration files anew and loads them; an empty list leaves the main file with
    // only its comment line. It may be called repeatedly on the same Config, and the final check
    // demands that an error left by an earlier reload is gone. A failed ASSERT leaves only this
    // helper: the calling test is marked as failed but runs on.
    void load(const std::vector<std::string>& lines) {
        std::string main = "# test\n";
        for (const std::string& line : lines) main += line + "\n";
        box.write("etc/config", main);
        box.write("etc/config-root", "user=me\ngroup=me\n");
        // Set before config.load(), because config-root names the user and group "me", which the
        // sandbox's own files define.
        config.passwdFile = box.path("etc/passwd").c_str();
        config.groupFile = box.path("etc/group").c_str();
        config.load("");
        ASSERT_EQ(config.errorPriority(), 0) << config.errorMessage().cStr();
    }

    // A script fake/<name> that prints output and ends with status; returns its path.
    std::string fakeTool(const std::string& name, const std::string& output, int status = 0) {
        std::string path = box.path("fake/" + name);
        // The text goes to a file of its own, so it needs no shell quoting, and the script only
        // prints that file. Calling fakeTool again with the same name replaces the output while
        // the configured path stays valid.
        box.write("fake/" + name + ".out", output);
        box.write("fake/" + name, "#!/bin/sh\ncat '" + path + ".out'\nexit " + std::to_string(status) + "\n");
        // The checks execute the script directly, so it needs the execute bits.
        chmod(path.c_str(), 0755);
        return path;
    }
};

TEST_F(ReloadTest, CheckToolFindsMissingAndUnreadableTools) {
    std::string cdrecord = fakeTool("cdrecord", "");
    // The slash after the growisofs path is deliberate: the expected message names the path
    // without it.
    load({"cdrecordInternalPath=" + cdrecord, "growisofsPath=" + box.path("fake/none") + "/",
          "mkisofsInternalPath=" + box.path("fake/none")});
    struct Case {
        const char* tool;
        bool internal;
        std::string message;
        std::string link;
    };
    // The flag selects the wording as well as the help. The same missing file "does not exist"
    // when the tool is external, with an anchor in the tools page, but "Cannot read the required
    // tool" when it is internal, with an error page of its own.
    const Case cases[] = {
        {"cdrecord", true, "", ""},
        {"growisofs", false, "The tool growisofs (" + box.path("fake/none") + ") does not exist",
         "/config/tools.html#growisofs"},
        {"mkisofs", true, "Cannot read the required tool " + box.path("fake/none"),
         "/config/error/mkisofs.html"},
    };
    for (const Case& c : cases) {
        Failure f = failureOf([&] { config.checkTool(c.tool, c.internal, false); });
        EXPECT_EQ(f.message, c.message) << c.tool;
        EXPECT_EQ(f.link, c.link) << c.tool;
    }
}

TEST_F(ReloadTest, RootToolsMustBeSetUserIdRoot) {
    struct Case {
        mode_t mode;
        uid_t owner;
        gid_t group;
        bool runs;
    };
    // The last argument of runsAsRootFor is the caller's group, 50. Mode 04750 with group 50 runs
    // through the group's execute bit; with group 7 the others' bits count, so 04701 passes and
    // 04750 does not. The remaining refusals lack the set-user-id bit (00755), root as owner
    // (owner 1) or the group's execute bit (04740).
    const Case cases[] = {
        {04750, 0, 50, true},  {04701, 0, 7, true},   {04750, 0, 7, false}, {00755, 0, 50, false},
        {04755, 1, 50, false}, {04740, 0, 50, false}, {06711, 0, 7, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(runsAsRootFor(c.mode, c.owner, c.group, 50), c.runs)
            << std::oct << c.mode << " " << c.owner;

    std::string tool = fakeTool("setScheduler", "");
    load({});
    // Set after load(), so that the check sees an account other than root. The group name appears
    // again in the chown command of the help text.
    config.uid = 1234;
    config.group = "cdburn";
    // Owned by the test's account without the set-user-id bit: not runnable as root either way.
    Failure f = failureOf([&] { config.checkRootTool(tool.c_str()); });
    EXPECT_EQ(f.message, "Cannot run " + tool + " as root");
    EXPECT_EQ(f.link, "Try\n<ul>\n<li>run<br>[chown root.cdburn " + tool + "<br>\nchmod 4750 " + tool +
                          "]</li></ul>");
    EXPECT_EQ(failureOf([&] { config.checkRootTool((tool + "x").c_str()); }).message,
              "Cannot find " + tool + "x");
    // For uid 0 the same file passes without the set-user-id bit, as the caller is root already.
    config.uid = 0;
    EXPECT_EQ(failureOf([&] { config.checkRootTool(tool.c_str()); }).message, "");
}

TEST_F(ReloadTest, CdrecordVersionTest) {
    const std::string clone =
        "Cdrecord-Clone 2.01 (x86_64-unknown-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\n";
    const std::string proDvd =
        "Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu) Copyright (C) 1995-2004 Joerg Schilling\n";
    struct Case {
        std::string output;
        int status;
        bool tryPatched;
        std::string message;
        std::string link;
        std::string version;
    };
    // The version is stored even when the check then fails, as the rows with a refused ProDVD and
    // with exit status 1 show. tryPatchedCdrecord lets the refused ProDVD pass. A bare "wodim
    // 1.1.11" line passes too, but is recorded as "unknown cdrecord".
    const Case cases[] = {
        {clone + "Note: This version is an unofficial (modified) version\n", 0, false, "", "",
         "Cdrecord-Clone 2.01"},
        {proDvd, 0, false, "no original cdrecord", "/config/error/noOriginalCdrecord.html",
         "Cdrecord-ProDVD-Clone 2.01b31"},
        {proDvd, 0, true, "", "", "Cdrecord-ProDVD-Clone 2.01b31"},
        {clone, 1, false, "Error running \"cdrecord -version\"", "", "Cdrecord-Clone 2.01"},
        {"wodim 1.1.11\n", 0, false, "", "", "unknown cdrecord"},
        {clone + "linked with libresmgr\n", 0, false, "cdrecord with resmgr patch",
         "/config/error/resmgrPatch.html", "Cdrecord-Clone 2.01"},
    };
    for (const Case& c : cases) {
        // The output is part of the script file, so the resmgr scan of the executable sees it.
        std::string path = box.path("fake/cdrecord");
        // The quoted 'END' keeps the shell from expanding anything in the text. The output must
        // end with a newline, or the closing END would not stand on a line of its own.
        box.write("fake/cdrecord",
                  "#!/bin/sh\ncat <<'END'\n" + c.output + "END\nexit " + std::to_string(c.status) + "\n");
        chmod(path.c_str(), 0755);
        // Loaded anew in each round because tryPatchedCdrecord differs between the rows.
        load({"cdrecordInternalPath=" + path,
              std::string("tryPatchedCdrecord=") + (c.tryPatched ? "on" : "off")});
        Failure f = failureOf([&] { config.testCdrecord(); });
        EXPECT_EQ(f.message, c.message) << c.output;
        EXPECT_EQ(f.link, c.link) << c.output;
        EXPECT_EQ(text(config.cdrecordVersion), c.version) << c.output;
    }
}

TEST_F(ReloadTest, CdrecordOptionsSetOnlyFileValues) {
    // The script ends with status 1, and its help text must be used all the same.
    std::string help = fakeTool("cdrecord",
                                "Options:\n\tgracetime=#\tset the grace time before starting to write to #.\n"
                                "\t-tao\t\tWrite disk in TAO mode.\n",
                                1);
    load({"cdrecordInternalPath=" + help});
    config.testCdrecordOptions();
    ConfigItem& gracetime = config.getItem("gracetime");
    ConfigItem& tao = config.getItem("cdrecordWantsTAO");
    // The cast relies on the type of the item: gracetime holds an Integer, cdrecordWantsTAO a
    // Boolean.
    EXPECT_EQ(static_cast<Integer*>(gracetime.fileValue)->intValue(), 2);
    EXPECT_TRUE(static_cast<Boolean*>(tao.fileValue)->booleanValue());
    // The check writes only the file value. The active value stays 9 until a whole reload has
    // passed, which PassesWithTheKitAndTheSystemTools looks at.
    EXPECT_EQ(config.getActiveInt("gracetime"), 9);
    EXPECT_FALSE(config.getActiveBoolean("cdrecordWantsTAO"));

    // A help text without -tao turns the mode off again.
    fakeTool("cdrecord2", "Options:\n\t-dao\t\tWrite disk in SAO mode.\n");
    // Only the path item is changed here, without another load(), so it is the second check run
    // that has to turn the file value of cdrecordWantsTAO from true to false.
    config.getItem("cdrecordInternalPath").setFileFromText(box.path("fake/cdrecord2").c_str());
    config.getItem("cdrecordInternalPath").copyFileToActive();
    config.testCdrecordOptions();
    EXPECT_FALSE(static_cast<Boolean*>(tao.fileValue)->booleanValue());
}

TEST_F(ReloadTest, GrowisofsVersionTest) {
    struct Case {
        std::string output;
        std::string message;
        std::string version;
    };
    // Version parts are compared as numbers: 5.10 is newer than 5.9, although it would be smaller
    // as a decimal fraction. In the longer output 5.21 is taken without its comma, and the mkisofs
    // version in the second line is ignored.
    const Case cases[] = {
        {"growisofs 5.9\n", "growisofs 5.9 is to old", "5.9"},
        {"growisofs 5.10\n", "", "5.10"},
        {"growisofs 6.0\n", "", "6.0"},
        {"* growisofs by <appro@fy.chalmers.se>, version 5.21,\n  front-ending to mkisofs: mkisofs 2.01\n",
         "", "5.21"},
        {"growisofs: unknown option\n", "Unexpected output of \"growisofs -version\"", "stored"},
        {"", "Cannot run growisofs (" + box.path("fake/growisofs") + ")", "stored"},
    };
    std::string path = box.path("fake/growisofs");
    load({"growisofsPath=" + path});
    for (const Case& c : cases) {
        fakeTool("growisofs", c.output);
        // A marker put in before each run. It survives when the output holds no version, whereas
        // the refused 5.9 replaces it.
        config.growisofsVersion = "stored";
        Failure f = failureOf([&] { config.testGrowisofs(); });
        EXPECT_EQ(f.message, c.message) << c.output;
        // The three kinds of failure share one help page.
        EXPECT_EQ(f.link, c.message.empty() ? "" : "/config/error/dvd+rw-tools.html") << c.output;
        EXPECT_EQ(text(config.growisofsVersion), c.version) << c.output;
    }
}

TEST_F(ReloadTest, MkisofsVersionTest) {
    struct Case {
        std::string output;
        int status;
        std::string message;
    };
    // The first output has a warning ahead of the version line, which must be skipped. The third
    // shows that a bad exit status counts even though the output names a version.
    const Case cases[] = {
        {"genisoimage: Warning: .mkisofsrc: unknown option\nmkisofs 2.01-UTF-8 (i686-pc-linux-gnu)\n", 0, ""},
        {"", 0, "Cannot run mkisofs"},
        {"genisoimage 1.1.11 (Linux)\n", 2, "Error running mkisofs -version"},
        {"genisoimage\n", 0, "Cannot get the version of mkisofs"},
    };
    std::string path = box.path("fake/mkisofs");
    load({"mkisofsInternalPath=" + path});
    for (const Case& c : cases) {
        fakeTool("mkisofs", c.output, c.status);
        EXPECT_EQ(failureOf([&] { config.testMkisofs(); }).message, c.message) << c.output;
    }
    // The loop ended on a failing output, so the good one is put back before the stored values are
    // checked. The version ends before the platform in parentheses.
    fakeTool("mkisofs", cases[0].output);
    config.testMkisofs();
    EXPECT_EQ(text(config.mkisofsVersion), "mkisofs 2.01-UTF-8");
    EXPECT_TRUE(config.mkisofsWithUTF8);
}

TEST_F(ReloadTest, TheCharsetTestRunDecidesUTF8Names) {
    struct Case {
        std::string tool;
        bool passes;
        bool utf8;
    };
    // A tool whose version says UTF-8 keeps it although its test run fails.
    std::string announcing = fakeTool("mkisofs", "mkisofs 2.01-UTF-8 (i686-pc-linux-gnu)\nUnknown charset\n");
    // passes is the result of the test run alone, utf8 the final decision. The two differ for the
    // tool that announces UTF-8 in its version: its run fails, yet the flag must end up true.
    const Case cases[] = {
        {"/usr/bin/genisoimage", true, true},
        {zaftest::fixture("burn/latin1mkisofs"), false, false},
        {announcing, false, true},
    };
    for (const Case& c : cases) {
        load({"mkisofsInternalPath=" + c.tool});
        EXPECT_EQ(config.mkisofsTakesUTF8Names(), c.passes) << c.tool;
        // Starting from the opposite value shows that testMkisofs sets the flag in both directions
        // and does not just leave it alone.
        config.mkisofsWithUTF8 = !c.utf8;
        config.testMkisofs();
        EXPECT_EQ(config.mkisofsWithUTF8, c.utf8) << c.tool;
    }
    // The test leaves nothing in the temporary directory.
    std::string tmp = box.path("tmp");
    std::filesystem::create_directories(tmp);
    // Points temporary files into an empty sandbox directory, so that leftovers can be seen. The
    // variable belongs to the whole process and is removed again below, before later tests run.
    setenv("TMPDIR", tmp.c_str(), 1);
    load({"mkisofsInternalPath=/usr/bin/genisoimage"});
    EXPECT_TRUE(config.mkisofsTakesUTF8Names());
    unsetenv("TMPDIR");
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

TEST_F(ReloadTest, AudioToolTests) {
    // Two version lines on purpose: the later one, 12.17.4, is the one that counts.
    std::string sox = fakeTool("sox", "sox: Version 12.17.3\nsox: Version 12.17.4\nUsage: sox [options]\n");
    std::string ogg = fakeTool("ogg123", "ogg123 from vorbis-tools 1.0rc3\n");
    std::string mpg = fakeTool("mpg123", "");
    load({"soxPath=" + sox, "ogg123Path=" + ogg, "mpg123Path=" + mpg});
    config.testSox();
    EXPECT_EQ(text(config.soxVersion), "12.17.4");
    config.testOgg123();
    // The program name is dropped and the rest kept. This release candidate is only recorded here,
    // where oggDecoding is not set; in FailedChecksFillTheErrorSlot the same text with
    // oggDecoding=on fails the reload.
    EXPECT_EQ(text(config.ogg123Version), "from vorbis-tools 1.0rc3");
    Failure f = failureOf([&] { config.testMpg123(); });
    EXPECT_EQ(f.message, "Cannot run mpg123 (" + mpg + ")");
    EXPECT_EQ(f.link, "/config/error/mpg123.html");
}

TEST_F(ReloadTest, TreeWalks) {
    namespace fs = std::filesystem;
    int me = static_cast<int>(geteuid());
    int myGroup = static_cast<int>(getegid());
    std::string top = box.path("tree");
    fs::create_directories(top + "/a/b");
    box.write("tree/a/b/file", "x");
    // Modes are set explicitly, level by level, so that the umask of the test run has no
    // influence.
    chmod(top.c_str(), 0700);
    chmod((top + "/a").c_str(), 0700);
    chmod((top + "/a/b").c_str(), 0700);
    chmod((top + "/a/b/file").c_str(), 0600);
    EXPECT_EQ(Config::isAccessible(top.c_str(), me, myGroup, 1024), 0);
    // The 0 does not limit the walk the way the last argument of isAccessible does: further down,
    // the same call notices a link one level below top.
    EXPECT_EQ(Config::isOwnedBy(top.c_str(), me, 0), 0);
    EXPECT_EQ(Config::isOwnedBy(top.c_str(), me + 1, 0), -1);

    // Read without write, three levels down.
    chmod((top + "/a/b/file").c_str(), 0400);
    // The answer has to come from the mode bits and not from trying to open the file, since root
    // could open it in spite of mode 0400.
    EXPECT_EQ(Config::isAccessible(top.c_str(), me, myGroup, 1024), -1);
    EXPECT_EQ(Config::isAccessible(top.c_str(), me, myGroup, 2), 0);  // the file lies beyond the depth
    EXPECT_EQ(Config::isAccessible((top + "/a/b/file").c_str(), me, myGroup, 0), -1);

    // Another account is judged by the others' bits.
    chmod((top + "/a/b/file").c_str(), 0606);
    // Mode 0606 gives others read and write, and both ids are raised by one so that neither the
    // owner's nor the group's bits apply. The next call fails because top itself is 0700.
    EXPECT_EQ(Config::isAccessible((top + "/a/b/file").c_str(), me + 1, myGroup + 1, 0), 0);
    EXPECT_EQ(Config::isAccessible(top.c_str(), me + 1, myGroup + 1, 0), -1);
    EXPECT_EQ(Config::isAccessible(box.path("nothing").c_str(), me, myGroup, 3), -1);

    // Giving a directory to another account needs root, so this part runs only then.
    if (me == 0) {
        // Links to a directory of another account: followed on the first level, judged by
        // themselves below it.
        fs::create_directory(box.path("other"));
        ASSERT_EQ(chown(box.path("other").c_str(), 4321, 4321), 0);
        fs::create_directory_symlink(box.path("other"), top + "/a/b/link");
        // The link lies three levels down and belongs to the test's account, so the foreign owner
        // of its target does not matter. The link made next, directly in top, is followed and
        // turns the result to -1.
        EXPECT_EQ(Config::isOwnedBy(top.c_str(), me, 0), 0);
        fs::create_directory_symlink(box.path("other"), top + "/link");
        EXPECT_EQ(Config::isOwnedBy(top.c_str(), me, 0), -1);
        fs::remove(top + "/link");
        fs::remove(top + "/a/b/link");
    }

    load({});
    config.uid = me + 1;
    config.user = "burner";
    std::string file = top + "/a/b/file";
    // Takes back the 0606 from above, which would let the other account read and write and so hide
    // the error expected here.
    chmod(file.c_str(), 0600);
    Failure f = failureOf([&] { config.checkFileAccess("accounts", (file + "/").c_str()); });
    EXPECT_EQ(f.message, "The user \"burner\" cannot read and/or write the accounts \"" + file + "/\"");
    EXPECT_EQ(f.link, "Try\n<ul>\n<li>run<br>[chown burner " + file + "/]</li></ul>");
    // uid 0 passes whoever owns the file.
    config.uid = 0;
    EXPECT_EQ(failureOf([&] { config.checkFileAccess("accounts", file.c_str()); }).message, "");
}

TEST_F(ReloadTest, MimeTypes) {
    config.mimeTypes = zaftest::mimeTypesText().c_str();
    // Adds two traps: a comment line that contains real extensions, and the word shtml.src, in
    // which "src" is only the tail.
    config.mimeTypes.append("# comment lines name no types: html pdf\ntext/x-shtml-src\tshtml.src\n");
    struct Case {
        const char* name;
        const char* type;
    };
    // The type is looked up by the text after the last dot, in exact case and as a whole word:
    // "a.b.png" gives png, while "tml" is found only inside html and "src" only inside shtml.src.
    // Those two, like an empty or missing extension, fall back to application/octet-stream.
    const Case cases[] = {
        {"index.html", "text/html"},
        {"a.b.png", "image/png"},
        {"x.jpg", "image/jpeg"},
        {"start.jnlp", "application/x-java-jnlp-file"},
        {"README", "application/octet-stream"},
        {"x.htm", "text/html"},
        {"x.tml", "application/octet-stream"},  // inside a longer word only
        {"x.HTML", "application/octet-stream"},
        {"trailing.", "application/octet-stream"},
        {"Messages_de.properties", "text/plain"},
        {"x.src", "application/octet-stream"},
    };
    for (const Case& c : cases) EXPECT_EQ(text(config.getMimeType(c.name)), c.type) << c.name;
    config.mimeTypes = "";
    EXPECT_EQ(text(config.getMimeType("index.html")), "application/octet-stream");
}

// Whole reloads on a machine made of the writer kit's drives and the system's own tools.
class ReloadKitTest : public ReloadTest {
  protected:
    // Filled in by SetUp; loadKit() hands it on to build the kit's configuration lines.
    std::string devices;

    void SetUp() override {
        ReloadTest::SetUp();
        // A skip inside SetUp returns at once and keeps the test body from running, so the kit is
        // not built without root.
        if (geteuid() != 0) GTEST_SKIP() << "the root tools of a reload without simulation need root";
        zaftest::linkReloadTools(box.path("tools"), box.path("bin"));
        devices = zaftest::createKitDrives(box.path("kit"));
        // The final 1 overwrites the directory that an earlier test of this process left in the
        // variable.
        setenv("ZAFKIT_STATE", box.path("kit").c_str(), 1);
        box.write("etc/mime.types", zaftest::mimeTypesText());
    }

    void loadKit(const std::vector<std::string>& extra) {
        // An extra line replaces the kit's line of the same item (a second one would be a line error).
        std::vector<std::string> lines = extra;
        for (const std::string& line : zaftest::kitReloadConfig(devices, box.path("bin"))) {
            bool replaced = false;
            // Items are matched by the name before the equals sign: an extra
            // "soxPath=/nonexistent/sox" drops the kit's own soxPath line, whatever its value.
            for (const std::string& e : extra)
                replaced = replaced || e.substr(0, e.find('=')) == line.substr(0, line.find('='));
            if (!replaced) lines.push_back(line);
        }
        load(lines);
    }
};

TEST_F(ReloadKitTest, PassesWithTheKitAndTheSystemTools) {
    loadKit({"oggDecoding=on", "MP3decoding=on"});
    // Plants an editor value that differs from the file, so the comparison at the end can tell
    // whether the reload replaced it.
    config.getItem("logoURL").setEditorFromText("edited");
    config.reload();
    ASSERT_EQ(config.errorPriority(), 0) << config.errorMessage().cStr();
    EXPECT_EQ(text(config.errorMessage()), "");

    ASSERT_EQ(config.writerCount, 3);
    EXPECT_EQ(text(config.writers[0].key), "device.ZAFKITCD-RWKIT-CDW52-1");
    EXPECT_EQ(text(config.writers[1].key), "device.ZAFKITDVD+-RWKIT-DW16-1");
    EXPECT_EQ(text(config.writers[0].writerRawDevice), box.path("kit/dev/sr0"));

    // The kit's help text offers both options; they are active after a reload that passed.
    EXPECT_EQ(config.getActiveInt("gracetime"), 2);
    EXPECT_TRUE(config.getActiveBoolean("cdrecordWantsTAO"));
    // genisoimage started as mkisofs begins with a line made for front ends, which says nothing
    // of UTF-8; its charset test run takes a UTF-8 name all the same.
    EXPECT_EQ(text(config.mkisofsVersion), "mkisofs 2.01");
    EXPECT_TRUE(config.mkisofsWithUTF8);
    // The kit speaks as Debian's wodim, whose version stands above its own "Copyright" line.
    EXPECT_EQ(text(config.cdrecordVersion), "Wodim 1.1.11");
    EXPECT_EQ(text(config.growisofsVersion), "7.1");
    EXPECT_EQ(text(config.ogg123Version), "from vorbis-tools 1.4.2");
    EXPECT_EQ(text(config.getMimeType("x.css")), "text/css");
    // Editor values are the file values again.
    EXPECT_EQ(text(*static_cast<String*>(config.getItem("logoURL").editorValue)),
              text(*static_cast<String*>(config.getItem("logoURL").fileValue)));
}

TEST_F(ReloadKitTest, SimulationUsesTheDummyToolsAndLeavesTheDevicesAlone) {
    // Neither the internal copy of cdrecord nor the root gate is looked at in simulation mode.
    loadKit(
        {"simulation=on", "cdrecordInternalPath=/nonexistent/cdrecord", "rootGatePath=/nonexistent/gate"});
    // Both paths point nowhere, so a reload that looked at either of them would fail. The writers
    // must be found all the same.
    config.reload();
    EXPECT_EQ(config.errorPriority(), 0) << config.errorMessage().cStr();
    EXPECT_EQ(config.writerCount, 3);

    // The counterpart without simulation: the same missing cdrecord now stops the reload, which
    // shows that the first half passed because of the mode.
    loadKit({"cdrecordInternalPath=/nonexistent/cdrecord"});
    config.reload();
    EXPECT_EQ(text(config.errorMessage()), "Cannot read the required tool /nonexistent/cdrecord");
    EXPECT_EQ(text(config.errorHelp()), "/config/error/cdrecord.html");
}

TEST_F(ReloadKitTest, FailedChecksFillTheErrorSlot) {
    std::string rc = fakeTool("ogg123", "ogg123 from vorbis-tools 1.0rc3\n");
    std::string dvd =
        fakeTool("cdrecord", "Cdrecord-ProDVD-Clone 2.01b31 (i686-pc-linux-gnu) Copyright (C) 1995-2004\n");
    std::string old = fakeTool("growisofs", "growisofs 5.9\n");
    struct Case {
        std::vector<std::string> lines;
        std::string message;
        std::string link;
    };
    // Each row changes only the named lines of a configuration that otherwise passes, so the error
    // it expects can come from that change alone.
    const Case cases[] = {
        {{"soxPath=/nonexistent/sox"},
         "The tool sox (/nonexistent/sox) does not exist",
         "/config/tools.html#sox"},
        {{"oggDecoding=on", "ogg123Path=" + rc},
         "ogg123 from vorbis-tools 1.0rc3 does not work with Kestrune. Get 1.0!",
         "/config/error/ogg123.html"},
        {{"cdrecordInternalPath=" + dvd}, "no original cdrecord", "/config/error/noOriginalCdrecord.html"},
        {{"growisofsPath=" + old}, "growisofs 5.9 is to old", "/config/error/dvd+rw-tools.html"},
        {{"spoolDir=" + box.path("nospool")}, "spoolDir " + box.path("nospool") + " does not exist", ""},
        {{"devices=none"},
         "Cannot autodetect a writer.",
         "Install a CD- or DVD-writer or try the <a href=\"/config/general.html\">simulation mode</h3></a>!"},
    };
    // The rows share one Config. Each round leaves priority 100 behind, and the load() within
    // loadKit() has to clear it before the next check can report.
    for (const Case& c : cases) {
        loadKit(c.lines);
        config.reload();
        EXPECT_EQ(config.errorPriority(), 100) << c.message;
        EXPECT_EQ(text(config.errorMessage()), c.message);
        EXPECT_EQ(text(config.errorHelp()), c.link) << c.message;
        // The options of the help text stay inactive when a check failed.
        EXPECT_EQ(config.getActiveInt("gracetime"), 9) << c.message;
    }
}

TEST_F(ReloadKitTest, ErrorSlotAcrossReloads) {
    std::filesystem::remove(box.path("etc/mime.types"));
    loadKit({});
    // Put in after loading, because load() insists on an empty slot. The failed check must replace
    // this pending notice of priority 95 with its own error of priority 100.
    config.setError(95, "Reload config pending", "Close all connections to ZAFserver!");
    config.reload();
    EXPECT_EQ(text(config.errorMessage()), "Cannot open " + box.path("etc/mime.types"));
    EXPECT_EQ(config.errorPriority(), 100);

    // A corrected machine clears the old error.
    box.write("etc/mime.types", zaftest::mimeTypesText());
    // There is no load() in between: reload() alone has to notice the restored file and empty the
    // slot.
    config.reload();
    EXPECT_EQ(config.errorPriority(), 0) << config.errorMessage().cStr();

    // A line error of the same run keeps the slot; the failed check shows only in the log.
    box.write("etc/config", box.read("etc/config") + "soxPath=/nonexistent/sox\nnoSuchItem=1\n");
    // reload() reads the configuration file again by itself, which is how the lines just appended
    // take effect.
    config.reload();
    EXPECT_EQ(config.errorPriority(), 100);
    // Only part of the message is compared, enough to tell the line error from that of the missing
    // sox.
    EXPECT_NE(text(config.errorMessage()).find("unknown symbol"), std::string::npos)
        << config.errorMessage().cStr();
}

}  // namespace
