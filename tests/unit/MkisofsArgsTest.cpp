// The mkisofs command line of an image: the whole list for a download, boot records, volume ID
// rules, the writer-dependent image file and multi-session merge, and a real genisoimage run on
// the list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ConfigSandbox.h"
#include "RecordingClient.h"
#include "burn/tools/MkisofsArgs.h"
#include "burn/writers/WriterTable.h"
#include "config/Config.h"
#include "tools/Process.h"

namespace {

std::vector<std::string> argsOf(const Process& p) {
    // Argument 0 is the program's name and is left out.
    std::vector<std::string> words;
    for (int i = 1; i < p.argCount(); i++) words.push_back(p.arg(i));
    return words;
}

// Words are joined by single blanks, so a volume ID with a blank in it looks like two words. Good
// for searching a run of options, not for splitting again.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const std::string& w : words) text += (text.empty() ? "" : " ") + w;
    return text;
}

// The argument after word, or "<none>".
std::string after(const std::vector<std::string>& words, const std::string& word) {
    for (size_t i = 0; i + 1 < words.size(); i++)
        if (words[i] == word) return words[i + 1];
    return "<none>";
}

bool has(const std::vector<std::string>& words, const std::string& word) {
    for (const std::string& w : words)
        if (w == word) return true;
    return false;
}

class MkisofsArgs : public testing::Test {
  protected:
    void SetUp() override {
        // The default volume ID is made from kNow in local time, so the zone is fixed to get 13:07
        // on every machine.
        setenv("TZ", "UTC", 1);
        tzset();
        configure("");
        std::filesystem::create_directories(session());
        server.clientUserId = "alice";
    }
    // The medium record and the writer count are global; what writer() put there must not reach
    // the next test.
    void TearDown() override {
        gWriterTable[0].medium.reset();
        gConfig.writerCount = 0;
    }
    void configure(const std::string& lines) {
        // The fixture never creates the "nodefaults" directory, so the lists carry no default
        // files unless a test sets up its own.
        sandbox.write("etc/config", "defaultFilesDir=" + sandbox.path("nodefaults") + "\n" + lines);
        sandbox.load(gConfig);
        gConfig.organization = "Acme";
    }
    std::string session() const { return sandbox.path("session"); }
    void writeFile(const std::string& relative, long long size) {
        std::filesystem::create_directories(std::filesystem::path(session() + "/" + relative).parent_path());
        FILE* f = fopen((session() + "/" + relative).c_str(), "w");
        ASSERT_NE(f, nullptr);
        if (size > 0) {
            // Growing the file by ftruncate gives it its size without writing data, so the 10 MB
            // boot images cost nothing. The content reads as zeros.
            ASSERT_EQ(ftruncate(fileno(f), size), 0);
        }
        fclose(f);
    }
    // Writer -1 means no writer, as for a download; 0 takes the figures set by writer().
    std::vector<std::string> build(int writer = -1) {
        Process p("mkisofs");
        // The call also changes server.options: the volume ID it settles on is stored there, so a
        // second build() in the same test starts from that ID and not from an empty one.
        buildMkisofsArgs(server, p, session().c_str(), writer, kNow);
        return argsOf(p);
    }
    // A held CD-R or DVD writer 0 with the given multi-session figures.
    void writer(const char* type, int start, int next) {
        // Puts the figures straight into table entry 0, so no drive is asked. A start and next of
        // -1 stand for a medium without multi-session figures.
        gConfig.writerCount = 1;
        gConfig.writers[0].imageFile = "/spool/cdimage0.iso";
        gConfig.writers[0].writer = "/dev/sg3";
        gWriterTable[0].medium.mediumType = type;
        gWriterTable[0].medium.msinfoStart = start;
        gWriterTable[0].medium.msinfoNext = next;
    }

    static constexpr time_t kNow = 1767225600 + 3600 * 13 + 60 * 7;  // 2026-01-01 13:07 UTC
    ConfigSandbox sandbox;
    zaftest::RecordingClient server;
};

