// The actions that install and remove a kernel driver or any other service, directly or through a
// section of an INF file.

#include <windows.h>

#include <setupapi.h>

#include <cstdlib>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/loadOrder.h"
#include "common/msiAccess.h"
#include "common/reboot.h"
#include "common/serviceControl.h"
#include "common/serviceInstall.h"
#include "common/text.h"

namespace {

// In the package's Error table; both take the service's name.
constexpr int kInstallFailedMessage = 25030;
constexpr int kUninstallFailedMessage = 25031;

struct Driver {
   std::wstring name;
   std::wstring displayName;
   std::wstring description;
   std::wstring binaryPath;
   int startType;
   int errorControl;
   bool startNow;
   std::wstring group;
   std::wstring dependencies;
   int serviceType;
   bool tagWanted;
   std::wstring loadAfter;
};

struct Removal {
   std::string name;
   int unused;
   bool leavesLoadOrder;
   std::string group;
};

int ParseServiceType(const std::wstring& field)
{
   return field.empty() ? SERVICE_KERNEL_DRIVER : wcstol(field.c_str(), nullptr, 10);
}

Driver ReadDriver(MSIHANDLE install)
{
   FieldReader fields(MsiUtil_GetPropertyStringW(install, L"CustomActionData"));
   return {
      .name = fields.Next(),
      .displayName = fields.Next(),
      .description = fields.Next(),
      .binaryPath = fields.Next(),
      .startType = fields.NextInt(),
      .errorControl = fields.NextInt(),
      .startNow = fields.NextInt() != 0,
      .group = fields.Next(),
      .dependencies = fields.Next(),
      .serviceType = ParseServiceType(fields.Next()),
      .tagWanted = !fields.Next().empty(), // so "0" asks for one too
      .loadAfter = fields.Next(),
   };
}

Removal ReadRemoval(MSIHANDLE install)
{
   const std::string data = MsiUtil_GetPropertyString(install, "CustomActionData");
   Inst_LogAlways("CustomActionData = %s", data.c_str());
   FieldReader fields(data);
   return {
      .name = fields.Next(),
      .unused = fields.NextInt(),
      .leavesLoadOrder = fields.NextInt() == 1,
      .group = fields.Next(),
   };
}

bool PlaceInLoadOrder(const Driver& driver, DWORD newTag)
{
   // A service that was only reconfigured gets no new tag, and keeps the one it has. A package that
   // asks for no tag has 0 placed.
   const auto tag = driver.tagWanted && newTag == 0 ? ReadServiceTag(driver.name) : newTag;
   return tag && AddServiceToLoadOrderByTag(driver.group, driver.loadAfter, *tag) == ERROR_SUCCESS;
}

bool InstallDriver(MSIHANDLE install, const Driver& driver)
{
   Inst_LogAlways("Installing %S", driver.name.c_str());
   const std::string name = WideToUtf8(driver.name).value_or("");
   if (name.empty() || driver.displayName.empty() || driver.binaryPath.empty()) {
      Inst_LogAlways("ERROR: Invalid CustomActionData for QLInstallKernelDriver");
      return false;
   }
   DWORD tag = 0;
   if (!Inst_InstallServiceW(driver.name.c_str(), driver.displayName.c_str(),
                             driver.description.c_str(), driver.serviceType, driver.startType,
                             driver.binaryPath.c_str(), driver.group.c_str(),
                             driver.dependencies.c_str(), driver.errorControl,
                             /*stopExisting=*/TRUE, driver.tagWanted ? &tag : nullptr,
                             /*patient=*/FALSE)) {
      Inst_LogAlways("ERROR: Failed to install service: %S", driver.name.c_str());
      MsiUtil_PostMessageEx(install, kMessageError | MB_ICONWARNING | MB_OK, kInstallFailedMessage,
                            "s", name.c_str());
      return false;
   }
   if (!driver.loadAfter.empty() && !PlaceInLoadOrder(driver, tag)) {
      Inst_LogAlways("WARNING: Ignoring failure to insert load order tag");
   }
   if (driver.startNow && !Inst_StartService(name.c_str())) {
      Inst_LogAlways("WARNING: Failed to start service: %s", name.c_str());
      Util_SetReboot(name.c_str());
   }
   return true;
}

bool TakeOutOfLoadOrder(const Removal& removal)
{
   const auto group = Utf8ToWide(removal.group);
   return group && RemoveServiceFromLoadOrder(*group, removal.name) == ERROR_SUCCESS;
}

void UninstallDriver(MSIHANDLE install, const Removal& removal)
{
   if (removal.leavesLoadOrder && !TakeOutOfLoadOrder(removal)) {
      Inst_LogAlways("WARNING: Ignoring failure to reload load order tag");
   }
   BOOL rebootRequired = FALSE;
   if (!Inst_UninstallService(removal.name.c_str(), &rebootRequired)) {
      Inst_LogAlways("WARNING: Failed to uninstall service");
      MsiUtil_PostMessageEx(install, kMessageWarning | MB_ICONWARNING | MB_OK,
                            kUninstallFailedMessage, "s", removal.name.c_str());
      rebootRequired = TRUE;
   }
   if (rebootRequired) {
      Util_SetReboot("KernelDriverUninstall");
   }
}

// "<section> <mode> <path of the INF file>", from the fields behind the service's name.
std::wstring ReadInfCommand(MSIHANDLE install)
{
   FieldReader fields(MsiUtil_GetPropertyStringW(install, L"CustomActionData"));
   fields.Next();
   const std::wstring section = fields.Next();
   const std::wstring mode = fields.Next();
   return section + L' ' + mode + L' ' + fields.Next();
}

void InstallOrUninstallByInfSection(MSIHANDLE install)
{
   const std::string service =
      FieldReader(MsiUtil_GetPropertyString(install, "CustomActionData")).Next();
   const std::wstring command = ReadInfCommand(install);

   Inst_LogAlways("InstallOrUninstallByInfSection: INFO: --- (%s)", service.c_str());
   if (!Inst_StopService(service.c_str(), /*stopDependents=*/TRUE)) {
      Inst_LogAlways("InstallOrUninstallByInfSection: WARNING: - Failed to stop %s service",
                     service.c_str());
      Util_SetReboot(service.c_str());
   }
   InstallHinfSectionW(nullptr, nullptr, command.c_str(), SW_HIDE);
   Inst_LogAlways("InstallOrUninstallByInfSection: INFO: Done");
}

// The two lines that an INF action writes around its work.
struct InfActionLines {
   const char* enter;
   const char* done;
};

UINT RunInfAction(MSIHANDLE install, const InfActionLines& lines)
{
   return RunAction([&] {
      Inst_LogAlways(lines.enter);
      InstallOrUninstallByInfSection(install);
      Inst_LogAlways(lines.done);
      return ERROR_SUCCESS;
   });
}

} // namespace

extern "C" UINT WINAPI QLInstallKernelDriver(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("--- QLInstallKernelDriver()");
      return InstallDriver(install, ReadDriver(install)) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
   });
}

extern "C" UINT WINAPI QLUninstallKernelDriver(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLUninstallKernelDriver running");
      const Removal removal = ReadRemoval(install);
      if (removal.name.empty()) {
         Inst_LogAlways("Invalid CustomActionData for QLUninstallKernelDriver");
         return ERROR_INSTALL_FAILURE;
      }
      UninstallDriver(install, removal);
      Inst_LogAlways("QLUninstallKernelDriver Done");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLInstallInfKernelDriver(MSIHANDLE install)
{
   return RunInfAction(
      install, {"QLInstallInfKernelDriver: INFO: Enter", "QLInstallInfKernelDriver: INFO: Done"});
}

extern "C" UINT WINAPI QLUninstallInfKernelDriver(MSIHANDLE install)
{
   return RunInfAction(install, {"QLUninstallInfKernelDriver: INFO: Enter",
                                 "QLUninstallInfKernelDriver: INFO: Done"});
}
