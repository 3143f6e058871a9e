/*
 * Checks the owning handle template with an int as the resource and a close function that only
 * records, so closes appear in g_closed in the order they happen. The test takes owners through
 * reset, move, refill and release, comparing the record after most steps. That the handle types
 * cannot be copied is checked at compile time.
 */
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace {

std::vector<int> g_closed;

void RecordClose(int value) noexcept
{
    g_closed.push_back(value);
}

// -1 holds nothing, as INVALID_HANDLE_VALUE does for a file handle; 0 is then a value like any other.
using Owned = UniqueResource<int, &RecordClose, -1>;

static_assert(!std::is_copy_constructible_v<UniqueHandle> && !std::is_copy_assignable_v<UniqueHandle>);
static_assert(!std::is_copy_constructible_v<UniqueFileHandle> && !std::is_copy_assignable_v<UniqueFileHandle>);
static_assert(!std::is_same_v<UniqueHandle, UniqueFileHandle>, "an INVALID_HANDLE_VALUE owner is a type of its own");

} // namespace

TEST(UniqueResourceTest, ClosesEachValueOnceAndNeverTheEmptyOne)
{
    g_closed.clear();
    {
        Owned empty;
        EXPECT_FALSE(empty);
        Owned zero(0);
        EXPECT_TRUE(zero);
        Owned first(1);
        first.Reset(2);
        EXPECT_EQ(g_closed, (std::vector<int>{1})) << "Reset closes what was held";

        Owned moved(std::move(first));
        EXPECT_FALSE(first);
        moved = Owned(3);
        EXPECT_EQ(g_closed, (std::vector<int>{1, 2})) << "assignment closes the old value, the source gives up its own";

        *moved.Put() = 4;
        EXPECT_EQ(g_closed, (std::vector<int>{1, 2, 3})) << "Put closes before the slot is filled";
        // Release hands the 4 out without closing it, so the record stays at three entries.
        EXPECT_EQ(moved.Release(), 4);
        EXPECT_FALSE(moved);
    }
    // At the brace only zero still owned a value, so its destructor added the 0.
    EXPECT_EQ(g_closed, (std::vector<int>{1, 2, 3, 0})) << "the released 4 and the empty owners are not closed";

    EXPECT_EQ(UniqueFileHandle::Empty(), INVALID_HANDLE_VALUE);
    EXPECT_EQ(UniqueHandle::Empty(), nullptr);
    UniqueFileHandle nullFile(nullptr);
    EXPECT_TRUE(nullFile) << "for a file handle null is a value, not the empty one";
    // Gives the null up, so that the destructor does not pass it to the close function.
    nullFile.Release();
}
