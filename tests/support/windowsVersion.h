// Makes GetVersionExA report another Windows for one scope.

#pragma once

#include <windows.h>

#include "tests/support/replace.h"

struct WindowsVersion {
   DWORD major;
   DWORD minor;
   BYTE productType = VER_NT_WORKSTATION;
   WORD suiteMask = 0;
   DWORD platform = VER_PLATFORM_WIN32_NT;
   DWORD build = 1234;
   WORD servicePackMajor = 2;
   WORD servicePackMinor = 1;
};

class PretendWindows : Replace {
public:
   explicit PretendWindows(WindowsVersion version);
};
