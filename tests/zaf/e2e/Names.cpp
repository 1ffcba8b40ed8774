// Names outside ASCII end to end: trees of awkward names imaged and burnt through zaf on the kit and
// read back with isoinfo, xorriso and bsdtar, names and bytes compared exactly (Rock Ridge byte for
// byte, Joliet as UTF-16), with the daemon in a UTF-8 locale and with none (as the service runs);
// and the fallback for an image tool without UTF-8 names, which refuses two names it would store as
// one instead of writing one file over the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "ChildRun.h"
#include "DaemonSandbox.h"
#include "OneWriterSandbox.h"
#include "TempDir.h"
#include "ZafRun.h"
#include "paths.h"

namespace fs = std::filesystem;
using zaftest::ChildResult;
using zaftest::DaemonSandbox;
using zaftest::has;
using zaftest::runZaf;

namespace {

// Files of the table, below the tree's root; each holds its own name as its bytes, so a file written
// over another or under another's name shows. Every character lies in the Basic Multilingual Plane.
const std::vector<std::string> kNames = {
    "café.txt",                   // Latin-1 accents
    "Ærø ñandú.txt",              //
    "é.txt",                      // precomposed e-acute ...
    "e\xCC\x81.txt",              // ... and e + combining acute: two names, byte for byte
    "日本.txt",                   // CJK: both would be "__.txt" in Latin-1
    "中国.txt",                   //
    "ĀB.txt",                     // names that differ only above U+00FF
    "ĂB.txt",                     //
    "Case.txt",                   // case twins
    "case.txt",                   //
    "€ 100.txt",                  //
    "Ünïcödé/naïve.txt",          // a directory name and the name in it
    "ディレクトリ/ファイル.txt",  //
    "ディレクトリ/下/深い.bin",   // two levels
};

// Names with code points above U+FFFF (four UTF-8 bytes, a surrogate pair in the protocol).
const std::vector<std::string> kAstralNames = {
    "😀 emoji.txt",
    "𠀋 extension B.txt",
    "mixed 日本 😀 é.txt",
    "🎵/🎶.txt",
};

// Environment for the reading tools: they print and convert names as UTF-8, whatever the machine has.
const std::vector<std::string> kReaderLocale = {"LC_ALL=C.UTF-8"};

void makeTree(const std::string& root, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        fs::path file = fs::path(root) / name;
        fs::create_directories(file.parent_path());
        zaftest::writeFile(file.string(), "content of " + name + "\n");
    }
}

// "/path" of every file and directory of a local tree.
std::set<std::string> localPaths(const std::string& root) {
    std::set<std::string> paths;
    for (const auto& e : fs::recursive_directory_iterator(root))
        paths.insert("/" + fs::relative(e.path(), root).string());
    return paths;
}

// The paths of an image as isoinfo reads its Rock Ridge names ("isoinfo -R -f").
std::set<std::string> isoinfoPaths(const std::string& image) {
    ChildResult r = zaftest::runChild({"isoinfo", "-R", "-f", "-i", image}, {.environment = kReaderLocale});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<std::string> lines = zaftest::lines(r.out);
    return {lines.begin(), lines.end()};
}

// The paths of an image as xorriso reads them: Rock Ridge names, or (norock) the Joliet tree.
std::set<std::string> xorrisoPaths(const std::string& image, bool joliet) {
    std::vector<std::string> argv = {"xorriso"};
    if (joliet) argv.insert(argv.end(), {"-read_fs", "norock"});
    argv.insert(argv.end(), {"-indev", image, "-find", "/"});
    ChildResult r = zaftest::runChild(argv, {.environment = kReaderLocale});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::set<std::string> paths;
    // "'/ディレクトリ/ファイル.txt'"; the root is "'/'".
    for (const std::string& line : zaftest::lines(r.out))
        if (line.size() > 3 && line.front() == '\'' && line.back() == '\'')
            paths.insert(line.substr(1, line.size() - 2));
    return paths;
}

// Extracts the image with bsdtar (which takes the Rock Ridge names) into a fresh directory.
void bsdtarExtract(const std::string& image, const std::string& target) {
    fs::remove_all(target);
    fs::create_directories(target);
    ChildResult r =
        zaftest::runChild({"bsdtar", "-x", "-f", image, "-C", target}, {.environment = kReaderLocale});
    ASSERT_EQ(r.exitCode, 0) << r.err;
}

// Every reader finds the tree's names, and bsdtar its bytes; the Joliet view too when it is there.
void expectImageHoldsTree(const std::string& image, const std::string& tree, const std::string& scratch,
                          bool joliet) {
    std::set<std::string> expected = localPaths(tree);
    EXPECT_EQ(isoinfoPaths(image), expected);
    EXPECT_EQ(xorrisoPaths(image, false), expected);
    if (joliet) EXPECT_EQ(xorrisoPaths(image, true), expected);
    bsdtarExtract(image, scratch);
    EXPECT_EQ(localPaths(scratch), expected);
    EXPECT_TRUE(zaftest::sameTrees(tree, scratch)) << "the extracted image differs from the tree";
}

// Takes every locale variable of the test's environment away from the daemon.
void withoutLocale(DaemonSandbox& sandbox) {
    for (char** e = environ; *e != nullptr; ++e) {
        std::string name(*e, std::string(*e).find('='));
        if (name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0) sandbox.unsetEnv(name);
    }
    sandbox.unsetEnv("LANG");
    sandbox.unsetEnv("LC_ALL");
}

