// The actions that run the self-registration of DLLs.

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/libraries.h"
#include "common/msiAccess.h"
#include "common/text.h"

namespace {

void RegisterDllsFromCustomActionData(MSIHANDLE install, BOOL doRegister)
{
   const std::string data = MsiUtil_GetPropertyString(install, "CustomActionData");
   if (data.empty()) {
      Inst_LogAlways("ERROR: The CustomActionData property has no data.");
      return;
   }
   for (FieldReader fields(data);;) {
      const std::string folder = fields.Next();
      const std::string fileName = fields.Next();
      if (folder.empty() || fileName.empty()) {
         return;
      }
      Inst_LogAlways("File to be %s %s\\%s", doRegister ? "registered" : "unregistered",
                     folder.c_str(), fileName.c_str());
      Util_RegServer(folder.c_str(), fileName.c_str(), !doRegister);
   }
}

} // namespace

extern "C" UINT WINAPI QLRegSvr(MSIHANDLE install)
{
   return RunAction([&] {
      RegisterDllsFromCustomActionData(install, TRUE);
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLUnregSvr(MSIHANDLE install)
{
   return RunAction([&] {
      RegisterDllsFromCustomActionData(install, FALSE);
      return ERROR_SUCCESS;
   });
}
