// Stopping services through the Restart Manager, so that their files can be replaced.

#pragma once

#include <windows.h>

// TRUE when the Restart Manager has shut the services down. None is forced.
BOOL Util_StopFilesInUse(UINT count, const wchar_t** serviceNames);
