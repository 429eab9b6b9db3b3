// The owners and rights of what the actions are about to trust: a file that receives the log, a
// registry link or a junction that a change passes through.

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

// The rule for the log's file: the local system, the Administrators group, or the account that runs
// this code, which could have made the file itself.
bool IsTrustedOwner(PSID owner);

// The accounts whose links and junctions a change may follow: the local system, the Administrators
// group and the TrustedInstaller service. The account that runs this code is not among them unless
// it is one of them: an elevated user's unelevated programs make links with the user's SID.
bool IsSystemAccount(PSID sid);

// The rights over a link that would let an account point it elsewhere.
constexpr ACCESS_MASK kRegistryLinkChangeRights =
   KEY_SET_VALUE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
constexpr ACCESS_MASK kFileLinkChangeRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA |
                                              FILE_WRITE_ATTRIBUTES | WRITE_DAC | WRITE_OWNER |
                                              GENERIC_WRITE | GENERIC_ALL;

// The most links that one walk follows, for keys and folders alike: links can point at each other
// in a ring.
constexpr int kMostLinksFollowed = 32;

enum class LinkTrust {
   kTrusted,
   kUntrusted,
   kUnreadable, // its owner or its DACL could not be read, which decides nothing
};

// Judges a link, a junction or another reparse point through its own handle, opened with
// READ_CONTROL: it may be followed only when a system account owns it and its DACL gives no other
// account one of the change rights, outside entries that only pass on to children. For
// kUnreadable, *error says why.
LinkTrust JudgeLink(HANDLE link, SE_OBJECT_TYPE type, ACCESS_MASK changeRights, DWORD* error);

// Judges a registry link that lies in the hive of `user` as JudgeLink does, except that the user
// counts among the accounts that may own and change it: such a link, when it also leads into the
// hive of that user's classes, reaches only what the user could change already.
LinkTrust JudgeUserLink(HANDLE link, PSID user, DWORD* error);
