#include "lib/registrywin32/registryWin32.h"

#include <cstdlib>
#include <cstring>
#include <utility>

#include "lib/misc/diagnostics.h"
#include "lib/misc/err.h"
#include "lib/misc/handles.h"
#include "lib/misc/product.h"
#include "lib/misc/win32uRegistry.h"

namespace {

constexpr PanicSite kUnsupportedRoot = {"lib/registrywin32/registryWin32", 58};
constexpr DWORD kMaxNameSize = 80;
constexpr DWORD kMaxDataSize = 512;

constexpr char kNoMemory[] = "@&!*@*@(msg.registryWin32.nem)"
                             "Not enough memory\n\n";
constexpr char kCannotEnumerate[] = "@&!*@*@(msg.registryWin32.CopyFromKeyToKey.value.enum.failure)"
                                    "Unable to enumerate the values of a registry key: %s.\n";
constexpr char kCannotSet[] = "@&!*@*@(msg.registryWin32.CopyFromKeyToKey.value.set.failure)"
                              "Unable to set registry value \"%s\": %s.\n";
constexpr char kCannotCreate[] = "@&!*@*@(msg.registryWin32.CopyFromKeyToPath.create.failure)"
                                 "Unable to create a new \"%s\\%s\" registry key: %s.\n";
constexpr char kNeedsAdministrator[] =
   "@&!*@*@(msg.registryWin32.CopyFromKeyToPath.create.failure.access)"
   "Please log in as Administrator and try again.\n";
constexpr char kAlreadyExists[] =
   "@&!*@*@(msg.registryWin32.create.already.exists)"
   "Registry key \"%s\\%s\" that %s was about to create already exists.\n";
constexpr char kCannotClose[] = "@&!*@*@(msg.registryWin32.close.failure)"
                                "Unable to close registry key \"%s\\%s\": %s.\n";
constexpr char kCannotOpen[] = "@&!*@*@(msg.registryWin32.CopyFromPathToPath.open.failure)"
                               "Unable to open registry key \"%s\\%s\": %s.\n";

void RegistryWin32Report(const char* message, const RegistryWin32Path* key, LONG error)
{
   Log(message, RegistryWin32_RootName(key), key->path, Err_ErrorString(error));
}

REGSAM RegistryWin32View(bool ownView)
{
   return ownView ? 0 : KEY_WOW64_32KEY;
}

bool RegistryWin32Close(UniqueKey handle, const RegistryWin32Path* key)
{
   const LONG error = RegCloseKey(handle.release());
   if (error != ERROR_SUCCESS) {
      RegistryWin32Report(kCannotClose, key, error);
   }
   return error == ERROR_SUCCESS;
}

bool RegistryWin32CopyFromKeyToKey(HKEY source, HKEY destination)
{
   for (DWORD index = 0;; index++) {
      char name[kMaxNameSize];
      BYTE data[kMaxDataSize];
      DWORD nameSize = sizeof name;
      DWORD dataSize = sizeof data;
      DWORD type = REG_NONE;
      LONG error =
         Win32U_RegEnumValue(source, index, name, &nameSize, nullptr, &type, data, &dataSize);
      if (error == ERROR_NO_MORE_ITEMS) {
         return true;
      }
      if (error != ERROR_SUCCESS) {
         Log(kCannotEnumerate, Err_ErrorString(error));
         return false;
      }

      if (Win32U_IsRegStringType(type)) {
         dataSize++; // The final NUL was read but not counted.
      }
      error = Win32U_RegSetValueEx(destination, name, 0, type, data, dataSize);
      if (error != ERROR_SUCCESS) {
         Log(kCannotSet, name, Err_ErrorString(error));
         return false;
      }
   }
}

} // namespace

bool RegistryWin32_PathInit(RegistryWin32Path* key, HKEY root, const char* path)
{
   *key = {root, path ? _strdup(path) : nullptr};
   if (path && !key->path) {
      Log(kNoMemory);
      return false;
   }
   return true;
}

bool RegistryWin32_PathCopy(const RegistryWin32Path* source, RegistryWin32Path* destination)
{
   RegistryWin32Path copy = {};
   if (!RegistryWin32_PathInit(&copy, source->root, source->path)) {
      return false;
   }
   RegistryWin32_PathClear(destination);
   *destination = copy;
   return true;
}

void RegistryWin32_PathClear(RegistryWin32Path* key)
{
   free(std::exchange(key->path, nullptr));
}

const char* RegistryWin32_RootName(const RegistryWin32Path* key)
{
   if (key->root != HKEY_LOCAL_MACHINE) {
      PanicNotImplemented(kUnsupportedRoot);
   }
   return "HKEY_LOCAL_MACHINE";
}

bool RegistryWin32_KeyExists(const RegistryWin32Path* key)
{
   UniqueKey handle;
   return Win32U_RegOpenKeyEx(key->root, key->path, 0, KEY_ALL_ACCESS, OutPtr(handle)) ==
          ERROR_SUCCESS;
}

LONG RegistryWin32_SetStringValue(HKEY root, const char* path, const char* name, const char* text)
{
   UniqueKey key;
   LONG error = Win32U_RegCreateKeyEx(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                                      nullptr, OutPtr(key), nullptr);
   if (error != ERROR_SUCCESS) {
      return error;
   }
   error = Win32U_RegSetValueEx(key.get(), name, 0, REG_SZ, text, strlen(text) + 1);
   return error != ERROR_SUCCESS ? error : RegCloseKey(key.release());
}

RegistryWin32CopyResult RegistryWin32_CopyFromKeyToPath(HKEY source,
                                                        const RegistryWin32Path* destination,
                                                        bool overwrite, bool ownView)
{
   UniqueKey key;
   DWORD disposition = 0;
   const LONG error = Win32U_RegCreateKeyEx(
      destination->root, destination->path, 0, "", REG_OPTION_NON_VOLATILE,
      KEY_WRITE | RegistryWin32View(ownView), nullptr, OutPtr(key), &disposition);
   if (error != ERROR_SUCCESS) {
      RegistryWin32Report(kCannotCreate, destination, error);
      if (error == ERROR_ACCESS_DENIED) {
         Log(kNeedsAdministrator);
      }
      return kRegistryCopyFailed;
   }
   if (disposition == REG_OPENED_EXISTING_KEY && !overwrite) {
      Log(kAlreadyExists, RegistryWin32_RootName(destination), destination->path,
          Product_GetName());
      return kRegistryTargetExists;
   }

   const bool copied = RegistryWin32CopyFromKeyToKey(source, key.get());
   const bool closed = RegistryWin32Close(std::move(key), destination);
   return copied && closed ? kRegistryCopied : kRegistryCopyFailed;
}

RegistryWin32CopyResult RegistryWin32_CopyFromPathToPath(const RegistryWin32Path* source,
                                                         const RegistryWin32Path* destination,
                                                         bool overwrite, bool ownView)
{
   UniqueKey key;
   const LONG error = Win32U_RegOpenKeyEx(source->root, source->path, 0,
                                          KEY_READ | RegistryWin32View(ownView), OutPtr(key));
   if (error != ERROR_SUCCESS) {
      RegistryWin32Report(kCannotOpen, source, error);
      return kRegistryCopyFailed;
   }
   const RegistryWin32CopyResult result =
      RegistryWin32_CopyFromKeyToPath(key.get(), destination, overwrite, ownView);
   return RegistryWin32Close(std::move(key), source) ? result : kRegistryCopyFailed;
}
