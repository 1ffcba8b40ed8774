// What zaf plans to upload, and the paths it refuses before anything is sent.
#include "UploadPlan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "TempDir.h"

using namespace zaf;
using zaftest::TempDir;
using zaftest::writeFile;

namespace {

// Builds small trees in a temporary directory and checks the plan that buildPlan makes of them:
// the disc paths and their order, sizes, modes, warnings and refusals. discPaths() condenses a
// plan into "d " and "f " lines so that order and kind are compared in one go, and errorOf() does
// the same for refusals by returning the message. buildPlan takes local paths first, then export
// links, then options. It only plans, so no server is needed here.
std::vector<std::string> discPaths(const Plan& plan) {
    std::vector<std::string> out;
    for (const PlanItem& i : plan.items)
        out.push_back((i.kind == PlanItem::Kind::Directory ? "d " : "f ") + i.discPath);
    return out;
}

// An empty result means that the plan was accepted. Exceptions other than PlanError pass through
// and fail the test.
std::string errorOf(const std::vector<std::string>& paths, const PlanOptions& options = {}) {
    try {
        buildPlan(paths, {}, options);
    } catch (const PlanError& e) {
        return e.what();
    }
    return "";
}

TEST(ZafPlan, DirectoriesGiveTheirContentsFilesTheirNamesGraftsTheirPlace) {
    TempDir t;
    std::filesystem::create_directories(t / "photos/2024");
    writeFile(t / "photos/2024/a.jpg", "a");
    writeFile(t / "photos/b.jpg", "bb");
    writeFile(t / "notes.txt", "n");
    // In a graft the disc path stands before the "=" and the local source after it. A plain
    // directory adds only its contents, whereas a grafted one also adds itself, as "d pics".
    Plan plan = buildPlan(
        {t / "photos", t / "notes.txt", "old/notes=" + (t / "notes.txt"), "pics=" + (t / "photos")}, {}, {});
    // Contents come before the directory that holds them (its time is set last).
    EXPECT_EQ(discPaths(plan),
              (std::vector<std::string>{"f 2024/a.jpg", "d 2024", "f b.jpg", "f notes.txt", "f old/notes",
                                        "f pics/2024/a.jpg", "d pics/2024", "f pics/b.jpg", "d pics"}));
    EXPECT_EQ(plan.files, 6);
    // notes.txt and the two photos each appear twice, so their bytes count twice: 8 in all.
    EXPECT_EQ(plan.bytes, 1 + 2 + 1 + 1 + 1 + 2);
}

TEST(ZafPlan, ModesAndTimesComeFromTheFiles) {
    TempDir t;
    writeFile(t / "x", "xyz");
    // Set explicitly, because the mode of a newly created file depends on the umask.
    chmod((t / "x").c_str(), 0640);
    // The first entry is the access time, the second the modification time, which the plan takes
    // over.
    struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
    utimensat(AT_FDCWD, (t / "x").c_str(), times, 0);
    Plan plan = buildPlan({t / "x"}, {}, {});
    ASSERT_EQ(plan.items.size(), 1u);
    EXPECT_EQ(plan.items[0].mode, 0640u);
    EXPECT_EQ(plan.items[0].mtime, 1600000000);
    EXPECT_EQ(plan.items[0].size, 3);
}

TEST(ZafPlan, MissingPathsAreNamedBeforeAnything) {
    TempDir t;
    std::string missing = t / "nothing-here";
    std::string e = errorOf({missing});
    EXPECT_NE(e.find(missing), std::string::npos) << e;
    EXPECT_NE(e.find("No such file"), std::string::npos) << e;
}

TEST(ZafPlan, SymbolicLinksAreFollowedDanglingOnesAndLoopsRefused) {
    TempDir t;
    std::filesystem::create_directories(t / "tree/d");
    writeFile(t / "target.txt", "t");
    // The target lies outside the tree, so the file can only get into the plan through the link.
    // It keeps the name of the link.
    symlink((t / "target.txt").c_str(), (t / "tree/link.txt").c_str());
    Plan plan = buildPlan({t / "tree"}, {}, {});
    EXPECT_EQ(discPaths(plan), (std::vector<std::string>{"d d", "f link.txt"}));
    // The link leads back to a directory above it, so following it blindly would never end.
    symlink((t / "tree").c_str(), (t / "tree/d/loop").c_str());
    EXPECT_NE(errorOf({t / "tree"}).find("loop"), std::string::npos);
    // The loop has to go first, or it could be refused in place of the dangling link tested next.
    std::filesystem::remove(t / "tree/d/loop");
    symlink((t / "gone").c_str(), (t / "tree/dangling").c_str());
    std::string e = errorOf({t / "tree"});
    EXPECT_NE(e.find("dangling"), std::string::npos) << e;
    EXPECT_NE(e.find("symbolic link to nothing"), std::string::npos) << e;
}

TEST(ZafPlan, CollisionsAreRefusedDirectoriesMerge) {
    TempDir t;
    std::filesystem::create_directories(t / "a/docs");
    std::filesystem::create_directories(t / "b/docs");
    writeFile(t / "a/docs/x", "1");
    writeFile(t / "b/docs/y", "2");
    // Both sources have a docs directory. That alone is no conflict, since x and y get different
    // disc paths.
    Plan merged = buildPlan({t / "a", t / "b"}, {}, {});
    EXPECT_EQ(merged.files, 2);
    // Now docs/x comes from both trees, and neither may silently replace the other.
    writeFile(t / "b/docs/x", "3");
    std::string e = errorOf({t / "a", t / "b"});
    EXPECT_NE(e.find("two sources for the disc path docs/x"), std::string::npos) << e;
}

TEST(ZafPlan, SpecialFilesAreSkippedWithAWarning) {
    TempDir t;
    std::filesystem::create_directories(t / "tree");
    writeFile(t / "tree/f", "f");
    // Opening a named pipe for reading can block until someone writes to it. It is left out with a
    // warning, and the rest of the tree is still planned.
    mkfifo((t / "tree/fifo").c_str(), 0600);
    Plan plan = buildPlan({t / "tree"}, {}, {});
    EXPECT_EQ(plan.files, 1);
    ASSERT_EQ(plan.warnings.size(), 1u);
    EXPECT_NE(plan.warnings[0].find("fifo"), std::string::npos);
}

TEST(ZafPlan, NamesTooLongForACommandLineAreRefused) {
    TempDir t;
    // Each "%" is sent as "%25": two names of 200 make a disc path of 1203 bytes on the wire, more
    // than the server's 1023-byte command line.
    std::string name(200, '%');
    std::filesystem::create_directories(t / ("tree/" + name));
    writeFile(t / ("tree/" + name + "/" + name), "x");
    std::string e = errorOf({t / "tree"});
    EXPECT_NE(e.find("too long"), std::string::npos) << e;
    // The message names the path as it is on disk, not in its encoded form, so that the user can
    // find the file.
    EXPECT_NE(e.find(name + "/" + name), std::string::npos) << e;
}

TEST(ZafPlan, PlaceholdersForLargeFilesInImages) {
    TempDir t;
    writeFile(t / "small", std::string(1000, 's'));
    writeFile(t / "large", std::string(100000, 'l'));
    PlanOptions options;
    // The limit lies between the two sizes: 1000 bytes are sent as usual, 100000 become a
    // placeholder.
    options.placeholderMin = 50000;
    Plan plan = buildPlan({t / "small", t / "large"}, {}, options);
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[1].discPath, "large");
    EXPECT_EQ(plan.items[1].placeholder, 1);
    // Placeholders are numbered from 1, and 0 marks a file whose content is sent.
    EXPECT_EQ(plan.items[0].placeholder, 0);
    // The two sums are kept apart: bytes covers what is uploaded, placeholderBytes what is filled
    // in locally.
    EXPECT_EQ(plan.bytes, 1000);
    EXPECT_EQ(plan.placeholderBytes, 100000);
}