TEST_F(MkisofsArgs, DownloadListInOrder) {
    server.options.rockRidge = true;
    server.options.joliet = true;
    std::vector<std::string> words = build();
    std::string text = joined(words);
    std::string publisher = after(words, "-publisher");
    // Everything up to the publisher is compared word for word. No volume ID was given, so it
    // comes from kNow.
    EXPECT_EQ(text.substr(0, text.find(" -publisher")),
              "-disable-deep-relocation -input-charset iso8859-1 -joliet -follow-links "
              "-full-iso9660-filenames -rational-rock -verbose "
              "-gui -volid 2026-01-01 13:07 -preparer ZAFserver Pro 2.7.0");
    EXPECT_NE(publisher.find(", User: alice, Org: Acme"), std::string::npos) << publisher;
    // Of the publisher's date and time only the length is checked, 17 characters as in "20260101
    // 13:07:00"; the digits themselves are left open.
    EXPECT_EQ(publisher.size(), strlen("20260101 13:07:00, User: alice, Org: Acme"));
    // The source is the current directory, so the tool has to be started in the session directory,
    // as the runs of the real tools below do.
    EXPECT_EQ(words.back(), ".");
    EXPECT_EQ(server.options.volumeID.cStr(), std::string("2026-01-01 13:07"));
    // A download takes the image from standard output, so messages must not be mixed into it.
    EXPECT_TRUE(mkisofsSeparateStderr(-1));
}

TEST_F(MkisofsArgs, TheNamesCharsetFollowsTheCharsetTestNotTheLocale) {
    for (bool utf8 : {true, false}) {
        gConfig.mkisofsWithUTF8 = utf8;
        EXPECT_EQ(after(build(), "-input-charset"), utf8 ? "utf-8" : "iso8859-1");
    }
    // gConfig outlives the test, so the flag is put back.
    gConfig.mkisofsWithUTF8 = false;
}

TEST_F(MkisofsArgs, BootImageEmulationByFileSize) {
    // The floppy sizes 1474560 and 1228800 get neither option, which leaves mkisofs at its
    // default, floppy emulation. Hard disk emulation starts at 10485760 bytes (10 * 1024 * 1024);
    // one byte less, or no file at all, gives no emulation. The catalog goes beside the image, and
    // a name without a directory gives "/boot.cat".
    const struct {
        const char* name;
        long long size;  // -1: no file
        const char* catalog;
        const char* emulation;
    } cases[] = {
        {"boot/floppy.img", 1474560, "boot/boot.cat", ""},
        {"floppy.img", 1228800, "/boot.cat", ""},
        {"images/hd.img", 10485760, "images/boot.cat", "-hard-disk-boot"},
        {"images/almost.img", 10485759, "images/boot.cat", "-no-emul-boot"},
        {"small.img", 2048, "/boot.cat", "-no-emul-boot"},
        {"missing.img", -1, "/boot.cat", "-no-emul-boot"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.size >= 0) writeFile(c.name, c.size);
        server.options.bootImage = c.name;
        std::vector<std::string> words = build();
        EXPECT_EQ(after(words, "-eltorito-boot"), c.name);
        EXPECT_EQ(after(words, "-eltorito-catalog"), c.catalog);
        // For the floppy rows the emulation is empty, so both comparisons are false and neither
        // option may appear.
        EXPECT_EQ(has(words, "-hard-disk-boot"), strcmp(c.emulation, "-hard-disk-boot") == 0);
        EXPECT_EQ(has(words, "-no-emul-boot"), strcmp(c.emulation, "-no-emul-boot") == 0);
        EXPECT_FALSE(has(words, "-b"));
    }
}

TEST_F(MkisofsArgs, IsolinuxBelowBootGetsRealCopyAndBootArgs) {
    writeFile("boot/isolinux/isolinux.cfg", 10);
    std::string source = sandbox.path("isolinux.bin");
    sandbox.write("isolinux.bin", std::string(3000, 'x'));
    // The session holds only a link to the binary. -boot-info-table makes the tool write into the
    // boot file, so the link has to become a copy first.
    ASSERT_EQ(symlink(source.c_str(), (session() + "/boot/isolinux/isolinux.bin").c_str()), 0);
    std::vector<std::string> words = build();
    std::string text = joined(words);
    EXPECT_NE(text.find("-b boot/isolinux/isolinux.bin -c boot/isolinux/boot.cat -no-emul-boot "
                        "-boot-load-size 4 -boot-info-table -joliet"),
              std::string::npos)
        << text;
    struct stat st;
    // lstat does not follow links, so a link left in place would fail the next check instead of
    // passing as its target.
    ASSERT_EQ(lstat((session() + "/boot/isolinux/isolinux.bin").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_size, 3000);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    EXPECT_EQ(sandbox.read("isolinux.bin").size(), 3000u);  // the link's target is left alone
}

// Each entry below root: its mode and its content or link target.
using Tree = std::map<std::string, std::pair<unsigned, std::string>>;
// Neither lstat nor the iterator follows links, so a link is recorded by its target path and not
// by what lies behind it. Comparing two such maps shows added, removed and changed entries,
// permission bits included.
Tree treeOf(const std::string& root) {
    Tree tree;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
        struct stat st;
        if (lstat(e.path().c_str(), &st) != 0) continue;
        std::string what = S_ISLNK(st.st_mode)   ? std::filesystem::read_symlink(e.path()).string()
                           : S_ISREG(st.st_mode) ? zaftest::readFile(e.path())
                                                 : "";
        tree[e.path()] = {st.st_mode, what};
    }
    return tree;
}

