// The window that the actions' message boxes belong to.

#pragma once

#include <windows.h>

// The running installer's dialog, or the likeliest stand-in down to the desktop window; nullptr
// when there is not even that.
HWND Util_GetInstallerWnd();