// Names through zaf image with the daemon in a UTF-8 locale (where genisoimage used to refuse
// Latin-1 bytes) and with none (the service, where it used to mangle them).
class ZafNames : public testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) {
            withoutLocale(sandbox);
        } else {
            sandbox.setEnv("LANG", "C.UTF-8");
            sandbox.setEnv("LC_ALL", "C.UTF-8");
        }
        sandbox.start();
    }
    DaemonSandbox sandbox;
    zaftest::TempDir home, work;
};

TEST_P(ZafNames, EveryNameComesBackExactInEachView) {
    ASSERT_TRUE(sandbox.waitForLog("mkisofs UTF-8 test: passed, names are UTF-8 (-input-charset utf-8)"));
    std::string tree = work / "tree";
    makeTree(tree, kNames);
    std::string iso = work / "names.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectImageHoldsTree(iso, tree, work / "extracted", true);
}

TEST_P(ZafNames, NamesAboveTheBasicPlaneComeBackExactInRockRidge) {
    // genisoimage's Joliet tree holds UCS-2 only: it cuts such a name or gives up on it.
    std::string tree = work / "tree";
    makeTree(tree, kAstralNames);
    std::string iso = work / "astral.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", "--no-joliet", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    expectImageHoldsTree(iso, tree, work / "extracted", false);
}

INSTANTIATE_TEST_SUITE_P(Locale, ZafNames, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "WithoutLocale" : "InAUtf8Locale";
                         });

using ZafNamesBurnt = zaftest::OneWriterSandbox;

TEST_F(ZafNamesBurnt, ABurntDiscHoldsEveryNameAsTheServiceWritesIt) {
    withoutLocale(sandbox);
    start();
    std::string tree = work / "tree";
    makeTree(tree, kNames);
    ChildResult r = runZaf(sandbox, home.path(), {"burn", "--verify", "--medium", "CD-R", tree});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The server's verification compared the disc with the spool's names and bytes.
    EXPECT_TRUE(has(r.err, "zaf: verifying on writer 1")) << r.err;
    expectImageHoldsTree(sandbox.path("kit/dev/sr0"), tree, work / "medium", true);
}

// An image tool without UTF-8 names (it refuses "-input-charset utf-8"): names with codes up to 255
// reach the disc as Latin-1, and two names that would be stored as one are refused with both.
class ZafLatin1Names : public testing::Test {
  protected:
    void SetUp() override {
        sandbox.addConfig("mkisofsInternalPath=" + zaftest::fixture("burn/latin1mkisofs"));
        withoutLocale(sandbox);
        sandbox.start();
    }
    DaemonSandbox sandbox;
    zaftest::TempDir home, work;
};

TEST_F(ZafLatin1Names, TwoNamesThatBecomeOneAreRefusedWithBoth) {
    ASSERT_TRUE(sandbox.waitForLog("mkisofs UTF-8 test: failed: Unknown charset"));
    std::string tree = work / "tree";
    makeTree(tree, {"日本.txt", "中国.txt"});
    std::string iso = work / "folded.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    EXPECT_EQ(r.exitCode, 1);
    // zaf uploads in name order: "中国" (U+4E2D) before "日本" (U+65E5).
    EXPECT_TRUE(has(r.err,
                    "\"中国.txt\" and \"日本.txt\" would both be \"__.txt\": the image tool takes no "
                    "UTF-8 names"))
        << r.err;
    EXPECT_FALSE(fs::exists(iso));

    // The same in directories; a file sent again under its own name still replaces the first.
    ZAFClient client = sandbox.connect();
    ASSERT_TRUE(client.setProtocol(4).ok());
    ASSERT_EQ(client.command("newSession").last(), "OK ");
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::string line =
            "putFile " + ZAFClient::encodeArgument(name, 4) + " " + std::to_string(bytes.size()) + " 644 0";
        return client.commandWithData(line, bytes.data(), bytes.size()).last();
    };
    EXPECT_EQ(put("日本/a.txt", "first"), "OK file stored");
    EXPECT_EQ(put("日本/a.txt", "second"), "OK file stored");
    EXPECT_EQ(put("中国/b.txt", "other"),
              "ERR \"日本\" and \"中国\" would both be \"__\": the image tool takes no UTF-8 names");
    EXPECT_EQ(client.command("noop").last(), "OK ");  // the refused bytes were skipped
    EXPECT_EQ(client.command("remove", {"日本"}).last(), "OK file removed");
    EXPECT_EQ(put("中国/b.txt", "other"), "OK file stored");
}

TEST_F(ZafLatin1Names, Latin1NamesReachTheDiscAsLatin1) {
    std::string tree = work / "tree";
    makeTree(tree, {"café.txt", "Ærø ñandú.txt", "plain.txt"});
    std::string iso = work / "latin1.iso";
    ChildResult r = runZaf(sandbox, home.path(), {"image", tree, "-o", iso});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Rock Ridge holds the bytes the server stored, Joliet the characters.
    EXPECT_EQ(isoinfoPaths(iso), (std::set<std::string>{"/caf\xE9.txt",
                                                        "/\xC6r\xF8 \xF1"
                                                        "and\xFA.txt",
                                                        "/plain.txt"}));
    EXPECT_EQ(xorrisoPaths(iso, true), (std::set<std::string>{"/café.txt", "/Ærø ñandú.txt", "/plain.txt"}));
}

}  // namespace
