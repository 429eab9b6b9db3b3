#include "lib/misc/memory.h"

#include <gmock/gmock.h>

#include "tests/support/freshProcess.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(calloc);
DECLARE_IMPORT(malloc);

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

   // This C runtime gives a block for an empty request, where others give nullptr.
   const Replace malloc(__imp_malloc, [real = __imp_malloc](size_t size) {
      return size == 0 ? nullptr : real(size);
   });
   const Replace calloc(__imp_calloc, [real = __imp_calloc](size_t count, size_t size) {
      return count == 0 || size == 0 ? nullptr : real(count, size);
   });
   EXPECT_EQ(Mem_SafeMalloc(0), nullptr);
   EXPECT_EQ(Mem_SafeCalloc(0, 8), nullptr);
   EXPECT_EQ(Mem_SafeCalloc(8, 0), nullptr);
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