TEST(ZafPlan, AudioTracksByTheirSuffixInTheOrderGiven) {
    TempDir t;
    writeFile(t / "b.ogg", "o");
    // The suffix is matched without regard to case, and the track type comes out in lower case.
    writeFile(t / "a.MP3", "m");
    writeFile(t / "c.wav", "w");
    writeFile(t / "d.txt", "t");
    PlanOptions options;
    options.audio = true;
    Plan plan = buildPlan({t / "b.ogg", t / "a.MP3", t / "c.wav"}, {"music/e.mp3"}, options);
    // The order given is the order of the tracks, so it is not sorted by name; the linked track
    // follows the local files.
    ASSERT_EQ(plan.items.size(), 4u);
    EXPECT_EQ(plan.items[0].trackType, "ogg");
    EXPECT_EQ(plan.items[1].trackType, "mp3");
    EXPECT_EQ(plan.items[2].trackType, "wav");
    EXPECT_EQ(plan.items[3].kind, PlanItem::Kind::LinkTrack);
    EXPECT_NE(errorOf({t / "d.txt"}, options).find("must be an .mp3, .ogg or .wav file"), std::string::npos);
}

TEST(ZafPlan, ExportLinks) {
    // Here the "=" works the other way round from a graft: the export path comes first and the
    // disc path second. Without one, the last part of the path is the name on the disc, after a
    // trailing slash is dropped.
    Plan plan = buildPlan({}, {"music/album/", "docs/readme.txt=README"}, {});
    ASSERT_EQ(plan.items.size(), 2u);
    EXPECT_EQ(plan.items[0].exportPath, "music/album");
    EXPECT_EQ(plan.items[0].discPath, "album");
    EXPECT_EQ(plan.items[1].discPath, "README");
    // A link may not climb out of the export directory with "..".
    EXPECT_THROW(buildPlan({}, {"../etc/passwd"}, {}), PlanError);
    // A plan without any source is an error, not an empty upload.
    EXPECT_THROW(buildPlan({}, {}, {}), PlanError);
}

}  // namespace
