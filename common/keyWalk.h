// Reaching a registry key for a change one component of its path at a time, each opened as itself
// and relative to the one before, so that a registry link on the way can take the change elsewhere
// only where nobody but the system's own accounts could have pointed it there, or, for a user's own
// link, only into the hive of that user's classes.

#pragma once

#include <windows.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/misc/handles.h"

// A key that a walk reached: one that it opened, or the root that it began at.
class WalkedKey {
public:
   WalkedKey() = default;
   explicit WalkedKey(HKEY root) : root_(root) {}
   explicit WalkedKey(UniqueKey key) : key_(std::move(key)) {}

   HKEY get() const { return key_ ? key_.get() : root_; }
   bool IsRoot() const { return !key_; }

private:
   HKEY root_ = nullptr;
   UniqueKey key_;
};

enum class KeyWalkEnd {
   kReached,
   kAbsent,  // a key on the path does not exist, and none was to be made
   kFailed,  // a missing key could not be made, or the key reached could not be opened
   kRefused, // a link on the path is not trusted, or a key on it cannot be examined
};

struct KeyWalkResult {
   KeyWalkEnd end = KeyWalkEnd::kReached;
   // Why a key could not be made, opened or examined; ERROR_SUCCESS for a link that is not trusted.
   LSTATUS error = ERROR_SUCCESS;
   // The key that stopped the walk, or that it reached, after the name of its root, as in
   // "HKEY_LOCAL_MACHINE\SOFTWARE\Link"; after a backslash alone below a key that is not a root. A
   // walk that followed a link names the key where the link led.
   std::wstring stoppedAt;
};

struct KeyWalkOptions {
   REGSAM view = 0; // KEY_WOW64_64KEY or KEY_WOW64_32KEY, for every key on the way
   bool create = false;
   DWORD createOptions = REG_OPTION_NON_VOLATILE; // of the keys that it makes
};

// Walks the whole path and opens the key that it leads to with `access`; a trusted link at its end
// is followed too. A link is trusted as JudgeLink says, or, when it lies in one of a user's hives
// and leads into the hive of that user's classes (\Registry\User\<SID>_Classes, where
// HKEY_CURRENT_USER\Software\Classes leads), as JudgeUserLink says for that user; a user's link to
// anywhere else, that user's own hive included, is trusted only as JudgeLink says. Its target, read
// from its own handle, is walked from its root by the same rule, so that a chain is judged link by
// link. A component that cannot be told from a link, and a target outside \Registry\Machine\ and
// \Registry\User\, refuse. A key that is missing is made as itself, when the options say so, and
// judged like one that was found. The key that a change goes through is opened again as itself
// below its parent, which the walk holds, and must still be no link (else kFailed with
// ERROR_KEY_DELETED); no key is ever reopened from itself. An empty path reaches the root itself.
KeyWalkResult OpenKeyForChange(HKEY root, std::wstring_view path, REGSAM access,
                               const KeyWalkOptions& options, WalkedKey& key);

// Walks all but the last component, which it names, for a change that is to treat that key as it
// stands, a link included.
KeyWalkResult OpenParentForChange(HKEY root, std::wstring_view path, const KeyWalkOptions& options,
                                  WalkedKey& parent, std::wstring& lastName);

enum class LinkTest {
   kPlainKey,
   kLink,
   kUnknown, // the test failed, which says neither
};

// For a key opened as itself (REG_OPTION_OPEN_LINK) with KEY_QUERY_VALUE. For kUnknown, *error says
// why.
LinkTest TestForLink(HKEY key, LSTATUS* error);

// Whether an open or a walk failed because a key, or one on its path, does not exist.
bool IsKeyNotFound(LSTATUS status);

// Opens the key below `parent` as it stands: a link itself, not what it points to. Returns a
// Windows error code.
LSTATUS OpenKeyAsItself(HKEY parent, const std::wstring& name, REGSAM access, UniqueKey& key);

// Makes the key below `parent`, or opens the one that is there already, as itself: a link of that
// name is opened and not followed. *disposition, unless it is null, tells REG_CREATED_NEW_KEY from
// REG_OPENED_EXISTING_KEY. Returns a Windows error code.
LSTATUS CreateKeyAsItself(HKEY parent, const std::wstring& name, DWORD options, REGSAM access,
                          UniqueKey& key, DWORD* disposition);

// The components of a key's path as the registry reads them: a run of backslashes between two names
// separates them as one does, and a run at the end is ignored. One at the start stays with the
// first name, for the registry to refuse. None for an empty path.
std::vector<std::wstring_view> SplitKeyPath(std::wstring_view path);
