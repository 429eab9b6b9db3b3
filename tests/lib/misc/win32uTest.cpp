#include "lib/misc/win32u.h"

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "tests/lib/misc/wrapperErrors.h"
#include "tests/support/freshProcess.h"
#include "tests/support/guardedBuffer.h"
#include "tests/support/replace.h"
#include "tests/support/scratch.h"

DECLARE_IMPORT(CreateProcessW);
DECLARE_IMPORT(GetSystemDirectoryW);
DECLARE_IMPORT(MessageBoxW);

namespace {

struct Launch {
   const char* application = nullptr;
   const char* commandLine = "cmd.exe /c exit";
   DWORD flags = CREATE_NO_WINDOW;
   void* environment = nullptr;
   const char* directory = nullptr;
   STARTUPINFOEXA startup = {};
   PROCESS_INFORMATION process = {};

   Launch() { startup.StartupInfo.cb = sizeof(STARTUPINFOA); }

   BOOL Start()
   {
      return Win32U_CreateProcess(application, commandLine, nullptr, nullptr, FALSE, flags,
                                  environment, directory, &startup.StartupInfo, &process);
   }
};

TEST(Win32U, AProcessGetsItsCommandLineDirectoryAndEnvironment)
{
   const ScratchDir dir;
   const std::string folder = dir.AddFolder("日本");
   wchar_t environment[] = L"NAME=€\0";
   Launch launch;
   launch.application = "C:\\windows\\system32\\cmd.exe";
   launch.commandLine = "cmd /c mkdir é%NAME%";
   launch.flags |= CREATE_UNICODE_ENVIRONMENT;
   launch.environment = environment;
   launch.directory = folder.c_str();
   ASSERT_TRUE(launch.Start());

   const UniqueHandle process(launch.process.hProcess);
   const UniqueHandle thread(launch.process.hThread);
   WaitForSingleObject(process.get(), INFINITE);
   EXPECT_TRUE(Exists(folder + "\\é€"));
}

TEST(Win32U, TheStartUpRecordIsConvertedAsFarAsItsSizeReaches)
{
   char desktop[] = "é";
   char title[] = "日本";
   Launch launch;
   launch.startup.StartupInfo.lpDesktop = desktop;
   launch.startup.StartupInfo.lpTitle = title;
   launch.startup.lpAttributeList = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(&launch);

   void* attributes = nullptr;
   const Replace create(__imp_CreateProcessW,
                        [&](auto application, auto, auto, auto, auto, DWORD flags, auto, auto,
                            STARTUPINFOW* startup, auto) {
                           EXPECT_EQ(application, nullptr);
                           EXPECT_EQ(flags, DWORD{CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT});
                           EXPECT_STREQ(startup->lpDesktop, L"é");
                           EXPECT_STREQ(startup->lpTitle, L"日本");
                           attributes = reinterpret_cast<STARTUPINFOEXW*>(startup)->lpAttributeList;
                           return TRUE;
                        });
   EXPECT_TRUE(launch.Start());
   EXPECT_EQ(attributes, nullptr);

   launch.startup.StartupInfo.cb = sizeof(STARTUPINFOEXA);
   EXPECT_TRUE(launch.Start());
   EXPECT_EQ(attributes, &launch);
   EXPECT_EQ(launch.startup.StartupInfo.lpTitle, title);
}

TEST(Win32U, ANarrowEnvironmentOrAnOverlongRecordEndsTheProcess)
{
   char environment[] = "A=1\0";
   Launch narrow;
   narrow.environment = environment;
   EXPECT_PANIC(narrow.Start(), "VERIFY lib/misc/win32u:2424 \n");

   Launch overlong;
   overlong.startup.StartupInfo.cb = 113;
   EXPECT_PANIC(overlong.Start(), "VERIFY lib/misc/win32u:2426 \n");
}

TEST(Win32U, ADirectoryIsGivenWholeOrNotAtAll)
{
   const std::string path = "C:\\" + std::string(200, 'x') + "\\日本\\";
   const DWORD length = path.size();
   IN_FRESH_PROCESS({
      SetEnvironmentVariableW(L"TMP", Wide(path).c_str());
      const GuardedBuffer exact(length + 1);
      EXPECT_EQ(Win32U_GetTempPath(0, exact.Data()), length + 1);
      EXPECT_EQ(Win32U_GetTempPath(MAX_PATH, nullptr), length + 1);
      EXPECT_EQ(Win32U_GetTempPath(length, GuardedBuffer(length).Data()), 0u);
      EXPECT_EQ(Win32U_GetTempPath(length + 1, exact.Data()), length);
      EXPECT_EQ(exact.Data(), path);
   });

   char system[MAX_PATH];
   EXPECT_EQ(Win32U_GetSystemDirectory(system, sizeof system), 19u);
   EXPECT_STRCASEEQ(system, "C:\\windows\\system32");
}

TEST(Win32U, ADirectoryMayBeLongOrMalformedOrMissing)
{
   std::wstring directory;
   const Replace get(__imp_GetSystemDirectoryW, [&](wchar_t* buffer, UINT size) {
      const bool fits = directory.size() < size;
      if (fits) {
         wcscpy(buffer, directory.c_str());
      }
      return directory.size() + !fits;
   });
   char buffer[1000];
   directory.assign(MAX_PATH, L'é');
   EXPECT_EQ(Win32U_GetSystemDirectory(buffer, sizeof buffer), 2u * MAX_PATH);
   EXPECT_EQ(buffer, Narrow(directory));

   for (const wchar_t* bad : {L"C:\\\xD800", L""}) {
      directory = bad;
      EXPECT_EQ(Win32U_GetSystemDirectory(buffer, sizeof buffer), 0u);
      EXPECT_EQ(Win32U_GetSystemDirectory(nullptr, 0), 0u);
   }
}

TEST(Win32U, DrivesFilesAndServicesAreReachedByName)
{
   EXPECT_EQ(Win32U_GetDriveType("C:\\"), UINT{DRIVE_FIXED});
   EXPECT_EQ(Win32U_GetDriveType("Q:\\"), UINT{DRIVE_NO_ROOT_DIR});
   EXPECT_EQ(Win32U_GetDriveType(nullptr), GetDriveTypeW(nullptr));

   const ScratchDir dir;
   alignas(SECURITY_DESCRIPTOR) char descriptor[1024];
   DWORD needed = 0;
   ASSERT_TRUE(Win32U_GetFileSecurity(dir.AddFile("日本").c_str(), OWNER_SECURITY_INFORMATION,
                                      descriptor, sizeof descriptor, &needed));
   EXPECT_EQ(GetSecurityDescriptorLength(descriptor), needed);

   using UniqueService = UniqueResource<SC_HANDLE, CloseServiceHandle>;
   const UniqueService manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
   EXPECT_TRUE(UniqueService(Win32U_OpenService(manager.get(), "RpcSs", SERVICE_QUERY_STATUS)));
   EXPECT_FAILURE(Win32U_OpenService(manager.get(), "no é", SERVICE_QUERY_STATUS), nullptr, 0,
                  ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST(Win32U, AMessageBoxIsShownOnlyForWellFormedTexts)
{
   const Replace box(__imp_MessageBoxW,
                     [](HWND, const wchar_t* text, const wchar_t* caption, UINT type) {
                        EXPECT_STREQ(text, L"日本");
                        EXPECT_STREQ(caption, L"é");
                        EXPECT_EQ(type, UINT{MB_YESNO});
                        return IDNO;
                     });
   EXPECT_EQ(Win32U_MessageBox(nullptr, "日本", "é", MB_YESNO), IDNO);
   EXPECT_UNTRANSLATABLE(Win32U_MessageBox(nullptr, kMalformed, "é", MB_YESNO), 0);
   EXPECT_UNTRANSLATABLE(Win32U_MessageBox(nullptr, "日本", kMalformed, MB_YESNO), 0);
}

TEST(Win32U, MalformedArgumentsAreRefused)
{
   DWORD needed = 0;
   EXPECT_UNTRANSLATABLE(Win32U_GetDriveType(kMalformed), DRIVE_UNKNOWN);
   EXPECT_UNTRANSLATABLE(Win32U_GetFileSecurity(kMalformed, 0, nullptr, 0, &needed), FALSE);
   EXPECT_UNTRANSLATABLE(Win32U_OpenService(nullptr, kMalformed, 0), nullptr);

   Launch launches[5];
   launches[0].application = kMalformed;
   launches[1].commandLine = kMalformed;
   launches[2].directory = kMalformed;
   launches[3].startup.StartupInfo.lpDesktop = const_cast<char*>(kMalformed);
   launches[4].startup.StartupInfo.lpTitle = const_cast<char*>(kMalformed);
   for (Launch& launch : launches) {
      EXPECT_UNTRANSLATABLE(launch.Start(), FALSE);
   }
}

} // namespace
