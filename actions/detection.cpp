// The actions that look for processes and services, and tell the package through properties.

#include <windows.h>

#include <winternl.h>

#include <algorithm>
#include <cstddef>

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/msiAccess.h"
#include "common/msiTable.h"
#include "common/processes.h"
#include "common/serviceManager.h"
#include "common/text.h"
#include "lib/misc/handles.h"
#include "lib/misc/win32u.h"

namespace {

enum Column : UINT {
   kPropertyColumn = 1,
   kNameColumn,
   kAttributeColumn,
};

enum Attribute : int {
   kProcessRunning = 1,
   kServiceInstalled,
   kServiceState,
};

constexpr DWORD kPropertySize = 128;
constexpr DWORD kNameSize = 260; // of a service's path too
constexpr DWORD kServiceConfigSize = 4096;

constexpr char kHypervisorProgram[] = "qelvar-qlx";

// A row of the table QLAppSearch.
struct Search {
   std::string property;
   std::string name;
   int attribute;
};

struct StateReport {
   DWORD state;
   const char* line; // takes the service's name
   bool countsAsRunning;
};

constexpr StateReport kStateReports[] = {
   {SERVICE_STOPPED, "Service %s is stopped.", false},
   {SERVICE_START_PENDING, "Service %s is pending start. (assume running)", true},
   {SERVICE_STOP_PENDING, "Service %s is pending stopped.", false},
   {SERVICE_RUNNING, "Service %s is running.", true},
   {SERVICE_CONTINUE_PENDING, "Service %s is pending continue. (assume running)", true},
   {SERVICE_PAUSE_PENDING, "Service %s is pending pause. (assume running)", true},
   {SERVICE_PAUSED, "Service %s is paused. (assume running)", true},
};

std::optional<Search> ReadSearch(MSIHANDLE row)
{
   const auto property =
      ReadColumn(row, kPropertyColumn, kPropertySize, "Failed to retrieve property string: %i");
   const auto name =
      property ? ReadColumn(row, kNameColumn, kNameSize, "Failed to retrieve filename string: %i")
               : std::nullopt;
   if (!name) {
      return std::nullopt;
   }
   const auto attribute = ReadIntColumn(row, kAttributeColumn);
   if (!attribute) {
      Inst_LogAlways("Failed to retrieve attributes");
      return std::nullopt;
   }
   return Search{*property, *name, *attribute};
}

// The line's format takes the value and the property's name.
void Report(MSIHANDLE install, const Search& search, const std::string& value, const char* line)
{
   MsiUtil_SetProperty(install, search.property, value);
   Inst_LogAlways(line, value.c_str(), search.property.c_str());
}

void SearchProcess(MSIHANDLE install, const Search& search)
{
   std::string name = search.name;
   if (Util_IsInMemory(name, nullptr)) {
      Report(install, search, name, "%s found in memory and %s set");
   }
}

std::optional<std::string> QueryExecutablePath(SC_HANDLE service)
{
   const LocalPtr<QUERY_SERVICE_CONFIGW> config(
      static_cast<QUERY_SERVICE_CONFIGW*>(LocalAlloc(LPTR, kServiceConfigSize)));
   if (!config) {
      Inst_LogAlways("Could not allocate memory for service config.");
      return std::nullopt;
   }
   DWORD needed = 0;
   if (!QueryServiceConfigW(service, config.get(), kServiceConfigSize, &needed) ||
       !config->lpBinaryPathName) {
      return std::nullopt;
   }
   const auto path = WideToUtf8(config->lpBinaryPathName);
   return path && path->size() < kNameSize ? path : std::nullopt;
}

void ReportInstalledService(MSIHANDLE install, const Search& search, SC_HANDLE service)
{
   Inst_LogAlways("Service %s was found by name.", search.name.c_str());
   const auto path = QueryExecutablePath(service);
   if (path) {
      Inst_LogAlways("Service %s found with exe path \"%s\".", search.name.c_str(), path->c_str());
   }
   Report(install, search, path.value_or(search.name), "%s service exists and %s set");
}

void ReportServiceState(MSIHANDLE install, const Search& search, SC_HANDLE service)
{
   Inst_LogAlways("Service %s was found.", search.name.c_str());
   SERVICE_STATUS status = {};
   if (!QueryServiceStatus(service, &status)) {
      return;
   }
   const auto report = std::ranges::find(kStateReports, status.dwCurrentState, &StateReport::state);
   const bool known = report != std::end(kStateReports);
   Inst_LogAlways(known ? report->line : "Service %s is in unknown state. (assume running)",
                  search.name.c_str());
   if (!known || report->countsAsRunning) {
      Report(install, search, known ? ServiceStateName(report->state) : "SERVICE_UNKNOWN_STATE",
             "%s service is running and %s set");
   }
}

// Opens the row's service and hands it to `report`.
void SearchService(MSIHANDLE install, const Search& search, DWORD access,
                   void (*report)(MSIHANDLE, const Search&, SC_HANDLE))
{
   if (MsiUtil_GetPropertyInt(install, "Version9X") != 0) {
      MsiUtil_SetProperty(install, search.property, "");
      Inst_LogAlways("Services not available on 9X");
      return;
   }
   const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
   if (!manager) {
      Inst_LogAlways("Opening Service Manager failed: %"); // the lone "%" prints nothing
      return;
   }
   const UniqueService service(Win32U_OpenService(manager.get(), search.name.c_str(), access));
   if (!service) {
      Inst_LogAlways("Service %s could not be opened.", search.name.c_str());
      return;
   }
   report(install, search, service.get());
}

void RunSearch(MSIHANDLE install, const Search& search)
{
   switch (search.attribute) {
   case kProcessRunning:
      SearchProcess(install, search);
      break;
   case kServiceInstalled:
      SearchService(install, search, SERVICE_QUERY_CONFIG, ReportInstalledService);
      break;
   case kServiceState:
      SearchService(install, search, SERVICE_QUERY_STATUS, ReportServiceState);
      break;
   default:
      MsiUtil_SetProperty(install, search.property, "");
      Inst_LogAlways("Unrecognized attribute: %d", search.attribute);
   }
}

// The address is another process's and may be anything, so the offset is added as a number.
bool ReadRemote(HANDLE process, const void* address, size_t offset, void* buffer, size_t size)
{
   const auto source = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(address) + offset);
   if (!ReadProcessMemory(process, source, buffer, size, nullptr)) {
      Inst_LogAlways("ReadProcessMemory failed with error 0x%x", GetLastError());
      return false;
   }
   return true;
}

