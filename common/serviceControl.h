// Starting, stopping and removing services and kernel drivers. Names are UTF-8. Every failure is
// logged, and no wait for a pending state lasts longer than 30 seconds.

#pragma once

#include <windows.h>

// TRUE when the service is running at the end.
BOOL Inst_StartService(const char* name);

// TRUE when the service is stopped at the end or does not exist. One that was stopping already and
// never finishes is presumed stopped. What becomes of the dependents does not change the result.
BOOL Inst_StopService(const char* name, BOOL stopDependents);

// Stops and deletes the service; TRUE also when there is none. Sets *rebootRequired when Windows
// keeps the deleted service for now, and never clears it.
BOOL Inst_UninstallService(const char* name, BOOL* rebootRequired);
