// The actions that apply the table QLRegistry64 to the 64-bit view of the registry.

#include <algorithm>
#include <array>
#include <cstdlib>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/msiAccess.h"
#include "common/msiTable.h"
#include "common/registry.h"
#include "common/text.h"
#include "lib/misc/memory.h"

namespace {

enum Column : UINT {
   kRegistryColumn = 1,
   kRootColumn,
   kKeyColumn,
   kNameColumn,
   kValueColumn,
   kComponentColumn,
};

constexpr DWORD kIdentifierSize = 73; // of the row's key and of a component
constexpr DWORD kPathSize = 256;      // of a key or a name, both before and after formatting

// The requested states of a component that select its rows.
using States = std::array<INSTALLSTATE, 2>;
constexpr States kBeingInstalled = {INSTALLSTATE_LOCAL, INSTALLSTATE_DEFAULT};
constexpr States kBeingRemoved = {INSTALLSTATE_REMOVED, INSTALLSTATE_ABSENT};

// A name that begins with one of these makes the row one about its key.
constexpr char kCreateKey = '+';
constexpr char kDeleteKey = '-';
constexpr char kCreateAndDeleteKey = '*';

// The place in the registry that a row is about.
struct Target {
   HKEY root;
   std::string key;
   std::string name;
};

struct Value {
   std::string unformatted;
   std::string formatted;
};

HKEY RootFromCode(int code)
{
   const HKEY roots[] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS};
   return code >= 0 && code < std::ssize(roots) ? roots[code] : HKEY_LOCAL_MACHINE;
}

std::optional<INSTALLSTATE> ReadRequestedState(MSIHANDLE install, MSIHANDLE row)
{
   const auto component = ReadColumn(row, kComponentColumn, kIdentifierSize,
                                     "Failed to retrieve Component_ string: %i");
   if (!component) {
      return std::nullopt;
   }
   INSTALLSTATE installed = INSTALLSTATE_UNKNOWN;
   INSTALLSTATE requested = INSTALLSTATE_UNKNOWN;
   if (const UINT result =
          MsiGetComponentStateA(install, component->c_str(), &installed, &requested)) {
      Inst_LogAlways("Failed to retrieve component state: %i, %s", result, component->c_str());
      return std::nullopt;
   }
   return requested;
}

// A text that formatting makes too long, or cannot format, fails as one that could not be read.
std::optional<std::string> ReadPath(MSIHANDLE install, MSIHANDLE row, Column column,
                                    const char* failureFormat)
{
   const auto text = ReadColumn(row, column, kPathSize, failureFormat);
   if (!text) {
      return std::nullopt;
   }
   auto formatted = MsiUtil_FormatString(install, *text);
   if (!formatted || formatted->size() >= kPathSize) {
      Inst_LogAlways(failureFormat, formatted ? ERROR_MORE_DATA : ERROR_FUNCTION_FAILED);
      return std::nullopt;
   }
   return formatted;
}

std::optional<Target> ReadTarget(MSIHANDLE install, MSIHANDLE row)
{
   const auto rootCode = ReadIntColumn(row, kRootColumn);
   if (!rootCode) {
      Inst_LogAlways("Failed to retrieve Root: %i", 0);
      return std::nullopt;
   }
   const auto key = ReadPath(install, row, kKeyColumn, "Failed to retrieve Key: %i");
   const auto name =
      key ? ReadPath(install, row, kNameColumn, "Failed to retrieve Name: %i") : std::nullopt;
   if (!name) {
      return std::nullopt;
   }
   return Target{RootFromCode(*rootCode), *key, *name};
}

std::optional<Value> ReadValue(MSIHANDLE install, MSIHANDLE row)
{
   DWORD size = 0;
   if (const UINT result = MsiU_RecordGetString(row, kValueColumn, nullptr, &size);
       result != ERROR_MORE_DATA) {
      Inst_LogAlways("Failed to retrieve Value: %i, size : %d", result, size);
      return std::nullopt;
   }
   const HeapPtr<char> buffer(static_cast<char*>(malloc(++size)));
   if (!buffer) {
      Inst_LogAlways("Failed to allocate memory for value!");
      return std::nullopt;
   }
   if (const UINT result = MsiU_RecordGetString(row, kValueColumn, buffer.get(), &size)) {
      Inst_LogAlways("Failed to retrieve Value: %i", result);
      return std::nullopt;
   }

   // The installer would format [~] as a NUL, which ends the text.
   std::string text = buffer.get();
   ReplaceAll(&text, "[~]", "~");
   const auto formatted = MsiUtil_FormatString(install, text);
   if (!formatted) {
      Inst_LogAlways("Failed to retrieve Value: %i", ERROR_FUNCTION_FAILED);
      return std::nullopt;
   }
   return Value{text, *formatted};
}

