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
