/*
 * Checks the hash table through its public calls: lookup and duplicate handling for string and
 * integer keys, the order of a walk, clearing, misuse and racing inserts. Most entries are small
 * numbers disguised as pointers, and Walk collects them so that a test can compare the order of
 * the buckets. The expected orders depend on the hash functions, so a change to a hash changes
 * them too.
 */
#include "lib/misc/hashTable.h"

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/support/freshProcess.h"
#include "tests/support/race.h"

namespace {

using testing::Each;
using testing::ElementsAre;
using UniqueTable = UniqueResource<HashTable*, HashTable_Free>;

// The table only stores and returns these values, so they need not point anywhere.
void* Number(uintptr_t number)
{
   return reinterpret_cast<void*>(number);
}

// The callback has no captures, so the list travels through the user argument. Returning 0 from it
// lets the walk go on, and a walk that reaches the end returns 0 itself.
std::vector<void*> Walk(const HashTable* table)
{
   std::vector<void*> visited;
   const auto collect = [](const void*, void* clientData, void* list) {
      static_cast<std::vector<void*>*>(list)->push_back(clientData);
      return 0;
   };
   EXPECT_EQ(HashTable_ForEach(table, collect, &visited), 0);
   return visited;
}

TEST(HashTable, StringKeysAreCopiedAndComparedAsAsked)
{
   for (const int keyType : {kHashStringKey, kHashCaseInsensitiveKey}) {
      const UniqueTable table(HashTable_Alloc(128, keyType | kHashCopyKeys, nullptr));
      char key[] = "windows-1252";
      EXPECT_TRUE(HashTable_Insert(table.get(), key, Number(1)));
      // Changes the caller's key after the insert. The entry can only be found under its old name
      // if the table made a copy.
      key[0] = 'x';

      // A duplicate is refused and the first value stays, as the next line confirms by getting 1
      // back and not 3.
      EXPECT_FALSE(HashTable_Insert(table.get(), "windows-1252", Number(2)));
      EXPECT_EQ(HashTable_LookupOrInsert(table.get(), "windows-1252", Number(3)), Number(1));
      EXPECT_EQ(HashTable_GetNumElements(table.get()), 1u);
      EXPECT_EQ(HashTable_Lookup(table.get(), "WINDOWS-1252", nullptr),
                keyType == kHashCaseInsensitiveKey);
   }
}

TEST(HashTable, TheWalkGoesByBucketNewestFirstAndCanBeStopped)
{
   // Of 128 buckets, the keys 0, 2 and 1 land in 0, 105 and 116, and 2^32 + 1 lands in 0.
   const UniqueTable table(HashTable_Alloc(128, kHashIntegerKey, nullptr));
   for (const uintptr_t key : {0ull, 1ull, 2ull, 0x100000001ull}) {
      HashTable_Insert(table.get(), Number(key), Number(key));
   }
   // The key 2^32 + 1 shares bucket 0 with key 0 and was added later, so it comes first. The null
   // is the value of key 0.
   EXPECT_THAT(Walk(table.get()), ElementsAre(Number(0x100000001), nullptr, Number(2), Number(1)));

   int calls = 0;
   const auto stop = [](const void*, void*, void* count) {
      // The first call returns 7, which must end the walk and become its result. A second call
      // would have returned 14.
      return ++*static_cast<int*>(count) * 7;
   };
   EXPECT_EQ(HashTable_ForEach(table.get(), stop, &calls), 7);
}

TEST(HashTable, AStringsBucketComesFromAllOfItsBytes)
{
   // Of 128 buckets, "1", "abc" and "9" land in 44, 45 and 46.
   const UniqueTable table(HashTable_Alloc(128, kHashStringKey, nullptr));
   // Inserted in the order 46, 44, 45, so the sorted walk below can only come from the buckets.
   for (const auto& [key, bucket] : {std::pair("9", 46), {"1", 44}, {"abc", 45}}) {
      EXPECT_EQ(HashTable_LookupOrInsert(table.get(), key, Number(bucket)), Number(bucket));
   }
   EXPECT_THAT(Walk(table.get()), ElementsAre(Number(44), Number(45), Number(46)));
}

TEST(HashTable, ClearingHandsEveryEntryToTheFreeFunction)
{
   // The counters are declared before the table and so outlive it, since the table may still call
   // the free function when it is destroyed.
   int freed[2] = {};
   const UniqueTable table(
      HashTable_Alloc(1, kHashStringKey, [](void* count) { ++*static_cast<int*>(count); }));
   HashTable_Insert(table.get(), "a", &freed[0]);
   HashTable_Insert(table.get(), "b", &freed[1]);

   HashTable_Clear(table.get());
   EXPECT_THAT(freed, Each(1));
   EXPECT_EQ(HashTable_GetNumElements(table.get()), 0u);
   EXPECT_FALSE(HashTable_Lookup(table.get(), "a", nullptr));
}

TEST(HashTable, MisuseEndsTheProcess)
{
   EXPECT_PANIC(HashTable_Alloc(3, 0, nullptr), "HashTable_Alloc only takes powers of 2 \n");
   // An unknown key type gets through Alloc and ends the process only when a key has to be hashed.
   EXPECT_PANIC(HashTable_Lookup(HashTable_Alloc(1, 5, nullptr), "a", nullptr),
                "NOT_REACHED lib/misc/hashTable:148 \n");
}

TEST(HashTable, RacingThreadsShareOneTableAndOneEntryPerKey)
{
   constexpr uintptr_t kKeys = 2000;
   std::atomic<HashTable*> shared = nullptr;
   std::atomic<uintptr_t> added = 0;
   Race([&](int) {
      // All threads race to create the table and must end up with the same one. Just 4 buckets for
      // 2000 keys make the threads meet in the same chains.
      HashTable* table = HashTable_AllocOnce(&shared, 4, kHashIntegerKey | kHashAtomic, nullptr);
      for (uintptr_t key = 0; key < kKeys; key++) {
         // Insert returns true to a single thread per key, so the sum over all threads must equal
         // the number of keys.
         added += HashTable_Insert(table, Number(key), nullptr);
      }
   });

   const UniqueTable table(shared);
   EXPECT_EQ(added, kKeys);
   EXPECT_EQ(HashTable_GetNumElements(table.get()), kKeys);
   EXPECT_EQ(Walk(table.get()).size(), kKeys);
}

} // namespace
