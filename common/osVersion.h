// Which Windows this is. The version is the one that Windows reports to the host process, which
// depends on that process's manifest.

#pragma once

#include <windows.h>

#include <string>

// In order of age, so that they can be compared.
enum OSType : int {
   kOSWin95 = 1,
   kOSWin98 = 2,
   kOSWinMe = 3,
   kOSWinNT4 = 4,
   kOSWin2000 = 5,
   kOSWinXP = 6,
   kOSWin2003 = 7,
   kOSVista = 8,    // 6.0, and the servers of 6.1
   kOSWin7 = 9,     // the clients of 6.1 to 6.x
   kOSUnknown = 10, // anything else, newer versions included
};

OSType Util_GetOSType();

// Tokens between colons; empty before Windows 2000 and when the version cannot be read. Example:
//    :WIN7:WINDOWS 7:ULTIMATE EDITION:BIT=64:SPMAJ=1:SPMIN=0:BUILD=7601:
std::string Util_GetSystemVersionString();

// FALSE also when Windows cannot tell.
BOOL Util_IsWow64();
