#include "common/processes.h"

#include <tlhelp32.h>

#include <optional>

#include "common/libraries.h"
#include "common/log.h"
#include "common/osVersion.h"
#include "common/text.h"
#include "lib/misc/handles.h"
#include "lib/misc/utf8.h"

namespace {

constexpr DWORD kIdleProcessId = 0;

// The caller's lines for each function of a process walk that is missing.
struct MissingFunctionLines {
   const char* createSnapshot;
   const char* firstProcess;
   const char* nextProcess;
   const char* firstModule;
};

constexpr MissingFunctionLines kProcessIdListLines = {
   "Util_GetProcessIdList: GetProcAddresss for CreateToolhelp32Snapshot failed",
   "Util_GetProcessIdList: GetProcAddresss for Process32First failed",
   "Util_GetProcessIdList: GetProcAddresss for Process32Next failed",
   "Util_GetProcessIdList: GetProcAddresss for Module32First failed",
};

constexpr MissingFunctionLines kIsInMemoryLines = {
   "Util_IsInMemory: GetProcAddresss for CreateToolhelp32Snapshot failed",
   "Util_IsInMemory: GetProcAddresss for Process32First failed",
   "Util_IsInMemory: GetProcAddresss for Process32Next failed",
   "Util_IsInMemory: GetProcAddresss for Module32First failed",
};

// A walk over the running processes. Windows NT 4 lacks its functions, so they are looked up.
class ProcessWalk {
public:
   // Logs the first function that is missing.
   bool LookUpFunctions(HMODULE kernel32, const MissingFunctionLines& lines, bool withModules)
   {
      const auto lookUp = [&]<typename Function>(Function*& function, const char* name,
                                                 const char* missingLine) {
         function = LookUpFunction<Function>(kernel32, name);
         if (!function) {
            Inst_LogLastError(kLogError, GetLastError(), missingLine);
         }
         return function != nullptr;
      };
      return lookUp(createSnapshot_, "CreateToolhelp32Snapshot", lines.createSnapshot) &&
             lookUp(firstProcess_, "Process32FirstW", lines.firstProcess) &&
             lookUp(nextProcess_, "Process32NextW", lines.nextProcess) &&
             (!withModules || lookUp(firstModule_, "Module32FirstW", lines.firstModule));
   }

   bool TakeSnapshot()
   {
      snapshot_.reset(NullIfInvalid(createSnapshot_(TH32CS_SNAPPROCESS, 0)));
      return snapshot_ != nullptr;
   }

   bool First()
   {
      process_.dwSize = sizeof process_;
      return firstProcess_(snapshot_.get(), &process_);
   }

   bool Next() { return nextProcess_(snapshot_.get(), &process_); }

   DWORD ProcessId() const { return process_.th32ProcessID; }
   const wchar_t* ExeFile() const { return process_.szExeFile; }

   UniqueHandle TakeModuleSnapshot() const
   {
      // For the idle process's id, Windows would list the modules of the calling process.
      if (ProcessId() == kIdleProcessId) {
         return nullptr;
      }
      return UniqueHandle(NullIfInvalid(createSnapshot_(TH32CS_SNAPMODULE, ProcessId())));
   }

   // The first module is the program itself.
   std::optional<std::wstring> FirstModuleName(const UniqueHandle& modules) const
   {
      MODULEENTRY32W module = {};
      module.dwSize = sizeof module;
      if (!modules || !firstModule_(modules.get(), &module)) {
         return std::nullopt;
      }
      return module.szModule;
   }

private:
   decltype(&CreateToolhelp32Snapshot) createSnapshot_ = nullptr;
   decltype(&Process32FirstW) firstProcess_ = nullptr;
   decltype(&Process32NextW) nextProcess_ = nullptr;
   decltype(&Module32FirstW) firstModule_ = nullptr;
   UniqueHandle snapshot_;
   PROCESSENTRY32W process_ = {};
};

bool NameBeginsWith(const ProcessWalk& walk, const std::wstring& prefix)
{
   const UniqueHandle modules = walk.TakeModuleSnapshot();
   const std::optional<std::wstring> name =
      modules ? walk.FirstModuleName(modules) : walk.ExeFile();
   return name && _wcsnicmp(name->c_str(), prefix.c_str(), prefix.size()) == 0;
}

// The process's name, if that contains the text.
std::optional<std::string> MatchByFileName(const ProcessWalk& walk, const std::string& text)
{
   const wchar_t* backslash = wcsrchr(walk.ExeFile(), L'\\');
   const auto name = WideToUtf8(backslash ? backslash + 1 : walk.ExeFile());
   return name && ContainsIgnoringCase(*name, text) ? name : std::nullopt;
}

// The same for Windows 2000, whose process list cuts long names short.
std::optional<std::string> MatchByModuleName(const ProcessWalk& walk, const std::string& text)
{
   const auto wideName = walk.FirstModuleName(walk.TakeModuleSnapshot());
   const auto name = wideName ? WideToUtf8(*wideName) : std::nullopt;
   return name && ContainsIgnoringCase(*name, text) ? WideToUtf8(walk.ExeFile()) : std::nullopt;
}

} // namespace

