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
    const Case cases[] = {
        {"///... 4096 movie.avi *\n", true, "4096 movie.avi", 1},
        {"///... 4097 a *", true, "4097 a", 2},
        {"///... 2048 a *", true, "2048 a", 0},
        {"///... 1 a *", true, "1 a", 0},
        {"///... 0 a *", true, "0 a", 0},
        {"///... 700000000 dir/big.iso *rest", true, "700000000 dir/big.iso", 341796},
        {"///... x a *", false, "", 0},
        {"///... 12 a b *", false, "", 0},
        {"///... 12 a", false, "", 0},
        {"///... 12  *", false, "", 0},
        {"//... 12 a *", false, "", 0},
        {"plain data", false, "", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        char sector[ImagePlaceholder::kSectorSize] = {};
        memcpy(sector, c.content, strlen(c.content));
        String text("unchanged");
        long long skip = -7;
        EXPECT_EQ(ImagePlaceholder::recognise(sector, sizeof sector, text, &skip), c.placeholder);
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
    EXPECT_FALSE(ImagePlaceholder::recognise(sector, length, text, &skip));
    delete[] sector;
}

}  // namespace
