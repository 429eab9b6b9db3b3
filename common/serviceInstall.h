// Installing services and kernel drivers. Dependencies are service names between commas.

#pragma once

#include <windows.h>

#include <memory>

#include "common/serviceManager.h"

// Creates the service or reconfigures the one of that name; one that cannot be reconfigured is
// deleted and created again. TRUE when it ends up as requested, the description aside.
//
// description and tagId may be nullptr; only a creation writes *tagId. `patient` allows ten
// creations in place of two while an old instance is marked for deletion.
BOOL Inst_InstallServiceW(const wchar_t* name, const wchar_t* displayName,
                          const wchar_t* description, DWORD serviceType, DWORD startType,
                          const wchar_t* binaryPath, const wchar_t* loadOrderGroup,
                          const wchar_t* dependencies, DWORD errorControl, BOOL stopExisting,
                          DWORD* tagId, BOOL patient);

// CreateServiceW for such a list of dependencies. Null, with the last error set, when that fails.
UniqueService Inst_CreateServiceW(SC_HANDLE manager, const wchar_t* name,
                                  const wchar_t* displayName, DWORD access, DWORD serviceType,
                                  DWORD startType, DWORD errorControl, const wchar_t* binaryPath,
                                  const wchar_t* loadOrderGroup, const wchar_t* dependencies,
                                  const wchar_t* serviceStartName, const wchar_t* password,
                                  DWORD* tagId);

// The list as a multi-string, which an empty name ends early; nullptr gives nullptr.
std::unique_ptr<wchar_t[]> ModifyDependencyString(const wchar_t* list);

// Returns nullptr, and logs who holds the lock, when it cannot be had.
SC_LOCK AcquireServiceDatabaseLock(SC_HANDLE manager);

// Does nothing for nullptr.
void ReleaseServiceDatabaseLock(SC_LOCK lock);
