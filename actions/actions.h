// The custom actions that the DLL exports. docs/actions.md tells package authors what each one
// reads, does and returns.

#pragma once

#include <windows.h>

#include <msi.h>

extern "C" {

// registryTable.cpp
UINT WINAPI QLWriteRegistryValues64(MSIHANDLE install);
UINT WINAPI QLRemoveRegistryValues64(MSIHANDLE install);

// registrySecurity.cpp
UINT WINAPI QLResetRegSecurity(MSIHANDLE install);

// detection.cpp
UINT WINAPI QLAppSearch(MSIHANDLE install);
UINT WINAPI QLDetectRunningVM(MSIHANDLE install);

// windowsVersion.cpp
UINT WINAPI QLDetectWin2003R2(MSIHANDLE install);
UINT WINAPI QLSetRealVersionNT(MSIHANDLE install);
UINT WINAPI QLSetQLSysVer(MSIHANDLE install);

// installDir.cpp
UINT WINAPI QLAutoSelectInstallDrive(MSIHANDLE install);
UINT WINAPI QLIsRepairSafe(MSIHANDLE install);
UINT WINAPI QLValidateINSTALLDIR(MSIHANDLE install);

// cleanup.cpp
UINT WINAPI QLAppTerminate(MSIHANDLE install);
UINT WINAPI QLDeleteFilesAndFolders(MSIHANDLE install);

// trayIcons.cpp
UINT WINAPI QLCleanupTrayIcons(MSIHANDLE install);

// dllRegistration.cpp
UINT WINAPI QLRegSvr(MSIHANDLE install);
UINT WINAPI QLUnregSvr(MSIHANDLE install);

// messages.cpp
UINT WINAPI QLDisplayWarnings(MSIHANDLE install);
UINT WINAPI QLMessageBox(MSIHANDLE install);

// package.cpp
UINT WINAPI QLReadInProperties(MSIHANDLE install);
UINT WINAPI QLDecoupleChildInstaller(MSIHANDLE install);

// drivers.cpp
UINT WINAPI QLInstallKernelDriver(MSIHANDLE install);
UINT WINAPI QLUninstallKernelDriver(MSIHANDLE install);
UINT WINAPI QLInstallInfKernelDriver(MSIHANDLE install);
UINT WINAPI QLUninstallInfKernelDriver(MSIHANDLE install);

// services.cpp
UINT WINAPI QLServiceFailureConfig(MSIHANDLE install);
UINT WINAPI QLStopRunningServices(MSIHANDLE install);
}
