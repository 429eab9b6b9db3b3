// Registry access that logs its failures. Narrow names and string data are UTF-8. The root is a
// predefined key or one that is open.
//
// use64BitRegistry and use32BitRegistry select that view where it is not the process's own.

#pragma once

#include <windows.h>

#include <functional>
#include <list>
#include <string>

// The key under HKEY_LOCAL_MACHINE that all of the maker's products share.
constexpr char kMakerKey[] = "SOFTWARE\\Qelvar, Inc.";

// Where a change of a key stopped.
enum class KeyStep {
   kPath,    // on the key's path: at a link that is not trusted, or a key that cannot be examined
   kOpen,    // at the key itself, which cannot be opened for the change
   kList,    // at a key whose sub-keys cannot be listed
   kConvert, // at a name that cannot be converted
};

// Why a change did not go down its key's path, or could not be made at its end.
struct RefusedPath {
   std::string path; // the key that stopped it, after its root's name
   // Why that key could not be examined, opened, listed or named; ERROR_SUCCESS when it is a link
   // that is not trusted.
   LSTATUS error;
   KeyStep step = KeyStep::kPath;
};

using RefusalReport = std::function<void(const RefusedPath& refusal)>;

// Why the path was refused, for a log line: "it passes through the registry link …, which is not
// trusted", "… on its path cannot be examined, lasterror …", "… cannot be opened, lasterror …",
// "the subkeys of … cannot be listed, lasterror …" or "… cannot be converted, lasterror …".
std::string DescribeRefusal(const RefusedPath& refusal);

// Logs a refusal as the Util_ functions do, naming the function and what it would have done.
void LogRefusedPath(const char* function, const char* change, HKEY root, const char* keyName,
                    const RefusedPath& refusal);

// Every function below that changes a key reaches it as OpenKeyForChange does: a registry link on
// its path is followed only when it is trusted, and a refusal fails the change. By default the
// function logs the refusal; a caller that gives its own report logs it instead.

// "HKEY_LOCAL_MACHINE" and its kin; empty for a key that is not predefined.
const char* Util_GetRootKeyName(HKEY root);

// Makes the key exist. `options` is REG_OPTION_NON_VOLATILE or REG_OPTION_VOLATILE.
BOOL Util_CreateKey(HKEY root, const char* keyName, DWORD options, BOOL use64BitRegistry);

// TRUE when the key can be opened for reading.
BOOL Util_DoesKeyExist(HKEY root, const char* keyName, BOOL use64BitRegistry);

// TRUE when the key can be opened and has neither sub-keys nor values.
BOOL Util_IsKeyEmpty(HKEY root, const char* keyName, BOOL use64BitRegistry);

// Deletes the key and as much of what is below it as it can. TRUE when the key is gone, or was. A
// registry link on its path is followed only as DeleteKeyTree says.
BOOL Util_DeleteKey(HKEY root, const char* keyName);

// Refuses an empty name, so it cannot delete a default value. A key that exists but cannot be
// opened for the deletion, or a name that cannot be converted, is reported like a refusal.
BOOL Util_DeleteValue(HKEY root, const char* keyName, const char* valueName, BOOL use64BitRegistry,
                      const RefusalReport& reportRefusal = nullptr);

// Reads a value of any type as text, up to its first NUL. *out is empty after a failed read.
BOOL Util_GetKeyValueString(HKEY root, const char* keyName, const char* valueName, std::string* out,
                            BOOL use64BitRegistry, BOOL use32BitRegistry);

// The same into a buffer. It fails when the text and its terminator do not fit.
BOOL Util_GetKeyValueString(HKEY root, const char* keyName, const char* valueName, char* buffer,
                            DWORD bufferSize, BOOL use64BitRegistry, BOOL use32BitRegistry);

// Reads the strings of a REG_MULTI_SZ, or the one string of a REG_SZ or REG_EXPAND_SZ.
BOOL Util_GetKeyValueStringW(HKEY root, const wchar_t* keyName, const wchar_t* valueName,
                             std::list<std::wstring>* strings, BOOL use64BitRegistry);

// The same for one string: *out is empty, though the result is TRUE, unless there is exactly one.
BOOL Util_GetKeyValueStringW(HKEY root, const wchar_t* keyName, const wchar_t* valueName,
                             std::wstring* out, BOOL use64BitRegistry);

// Set a value, creating its key with the options if need be. The size is in bytes and includes the
// terminators that are to be stored.
BOOL Util_SetKeyValue(HKEY root, const char* keyName, const char* valueName, DWORD type,
                      const void* data, DWORD size, DWORD options, BOOL use64BitRegistry);
BOOL Util_SetKeyValueW(HKEY root, const wchar_t* keyName, const wchar_t* valueName, DWORD type,
                       const void* data, DWORD size, DWORD options, BOOL use64BitRegistry);

// Deletes what the handle, opened with DELETE, stands for: a link itself, never what it points to.
// A key with sub-keys stays. Returns a Windows error code.
LSTATUS DeleteOpenedKey(HKEY key);

// What the two tree deletions do in their own way.
struct KeyTreeDeleter {
   REGSAM view;
   std::function<bool(HKEY key, const char* subKeyName)> deleteSubKey;
   std::function<void(LSTATUS status)> reportFailedDeletion; // of the key itself
   RefusalReport reportRefusedPath;
};

// Hands every sub-key to the deleter once, and then deletes the key. A link, named or found in the
// tree, is deleted itself and never followed. A link on the key's path is followed only when it is
// trusted, as OpenParentForChange says; otherwise, and where a key on the path cannot be examined,
// nothing is deleted and the deleter hears why. It hears too of a key that exists but cannot be
// opened as itself, of sub-keys that cannot be listed and of a name that cannot be converted. True
// when the key is gone, or was.
bool DeleteKeyTree(HKEY root, const char* keyName, const KeyTreeDeleter& deleter);
