// Recursive and exclusive locks. The holder of either kind may acquire it again, and must release
// it as often as it acquired it. Every failure ends the process, as does destroying a held lock.

#pragma once

#include <atomic>
#include <cstdint>

struct RecLock;
struct ExclLock;

// The name is copied; for nullptr the lock is named after the calling code's address. Name and
// rank only show in dumps.
RecLock* MXUser_CreateRecLock(const char* name, uint32_t rank);
ExclLock* MXUser_CreateExclLock(const char* name, uint32_t rank);

// Returns the lock in *storage, making it first if there is none. Safe to race.
RecLock* MXUser_CreateSingletonRecLock(std::atomic<RecLock*>* storage, const char* name,
                                       uint32_t rank);
ExclLock* MXUser_CreateSingletonExclLock(std::atomic<ExclLock*>* storage, const char* name,
                                         uint32_t rank);

void MXUser_AcquireRecLock(RecLock* lock);
void MXUser_AcquireExclLock(ExclLock* lock);

void MXUser_ReleaseRecLock(RecLock* lock);
void MXUser_ReleaseExclLock(ExclLock* lock);

// Drops one reference, and destroys the lock with the last.
void MXUserCondDestroyRecLock(RecLock* lock);

void MXUser_DestroyExclLock(ExclLock* lock);
