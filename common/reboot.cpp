#include "common/reboot.h"

#include "common/log.h"
#include "common/registry.h"
#include "common/text.h"

namespace {

constexpr char kRebootKey[] = "SOFTWARE\\Qelvar, Inc.\\NeedReboot";
constexpr wchar_t kRebootKeyW[] = L"SOFTWARE\\Qelvar, Inc.\\NeedReboot";
constexpr char kListValue[] = "Components";
constexpr wchar_t kListValueW[] = L"Components";

// Created along with the volatile key, the maker's key would be volatile too.
bool EnsureMakerKey()
{
   return Util_DoesKeyExist(HKEY_LOCAL_MACHINE, kMakerKey, FALSE) ||
          Util_CreateKey(HKEY_LOCAL_MACHINE, kMakerKey, REG_OPTION_NON_VOLATILE, FALSE);
}

bool IsListed(const std::wstring& list, const std::wstring& component)
{
   for (int position = 0; position < std::ssize(list);) {
      if (Util_GetTokenW(list, L";", &position) == component) {
         return true;
      }
   }
   return false;
}

template <typename Char>
void Append(std::basic_string<Char>* list, const Char* component)
{
   if (!list->empty()) {
      list->push_back(';');
   }
   list->append(component);
}

template <typename Char>
DWORD SizeWithNul(const std::basic_string<Char>& text)
{
   return static_cast<DWORD>((text.size() + 1) * sizeof(Char));
}

} // namespace

BOOL Util_SetReboot(const char* component)
{
   if (!component) {
      Inst_Log(kLogError, "Util_SetReboot: Null parameter detected.");
      return FALSE;
   }
   if (*component == '\0') {
      Inst_Log(kLogError, "Util_SetReboot: Empty string detected");
      return FALSE;
   }
   Inst_Log(kLogWarning, "Util_SetReboot: Reboot needed by [%s]", component);
   if (!EnsureMakerKey()) {
      return FALSE;
   }

   std::string list;
   Util_GetKeyValueString(HKEY_LOCAL_MACHINE, kRebootKey, kListValue, &list, FALSE, FALSE);
   Append(&list, component);
   Inst_Log(kLogInfo, "Util_SetReboot:   List of components [%s]", list.c_str());
   if (!Util_SetKeyValue(HKEY_LOCAL_MACHINE, kRebootKey, kListValue, REG_SZ, list.c_str(),
                         SizeWithNul(list), REG_OPTION_VOLATILE, FALSE)) {
      return FALSE;
   }
   Inst_Log(kLogInfo, "Util_SetReboot: Reboot requested by %s", component);
   return TRUE;
}

BOOL Util_SetRebootW(const std::wstring& component)
{
   if (component.empty()) {
      Inst_Log(kLogError,
               "Util_SetRebootW: Util_SetReboot() null or empty component name string detected");
      return FALSE;
   }
   if (!EnsureMakerKey()) {
      return FALSE;
   }

   std::wstring list;
   Util_GetKeyValueStringW(HKEY_LOCAL_MACHINE, kRebootKeyW, kListValueW, &list, FALSE);
   if (IsListed(list, component)) {
      Inst_Log(kLogInfo,
               "Util_SetRebootW: Skipping reboot request as it is already being registered");
   } else {
      Append(&list, component.c_str());
   }
   if (!Util_SetKeyValueW(HKEY_LOCAL_MACHINE, kRebootKeyW, kListValueW, REG_SZ, list.c_str(),
                          SizeWithNul(list), REG_OPTION_VOLATILE, FALSE)) {
      return FALSE;
   }
   Inst_Log(kLogWarning, "Util_SetRebootW: Reboot requested by '%S'", component.c_str());
   return TRUE;
}
