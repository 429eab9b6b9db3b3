// The owners of what the actions are about to trust: a file that receives the log, a registry link
// that a deletion passes through.

#pragma once

#include <windows.h>

#include <accctrl.h>

#include "lib/misc/handles.h"

// Whether the SID is the user of the token that this code runs with: the thread's while it
// impersonates, else the process's.
bool IsRunningAccount(PSID sid);

struct ObjectOwner {
   LocalPtr<void> descriptor; // which holds the SID
   PSID sid = nullptr;
};

// Reads the owner of what the handle, opened with READ_CONTROL, stands for. Returns a Windows error
// code.
DWORD ReadOwner(HANDLE object, SE_OBJECT_TYPE type, ObjectOwner& owner);

// Whether the SID is one that may own what the system trusts: the local system, the Administrators
// group, or the account that runs this code, which could have made the thing itself.
bool IsTrustedOwner(PSID owner);
