#include "tests/support/windowsVersion.h"

DECLARE_IMPORT(GetVersionExA);

PretendWindows::PretendWindows(WindowsVersion version)
   : Replace(__imp_GetVersionExA, [version](OSVERSIONINFOA* info) {
        info->dwMajorVersion = version.major;
        info->dwMinorVersion = version.minor;
        info->dwBuildNumber = version.build;
        info->dwPlatformId = version.platform;
        if (info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXA)) {
           auto* extended = reinterpret_cast<OSVERSIONINFOEXA*>(info);
           extended->wServicePackMajor = version.servicePackMajor;
           extended->wServicePackMinor = version.servicePackMinor;
           extended->wSuiteMask = version.suiteMask;
           extended->wProductType = version.productType;
        }
        return TRUE;
     })
{
}
