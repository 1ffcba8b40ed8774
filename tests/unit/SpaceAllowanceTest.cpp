// The spool's free-space allowance: what writes may take between two looks at the file system.
#include <gtest/gtest.h>

#include "spool/SpaceAllowance.h"

namespace {

TEST(SpaceAllowance, WritesNeverTakeMoreThanTheLastLookFoundSpare) {
    const long long step = SpaceAllowance::kStep;
    struct Case {
        const char* what;
        long long spare;   // found by the look
        long long passes;  // bytes that then pass without a look
    } cases[] = {
        {"nothing spare", 0, 0},
        {"less than a step", 100000, 100000},
        {"a step exactly", step, step},
        {"more than a step: others may take space meanwhile", 50 * step, step},
        {"below the reserve already", -4096, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SpaceAllowance allowance;
        EXPECT_FALSE(allowance.take(1)) << "before any look every write looks";
        allowance.grant(c.spare);
        long long taken = 0;
        while (taken + 16384 <= c.passes) {
            ASSERT_TRUE(allowance.take(16384));
            taken += 16384;
        }
        EXPECT_TRUE(allowance.take(c.passes - taken));
        EXPECT_FALSE(allowance.take(1));
        EXPECT_TRUE(allowance.take(0));
    }
}

TEST(SpaceAllowance, AFullFileSystemEndsTheAllowance) {
    SpaceAllowance allowance;
    allowance.grant(1 << 20);
    ASSERT_TRUE(allowance.take(4096));
    allowance.revoke();
    EXPECT_FALSE(allowance.take(1));
    // A write too large for what is left takes nothing, so a smaller one still fits.
    allowance.grant(10000);
    EXPECT_FALSE(allowance.take(10001));
    EXPECT_TRUE(allowance.take(10000));
}

}  // namespace
