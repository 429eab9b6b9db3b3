// Gives a registry key the access rights that a new key in its place would inherit.

#pragma once

#include <windows.h>

// Resets the DACL of a key, taking ownership for the Administrators group if that is what it takes.
// The path is UTF-8. Returns a Windows error code; a key that does not exist is a success.
//
// Only the key itself changes. Its parent is reached as OpenParentForChange says, so a link on the
// path is followed only when it is trusted (else ERROR_CANT_ACCESS_FILE, or the error of a key that
// could not be examined). The DACL comes from a volatile key made as itself beside it, "<key>~tmp".
// A key left at that name before, without subkeys, or a link there, is first deleted as itself,
// which touches nothing beyond it; one with subkeys, or one that cannot be deleted so, is not used
// and the reset fails (ERROR_ALREADY_EXISTS, or the error of the deletion). So does a key that
// appears at that name meanwhile, or one made there that turns out to be a link
// (ERROR_KEY_DELETED). A failed deletion of the temporary key is logged. The key is examined as
// itself, and each step opens it anew as itself below its parent: its DACL is set through a handle
// to it alone with WRITE_DAC, and only when the key refuses that is it first given to the
// Administrators, through a handle with WRITE_OWNER. So neither a link in its place nor whatever
// takes its place meanwhile leads the change to another key. A key that is a link fails with
// ERROR_KEY_DELETED. One whose rules keep the installer from examining it is reset as itself first,
// link or not, and only then examined.
DWORD ResetRegKeySecurity(HKEY root, const char* keyName);
