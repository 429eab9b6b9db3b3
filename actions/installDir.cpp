// The actions that decide where the product is installed, and whether it may be repaired.

#include <cstdlib>

#include "actions/actions.h"
#include "actions/frame.h"
#include "actions/stringIds.h"
#include "common/files.h"
#include "common/installerWindow.h"
#include "common/msiAccess.h"
#include "common/resources.h"
#include "common/text.h"
#include "lib/misc/memory.h"

namespace {

constexpr int kNotEnoughSpaceMessage = 26002;

// Empty when the resource cannot be loaded.
std::wstring LoadText(UINT id)
{
   return WStringFromTextOrId(MAKEINTRESOURCEW(id));
}

template <typename Argument>
std::wstring FormatText(UINT id, Argument argument)
{
   std::wstring text;
   StringPrintfW(&text, LoadText(id).c_str(), argument);
   return text;
}

// Packages rely on the box showing at every user-interface level.
void ShowMessage(const std::wstring& text, const std::wstring& caption, UINT style)
{
   MessageBoxW(Util_GetInstallerWnd(), text.c_str(), caption.c_str(), style);
}

// A negative number becomes more than any drive has.
uint64_t ReadRequiredSpace(MSIHANDLE install)
{
   std::string digits = MsiUtil_GetPropertyString(install, "REQUIRED_SPACE");
   RemoveChar(&digits, ',');
   return static_cast<uint64_t>(_strtoi64(digits.c_str(), nullptr, 10));
}

bool BeginsWithDrive(const std::string& path)
{
   std::string drive = path.substr(0, 2);
   MakeUpper(&drive);
   return drive.size() == 2 && drive[0] >= 'A' && drive[0] <= 'Z' && drive[1] == ':';
}

// The preferred letter, and then those of the other fixed drives.
std::string ListCandidateDrives(char preferred)
{
   std::string letters(1, preferred);
   for (char letter = 'A'; letter <= 'Z'; letter++) {
      const char root[] = {letter, ':', '\\', '\0'};
      if (letter != preferred && GetDriveTypeA(root) == DRIVE_FIXED) {
         Inst_LogAlways("Adding %c to fixed drive list.", letter);
         letters += letter;
      }
   }
   return letters;
}

std::optional<char> FindDriveWithRoom(char preferred, uint64_t required)
{
   for (const char letter : ListCandidateDrives(preferred)) {
      const uint64_t available = Util_GetFreeDriveSpace(letter, DRIVE_FIXED);
      Inst_LogAlways("Drive %c has %I64u", letter, available);
      if (available > required) {
         return letter;
      }
   }
   return std::nullopt;
}

UINT SelectDrive(MSIHANDLE install)
{
   const uint64_t required = ReadRequiredSpace(install);
   if (required == 0) {
      Inst_LogAlways("Failed to retrieve size of installation; autoselect drive is turned off.");
      return ERROR_SUCCESS;
   }
   std::string directory = MsiUtil_GetPropertyString(install, "INSTALLDIR");
   if (directory.empty()) {
      Inst_LogAlways(
         "INSTALLDIR property was empty; autoselection of installation drive is disabled.");
      return ERROR_SUCCESS;
   }
   if (!BeginsWithDrive(directory)) {
      Inst_LogAlways(
         "INSTALLDIR has no drive letter; autoselection of installation drive is disabled.");
      return ERROR_SUCCESS;
   }

   const auto letter = FindDriveWithRoom(directory.front(), required);
   if (!letter) {
      Inst_LogAlways("Not enough disk space to proceed!");
      MsiUtil_PostErrorMessage(install, kNotEnoughSpaceMessage);
      return ERROR_DISK_FULL;
   }
   directory.front() = *letter;
   if (const UINT result = MsiU_SetTargetPath(install, "INSTALLDIR", directory.c_str())) {
      Inst_LogAlways("MsiSetTargetPath failed %d", result);
   }
   return ERROR_SUCCESS;
}

// The folder that the product was installed from; nothing when that cannot be told.
std::optional<std::string> ReadInstallSource(MSIHANDLE install)
{
   const std::wstring product = MsiUtil_GetPropertyStringW(install, L"ProductCode");
   if (product.empty()) {
      return std::nullopt;
   }
   DWORD size = 0;
   if (const UINT result =
          MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_INSTALLSOURCE, nullptr, &size)) {
      Inst_LogAlways("Failed to get the length for sourcelocation: %d", result);
      return std::nullopt;
   }
   const HeapPtr<wchar_t> source(static_cast<wchar_t*>(calloc(++size, sizeof(wchar_t))));
   if (!source) {
      Inst_LogAlways("Malloc failed");
      return std::nullopt;
   }
   if (const UINT result =
          MsiGetProductInfoW(product.c_str(), INSTALLPROPERTY_INSTALLSOURCE, source.get(), &size)) {
      Inst_LogAlways("Failed getting sourcelocation return value %d", result);
      return std::nullopt;
   }
   return WideToUtf8(source.get());
}