BOOL Util_GetProcessIdList(const char* exeName, std::list<DWORD>* processIds)
{
   const HMODULE kernel32 = GetModuleHandleW(L"Kernel32.dll");
   if (!kernel32) {
      Inst_LogLastError(kLogError, GetLastError(),
                        "Util_GetProcessIdList: GetModuleHandle for Kernel32 failed");
      return FALSE;
   }
   ProcessWalk walk;
   if (!walk.LookUpFunctions(kernel32, kProcessIdListLines, true) || !walk.TakeSnapshot() ||
       !walk.First()) {
      return FALSE;
   }
   const auto prefix = Utf8ToWide(exeName);
   if (!prefix) {
      return FALSE;
   }
   do {
      if (NameBeginsWith(walk, *prefix)) {
         processIds->push_back(walk.ProcessId());
      }
   } while (walk.Next());
   return TRUE;
}

BOOL Util_IsInMemory(std::string& name, DWORD* processId)
{
   if (processId) {
      *processId = 0;
   }
   // A stray byte would match within the characters of an unrelated name.
   if (!Utf8_IsValidString(name.c_str())) {
      return FALSE;
   }
   const UniqueLibrary kernel32(Util_LoadLibrary("Kernel32.dll", FALSE));
   if (!kernel32) {
      return FALSE;
   }
   const bool byModule = Util_GetOSType() == kOSWin2000;
   ProcessWalk walk;
   if (!walk.LookUpFunctions(kernel32.get(), kIsInMemoryLines, byModule)) {
      return FALSE;
   }
   if (!walk.TakeSnapshot()) {
      Inst_Log(kLogError, "Util_IsInMemory: Process list unavailable");
      return FALSE;
   }
   if (!walk.First()) {
      Inst_Log(kLogError, "Util_IsInMemory: Process list unavailable - can't find first process");
      return FALSE;
   }

   std::optional<std::string> found;
   do {
      found = byModule ? MatchByModuleName(walk, name) : MatchByFileName(walk, name);
   } while (!found && walk.Next());
   if (!found) {
      return FALSE;
   }
   Inst_Log(kLogInfo, "Util_IsInMemory: Process found %s with ID %d", found->c_str(),
            walk.ProcessId());
   if (byModule) {
      name = *found;
   }
   if (processId) {
      *processId = walk.ProcessId();
   }
   return TRUE;
}

BOOL Util_AppTerminate(const std::string& exeName)
{
   std::string name = exeName;
   DWORD processId = 0;
   // Every name contains the empty one.
   if (name.empty() || !Util_IsInMemory(name, &processId)) {
      Inst_Log(kLogInfo, "Util_AppTerminate: %s *NOT* found in memory.", name.c_str());
      return FALSE;
   }
   if (processId == kIdleProcessId) {
      Inst_Log(kLogError, "Util_AppTerminate: %d is not a valid process ID.", processId);
      return FALSE;
   }
   Inst_Log(kLogInfo, "Util_AppTerminate: %s with pid %d found in memory!", name.c_str(),
            processId);

   const UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, processId));
   if (!process) {
      return FALSE;
   }
   if (!TerminateProcess(process.get(), 0)) {
      Inst_LogLastError(kLogWarning, GetLastError(),
                        "Util_AppTerminate: Process *NOT* terminated: %s", name.c_str());
      return FALSE;
   }
   Inst_Log(kLogInfo, "Util_AppTerminate: Process terminated: %s", name.c_str());
   return TRUE;
}
