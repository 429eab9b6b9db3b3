// What all code that talks to the service manager shares. `function` is the name that begins the
// log lines.

#pragma once

#include <windows.h>

#include <cstdint>

#include "common/log.h"
#include "lib/misc/handles.h"

// Owns the handle of a service or of the manager.
using UniqueService = UniqueResource<SC_HANDLE, CloseServiceHandle>;

// "SERVICE_STOPPED" to "SERVICE_PAUSED", and "INVALID" for any other number.
const char* ServiceStateName(DWORD state);

// Opens the local manager. Null, with the last error set, when that fails.
UniqueService OpenManager(DWORD access);

// The same, but it logs the reason of a failure.
UniqueService OpenManagerOrDiagnose(const char* function, DWORD access);

// How a function words its failure to open a service.
struct OpenDiagnosis {
   const char* function;
   uint32_t missingServiceLevel;
   bool namesAccessDenied; // else that code is logged by number
};

// Opens a service by its UTF-8 name. When that fails it logs the reason and leaves it in the last
// error.
UniqueService OpenServiceOrDiagnose(const OpenDiagnosis& diagnosis, SC_HANDLE manager,
                                    const char* name, DWORD access);

// Logs why DeleteService failed.
void DiagnoseDeletion(const char* function, DWORD error);
