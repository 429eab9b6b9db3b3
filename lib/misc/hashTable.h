// A chained hash table from strings or integers to one pointer each. Entries are added and cleared
// all at once, never removed one by one. Running out of memory ends the process.

#pragma once

#include <atomic>
#include <cstdint>

// One key type, combined with any of the options.
enum HashTableFlags : int {
   kHashStringKey = 0,
   kHashCaseInsensitiveKey = 1,
   kHashIntegerKey = 2, // the integer is passed in place of the key pointer

   kHashAtomic = 8,    // lookups and insertions may race; clearing and freeing may not
   kHashCopyKeys = 16, // the table keeps its own copies of string keys
};

using HashTableFreeEntryFn = void (*)(void* clientData);
using HashTableForEachFn = int (*)(const void* key, void* clientData, void* userData);

struct HashTable;

// Makes an empty table for HashTable_Free. The bucket count must be a power of two. freeEntryFn,
// when given, receives the client data of every entry that is cleared.
HashTable* HashTable_Alloc(uint32_t numEntries, int flags, HashTableFreeEntryFn freeEntryFn);

// Returns the table in *variable, making it first if there is none. Safe to race.
HashTable* HashTable_AllocOnce(std::atomic<HashTable*>* variable, uint32_t numEntries, int flags,
                               HashTableFreeEntryFn freeEntryFn);

// False, with the table unchanged, when the key is present already.
bool HashTable_Insert(HashTable* table, const void* key, void* clientData);

// clientData may be nullptr.
bool HashTable_Lookup(const HashTable* table, const void* key, void** clientData);

// Returns the client data that the key has afterwards: the old one if it was present.
void* HashTable_LookupOrInsert(HashTable* table, const void* key, void* clientData);

// Visits the buckets in order, newest entry first, until the callback returns something other
// than 0. Returns that, or 0.
int HashTable_ForEach(const HashTable* table, HashTableForEachFn callback, void* userData);

uint64_t HashTable_GetNumElements(const HashTable* table);

void HashTable_Clear(HashTable* table);

// Ignores nullptr.
void HashTable_Free(HashTable* table);
