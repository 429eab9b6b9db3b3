// Gives a registry key the access rights that a new key in its place would inherit.

#pragma once

#include <windows.h>

// Resets the DACL of a key, taking ownership for the Administrators group if that is what it takes.
// The path is UTF-8. Returns a Windows error code; a key that does not exist is a success, and one
// that is a link fails with ERROR_CANT_ACCESS_FILE.
DWORD ResetRegKeySecurity(HKEY root, const char* keyName);
