// What locks are made of, and what their kinds share. Users of locks need only lock.h.

#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>

#include "lib/lock/lock.h"

enum LockKind : uint32_t {
   kLockRecursive = 2,
   kLockExclusive = 4,
};

struct LockHeader {
   char* name;
   uint32_t signature;
   uint32_t rank;
   void (*dump)(const LockHeader* header);
   LockHeader* next; // in the ring of live locks; nullptr when the lock is not in it
   LockHeader* prev;
   uint64_t serialNumber;
};

// A critical section that is entered once, however often its holder acquires it.
struct NativeLock {
   static constexpr DWORD kNoOwner = 0xFFFFFFFF;

   bool Init();
   void Acquire();
   void Release();

   CRITICAL_SECTION section;

   // Only the holder writes these, but every thread that wants the lock reads them.
   std::atomic<int32_t> count = 0;
   std::atomic<DWORD> owner = kNoOwner;
};

struct RecLock : LockHeader {
   NativeLock native;
   std::atomic<uint32_t> referenceCount = 1;
};

struct ExclLock : LockHeader {
   NativeLock native;
};

// The kind in the top four bits, over a salt that is the same throughout the process.
uint32_t MXUserGetSignature(uint32_t kind);

// Counts from 1.
uint64_t MXUserAllocSerialNumber();

// Returns the lock in *storage, making it first if there is none; nullptr when that fails.
NativeLock* MXUserInternalSingleton(std::atomic<NativeLock*>* storage);

// A lock stays out of the ring of live locks when the ring's own lock cannot be made.
void MXUserAddToList(LockHeader* header);
void MXUserRemoveFromList(LockHeader* header);

// These write a lock's fields to Log().
void MXUserDumpRecLock(const LockHeader* header);
void MXUserDumpExclLock(const LockHeader* header);

// Dumps the lock and ends the process. The format is that of Str_Asprintf.
[[noreturn]] void MXUserDumpAndPanic(const LockHeader* header, const char* format, ...);
