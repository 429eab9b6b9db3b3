#include "lib/lock/lock.h"

#include <cstdarg>
#include <new>

#include "lib/lock/lockInternal.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/memory.h"
#include "lib/string/str.h"

namespace {

// The top bit asks older systems to allocate the wait event at once.
constexpr DWORD kSpinCount = 0x80000000 | 1024;
constexpr int kKindShift = 28;
constexpr uint32_t kSaltMask = (1u << kKindShift) - 1;

struct KindTraits {
   LockKind kind;
   const char* defaultName;
   void (*dump)(const LockHeader*);
   const char* creator;
};

constexpr KindTraits kRecTraits = {kLockRecursive, "R-%p", MXUserDumpRecLock,
                                   "MXUser_CreateRecLock"};
constexpr KindTraits kExclTraits = {kLockExclusive, "X-%p", MXUserDumpExclLock,
                                    "MXUser_CreateExclLock"};

std::atomic<uint32_t> signatureSalt = 0;
std::atomic<uint64_t> nextSerialNumber = 1;
std::atomic<NativeLock*> listLock = nullptr;
LockHeader* liveLocks = nullptr; // guarded by listLock

// Returns what *storage holds, filling it first if it is empty. Whoever loses the race to fill it
// destroys what it made.
template <typename Lock, typename Create>
Lock* MXUserPublishOnce(std::atomic<Lock*>* storage, Create create, void (*destroy)(Lock*))
{
   Lock* published = *storage;
   if (published) {
      return published;
   }
   Lock* lock = create();
   if (lock && !storage->compare_exchange_strong(published, lock)) {
      destroy(lock);
   }
   return *storage;
}

NativeLock* MXUserCreateNative()
{
   HeapPtr<NativeLock> lock(new (Mem_SafeMalloc(sizeof(NativeLock))) NativeLock);
   return lock->Init() ? lock.release() : nullptr;
}

void MXUserDestroyNative(NativeLock* lock)
{
   DeleteCriticalSection(&lock->section);
   free(lock);
}

template <typename Change>
void MXUserChangeList(Change change)
{
   if (NativeLock* lock = MXUserInternalSingleton(&listLock)) {
      lock->Acquire();
      change();
      lock->Release();
   }
}

template <typename Lock>
Lock* MXUserCreate(const KindTraits& traits, const char* name, uint32_t rank, const void* caller)
{
   Lock* lock = new (Mem_SafeCalloc(1, sizeof(Lock))) Lock();
   lock->name = name ? Mem_SafeStrdup(name) : Str_SafeAsprintf(nullptr, traits.defaultName, caller);
   if (!lock->native.Init()) {
      Panic("%s: native lock initialization routine failed\n", traits.creator);
   }
   lock->signature = MXUserGetSignature(traits.kind);
   lock->rank = rank;
   lock->serialNumber = MXUserAllocSerialNumber();
   lock->dump = traits.dump;
   MXUserAddToList(lock);
   return lock;
}

template <typename Lock>
void MXUserDestroy(Lock* lock, const char* heldFormat, const char* destroyer)
{
   if (lock->native.count > 0) {
      MXUserDumpAndPanic(lock, heldFormat, destroyer);
   }
   DeleteCriticalSection(&lock->native.section);
   MXUserRemoveFromList(lock);
   SecureZeroMemory(&lock->signature, sizeof lock->signature); // a plain store would be dropped
   free(lock->name);
   free(lock);
}

void MXUserDumpHeader(const LockHeader* header)
{
   Log("\tsignature 0x%X\n", header->signature);
   Log("\tname %s\n", header->name);
   Log("\trank 0x%X\n", header->rank);
   Log("\tserial number %I64u\n", header->serialNumber);
}

void MXUserDumpNative(const NativeLock& native)
{
   Log("\tlock count %d\n", native.count.load());
   Log("\taddress of owner data %p\n", &native.owner);
}

} // namespace

bool NativeLock::Init()
{
   // A refusal that names no error is not taken for one.
   return InitializeCriticalSectionAndSpinCount(&section, kSpinCount) ||
          GetLastError() == ERROR_SUCCESS;
}

void NativeLock::Acquire()
{
   const DWORD self = GetCurrentThreadId();
   if (count == 0 || owner != self) {
      EnterCriticalSection(&section);
      owner = self;
   }
   count++;
}

