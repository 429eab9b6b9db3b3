#include "lib/misc/memory.h"

#include <gmock/gmock.h>

#include "tests/support/freshProcess.h"
#include "tests/support/guardedBuffer.h"

namespace {

TEST(Memory, AFailedAllocationEndsTheProcess)
{
   constexpr size_t kTooMuch = size_t{1} << 60;
   constexpr char kLine[] = "Unrecoverable memory allocation failure\n";
   EXPECT_PANIC(Mem_SafeMalloc(kTooMuch), kLine);
   EXPECT_PANIC(Mem_SafeCalloc(kTooMuch, 2), kLine);
   EXPECT_PANIC(Mem_SafeRealloc(Mem_SafeMalloc(1), kTooMuch), kLine);
}

TEST(Memory, AnEmptyRequestIsNoFailure)
{
   free(Mem_SafeMalloc(0));
   free(Mem_SafeCalloc(0, 8));
   EXPECT_EQ(Mem_SafeRealloc(Mem_SafeMalloc(8), 0), nullptr);
}

TEST(Memory, CopiesStopAtTheLimitOrTheTerminator)
{
   const GuardedBuffer unterminated("abc");
   const GuardedBuffer terminated(std::string_view("abc", 4));
   EXPECT_STREQ(HeapPtr<char>(Mem_SafeStrndup(unterminated.Data(), 3)).get(), "abc");
   EXPECT_STREQ(HeapPtr<char>(Mem_SafeStrndup(unterminated.Data(), 0)).get(), "");
   EXPECT_STREQ(HeapPtr<char>(Mem_SafeStrndup(terminated.Data(), 10)).get(), "abc");
   EXPECT_STREQ(HeapPtr<char>(Mem_SafeStrdup(terminated.Data())).get(), "abc");
   EXPECT_EQ(Mem_SafeStrdup(nullptr), nullptr);
   EXPECT_EQ(Mem_SafeStrndup(nullptr, 3), nullptr);
}

} // namespace