// The boot table is patched into the session's own copy; what a link of the session reaches (a linked
// directory, a link named isolinux.bin in it, the other name of a hard link) stays as it was.
TEST_F(MkisofsArgs, IsolinuxReachedThroughLinksIsCopiedIntoTheSession) {
    namespace fs = std::filesystem;
    struct Case {
        const char* what;
        std::function<void()> lay;  // lays out the session's boot tree below session()
        const char* bootDir;        // where the session's isolinux directory is
    };
    const std::string outside = sandbox.path("outside");
    auto bootTree = [&](const std::string& dir, bool binIsLink) {
        // Also creates the outside directory when dir lies below it, which the link case needs
        // before real.bin can be written there.
        fs::create_directories(dir);
        zaftest::writeFile(dir + "/isolinux.cfg", "default linux\n");
        if (binIsLink) {
            zaftest::writeFile(outside + "/real.bin", std::string(3000, 'r'));
            chmod((outside + "/real.bin").c_str(), 0600);
            fs::create_symlink(outside + "/real.bin", dir + "/isolinux.bin");
        } else {
            zaftest::writeFile(dir + "/isolinux.bin", std::string(3000, 'r'));
            // 0600 differs from the 0644 expected of the copy, so a mode changed through a link
            // would show up in the comparison of the outside tree.
            chmod((dir + "/isolinux.bin").c_str(), 0600);
        }
    };
    const Case cases[] = {
        {"a linked isolinux directory",
         [&] {
             bootTree(outside + "/cd/isolinux", false);
             fs::create_directory_symlink(outside + "/cd/isolinux", session() + "/isolinux");
         },
         "isolinux"},
        {"a linked boot directory whose isolinux.bin is a link",
         [&] {
             bootTree(outside + "/cd/boot/isolinux", true);
             fs::create_directory_symlink(outside + "/cd/boot", session() + "/boot");
         },
         "boot/isolinux"},
        {"a hard link in the session",
         [&] {
             bootTree(outside + "/cd/isolinux", false);
             fs::create_directories(session() + "/isolinux");
             // The configuration is an ordinary copy; only the binary shares its inode with the
             // file outside.
             fs::copy(outside + "/cd/isolinux/isolinux.cfg", session() + "/isolinux/isolinux.cfg");
             fs::create_hard_link(outside + "/cd/isolinux/isolinux.bin",
                                  session() + "/isolinux/isolinux.bin");
         },
         "isolinux"},
    };
    for (const Case& c : cases) {
        // Every case lays out its tree from nothing, since links and files of the case before
        // would be in the way. remove_all deletes a link itself and not its target.
        fs::remove_all(session());
        fs::remove_all(outside);
        fs::create_directories(session());
        c.lay();
        // Taken after the layout and before build(), so that any difference later is the work of
        // build().
        const Tree before = treeOf(outside);
        std::string text = joined(build());
        // The prefix follows from bootDir: "boot/isolinux" expects "-b
        // boot/isolinux/isolinux.bin", "isolinux" expects "-b isolinux/isolinux.bin".
        EXPECT_NE(
            text.find(std::string("-b ") + (c.bootDir[0] == 'b' ? "boot/" : "") + "isolinux/isolinux.bin"),
            std::string::npos)
            << c.what << ": " << text;
        std::string dir = session() + "/" + c.bootDir;
        struct stat st;
        ASSERT_EQ(lstat(dir.c_str(), &st), 0) << c.what;
        // A linked directory must have been replaced by a real one; otherwise a file written below
        // it would land outside the session.
        EXPECT_TRUE(S_ISDIR(st.st_mode)) << c.what;
        ASSERT_EQ(lstat((dir + "/isolinux.bin").c_str(), &st), 0) << c.what;
        EXPECT_TRUE(S_ISREG(st.st_mode)) << c.what;
        // One link means the file has an inode of its own. A hard link still shared with the
        // outside name would count 2 and pass the check for a regular file.
        EXPECT_EQ(st.st_nlink, 1u) << c.what;
        EXPECT_EQ(st.st_mode & 0777, 0644u) << c.what;
        // build() only assembles the command and never starts the tool, so the copy still equals
        // its source byte for byte.
        EXPECT_EQ(zaftest::readFile(dir + "/isolinux.bin"), std::string(3000, 'r')) << c.what;
        EXPECT_EQ(zaftest::readFile(dir + "/isolinux.cfg"), "default linux\n") << c.what;
        EXPECT_EQ(treeOf(outside), before) << c.what;
    }
}