void NativeLock::Release()
{
   if (--count == 0) {
      owner = kNoOwner;
      LeaveCriticalSection(&section);
   }
}

uint32_t MXUserGetSignature(uint32_t kind)
{
   if (uint32_t unset = 0; signatureSalt == unset) {
      const DWORD ticks = GetTickCount();
      signatureSalt.compare_exchange_strong(unset, ticks != 0 ? ticks : 1);
   }
   return (signatureSalt & kSaltMask) | kind << kKindShift;
}

uint64_t MXUserAllocSerialNumber()
{
   const uint64_t number = nextSerialNumber++;
   if (number == 0) {
      Panic("%s: too many locks!\n", __func__);
   }
   return number;
}

NativeLock* MXUserInternalSingleton(std::atomic<NativeLock*>* storage)
{
   return MXUserPublishOnce(storage, MXUserCreateNative, MXUserDestroyNative);
}

void MXUserAddToList(LockHeader* header)
{
   MXUserChangeList([header] {
      if (!liveLocks) {
         liveLocks = header->next = header->prev = header;
         return;
      }
      header->prev = liveLocks;
      header->next = liveLocks->next;
      header->next->prev = header;
      liveLocks->next = header;
   });
}

void MXUserRemoveFromList(LockHeader* header)
{
   MXUserChangeList([header] {
      if (!header->next) {
         return; // It was made while there was no list lock to be had.
      }
      header->prev->next = header->next;
      header->next->prev = header->prev;
      if (liveLocks == header) {
         liveLocks = header->prev != header ? header->prev : nullptr;
      }
      header->next = header->prev = nullptr;
   });
}

void MXUserDumpRecLock(const LockHeader* header)
{
   const auto* lock = static_cast<const RecLock*>(header);
   Log("%s: Recursive lock @ %p\n", __func__, lock);
   MXUserDumpHeader(lock);
   Log("\treference count %u\n", lock->referenceCount.load());
   MXUserDumpNative(lock->native);
}

void MXUserDumpExclLock(const LockHeader* header)
{
   const auto* lock = static_cast<const ExclLock*>(header);
   Log("%s: Exclusive lock @ %p\n", __func__, lock);
   MXUserDumpHeader(lock);
   MXUserDumpNative(lock->native);
}

void MXUserDumpAndPanic(const LockHeader* header, const char* format, ...)
{
   header->dump(header);
   va_list args;
   va_start(args, format);
   const char* text = Str_SafeVasprintf(nullptr, format, args);
   va_end(args);
   Panic("%s", text);
}

// Not inlined, so that there is a return address to name the lock after.
[[gnu::noinline]] RecLock* MXUser_CreateRecLock(const char* name, uint32_t rank)
{
   return MXUserCreate<RecLock>(kRecTraits, name, rank, __builtin_return_address(0));
}

[[gnu::noinline]] ExclLock* MXUser_CreateExclLock(const char* name, uint32_t rank)
{
   return MXUserCreate<ExclLock>(kExclTraits, name, rank, __builtin_return_address(0));
}

RecLock* MXUser_CreateSingletonRecLock(std::atomic<RecLock*>* storage, const char* name,
                                       uint32_t rank)
{
   const auto create = [&] { return MXUser_CreateRecLock(name, rank); };
   return MXUserPublishOnce(storage, create, MXUserCondDestroyRecLock);
}

ExclLock* MXUser_CreateSingletonExclLock(std::atomic<ExclLock*>* storage, const char* name,
                                         uint32_t rank)
{
   const auto create = [&] { return MXUser_CreateExclLock(name, rank); };
   return MXUserPublishOnce(storage, create, MXUser_DestroyExclLock);
}

void MXUser_AcquireRecLock(RecLock* lock)
{
   lock->native.Acquire();
}

void MXUser_AcquireExclLock(ExclLock* lock)
{
   lock->native.Acquire();
}

void MXUser_ReleaseRecLock(RecLock* lock)
{
   lock->native.Release();
}

void MXUser_ReleaseExclLock(ExclLock* lock)
{
   lock->native.Release();
}

void MXUserCondDestroyRecLock(RecLock* lock)
{
   if (--lock->referenceCount == 0) {
      MXUserDestroy(lock, "%s: Destroy of an acquired recursive lock\n", __func__);
   }
}

void MXUser_DestroyExclLock(ExclLock* lock)
{
   MXUserDestroy(lock, "%s: Destroy of an acquired exclusive lock\n", __func__);
}
