// The actions that set what happens when a service fails, and that stop services whose files are in
// use.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <vector>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/filesInUse.h"
#include "common/msiAccess.h"
#include "common/osVersion.h"
#include "common/serviceManager.h"
#include "common/text.h"
#include "lib/misc/memory.h"

namespace {

constexpr DWORD kSecondsPerDay = 86400;
constexpr DWORD kMsPerSecond = 1000;

// On a service, the bits of this mask include the rights to configure and to start it. Setting a
// restart action takes both.
constexpr DWORD kFailureConfigAccess = SC_MANAGER_ALL_ACCESS;

struct ActionWord {
   std::wstring_view word;
   SC_ACTION_TYPE type;
};

constexpr ActionWord kActionWords[] = {
   {L"none", SC_ACTION_NONE},
   {L"restart", SC_ACTION_RESTART},
   {L"reboot", SC_ACTION_REBOOT},
   {L"runCommand", SC_ACTION_RUN_COMMAND},
};

struct FailureConfig {
   std::wstring service;
   std::array<std::wstring, 3> actionWords;
   std::wstring command;
   std::wstring rebootMessage;
   int resetDays;
   int delaySeconds;
};

FailureConfig ReadFailureConfig(MSIHANDLE install)
{
   FieldReader fields(MsiUtil_GetPropertyStringW(install, L"CustomActionData"));
   return {
      .service = fields.Next(),
      .actionWords = {fields.Next(), fields.Next(), fields.Next()},
      .command = fields.Next(),
      .rebootMessage = fields.Next(),
      .resetDays = fields.NextInt(),
      .delaySeconds = fields.NextInt(),
   };
}

DWORD SaturatingProduct(DWORD count, DWORD unit)
{
   return count > MAXDWORD / unit ? MAXDWORD : count * unit;
}

DWORD ResetPeriod(int days)
{
   if (days < 0) {
      Inst_LogAlways("INFO: ResetPeriodInDays was less than 0 - setting to INFINITE");
      return INFINITE;
   }
   return SaturatingProduct(days, kSecondsPerDay);
}

// Empty, with the reason logged, when the configuration is unusable.
std::vector<SC_ACTION> ParseActions(const FailureConfig& config)
{
   if (config.delaySeconds < 0) {
      Inst_LogAlways("ERROR: RestartServiceDelayInSeconds is less than 0");
      return {};
   }
   std::vector<SC_ACTION> actions;
   for (const std::wstring& word : config.actionWords) {
      if (word.empty()) {
         break;
      }
      const auto known = std::ranges::find(kActionWords, word, &ActionWord::word);
      if (known == std::end(kActionWords)) {
         Inst_LogAlways("ERROR: Unknown failure method: %S", word.c_str());
         return {};
      }
      actions.push_back({known->type, SaturatingProduct(config.delaySeconds, kMsPerSecond)});
   }
   if (actions.empty()) {
      Inst_LogAlways("ERROR: No failure actions specified");
   }
   return actions;
}

bool StoreFailureActions(const wchar_t* name, SERVICE_FAILURE_ACTIONSW* record)
{
   const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
   if (!manager) {
      Inst_LogAlways("ERROR: Failed to open SCM [%S]",
                     Inst_GetErrorMessage(GetLastError()).c_str());
      return false;
   }
   const UniqueService service(OpenServiceW(manager.get(), name, kFailureConfigAccess));
   if (!service) {
      Inst_LogAlways("ERROR: Failed to open service: '%S' [%S]", name,
                     Inst_GetErrorMessage(GetLastError()).c_str());
      return false;
   }
   if (!ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_FAILURE_ACTIONS, record)) {
      Inst_LogAlways("ERROR: Failed to config service: '%S' [%S]", name,
                     Inst_GetErrorMessage(GetLastError()).c_str());
      return false;
   }
   return true;
}

bool ConfigureFailure(FailureConfig config)
{
   if (config.service.empty()) {
      Inst_LogAlways("ERROR: Service name not specified");
      return false;
   }
   const DWORD resetPeriod = ResetPeriod(config.resetDays);
   std::vector<SC_ACTION> actions = ParseActions(config);
   if (actions.empty()) {
      return false;
   }
   const auto includes = [&](SC_ACTION_TYPE type) {
      return std::ranges::find(actions, type, &SC_ACTION::Type) != actions.end();
   };
   // A null text leaves what the service has; an empty one clears it.
   SERVICE_FAILURE_ACTIONSW record = {
      .dwResetPeriod = resetPeriod,
      .lpRebootMsg = includes(SC_ACTION_REBOOT) ? config.rebootMessage.data() : nullptr,
      .lpCommand = includes(SC_ACTION_RUN_COMMAND) ? config.command.data() : nullptr,
      .cActions = static_cast<DWORD>(actions.size()),
      .lpsaActions = actions.data(),
   };
   return StoreFailureActions(config.service.c_str(), &record);
}

// Not through MsiUtil_GetPropertyStringW: this action tells a failed read from an empty value.
std::optional<std::wstring> ReadServiceList(MSIHANDLE install)
{
   constexpr wchar_t kProperty[] = L"StopRunningServices";
   std::wstring list;
   DWORD size = 0;
   if (MsiGetPropertyW(install, kProperty, list.data(), &size) != ERROR_MORE_DATA) {
      return std::nullopt;
   }
   list.resize(++size);
   if (MsiGetPropertyW(install, kProperty, list.data(), &size) != ERROR_SUCCESS) {
      return std::nullopt;
   }
   CutAtNul(&list);
   return list;
}

// The list is a count and then the names, as in "2;first;second".
void StopListedServices(std::wstring list)
{
   const auto separators = static_cast<UINT>(std::ranges::count(list, L';'));
   if (separators == 0) {
      Inst_LogAlways("Number of services not provided");
      return;
   }
   std::ranges::replace(list, L';', L'\0');
   const UINT limit = std::min(static_cast<UINT>(_wtoi(list.c_str())), separators);
   if (limit == 0) {
      Inst_LogAlways("Number of services is zero");
      return;
   }
   const HeapPtr<const wchar_t*[]> names(
      static_cast<const wchar_t**>(calloc(limit, sizeof(wchar_t*))));
   if (!names) {
      Inst_LogAlways("Memory allocation failed");
      return;
   }
   const auto behind = [&](size_t part) { return part + wcslen(&list[part]) + 1; };
   UINT count = 0;
   for (size_t at = behind(0); at < list.size() && count < limit; at = behind(at)) {
      names[count++] = &list[at];
   }
   Util_StopFilesInUse(count, names.get());
}

} // namespace

extern "C" UINT WINAPI QLServiceFailureConfig(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("--- QLServiceFailureConfig()");
      return ConfigureFailure(ReadFailureConfig(install)) ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
   });
}

extern "C" UINT WINAPI QLStopRunningServices(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Stopping services.");
      // Packages count on nothing being stopped on any other Windows.
      if (Util_GetOSType() != kOSVista) {
         return ERROR_SUCCESS;
      }
      if (const auto list = ReadServiceList(install)) {
         Inst_LogAlways("StopRunningService property %S", list->c_str());
         StopListedServices(*list);
      } else {
         Inst_LogAlways("Failed to get property");
      }
      return ERROR_SUCCESS;
   });
}