TEST_F(MkisofsArgs, IsolinuxWithoutConfigOrWithDanglingLinkAddsNoBootArgs) {
    writeFile("isolinux/isolinux.bin", 100);  // no isolinux.cfg
    EXPECT_FALSE(has(build(), "-b"));
    writeFile("boot/isolinux/isolinux.cfg", 10);  // top-level isolinux wins, and it has no cfg
    EXPECT_FALSE(has(build(), "-b"));
    // Now boot/isolinux is looked at, and it has its configuration file; only the dangling link is
    // left as a reason to add nothing.
    std::filesystem::remove_all(session() + "/isolinux");
    ASSERT_EQ(symlink("/nonexistent/isolinux.bin", (session() + "/boot/isolinux/isolinux.bin").c_str()), 0);
    EXPECT_FALSE(has(build(), "-b"));
    struct stat st;
    // lstat succeeds on a dangling link, where stat would fail for want of the target.
    EXPECT_EQ(lstat((session() + "/boot/isolinux/isolinux.bin").c_str(), &st), 0);  // link kept
}

TEST_F(MkisofsArgs, VolumeIDIsCutAndMadeHFSSafe) {
    // 40 characters, of which the first 32 remain, the length of the volume ID field in ISO 9660.
    server.options.volumeID = "0123456789012345678901234567890123456789";
    EXPECT_EQ(after(build(), "-volid"), "01234567890123456789012345678901");
    EXPECT_EQ(server.options.volumeID.cStr(), std::string("01234567890123456789012345678901"));
    server.options.hfs = true;
    // A colon separates path parts in HFS names, so it becomes an underscore. Further down, the
    // default ID made from the time changes in the same way, from 13:07 to 13_07.
    server.options.volumeID = "a:b";
    std::vector<std::string> words = build();
    EXPECT_EQ(after(words, "-volid"), "a_b");
    EXPECT_TRUE(has(words, "-hfs"));
    // Must be emptied by hand, because the build before stored "a_b" in the options.
    server.options.volumeID = "";
    EXPECT_EQ(after(build(), "-volid"), "2026-01-01 13_07");
}

TEST_F(MkisofsArgs, WriterDependentArguments) {
    // A CD with figures gets -C in every row, but -M with the device only while the old contents
    // are to stay visible: hideContents and blankTOC each drop it. Writing on the fly drops -o.
    // The DVD rows get none of the three, although their figures are set.
    const struct {
        const char* type;
        int start, next;
        bool onTheFly, hide, blankTOC;
        const char* output;
        const char* merge;
        const char* device;
    } cases[] = {
        {"CD-R", 0, 11702, false, false, false, "/spool/cdimage0.iso", "0,11702", "/dev/sg3"},
        {"CD-RW", 0, 11702, false, true, false, "/spool/cdimage0.iso", "0,11702", "<none>"},
        {"CD-R", 0, 11702, true, false, true, "<none>", "0,11702", "<none>"},
        {"CD-R", -1, -1, false, false, false, "/spool/cdimage0.iso", "<none>", "<none>"},
        {"DVD+R", 0, 11702, false, false, false, "<none>", "<none>", "<none>"},
        {"DVD-RW", 0, 11702, true, false, false, "<none>", "<none>", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.next));
        writer(c.type, c.start, c.next);
        gConfig.imageOnTheFly = c.onTheFly;
        server.options.hideContents = c.hide;
        server.options.blankTOC = c.blankTOC;
        std::vector<std::string> words = build(0);
        EXPECT_EQ(after(words, "-o"), c.output);
        EXPECT_EQ(after(words, "-C"), c.merge);
        EXPECT_EQ(after(words, "-M"), c.device);
        // Only a CD written on the fly needs its messages kept apart; the DVD-RW row is on the fly
        // too and still expects false.
        EXPECT_EQ(mkisofsSeparateStderr(0), c.onTheFly && c.type[0] == 'C');
    }
}

TEST_F(MkisofsArgs, DefaultFilesDirWithTrailingSlashesIsAdded) {
    std::filesystem::create_directories(sandbox.path("defaults"));
    // Written without configure(), which would set defaultFilesDir to its own directory. The two
    // trailing slashes must be gone from the argument.
    sandbox.write("etc/config", "defaultFilesDir=" + sandbox.path("defaults") + "//\n");
    sandbox.load(gConfig);
    std::vector<std::string> words = build();
    ASSERT_GE(words.size(), 2u);
    // The default files come just before the session's own ".", which stays last.
    EXPECT_EQ(words[words.size() - 2], sandbox.path("defaults"));
}

