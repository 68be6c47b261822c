/*
 * Checks when a scoped owner closes its handle: at the end of its scope, on move assignment, on
 * reset and on an explicit close, and that each handle is closed once. The owner works over plain
 * integers, with traits that append each closed value to one vector, so a test compares that
 * vector with the closes it expects, in order. The tests share the vector, and the fixture empties
 * it before each of them. All but the last test keep their owners in an inner block, so that the
 * destructors have run before the final comparison.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "host/scoped_handle.h"

namespace tsj {
namespace {

// Handles are small numbers; 0 and -1 both name nothing, as null and INVALID_HANDLE_VALUE do
// for a kernel handle. Every close is recorded, and 13 refuses to close, as a file whose last
// write fails does.
std::vector<int> closed;

struct CountingTraits {
    using Value = int;
    static int invalid() { return 0; }
    static bool valid(int handle) { return handle != 0 && handle != -1; }
    static bool close(int handle) {
        closed.push_back(handle);
        return handle != 13;
    }
};
using Held = ScopedHandle<CountingTraits>;

class ScopedHandleTest : public ::testing::Test {
protected:
    void SetUp() override { closed.clear(); }
};

TEST_F(ScopedHandleTest, ClosesWhatItHoldsOnceWhenItGoesOutOfScope) {
    {
        Held held(7);
        EXPECT_TRUE(held);
        EXPECT_EQ(held.get(), 7);
    }
    EXPECT_EQ(closed, std::vector<int>{7});
}

TEST_F(ScopedHandleTest, NeverClosesAValueThatNamesNothing) {
    {
        Held empty, null(0), invalid(-1);
        EXPECT_FALSE(empty);
        EXPECT_FALSE(null);
        EXPECT_FALSE(invalid);
        EXPECT_FALSE(invalid.close());
        // Old and new value both name nothing here, so this reset must not record a close either.
        invalid.reset(-1);
    }
    EXPECT_TRUE(closed.empty());
}

TEST_F(ScopedHandleTest, MovingLeavesTheSourceEmptyAndClosesOnlyInTheTarget) {
    {
        Held first(3);
        Held second(std::move(first));
        EXPECT_FALSE(first);
        EXPECT_EQ(second.get(), 3);

        Held third(4);
        third = std::move(second);  // the handle third held is closed now, its new one later
        EXPECT_FALSE(second);
        EXPECT_EQ(third.get(), 3);
        EXPECT_EQ(closed, std::vector<int>{4});

        // Through the alias this is a move onto itself that the compiler does not see as one; the
        // handle must be neither closed nor lost.
        Held& same = third;
        third = std::move(same);
        EXPECT_EQ(third.get(), 3);
        EXPECT_EQ(closed, std::vector<int>{4});
    }
    EXPECT_EQ(closed, (std::vector<int>{4, 3}));
}

TEST_F(ScopedHandleTest, ReleaseGivesUpOwnershipWithoutClosing) {
    {
        Held held(5);
        EXPECT_EQ(held.release(), 5);
        EXPECT_FALSE(held);
    }
    EXPECT_TRUE(closed.empty());
}

TEST_F(ScopedHandleTest, ResetClosesTheOldHandleAndKeepsTheNewOne) {
    {
        Held held(8);
        held.reset(9);
        EXPECT_EQ(closed, std::vector<int>{8});
        // Without an argument, reset closes 9 and holds nothing new, so the end of the block adds
        // no third entry.
        held.reset();
        EXPECT_FALSE(held);
    }
    EXPECT_EQ(closed, (std::vector<int>{8, 9}));
}

TEST_F(ScopedHandleTest, CheckedCloseReportsTheCloseAndLeavesNothingToCloseAgain) {
    Held good(6), refused(13);
    EXPECT_TRUE(good.close());
    EXPECT_FALSE(refused.close());
    EXPECT_FALSE(good);
    // A close that fails empties the owner too, so 13 is not tried a second time.
    EXPECT_FALSE(refused);
    EXPECT_FALSE(good.close());
    EXPECT_EQ(closed, (std::vector<int>{6, 13}));
}

}  // namespace
}  // namespace tsj