UINT CheckRepair(MSIHANDLE install)
{
   const auto source = ReadInstallSource(install);
   if (source) {
      if (Util_PathExists(source->c_str())) {
         Inst_LogAlways("OK to repair");
         return ERROR_SUCCESS;
      }
      Inst_LogAlways("Installer Source directory doesn't exist");
   }

   const std::wstring productName = MsiUtil_GetPropertyStringW(install, L"ProductName");
   ShowMessage(source ? FormatText(IDS_REPAIR_SOURCE_MISSING, productName.c_str())
                      : LoadText(IDS_REPAIR_SOURCE_UNKNOWN),
               productName, MB_OK);
   MsiUtil_SetProperty(install, "AbortInstall", "1");
   return ERROR_INSTALL_USEREXIT;
}

// Logs why the directory is rejected and returns what to tell the user; nothing for a verdict that
// is no known rejection.
std::optional<std::wstring> ExplainRejection(InstallDirVerdict verdict,
                                             const std::string& directory)
{
   const auto length = static_cast<UINT>(directory.size());
   switch (verdict) {
   case kInstallDirEmpty:
      Inst_LogAlways("Failed to get the installation path");
      return LoadText(IDS_NO_DRIVE_LETTER);
   case kInstallDirNoDriveLetter:
      Inst_LogAlways("Failed to get drive letter");
      return LoadText(IDS_NO_DRIVE_LETTER);
   case kInstallDirRemote:
      Inst_LogAlways("Can't install on a remote drive");
      return LoadText(IDS_NETWORK_DRIVE);
   case kInstallDirHasSemicolon:
      Inst_LogAlways("Install path contains a semi-colon");
      return LoadText(IDS_PATH_HAS_SEMICOLON);
   case kInstallDirTooLong:
      Inst_LogAlways("Install dir path too long: %u", length);
      return FormatText(IDS_PATH_TOO_LONG, length);
   case kInstallDirNotWritable:
      Inst_LogAlways("INSTALLDIR path not writable: %s", directory.c_str());
      return LoadText(IDS_NOT_WRITABLE);
   default:
      return std::nullopt;
   }
}

// Empty when the directory that the package chose cannot be read.
std::string ReadDirectoryToValidate(MSIHANDLE install)
{
   // A directory that cannot be read, such as one with an unpaired surrogate, which a Windows path
   // may hold, is not taken for an empty one.
   const auto directory = MsiUtil_ReadPropertyString(install, "CheckINSTALLDIR");
   if (directory && directory->empty()) {
      return MsiUtil_ReadPropertyString(install, "INSTALLDIR").value_or("");
   }
   return directory.value_or("");
}

UINT ValidateDirectory(MSIHANDLE install)
{
   std::wstring caption = MsiUtil_GetPropertyStringW(install, L"ErrCaption");
   if (caption.empty()) {
      caption = MsiUtil_GetPropertyStringW(install, L"ProductName");
   }
   MsiUtil_SetProperty(install, "BadINSTALLDIR", "1");
   const std::string directory = ReadDirectoryToValidate(install);
   const bool allowRemote = MsiUtil_GetPropertyInt(install, "AllowNetworkPath") != 0;

   const InstallDirVerdict verdict = Util_ValidateInstallDir(directory, allowRemote);
   if (verdict == kInstallDirValid) {
      MsiUtil_SetProperty(install, "BadINSTALLDIR", "0");
      return ERROR_SUCCESS;
   }
   const auto reason = ExplainRejection(verdict, directory);
   const std::wstring text = reason.value_or(L"Unknown Error from path validation");
   if (!text.empty()) {
      ShowMessage(text, caption, MB_OK | MB_ICONEXCLAMATION);
   }
   return reason ? ERROR_SUCCESS : ERROR_INSTALL_FAILURE;
}

} // namespace

extern "C" UINT WINAPI QLAutoSelectInstallDrive(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("AutoSelect installation drive.");
      return SelectDrive(install);
   });
}

extern "C" UINT WINAPI QLIsRepairSafe(MSIHANDLE install)
{
   return RunAction([&] { return CheckRepair(install); });
}

extern "C" UINT WINAPI QLValidateINSTALLDIR(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("Validating installation directory");
      return ValidateDirectory(install);
   });
}
