// Recognising placeholder files ("putDummy") in the sectors of an image.
#include <gtest/gtest.h>

#include <cstring>

#include "burn/parse/ImagePlaceholder.h"
#include "core/String.h"

namespace {

TEST(ImagePlaceholder, SectorTable) {
    struct Case {
        const char* content;
        bool placeholder;
        const char* text;
        long long skip;
    };
    // The session's key is KEYKEYKEYKEYKEYK; a file that only looks like a placeholder (any other
    // key, a cut key, none) is data.
    const Case cases[] = {
        {"///... 4096 movie.avi *KEYKEYKEYKEYKEYK\n", true, "4096 movie.avi", 1},
        {"///... 4097 a *KEYKEYKEYKEYKEYK", true, "4097 a", 2},
        {"///... 2048 a *KEYKEYKEYKEYKEYK", true, "2048 a", 0},
        {"///... 1 a *KEYKEYKEYKEYKEYK", true, "1 a", 0},
        {"///... 0 a *KEYKEYKEYKEYKEYK", true, "0 a", 0},
        {"///... 700000000 dir/big.iso *KEYKEYKEYKEYKEYKrest", true, "700000000 dir/big.iso", 341796},
        {"///... 4096 movie.avi *\n", false, "", 0},
        {"///... 4096 movie.avi *", false, "", 0},
        {"///... 4096 movie.avi *KEYKEYKEYKEYKEYX", false, "", 0},
        {"///... 4096 movie.avi *KEYKEYKEYKEY", false, "", 0},
        {"///... x a *KEYKEYKEYKEYKEYK", false, "", 0},
        {"///... 12 a b *KEYKEYKEYKEYKEYK", false, "", 0},
        {"///... 12 a", false, "", 0},
        {"///... 12  *KEYKEYKEYKEYKEYK", false, "", 0},
        {"//... 12 a *KEYKEYKEYKEYKEYK", false, "", 0},
        {"plain data", false, "", 0},
    };
    const String key("KEYKEYKEYKEYKEYK");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        char sector[ImagePlaceholder::kSectorSize] = {};
        memcpy(sector, c.content, strlen(c.content));
        String text("unchanged");
        long long skip = -7;
        EXPECT_EQ(ImagePlaceholder::recognise(sector, sizeof sector, key, text, &skip), c.placeholder);
        if (c.placeholder) {
            EXPECT_STREQ(text.cStr(), c.text);
            EXPECT_EQ(skip, c.skip);
        } else {
            EXPECT_STREQ(text.cStr(), "unchanged");
            EXPECT_EQ(skip, -7);
        }
    }
}

TEST(ImagePlaceholder, MarkerAtSectorEndDoesNotReadPast) {
    // The name runs to the last byte: no room for " *", so no placeholder and no read beyond.
    const int length = 20;
    char* sector = new char[length];
    memcpy(sector, "///... 9 ", 9);
    memset(sector + 9, 'n', length - 9);
    String text;
    long long skip = 0;
    EXPECT_FALSE(ImagePlaceholder::recognise(sector, length, String("KEY"), text, &skip));
    // So does a key cut off by the end of the sector.
    memcpy(sector, "///... 9 n *KEYKEY", 18);
    EXPECT_FALSE(ImagePlaceholder::recognise(sector, 18, String("KEYKEYKEY"), text, &skip));
    delete[] sector;
}

TEST(ImagePlaceholder, NoKeyNoPlaceholder) {
    // A session without placeholders has no key: even a perfect look-alike is data.
    char sector[ImagePlaceholder::kSectorSize] = {};
    memcpy(sector, "///... 4096 a *", 15);
    String text;
    long long skip = 0;
    EXPECT_FALSE(ImagePlaceholder::recognise(sector, sizeof sector, String(), text, &skip));
}

}  // namespace
