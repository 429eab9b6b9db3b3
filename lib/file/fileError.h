#pragma once

#include <windows.h>

// The errno value for a Windows error, which becomes the last error. One that has no counterpart
// gives EIO and a warning in the name of the given function.
int FileMapErrorToErrno(const char* functionName, DWORD error);
