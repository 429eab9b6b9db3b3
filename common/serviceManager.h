// What all code that talks to the service manager shares. Each function gives its log lines in
// full, its own name first.

#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "common/log.h"
#include "lib/misc/handles.h"

// Owns the handle of a service or of the manager.
using UniqueService = UniqueResource<SC_HANDLE, CloseServiceHandle>;

// "SERVICE_STOPPED" to "SERVICE_PAUSED", and "INVALID" for any other number.
const char* ServiceStateName(DWORD state);

// Opens the local manager. Null, with the last error set, when that fails.
UniqueService OpenManager(DWORD access);

// A failure that the log names: whole lines, in the words of the function that fails.
struct NamedFailure {
   DWORD code;
   const char* line;
   const char* advice = nullptr; // a second line, if any
   uint32_t level = kLogError;
};

// How a function words one kind of failure: by name for the codes that it lists, and otherwise as
// `withCode` followed by the code, at E1.
struct FailureWords {
   const char* withCode;
   std::span<const NamedFailure> named;
};

// Logs why a call failed with the error.
void Diagnose(const FailureWords& words, DWORD error);

// Opens the local manager, and logs the reason when that fails.
UniqueService OpenManagerOrDiagnose(const FailureWords& words, DWORD access);

// Opens a service by its UTF-8 name. When that fails it logs the reason and leaves it in the last
// error.
UniqueService OpenServiceOrDiagnose(const FailureWords& words, SC_HANDLE manager, const char* name,
                                    DWORD access);
