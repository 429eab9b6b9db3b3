#include "common/libraries.h"

#include "common/log.h"
#include "lib/misc/windowsu.h"

HMODULE Util_LoadLibrary(const std::string& name, BOOL alteredSearchPath)
{
   const HMODULE module = Win32U_LoadLibraryEx(
      name.c_str(), nullptr, alteredSearchPath ? LOAD_WITH_ALTERED_SEARCH_PATH : 0);
   if (module) {
      Inst_Log(kLogInfo, "Util_LoadLibrary: Loaded library %s(%u)", name.c_str(),
               HandleToULong(module));
   } else {
      Inst_LogLastError(kLogError, GetLastError(), "Util_LoadLibrary: Failed to load library %s",
                        name.c_str());
   }
   return module;
}

void Util_FreeLibrary(HMODULE module)
{
   Inst_Log(kLogInfo, "Util_FreeLibrary: Freeing library: %d", HandleToLong(module));
   if (!FreeLibrary(module)) {
      Inst_LogLastError(kLogWarning, GetLastError(), "Util_FreeLibrary: Failed to free module");
   }
}