// Where in the process its command line lies.
std::optional<UNICODE_STRING> LocateCommandLine(HANDLE process)
{
   const auto queryInformation = LookUpFunction<decltype(NtQueryInformationProcess)>(
      GetModuleHandleA("ntdll.dll"), "NtQueryInformationProcess");
   if (!queryInformation) {
      Inst_LogAlways("GetProcAddress of NtQueryInformationProcess failed");
      return std::nullopt;
   }
   // A failed query leaves a null address, at which the first read fails.
   PROCESS_BASIC_INFORMATION information = {};
   queryInformation(process, ProcessBasicInformation, &information, sizeof information, nullptr);

   void* parameters = nullptr;
   UNICODE_STRING commandLine = {};
   if (!ReadRemote(process, information.PebBaseAddress, offsetof(PEB, ProcessParameters),
                   &parameters, sizeof parameters) ||
       !ReadRemote(process, parameters, offsetof(RTL_USER_PROCESS_PARAMETERS, CommandLine),
                   &commandLine, sizeof commandLine)) {
      return std::nullopt;
   }
   return commandLine;
}

bool GetProcessCommandLine(DWORD processId, std::string* commandLine)
{
   const UniqueHandle process(
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId));
   if (!process) {
      Inst_LogAlways("OpenProcess of procId failed with error 0x%x", GetLastError());
      return false;
   }
   const auto remote = LocateCommandLine(process.get());
   if (!remote) {
      return false;
   }
   // The process can set the two lengths as it likes.
   std::wstring text(std::min(remote->Length, remote->MaximumLength) / sizeof(wchar_t), L'\0');
   if (!ReadRemote(process.get(), remote->Buffer, 0, text.data(), text.size() * sizeof(wchar_t))) {
      return false;
   }
   // Only looked at, so a line that is not valid text is compared as far as it is.
   const auto utf8 = WideToUtf8Replacing(std::move(text));
   if (utf8) {
      *commandLine = *utf8;
   }
   return utf8.has_value();
}

bool IsMachineRunning(MSIHANDLE install)
{
   const std::string machine = MsiUtil_GetPropertyString(install, "QLX");
   if (machine.empty()) {
      Inst_LogAlways("%s property did not exist", "QLX");
      return false;
   }
   std::list<DWORD> processIds;
   if (!Util_GetProcessIdList(kHypervisorProgram, &processIds)) {
      Inst_LogAlways("Could not retrieve the ProcessIds");
      return false;
   }
   return std::ranges::any_of(processIds, [&](DWORD processId) {
      std::string commandLine;
      return GetProcessCommandLine(processId, &commandLine) &&
             ContainsIgnoringCase(commandLine, machine);
   });
}

} // namespace

extern "C" UINT WINAPI QLAppSearch(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLAppSearch running");
      ForEachRow(install, "SELECT * FROM QLAppSearch ", [&](MSIHANDLE row) {
         const auto search = ReadSearch(row);
         if (search) {
            RunSearch(install, *search);
         }
         return search.has_value();
      });
      Inst_LogAlways("QLAppSearch ended");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLDetectRunningVM(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Detect Running VM");
      MsiUtil_SetProperty(install, "QL_RUNNING", IsMachineRunning(install) ? "1" : "");
      return ERROR_SUCCESS;
   });
}
