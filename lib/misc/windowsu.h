// UTF-8 forms of Windows' message, file and library calls. They leave errno and the last error as
// the wide call set them. Malformed UTF-8 fails with the last error ERROR_NO_UNICODE_TRANSLATION,
// and Windows is not called.

#pragma once

#include <windows.h>

#include <cstdarg>

// Returns a message of the system or of a module for the caller to free, or nullptr. It ends the
// process for FORMAT_MESSAGE_ALLOCATE_BUFFER or FORMAT_MESSAGE_FROM_STRING, for any arguments, and
// for a language other than neutral, the user's or US English.
char* Win32U_FormatMessage(DWORD flags, const void* source, DWORD messageId, DWORD languageId,
                           va_list* arguments);

BOOL Win32U_GetDiskFreeSpaceEx(const char* directory, ULARGE_INTEGER* freeToCaller,
                               ULARGE_INTEGER* total, ULARGE_INTEGER* totalFree);

// Warns when Windows fails, also for a path that merely does not exist.
DWORD Win32U_GetFileAttributes(const char* path);

HMODULE Win32U_LoadLibrary(const char* path);
HMODULE Win32U_LoadLibraryEx(const char* path, HANDLE file, DWORD flags);
BOOL Win32U_SetCurrentDirectory(const char* path);
