// Rebuilding the image from the createImage stream: sectors in order, placeholders filled in.
#include "ImageAssembler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TempDir.h"

using namespace zaf;
using zaftest::TempDir;

namespace {

// Writes images through ImageAssembler into temporary files and checks the bytes that come out.
// The assembler takes numbered sectors of 2048 bytes in order, and a placeholder line makes it
// copy a local file in at that point, padded to whole sectors. build runs this sequence for the
// first two tests; the others call the assembler directly to catch its exceptions or to look at
// the space used on disk. An image that is read back is flushed first, and the tests open and
// close the descriptor themselves.
std::string sectorOf(char c) {
    return std::string(ImageAssembler::kSector, c);
}

std::string build(const std::string& path, const std::vector<std::pair<long long, char>>& stream,
                  const std::map<std::string, ImageAssembler::Placeholder>& placeholders,
                  const std::string& placeholderLine, size_t placeholderAfter) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    {
        ImageAssembler image(fd, placeholders);
        for (size_t i = 0; i < stream.size(); ++i) {
            // placeholderAfter is the number of sectors that go before the placeholder: with 2,
            // the line comes just before stream[2]. A value equal to the stream's size is never
            // reached, so build cannot end an image with a placeholder.
            if (i == placeholderAfter) image.placeholder(placeholderLine);
            std::string s = sectorOf(stream[i].second);
            image.sector(stream[i].first, s.data());
        }
        image.flush();
    }
    close(fd);
    return zaftest::readFile(path);
}

TEST(ZafImage, PlaceholderSectorsGoWhereThe702LineCame) {
    TempDir t;
    std::string content(5000, 'P');  // three sectors, the last one padded with zeros
    zaftest::writeFile(t / "big", content);
    std::map<std::string, ImageAssembler::Placeholder> p = {{"p1", {t / "big", 5000}}};
    // The protocol numbers the sectors by their place: 1, 2, then 6 after the three of the placeholder.
    std::string image = build(t / "out.iso", {{1, 'a'}, {2, 'b'}, {6, 'c'}}, p, "5000 p1", 2);
    // Two sectors, three for the placeholder and one more make six.
    ASSERT_EQ(image.size(), 6u * 2048);
    EXPECT_EQ(image.substr(0, 2048), sectorOf('a'));
    EXPECT_EQ(image.substr(2048, 2048), sectorOf('b'));
    EXPECT_EQ(image.substr(4096, 5000), content);
    // Three sectors hold 6144 bytes, so 1144 zeros follow the 5000 bytes of content.
    EXPECT_EQ(image.substr(4096 + 5000, 3 * 2048 - 5000), std::string(3 * 2048 - 5000, '\0'));
    EXPECT_EQ(image.substr(5 * 2048), sectorOf('c'));
}

TEST(ZafImage, AServerThatCountsOnlyTheSectorsItSendsIsReadAlike) {
    TempDir t;
    zaftest::writeFile(t / "big", std::string(4096, 'P'));
    std::map<std::string, ImageAssembler::Placeholder> p = {{"p1", {t / "big", 4096}}};
    // The 4096 bytes fill two sectors exactly. The last sector is numbered 2 because the
    // placeholder's two are not counted, yet it must land fourth, at offset 3 * 2048.
    std::string image = build(t / "out.iso", {{1, 'a'}, {2, 'c'}}, p, "4096 p1", 1);
    ASSERT_EQ(image.size(), 4u * 2048);
    EXPECT_EQ(image.substr(2048, 4096), std::string(4096, 'P'));
    EXPECT_EQ(image.substr(3 * 2048), sectorOf('c'));
}

TEST(ZafImage, WrongNumbersAndUnknownPlaceholdersAreErrors) {
    TempDir t;
    int fd = open((t / "x").c_str(), O_WRONLY | O_CREAT, 0644);
    ImageAssembler image(fd, {});
    std::string s = sectorOf('a');
    image.sector(1, s.data());
    // Sector 2 would be next, and no placeholder has come that could explain a jump to 5. The same
    // object then takes the two bad placeholder lines, p9 being absent from its empty map.
    EXPECT_THROW(image.sector(5, s.data()), std::runtime_error);
    EXPECT_THROW(image.placeholder("4096 p9"), std::runtime_error);
    EXPECT_THROW(image.placeholder("garbage"), std::runtime_error);
    close(fd);
}

