// Gives a registry key the access rights that a new key in its place would inherit.

#pragma once

#include <windows.h>

// Resets the DACL of a key, taking ownership for the Administrators group if that is what it takes.
// The path is UTF-8. Returns a Windows error code; a key that does not exist is a success.
//
// Only the key itself changes: it is examined as itself, and both its DACL and its owner are set
// through that very handle, so neither a link at the path nor whatever takes its place meanwhile
// leads the change to another key. A key that is a link fails with ERROR_CANT_ACCESS_FILE, and one
// that cannot be examined as itself fails with the error of that attempt.
DWORD ResetRegKeySecurity(HKEY root, const char* keyName);
