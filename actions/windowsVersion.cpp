// The actions that tell the package more about Windows than the installer's own properties do.

#include <optional>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/msiAccess.h"
#include "common/osVersion.h"
#include "common/text.h"
#include "lib/misc/handles.h"

namespace {

constexpr int kServer2003 = 502; // as VersionNT gives it

constexpr char kVersionKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
constexpr DWORD kFirstRegistryMajor = 10; // before it, the installer's own value is right
constexpr DWORD kMaxVersionNumber = 99;

struct Version {
   DWORD major;
   DWORD minor;
};

bool IsServer2003R2(MSIHANDLE install)
{
   const int version = MsiUtil_GetPropertyInt(install, "VersionNT");
   const int version64 = MsiUtil_GetPropertyInt(install, "VersionNT64");
   if (version != kServer2003 && version64 != kServer2003) {
      return false;
   }
   const bool isR2 = GetSystemMetrics(SM_SERVERR2) != 0;
   Inst_LogAlways("Win2003 R2 %sfound.", isR2 ? "" : "not ");
   return isR2;
}

std::optional<DWORD> QueryVersionNumber(HKEY key, const char* name, const char* failureLine)
{
   DWORD type = REG_NONE;
   DWORD number = 0;
   DWORD size = sizeof number;
   const LSTATUS status =
      RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
   if (status != ERROR_SUCCESS || type != REG_DWORD || size != sizeof number) {
      Inst_LogAlways(failureLine);
      return std::nullopt;
   }
   return number;
}

std::optional<Version> ReadRegistryVersion()
{
   UniqueKey key;
   if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, OutPtr(key)) != ERROR_SUCCESS) {
      Inst_LogAlways("Couldn't open SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\");
      return std::nullopt;
   }
   const auto major = QueryVersionNumber(
      key.get(), "CurrentMajorVersionNumber",
      "Couldn't query SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\#CurrentMajorVersionNumber");
   if (!major) {
      return std::nullopt;
   }
   const auto minor = QueryVersionNumber(
      key.get(), "CurrentMinorVersionNumber",
      "Couldn't query SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\#CurrentMinorVersionNumber");
   if (!minor) {
      return std::nullopt;
   }
   return Version{*major, *minor};
}

// The line that refuses the version, or nullptr for a version that is to be used.
const char* ObjectionTo(const Version& version)
{
   if (version.major < kFirstRegistryMajor) {
      return "Registry Major Version < 10, ignoring";
   }
   if (version.major > kMaxVersionNumber) {
      return "Registry Major Version > 99, ignoring";
   }
   return version.minor > kMaxVersionNumber ? "Registry Minor Version > 99, ignoring" : nullptr;
}

void SetVersionProperties(MSIHANDLE install, const Version& version)
{
   if (const char* objection = ObjectionTo(version)) {
      Inst_LogAlways(objection);
      return;
   }
   std::string text;
   StringPrintf(&text, "%02u%02u", version.major, version.minor);
   MsiUtil_SetProperty(install, "VersionNT", text);
   if (MsiUtil_GetPropertyInt(install, "VersionNT64") > 0) {
      MsiUtil_SetProperty(install, "VersionNT64", text);
   }
}

} // namespace

extern "C" UINT WINAPI QLDetectWin2003R2(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Win2003 R2 detection");
      MsiUtil_SetProperty(install, "WIN2003R2", IsServer2003R2(install) ? "1" : "");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLSetRealVersionNT(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLSetRealVersionNT running");
      if (const auto version = ReadRegistryVersion()) {
         SetVersionProperties(install, *version);
      }
      Inst_LogAlways("QLSetRealVersionNT Done");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLSetQLSysVer(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Checking System Version");
      std::string version = Util_GetSystemVersionString();
      MakeUpper(&version);
      MsiUtil_SetProperty(install, "QLSYSVER", version);
      Inst_LogAlways("Done System Version");
      return ERROR_SUCCESS;
   });
}