TEST_F(MkisofsArgs, RealGenisoimageMakesTheImageOnStandardOutput) {
    writeFile("track001/hello.txt", 5000);
    server.options.volumeID = "ZAFTEST";
    Process p("/usr/bin/genisoimage");
    buildMkisofsArgs(server, p, session().c_str(), -1, kNow);
    // The second argument keeps the messages apart: the image is read from stdoutFd(), the
    // messages from readLine().
    p.start(session().c_str(), true);
    std::string image;
    char buffer[65536];
    // The image is drained to its end first, since a tool blocked on a full pipe would never get
    // to its last messages.
    for (;;) {
        ssize_t n = read(p.stdoutFd(), buffer, sizeof buffer);
        if (n <= 0) break;
        image.append(buffer, n);
    }
    std::vector<std::string> messages;
    while (char* line = p.readLine(30)) messages.push_back(line);
    EXPECT_EQ(p.getResult(), 0) << joined(messages);
    // ISO 9660 leaves 16 sectors of 2048 bytes free, so the first volume descriptor starts at
    // 32768: a type byte, then "CD001" at 32769, and the volume ID at offset 40. The size is
    // asserted first because substr throws when it starts behind the end.
    ASSERT_GT(image.size(), 32768u + 2048u);
    EXPECT_EQ(image.size() % 2048, 0u);
    EXPECT_EQ(image.substr(32769, 5), "CD001");
    EXPECT_EQ(image.substr(32768 + 40, 7), "ZAFTEST");
    EXPECT_NE(joined(messages).find("extents written"), std::string::npos);
}

TEST_F(MkisofsArgs, EachImageToolGetsTheArgumentsItTakes) {
    server.options.rockRidge = true;
    server.options.joliet = true;
    server.options.hfs = true;
    for (ImageTool tool : {ImageTool::kGenisoimage, ImageTool::kXorrisofs}) {
        SCOPED_TRACE(imageToolName(tool));
        gConfig.imageTool = tool;
        std::vector<std::string> words = build();
        // The same job option hfs becomes -hfs for genisoimage and -hfsplus for xorrisofs, which
        // also gets ISO level 3.
        bool xorrisofs = tool == ImageTool::kXorrisofs;
        EXPECT_EQ(after(words, "-iso-level"), xorrisofs ? "3" : "<none>");
        EXPECT_EQ(has(words, "-hfs"), !xorrisofs);
        EXPECT_EQ(has(words, "-hfsplus"), xorrisofs);
    }
    gConfig.imageTool = ImageTool::kGenisoimage;
}

// Every option the server may give, a boot image among them, taken by the real tool (-print-size
// only measures, so that the run stays short).
TEST_F(MkisofsArgs, RealToolsTakeTheWholeList) {
    writeFile("track001/hello.txt", 5000);
    // The boot image lies below track001, since its name is taken relative to the directory handed
    // to buildMkisofsArgs. Its size selects floppy emulation.
    writeFile("track001/boot/floppy.img", 1474560);
    server.options.rockRidge = true;
    server.options.joliet = true;
    server.options.hfs = true;
    server.options.bootImage = "boot/floppy.img";
    server.options.volumeID = "ZAFTEST";
    for (ImageTool tool : {ImageTool::kGenisoimage, ImageTool::kXorrisofs}) {
        SCOPED_TRACE(imageToolName(tool));
        gConfig.imageTool = tool;
        Process p(tool == ImageTool::kXorrisofs ? "/usr/bin/xorrisofs" : "/usr/bin/genisoimage");
        // Added before the list is built, so that it stands ahead of the source directory, which
        // closes the list.
        p.addArg("-print-size");
        buildMkisofsArgs(server, p, (session() + "/track001").c_str(), -1, kNow);
        // No separate stream this time, so readLine() also returns the size printed by the tool.
        p.start((session() + "/track001").c_str(), false);
        std::vector<std::string> lines;
        while (char* line = p.readLine(30)) lines.push_back(line);
        EXPECT_EQ(p.getResult(), 0) << joined(lines);
        bool sized = false;
        // The size is a line of digits alone; all other lines are messages, and where it stands
        // among them does not matter.
        for (const std::string& line : lines)
            sized = sized || (!line.empty() && line.find_first_not_of("0123456789") == std::string::npos);
        EXPECT_TRUE(sized) << joined(lines);
    }
    gConfig.imageTool = ImageTool::kGenisoimage;
}

}  // namespace
