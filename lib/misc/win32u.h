// UTF-8 forms of Windows' process, drive, directory, message-box and service calls. Malformed UTF-8
// fails with the last error ERROR_NO_UNICODE_TRANSLATION, and Windows is not called.

#pragma once

#include <windows.h>

// The start-up record's desktop and title are UTF-8, and it may begin a STARTUPINFOEXA. A longer
// record ends the process, and so does an environment without CREATE_UNICODE_ENVIRONMENT.
BOOL Win32U_CreateProcess(const char* applicationName, const char* commandLine,
                          SECURITY_ATTRIBUTES* processAttributes,
                          SECURITY_ATTRIBUTES* threadAttributes, BOOL inheritHandles,
                          DWORD creationFlags, void* environment, const char* currentDirectory,
                          const STARTUPINFOA* startupInfo, PROCESS_INFORMATION* processInformation);

// DRIVE_UNKNOWN for malformed UTF-8.
UINT Win32U_GetDriveType(const char* rootPath);

BOOL Win32U_GetFileSecurity(const char* path, SECURITY_INFORMATION requested,
                            PSECURITY_DESCRIPTOR descriptor, DWORD size, DWORD* sizeNeeded);

// These return the path's length, or without a buffer or with a size of 0 the size that it needs.
// Unlike the wide calls, they return 0 for a path that does not fit, as for any other failure.
UINT Win32U_GetSystemDirectory(char* buffer, UINT size);
DWORD Win32U_GetTempPath(DWORD size, char* buffer);

int Win32U_MessageBox(HWND owner, const char* text, const char* caption, UINT type);
SC_HANDLE Win32U_OpenService(SC_HANDLE manager, const char* serviceName, DWORD access);