// Hands `apply` the rows whose component is headed for one of the states, until one fails.
QueryResult ForEachSelectedRow(MSIHANDLE install, const States& states,
                               const std::function<bool(MSIHANDLE row, const Target&)>& apply)
{
   return ForEachRow(install, "SELECT * FROM QLRegistry64 ", [&](MSIHANDLE row) {
      const auto state = ReadRequestedState(install, row);
      if (!state) {
         return false;
      }
      if (std::ranges::find(states, *state) == states.end()) {
         return true;
      }
      const auto target = ReadTarget(install, row);
      return target && apply(row, *target);
   });
}

bool CreateKey(const Target& target)
{
   if (Util_CreateKey(target.root, target.key.c_str(), REG_OPTION_NON_VOLATILE, TRUE)) {
      return true;
   }
   Inst_LogAlways("Failed to create key: %i, (%d)%s", 0, HandleToLong(target.root),
                  target.key.c_str());
   return false;
}

// For a value, whose write walks to the key again.
bool EnsureKey(const Target& target)
{
   return Util_DoesKeyExist(target.root, target.key.c_str(), TRUE) || CreateKey(target);
}

bool SetValue(const Target& target, DWORD type, const void* data, size_t size,
              const std::string& textForLog)
{
   if (Util_SetKeyValue(target.root, target.key.c_str(), target.name.c_str(), type, data,
                        static_cast<DWORD>(size), REG_OPTION_NON_VOLATILE, TRUE)) {
      return true;
   }
   Inst_LogAlways("Failed to set value: %i, %s", 0, textForLog.c_str());
   return false;
}

bool WriteValue(const Target& target, const Value& value)
{
   std::string data = value.formatted;
   if (value.unformatted.starts_with('#')) {
      RemoveChar(&data, '#');
      const int number = atoi(data.c_str());
      return SetValue(target, REG_DWORD, &number, sizeof number, value.unformatted);
   }
   // Packages rely on both quirks: a "~" that formatting brought in separates strings too, and a
   // list gets its second final NUL only by ending in a separator.
   const DWORD type = data.find('~') != std::string::npos ? REG_MULTI_SZ : REG_SZ;
   std::ranges::replace(data, '~', '\0');
   return SetValue(target, type, data.c_str(), data.size() + 1, value.formatted);
}

bool WriteRow(MSIHANDLE install, MSIHANDLE row, const Target& target)
{
   if (target.name.starts_with(kDeleteKey)) {
      return true;
   }
   const bool keyOnly = target.name.empty() || target.name.starts_with(kCreateKey) ||
                        target.name.starts_with(kCreateAndDeleteKey);

   // The value is read first, so that a row which fails there leaves no key behind.
   const auto value = ReadValue(install, row);
   if (!value || (!keyOnly && !EnsureKey(target))) {
      return false;
   }
   Inst_LogAlways("Creating %s\\%s -> %s = %s", Util_GetRootKeyName(target.root),
                  target.key.c_str(), target.name.c_str(), value->formatted.c_str());
   // Nothing else walks to the key of a row without a value: that the key exists says nothing of
   // the way to it.
   return keyOnly && value->formatted.empty() ? CreateKey(target) : WriteValue(target, *value);
}

// Util_DeleteKey for the 64-bit view, with this action's own lines. TRUE when the key is gone.
BOOL DeleteKey(HKEY root, const char* keyName,
               const std::function<void(const RefusedPath&)>& reportRefusedPath)
{
   if (!Util_IsKeyEmpty(root, keyName, TRUE)) {
      Inst_LogAlways("Warning: Deleting a key that isn't empty: \"%s\\%s\"",
                     Util_GetRootKeyName(root), keyName);
   }
   if (IsNullOrEmpty(keyName)) {
      Inst_LogAlways("Invalid keyName in DeleteKey\n");
      return FALSE;
   }
   const auto deleteSubKey = [&](HKEY key, const char* name) {
      const bool gone = DeleteKey(key, name, reportRefusedPath);
      if (!gone) {
         Inst_LogAlways("Failed to delete subkey %s", name);
      }
      return gone;
   };
   const auto reportFailedDeletion = [&](LSTATUS status) {
      Inst_LogAlways("Failed to delete key %s: %d", keyName, status);
   };
   return DeleteKeyTree(root, keyName,
                        {KEY_WOW64_64KEY, deleteSubKey, reportFailedDeletion, reportRefusedPath});
}

