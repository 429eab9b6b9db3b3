/*
 * Checks how the buffer grows, trims and passes on its block, and that a failed allocation leaves
 * contents and capacity as they were. Failures are provoked by sizes that cannot be met or by
 * replacing realloc.
 */
#include "lib/misc/dynBuf.h"

#include <gmock/gmock.h>

#include "lib/misc/memory.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(realloc);

namespace {

using testing::ElementsAre;

std::string_view Contents(const DynBuf& buf)
{
   return {buf.data, buf.size};
}

TEST(DynBuf, DoublesUpTo256KAndThenGrowsInSteps)
{
   ScopedDynBuf buf;
   std::vector<size_t> capacities;
   while (buf.allocated < 1024 * 1024) {
      // Declares the whole block used, so that the next single byte forces it to grow.
      buf.size = buf.allocated;
      ASSERT_TRUE(DynBuf_Append(&buf, "x", 1));
      capacities.push_back(buf.allocated);
   }
   // Capacity doubles from 128 to 262144 and from then on rises by 262144 at a time: 524288,
   // 786432, 1048576.
   EXPECT_THAT(capacities, ElementsAre(128, 256, 512, 1024, 2048, 4096, 8192, 16384, 32768, 65536,
                                       131072, 262144, 524288, 786432, 1048576));

   DynBuf_Destroy(&buf);
   ASSERT_TRUE(DynBuf_Enlarge(&buf, 1000));
   EXPECT_EQ(buf.allocated, 1000u);
}

TEST(DynBuf, InsertsTrimsAndChangesHands)
{
   ScopedDynBuf buf;
   ASSERT_TRUE(DynBuf_Append(&buf, nullptr, 0));
   EXPECT_EQ(buf.data, nullptr);

   // The buffer takes over the heap block, and Detach below hands it on to the HeapPtr.
   DynBuf_Attach(&buf, 4, Mem_SafeStrdup("abcd"));
   ASSERT_TRUE(DynBuf_Insert(&buf, 1, "XYZ", 3));
   ASSERT_TRUE(DynBuf_Trim(&buf));
   EXPECT_EQ(Contents(buf), "aXYZbcd");
   EXPECT_EQ(buf.allocated, 7u);

   const HeapPtr<char> block(DynBuf_Detach(&buf));
   // Detach clears the pointer and the capacity but leaves the size, which is still needed here.
   EXPECT_EQ(std::string_view(block.get(), buf.size), "aXYZbcd");
   EXPECT_EQ(buf.data, nullptr);
   EXPECT_EQ(buf.allocated, 0u);
}

TEST(DynBuf, AFailedTrimKeepsTheBufferAsItWas)
{
   ScopedDynBuf buf;
   ASSERT_TRUE(DynBuf_Append(&buf, "abc", 3));
   const Replace noMemory(__imp_realloc, [](void*, size_t) -> void* { return nullptr; });
   EXPECT_FALSE(DynBuf_Trim(&buf));
   EXPECT_EQ(Contents(buf), "abc");
   EXPECT_EQ(buf.allocated, 128u);
}

TEST(DynBuf, TrimmingAnEmptyBufferReleasesItsBlock)
{
   // Starts with values that make no sense, to show that Init overwrites them without reading
   // them.
   DynBuf buf = {nullptr, 7, 7};
   DynBuf_Init(&buf);
   ASSERT_TRUE(DynBuf_Enlarge(&buf, 1));
   EXPECT_TRUE(DynBuf_Trim(&buf));
   EXPECT_EQ(buf.data, nullptr);
   EXPECT_EQ(buf.allocated, 0u);
}

TEST(DynBuf, AFailedGrowthChangesNothing)
{
   ScopedDynBuf buf;
   ASSERT_TRUE(DynBuf_Append(&buf, "abc", 3));
   EXPECT_FALSE(DynBuf_Enlarge(&buf, size_t{1} << 60));
   // Added to the 3 bytes in use, this size wraps around to 1, which would seem to fit into the
   // 128 bytes.
   EXPECT_FALSE(DynBuf_Append(&buf, "x", SIZE_MAX - 1));
   EXPECT_EQ(Contents(buf), "abc");
   EXPECT_EQ(buf.allocated, 128u);
}

} // namespace
