// Loading DLLs and running their self-registration, with log lines. Names and paths are UTF-8.

#pragma once

#include <windows.h>

#include <string>

#include "lib/misc/handles.h"

// nullptr when the DLL cannot be loaded. With the altered search path, the DLLs that it needs are
// looked for beside it.
HMODULE Util_LoadLibrary(const std::string& name, BOOL alteredSearchPath);
void Util_FreeLibrary(HMODULE module);

// Owns what Util_LoadLibrary returns.
using UniqueLibrary = UniqueResource<HMODULE, Util_FreeLibrary>;

// Calls the DLL's DllRegisterServer or DllUnregisterServer, with its folder as the current
// directory, and turns to Util_RegSvr32 when that fails. TRUE when either succeeded.
BOOL Util_RegServer(const char* folder, const char* fileName, BOOL unregister);

// Runs the system's regsvr32.exe on the DLL and waits. TRUE when that reports success.
BOOL Util_RegSvr32(const std::string& path, BOOL unregister);
