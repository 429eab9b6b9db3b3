#include "lib/misc/hashTable.h"

#include <bit>
#include <cctype>
#include <cstring>
#include <span>

#include "lib/misc/diagnostics.h"
#include "lib/misc/memory.h"

struct HashTableEntry {
   HashTableEntry* next;
   const void* key;
   void* clientData;
};

struct HashTable {
   uint32_t numEntries;
   uint32_t numBits;
   uint32_t keyType;
   bool atomic;
   bool copyKey;
   HashTableFreeEntryFn freeEntryFn;
   HashTableEntry** buckets;
   uint64_t numElements;
};

namespace {

constexpr PanicSite kUnknownKeyType = {"lib/misc/hashTable", 148};
constexpr int kKeyTypeMask = 7;
constexpr uint32_t kIntegerMultiplier = 48271;

uint32_t HashTableHashString(const char* key, bool ignoreCase)
{
   uint32_t hash = 0;
   for (; *key != '\0'; key++) {
      const unsigned char byte = *key;
      hash = std::rotl(hash ^ (ignoreCase ? tolower(byte) : byte), 5);
   }
   return hash;
}

uint32_t HashTableHash(const HashTable* table, const void* key)
{
   switch (table->keyType) {
   case kHashStringKey:
   case kHashCaseInsensitiveKey:
      return HashTableHashString(static_cast<const char*>(key),
                                 table->keyType == kHashCaseInsensitiveKey);
   case kHashIntegerKey: {
      const auto number = reinterpret_cast<uintptr_t>(key);
      return static_cast<uint32_t>((number >> 32) ^ number) * kIntegerMultiplier;
   }
   default:
      PanicNotReached(kUnknownKeyType);
   }
}

std::atomic_ref<HashTableEntry*> HashTableBucket(const HashTable* table, const void* key)
{
   const uint32_t mask = table->numEntries - 1;
   uint32_t hash = HashTableHash(table, key);
   while (mask != 0 && hash > mask) {
      hash = (hash >> table->numBits) ^ (hash & mask);
   }
   return std::atomic_ref(table->buckets[hash & mask]);
}

bool HashTableKeysEqual(const HashTable* table, const void* left, const void* right)
{
   if (table->keyType == kHashIntegerKey) {
      return left == right;
   }
   const auto compare = table->keyType == kHashStringKey ? strcmp : _stricmp;
   return compare(static_cast<const char*>(left), static_cast<const char*>(right)) == 0;
}

HashTableEntry* HashTableFind(const HashTable* table, HashTableEntry* chain, const void* key)
{
   while (chain && !HashTableKeysEqual(table, chain->key, key)) {
      chain = chain->next;
   }
   return chain;
}

HashTableEntry* HashTableNewEntry(const HashTable* table, const void* key, void* clientData)
{
   auto* entry = static_cast<HashTableEntry*>(Mem_SafeMalloc(sizeof(HashTableEntry)));
   *entry = {nullptr, table->copyKey ? Mem_SafeStrdup(static_cast<const char*>(key)) : key,
             clientData};
   return entry;
}

void HashTableFreeEntry(const HashTable* table, HashTableEntry* entry)
{
   if (entry && table->copyKey) {
      free(const_cast<void*>(entry->key));
   }
   free(entry);
}

// Returns the entry that had the key already, or nullptr after adding one.
HashTableEntry* HashTableAdd(HashTable* table, const void* key, void* clientData)
{
   const auto bucket = HashTableBucket(table, key);
   HashTableEntry* entry = nullptr;
   for (;;) {
      HashTableEntry* head = bucket;
      if (HashTableEntry* existing = HashTableFind(table, head, key)) {
         HashTableFreeEntry(table, entry);
         return existing;
      }
      if (!entry) {
         entry = HashTableNewEntry(table, key, clientData);
      }
      entry->next = head;
      if (!table->atomic) {
         bucket.store(entry, std::memory_order_relaxed);
      } else if (!bucket.compare_exchange_strong(head, entry)) {
         continue; // Whoever came in between may have added this very key.
      }
      std::atomic_ref(table->numElements)++;
      return nullptr;
   }
}

} // namespace

HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn freeEntryFn)
{
   if (!std::has_single_bit(numEntries)) {
      Panic("%s only takes powers of 2 \n", __func__);
   }
   auto* table = static_cast<HashTable*>(Mem_SafeMalloc(sizeof(HashTable)));
   *table = {
      .numEntries = numEntries,
      .numBits = static_cast<uint32_t>(std::countr_zero(numEntries)),
      .keyType = static_cast<uint32_t>(flags & kKeyTypeMask),
      .atomic = (flags & kHashAtomic) != 0,
      .copyKey = (flags & kHashCopyKeys) != 0,
      .freeEntryFn = freeEntryFn,
      .buckets = static_cast<HashTableEntry**>(Mem_SafeCalloc(numEntries, sizeof(HashTableEntry*))),
      .numElements = 0,
   };
   return table;
}

HashTable* HashTable_AllocOnce(std::atomic<HashTable*>* variable, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn freeEntryFn)
{
   HashTable* published = *variable;
   if (published) {
      return published;
   }
   HashTable* table = HashTable_Alloc(numEntries, flags, freeEntryFn);
   if (variable->compare_exchange_strong(published, table)) {
      return table;
   }
   HashTable_Free(table);
   return published;
}

bool HashTable_Insert(HashTable* table, const void* key, void* clientData)
{
   return HashTableAdd(table, key, clientData) == nullptr;
}

bool HashTable_Lookup(const HashTable* table, const void* key, void** clientData)
{
   const HashTableEntry* entry = HashTableFind(table, HashTableBucket(table, key), key);
   if (entry && clientData) {
      *clientData = entry->clientData;
   }
   return entry != nullptr;
}

void* HashTable_LookupOrInsert(HashTable* table, const void* key, void* clientData)
{
   const HashTableEntry* existing = HashTableAdd(table, key, clientData);
   return existing ? existing->clientData : clientData;
}

int HashTable_ForEach(const HashTable* table, HashTableForEachFn callback, void* userData)
{
   for (HashTableEntry*& bucket : std::span(table->buckets, table->numEntries)) {
      for (const HashTableEntry* entry = std::atomic_ref(bucket); entry; entry = entry->next) {
         if (const int result = callback(entry->key, entry->clientData, userData)) {
            return result;
         }
      }
   }
   return 0;
}

uint64_t HashTable_GetNumElements(const HashTable* table)
{
   return std::atomic_ref(const_cast<uint64_t&>(table->numElements));
}

void HashTable_Clear(HashTable* table)
{
   table->numElements = 0;
   for (HashTableEntry*& bucket : std::span(table->buckets, table->numEntries)) {
      while (HashTableEntry* entry = bucket) {
         bucket = entry->next;
         if (table->freeEntryFn) {
            table->freeEntryFn(entry->clientData);
         }
         HashTableFreeEntry(table, entry);
      }
   }
}

void HashTable_Free(HashTable* table)
{
   if (table) {
      HashTable_Clear(table);
      free(table->buckets);
      free(table);
   }
}
