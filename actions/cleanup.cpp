// The actions that end a program and delete what it left behind.

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/fileDeletion.h"
#include "common/msiAccess.h"
#include "common/processes.h"
#include "common/text.h"

namespace {

std::string ReadProgramName(MSIHANDLE install)
{
   const std::string name = MsiUtil_GetPropertyString(install, "QL_AppTerminate");
   return name.empty() ? MsiUtil_GetPropertyString(install, "CustomActionData") : name;
}

// False for an unknown type. What cannot be deleted does not stop an installation.
bool DeleteEntry(const std::wstring& type, const std::wstring& path)
{
   if (type == L"file") {
      Util_DeleteFileW(path, 0, FALSE);
   } else if (type == L"folder") {
      Util_SafeDeleteDirectoryW(path.c_str(), kDeleteSubdirectories | kDeleteFiles);
   } else {
      Inst_LogAlways("ERROR: Unknown type '%S'", type.c_str());
      return false;
   }
   return true;
}

} // namespace

extern "C" UINT WINAPI QLAppTerminate(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLAppTerminate running");
      if (const std::string name = ReadProgramName(install); name.empty()) {
         Inst_LogAlways("Failed to get QL_AppTerminate or CustomActionData property.");
      } else {
         Util_AppTerminate(name);
      }
      Inst_LogAlways("QLAppTerminate ended");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLDeleteFilesAndFolders(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("--- %s()", "QLDeleteFilesAndFolders");
      FieldReader fields(MsiUtil_GetPropertyStringW(install, L"CustomActionData"));
      for (;;) {
         const std::wstring type = fields.Next();
         const std::wstring path = fields.Next();
         if (type.empty() || path.empty()) {
            return ERROR_SUCCESS;
         }
         if (!DeleteEntry(type, path)) {
            return ERROR_INSTALL_FAILURE;
         }
      }
   });
}
