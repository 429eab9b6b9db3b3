#include "lib/lock/lock.h"

#include <set>

#include <gmock/gmock.h>

#include "lib/lock/lockInternal.h"
#include "lib/misc/handles.h"
#include "tests/support/freshProcess.h"
#include "tests/support/race.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetTickCount);
DECLARE_IMPORT(InitializeCriticalSectionAndSpinCount);

namespace {

using testing::ElementsAre;

struct Recursive {
   using Lock = RecLock;
   static constexpr auto Create = MXUser_CreateRecLock;
   static constexpr auto Singleton = MXUser_CreateSingletonRecLock;
   static constexpr auto Acquire = MXUser_AcquireRecLock;
   static constexpr auto Release = MXUser_ReleaseRecLock;
   static constexpr auto Destroy = MXUserCondDestroyRecLock;
   static constexpr char kNamePrefix[] = "R-";
   static constexpr char kHeldPanic[] =
      "MXUserCondDestroyRecLock: Destroy of an acquired recursive lock\n";
   static constexpr char kInitPanic[] =
      "MXUser_CreateRecLock: native lock initialization routine failed\n";
};

struct Exclusive {
   using Lock = ExclLock;
   static constexpr auto Create = MXUser_CreateExclLock;
   static constexpr auto Singleton = MXUser_CreateSingletonExclLock;
   static constexpr auto Acquire = MXUser_AcquireExclLock;
   static constexpr auto Release = MXUser_ReleaseExclLock;
   static constexpr auto Destroy = MXUser_DestroyExclLock;
   static constexpr char kNamePrefix[] = "X-";
   static constexpr char kHeldPanic[] =
      "MXUser_DestroyExclLock: Destroy of an acquired exclusive lock\n";
   static constexpr char kInitPanic[] =
      "MXUser_CreateExclLock: native lock initialization routine failed\n";
};

template <typename Kind>
using UniqueLock = UniqueResource<typename Kind::Lock*, Kind::Destroy>;

// The names of the live locks, once around from this one.
std::vector<std::string> Ring(const LockHeader* start)
{
   std::vector<std::string> names;
   const LockHeader* lock = start;
   do {
      EXPECT_EQ(lock->next->prev, lock);
      names.push_back(lock->name);
      lock = lock->next;
   } while (lock != start);
   return names;
}

template <typename Kind>
class EachLock : public testing::Test {
};

using Kinds = testing::Types<Recursive, Exclusive>;
TYPED_TEST_SUITE(EachLock, Kinds);

TYPED_TEST(EachLock, OthersStayOutUntilTheLastRelease)
{
   constexpr int kRounds = 200;
   const UniqueLock<TypeParam> lock(TypeParam::Create("counter", 0));
   int counter = 0;
   Race([&](int) {
      for (int round = 0; round < kRounds; round++) {
         for (int depth = 1; depth <= 3; depth++) {
            TypeParam::Acquire(lock.get());
            EXPECT_EQ(lock->native.count, depth);
         }
         const int seen = counter;
         TypeParam::Release(lock.get());
         TypeParam::Release(lock.get());
         SwitchToThread();
         EXPECT_EQ(lock->native.owner, GetCurrentThreadId());
         counter = seen + 1;
         TypeParam::Release(lock.get());
      }
   });
   EXPECT_EQ(counter, kRacingThreads * kRounds);
   EXPECT_EQ(lock->native.count, 0);
   EXPECT_EQ(lock->native.owner, 0xFFFFFFFF);
}

TYPED_TEST(EachLock, RacingThreadsShareOneSingletonAndTheLosersLeaveNothing)
{
   const UniqueLock<TypeParam> anchor(TypeParam::Create("anchor", 0));
   const size_t liveBefore = Ring(anchor.get()).size();

   // No thread gets to publish its lock before all have begun to make one.
   std::atomic<int> making = 0;
   Replace rendezvous(__imp_InitializeCriticalSectionAndSpinCount,
                      [&, real = __imp_InitializeCriticalSectionAndSpinCount](auto... args) {
                         for (making++; making < kRacingThreads;) {
                            SwitchToThread();
                         }
                         return real(args...);
                      });
   std::atomic<typename TypeParam::Lock*> storage = nullptr;
   typename TypeParam::Lock* results[kRacingThreads] = {};
   Race([&](int thread) { results[thread] = TypeParam::Singleton(&storage, "shared", 0); });

   const UniqueLock<TypeParam> winner(storage);
   EXPECT_THAT(results, testing::Each(winner.get()));
   EXPECT_EQ(TypeParam::Singleton(&storage, "late", 0), winner.get());
   EXPECT_EQ(making, kRacingThreads);
   EXPECT_EQ(Ring(winner.get()).size(), liveBefore + 1);
}

TYPED_TEST(EachLock, TheNameIsACopyOrElseTellsWhereTheLockWasMade)
{
   char name[] = "100%s";
   const UniqueLock<TypeParam> named(TypeParam::Create(name, 0xFF000000));
   name[0] = 'x';
   EXPECT_STREQ(named->name, "100%s");
   EXPECT_EQ(named->rank, 0xFF000000);

   const UniqueLock<TypeParam> here(TypeParam::Create(nullptr, 0));
   const UniqueLock<TypeParam> there(TypeParam::Create(nullptr, 0));
   EXPECT_THAT(here->name, testing::StartsWith(TypeParam::kNamePrefix));
   EXPECT_STRNE(here->name, there->name);
}

TYPED_TEST(EachLock, FailuresEndTheProcess)
{
   const UniqueLock<TypeParam> lock(TypeParam::Create("held", 0));
   EXPECT_PANIC((TypeParam::Acquire(lock.get()), TypeParam::Destroy(lock.get())),
                TypeParam::kHeldPanic);

   Replace failing(__imp_InitializeCriticalSectionAndSpinCount, FAIL_WITH(ERROR_OUTOFMEMORY));
   EXPECT_PANIC(TypeParam::Create("new", 0), TypeParam::kInitPanic);
}

TEST(Lock, SerialNumbersCountFromOneAndTheFirstTickCountSaltsAllSignatures)
{
   for (const auto& row : {std::pair{0xFABCDEF1u, 0x0ABCDEF1u}, {0u, 1u}}) {
      IN_FRESH_PROCESS({
         DWORD ticks = row.first;
         Replace clock(__imp_GetTickCount, [&] { return ticks++; });
         const RecLock* first = MXUser_CreateRecLock("first", 0);
         const ExclLock* second = MXUser_CreateExclLock("second", 0);
         EXPECT_EQ(first->serialNumber, 1u);
         EXPECT_EQ(second->serialNumber, 2u);
         EXPECT_EQ(first->signature, 0x20000000 | row.second);
         EXPECT_EQ(second->signature, 0x40000000 | row.second);
      });
   }
}

TEST(Lock, TheRingHoldsExactlyTheLiveLocks)
{
   IN_FRESH_PROCESS({
      MXUser_DestroyExclLock(MXUser_CreateExclLock("gone", 0));
      RecLock* a = MXUser_CreateRecLock("a", 0);
      const ExclLock* b = MXUser_CreateExclLock("b", 0);
      MXUser_CreateExclLock("c", 0);

      a->referenceCount++;
      MXUserCondDestroyRecLock(a);
      EXPECT_THAT(Ring(b), ElementsAre("b", "a", "c"));

      MXUserCondDestroyRecLock(a);
      MXUser_CreateExclLock("d", 0);
      EXPECT_THAT(Ring(b), ElementsAre("b", "d", "c"));
   });
}

TEST(Lock, RacingThreadsKeepTheRingWholeAndTheSerialNumbersUnique)
{
   IN_FRESH_PROCESS({
      constexpr size_t kLocksEach = 500;
      std::vector<const ExclLock*> kept(kRacingThreads * kLocksEach);
      Race([&](int thread) {
         for (size_t i = 0; i < kLocksEach; i++) {
            const UniqueLock<Recursive> passing(MXUser_CreateRecLock("passing", 0));
            kept[thread * kLocksEach + i] = MXUser_CreateExclLock("kept", 0);
         }
      });
      std::set<uint64_t> serialNumbers;
      for (const ExclLock* lock : kept) {
         serialNumbers.insert(lock->serialNumber);
      }
      EXPECT_EQ(serialNumbers.size(), kept.size());
      EXPECT_EQ(Ring(kept[0]), std::vector<std::string>(kept.size(), "kept"));
   });
}

TEST(Lock, ALockThatMissedTheRingCanStillBeDestroyed)
{
   IN_FRESH_PROCESS({
      // The second critical section of the process is that of the ring's own lock.
      int calls = 0;
      Replace init(__imp_InitializeCriticalSectionAndSpinCount,
                   [&, real = __imp_InitializeCriticalSectionAndSpinCount](auto... args) {
                      SetLastError(ERROR_OUTOFMEMORY);
                      return ++calls != 2 && real(args...);
                   });
      ExclLock* unlisted = MXUser_CreateExclLock("unlisted", 0);
      const ExclLock* listed = MXUser_CreateExclLock("listed", 0);
      EXPECT_THAT(Ring(listed), ElementsAre("listed"));
      MXUser_DestroyExclLock(unlisted);
      EXPECT_THAT(Ring(listed), ElementsAre("listed"));
   });
}

} // namespace
