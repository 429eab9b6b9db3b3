// Finding and ending processes by the name of their program file. Names are UTF-8, and are compared
// without regard to the case of ASCII letters. A malformed name matches nothing.

#pragma once

#include <windows.h>

#include <list>
#include <string>

// Appends the id of every process whose name begins with the text. TRUE, also without a match, when
// the processes could be listed.
BOOL Util_GetProcessIdList(const char* exeName, std::list<DWORD>* processIds);

// Finds the first process whose name contains the text; *processId, if wanted, is its id or else 0.
// On Windows 2000 the text is then replaced by the process's whole name.
BOOL Util_IsInMemory(std::string& name, DWORD* processId);

// Ends the process that Util_IsInMemory finds, with exit code 0; an empty name ends none. TRUE when
// one was ended.
BOOL Util_AppTerminate(const std::string& exeName);