// The row's primary key, for a line that says why the row failed. ReadColumn logs its own failure.
std::optional<std::string> ReadRowName(MSIHANDLE row)
{
   return ReadColumn(row, kRegistryColumn, kIdentifierSize, "Failed to retrieve Registry: %i");
}

// Logs why the row's change did not go down its key's path. `change` says what it would have done.
void LogRefusedRow(MSIHANDLE row, const std::string& change, const RefusedPath& refusal)
{
   const auto name = ReadRowName(row);
   if (!name) {
      return;
   }
   Inst_LogAlways("Cannot %s of row %s: %s", change.c_str(), name->c_str(),
                  DescribeRefusal(refusal).c_str());
}

// Logs why a change of the row stopped. True when it was refused on the key's path, which fails the
// row; the removal goes on past a key that could not be opened or listed.
bool ReportRow(MSIHANDLE row, const std::string& change, const RefusedPath& refusal)
{
   LogRefusedRow(row, change, refusal);
   return refusal.step == KeyStep::kPath;
}

// DeleteKey for a row. False when the key's path was refused, which fails the row.
bool DeleteRowKey(MSIHANDLE row, const Target& target)
{
   const std::string change =
      "delete " + std::string(Util_GetRootKeyName(target.root)) + "\\" + target.key;
   bool refused = false;
   DeleteKey(target.root, target.key.c_str(), [&](const RefusedPath& refusal) {
      refused = ReportRow(row, change, refusal) || refused;
   });
   return !refused;
}

// Util_DeleteValue for a row. False when the key's path was refused, which fails the row.
bool DeleteRowValue(MSIHANDLE row, const Target& target)
{
   const std::string change = "delete value " + std::string(Util_GetRootKeyName(target.root)) +
                              "\\" + target.key + " -> " + target.name;
   bool refused = false;
   Util_DeleteValue(target.root, target.key.c_str(), target.name.c_str(), TRUE,
                    [&](const RefusedPath& refusal) { refused = ReportRow(row, change, refusal); });
   return !refused;
}

// A key that an empty property cut short would take the deletion to its parent, or to the root.
bool HasEmptyComponent(const std::string& key)
{
   return key.empty() || key.starts_with('\\') || key.ends_with('\\') ||
          key.find("\\\\") != std::string::npos;
}

// False for a row that fails.
bool RemoveRow(MSIHANDLE row, const Target& target)
{
   const char* rootName = Util_GetRootKeyName(target.root);
   const char* key = target.key.c_str();
   if (target.name.starts_with(kDeleteKey) || target.name.starts_with(kCreateAndDeleteKey)) {
      if (HasEmptyComponent(target.key)) {
         if (const auto name = ReadRowName(row)) {
            Inst_LogAlways(
               "Cannot delete entire key %s\\%s of row %s: its path has an empty component",
               rootName, key, name->c_str());
         }
         return false;
      }
      Inst_LogAlways("Deleting entire key %s\\%s", rootName, key);
      return DeleteRowKey(row, target);
   }
   if (!target.name.starts_with(kCreateKey)) {
      // A default value stays, as packages expect: Util_DeleteValue refuses the empty name.
      Inst_LogAlways("Deleting value %s\\%s -> %s", rootName, key, target.name.c_str());
      if (!DeleteRowValue(row, target)) {
         return false;
      }
      if (Util_IsKeyEmpty(target.root, key, TRUE)) {
         Inst_LogAlways("Deleting empty key %s\\%s", rootName, key);
         return DeleteRowKey(row, target);
      }
   }
   return true;
}

} // namespace

extern "C" UINT WINAPI QLWriteRegistryValues64(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLWriteRegistryValues64 running");
      const QueryResult result =
         ForEachSelectedRow(install, kBeingInstalled, [&](MSIHANDLE row, const Target& target) {
            return WriteRow(install, row, target);
         });
      Inst_LogAlways("QLWriteRegistryValues64 ended");

      // A package without the table has nothing to write.
      const bool succeeded = result == QueryResult::kDone || result == QueryResult::kCannotOpenView;
      return succeeded ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
   });
}

extern "C" UINT WINAPI QLRemoveRegistryValues64(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLRemoveRegistryValues64 running");
      ForEachSelectedRow(install, kBeingRemoved, RemoveRow);
      Inst_LogAlways("QLRemoveRegistryValues64 ended");
      return ERROR_SUCCESS;
   });
}