TEST(ZafImage, AFileOfAnotherSizeThanItsPlaceholderIsAnError) {
    TempDir t;
    // One byte either way must be noticed. 4095 bytes still take two sectors, as 4096 do, so
    // comparing sector counts would miss the shorter file.
    std::map<std::string, ImageAssembler::Placeholder> p = {{"p1", {t / "big", 4096}}};
    const struct {
        long long now;
        const char* message;
    } cases[] = {
        {4097, " became longer since it was measured"},
        {4095, " became shorter since it was measured"},
    };
    for (const auto& c : cases) {
        zaftest::writeFile(t / "big", std::string(static_cast<size_t>(c.now), 'P'));
        int fd = open((t / "out.iso").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ImageAssembler image(fd, p);
        // Stays empty if nothing is thrown, so the comparison below fails in that case too.
        std::string message;
        try {
            image.placeholder("4096 p1");
        } catch (const std::runtime_error& e) {
            message = e.what();
        }
        close(fd);
        EXPECT_EQ(message, (t / "big") + c.message) << c.now;
    }
}

// A placeholder's MiB runs of zeros become holes of a fresh image file; the bytes read the same,
// whether the placeholder ends the image or sectors follow it.
TEST(ZafImage, ZerosOfAPlaceholderAreHolesInAFreshFile) {
    TempDir t;
    const long long mib = 1 << 20;
    std::string content(static_cast<size_t>(3 * mib), '\0');  // ends in a hole
    // The mark lies in the second MiB, which leaves the first and the third entirely zero.
    content.replace(static_cast<size_t>(mib + 7), 4, "mark");
    zaftest::writeFile(t / "big", content);
    std::map<std::string, ImageAssembler::Placeholder> p = {
        {"p1", {t / "big", static_cast<long long>(content.size())}}};
    // Without a sector after it, the file ends in a hole, and its length must still come to the
    // full 3 MiB although no data follows.
    for (bool sectorAfter : {false, true}) {
        SCOPED_TRACE(sectorAfter);
        std::string path = t / "out.iso";
        // Truncating matters in the second round: zeros that are skipped, not written, would
        // otherwise leave the old bytes showing.
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        {
            ImageAssembler image(fd, p, true);
            image.placeholder(std::to_string(content.size()) + " p1");
            std::string s = sectorOf('z');
            // Sectors are numbered from 1, so the next number is one above the assembler's own
            // count.
            if (sectorAfter) image.sector(image.sectors() + 1, s.data());
            image.flush();
        }
        close(fd);
        std::string image = zaftest::readFile(path);
        // Rounds up to whole sectors. 3 MiB is exactly 1536 of them, so there is no padding here
        // and the check of it compares two empty strings.
        size_t placeholderBytes = (content.size() + 2047) / 2048 * 2048;
        ASSERT_EQ(image.size(), placeholderBytes + (sectorAfter ? 2048 : 0));
        EXPECT_TRUE(image.compare(0, content.size(), content) == 0);
        EXPECT_EQ(image.substr(content.size(), placeholderBytes - content.size()),
                  std::string(placeholderBytes - content.size(), '\0'));
        if (sectorAfter) EXPECT_EQ(image.substr(placeholderBytes), sectorOf('z'));
        struct stat st {};
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        // Only the MiB with the mark needs blocks, plus at most one sector after the placeholder,
        // which stays well below the bound of 2 MiB. st_blocks is multiplied by 512 because it
        // counts units of that size, whatever the file system's block size.
        EXPECT_LT(static_cast<long long>(st.st_blocks) * 512, 2 * mib);  // two of the four MiB are holes
    }
}

}  // namespace
