#include "common/msiAccess.h"

#include <cstdlib>
#include <cstring>

#include "common/log.h"
#include "common/text.h"

namespace {

constexpr size_t kMaxLoggedUnits = 4095;
constexpr size_t kUsualFormattedSize = 2048;

// Fills *text through `read`, one of the installer's readers given its buffer and size. The buffer
// is the string at its present size; *needed receives the length that the reader reports.
template <typename Char, typename Read>
UINT ReadInto(std::basic_string<Char>* text, DWORD* needed, Read read)
{
   *needed = static_cast<DWORD>(text->size());
   const UINT result = read(text->data(), needed);
   text->resize(result == ERROR_SUCCESS ? *needed : 0);
   return result;
}

// The two property readers differ in the lines of their failures and in the level of one.
struct PropertyFailureLines {
   const char* readFailed;
   const char* probeFailed;
   uint32_t probeFailureLevel;
};

constexpr PropertyFailureLines kNarrowPropertyLines = {
   "MsiUtil_GetPropertyString: Failed to get property %s",
   "MsiUtil_GetPropertyString: MsiGetProperty failed for property %s", kLogError};
constexpr PropertyFailureLines kWidePropertyLines = {
   "MsiUtil_GetPropertyStringW: Failed to get property %s",
   "MsiUtil_GetPropertyStringW: MsiGetProperty failed for property %s", kLogInfo};

template <typename Char, typename Read>
std::optional<std::basic_string<Char>> ReadProperty(const PropertyFailureLines& lines,
                                                    const std::string& name, Read read)
{
   std::basic_string<Char> value;
   DWORD needed = 0;
   UINT result = ReadInto(&value, &needed, read);
   if (result == ERROR_MORE_DATA) {
      value.resize(size_t{needed} + 1);
      result = ReadInto(&value, &needed, read);
      if (result != ERROR_SUCCESS) {
         Inst_LogWinCode(kLogError, result, lines.readFailed, name.c_str());
         return std::nullopt;
      }
   } else if (result != ERROR_SUCCESS) {
      Inst_LogWinCode(lines.probeFailureLevel, result, lines.probeFailed, name.c_str());
      return std::nullopt;
   }
   CutAtNul(&value);
   return value;
}

UINT FormatThroughRecord(MSIHANDLE install, MSIHANDLE record, const std::string& text,
                         std::string* formatted)
{
   if (const UINT result = MsiU_RecordSetString(record, 0, "[1]")) {
      return result;
   }
   if (const UINT result = MsiU_RecordSetString(record, 1, text.c_str())) {
      return result;
   }
   const auto format = [&](char* buffer, DWORD* size) {
      return MsiU_FormatRecord(install, record, buffer, size);
   };
   DWORD needed = 0;
   formatted->resize(kUsualFormattedSize);
   const UINT result = ReadInto(formatted, &needed, format);
   if (result != ERROR_MORE_DATA) {
      return result;
   }
   formatted->resize(size_t{needed} + 1);
   return ReadInto(formatted, &needed, format);
}

void SetMessageFields(MSIHANDLE record, const char* specifiers, va_list args)
{
   for (UINT field = 2; *specifiers != '\0'; specifiers++, field++) {
      if (*specifiers == 'd') {
         MsiRecordSetInteger(record, field, va_arg(args, int));
      } else if (*specifiers == 's') {
         MsiU_RecordSetString(record, field, va_arg(args, const char*));
      } else {
         Inst_Log(kLogInfo, "MsiUtil_PostMessageEx: Invalid input, skipping %s specifiers",
                  specifiers);
         return;
      }
   }
}

} // namespace

std::optional<std::string> MsiUtil_ReadPropertyString(MSIHANDLE install, const std::string& name)
{
   auto value = ReadProperty<char>(kNarrowPropertyLines, name, [&](char* buffer, DWORD* size) {
      return MsiU_GetProperty(install, name.c_str(), buffer, size);
   });
   if (value) {
      Inst_Log(kLogInfo, "MsiUtil_GetPropertyString: Getting Property %s = %s", name.c_str(),
               value->c_str());
   }
   return value;
}

std::string MsiUtil_GetPropertyString(MSIHANDLE install, const std::string& name)
{
   return MsiUtil_ReadPropertyString(install, name).value_or("");
}

std::wstring MsiUtil_GetPropertyStringW(MSIHANDLE install, const std::wstring& name)
{
   const std::string loggedName = WideToUtf8(name).value_or("");
   const auto value =
      ReadProperty<wchar_t>(kWidePropertyLines, loggedName, [&](wchar_t* buffer, DWORD* size) {
         return MsiGetPropertyW(install, name.c_str(), buffer, size);
      });
   if (!value) {
      return {};
   }
   if (value->size() <= kMaxLoggedUnits) {
      Inst_Log(kLogInfo, "MsiUtil_GetPropertyStringW: Getting Property %s = %S", loggedName.c_str(),
               value->c_str());
   } else {
      Inst_Log(kLogInfo, "MsiUtil_GetPropertyStringW: Getting Property %s = [...]",
               loggedName.c_str());
   }
   return *value;
}

int MsiUtil_GetPropertyInt(MSIHANDLE install, const std::string& name)
{
   return atoi(MsiUtil_GetPropertyString(install, name).c_str());
}

BOOL MsiUtil_SetProperty(MSIHANDLE install, const std::string& name, const std::string& value)
{
   Inst_Log(kLogInfo, "MsiUtil_SetProperty: Setting property %s = %s", name.c_str(), value.c_str());
   if (const UINT result = MsiU_SetProperty(install, name.c_str(), value.c_str())) {
      Inst_LogWinCode(kLogError, result, "MsiUtil_SetProperty: Failed to set property");
      return FALSE;
   }
   return TRUE;
}

std::optional<std::string> MsiUtil_FormatString(MSIHANDLE install, const std::string& text)
{
   Inst_Log(kLogInfo, "MsiUtil_FormatString: FormatString received: %s", text.c_str());
   if (text.find('[') == std::string::npos) {
      return text;
   }
   const MsiHandleHolder record(MsiCreateRecord(1));
   if (!record) {
      Inst_Log(kLogError, "MsiUtil_FormatString: Failed to create record for formatted string");
      return std::nullopt;
   }
   std::string formatted;
   if (const UINT result = FormatThroughRecord(install, record, text, &formatted)) {
      Inst_LogWinCode(kLogError, result, "MsiUtil_FormatString: Failed to format string");
      return std::nullopt;
   }
   Inst_Log(kLogInfo, "MsiUtil_FormatString: Formatted string: %s", formatted.c_str());
   return formatted;
}

int MsiUtil_PostMessageEx(MSIHANDLE install, UINT type, int number, const char* specifiers, ...)
{
   const char* fields = specifiers ? specifiers : "";
   const MsiHandleHolder record(MsiCreateRecord(static_cast<UINT>(strlen(fields) + 1)));
   // Without a template in field 0, the installer takes the text from the Error table.
   MsiU_RecordSetString(record, 0, nullptr);
   MsiRecordSetInteger(record, 1, number);

   va_list args;
   va_start(args, specifiers);
   SetMessageFields(record, fields, args);
   va_end(args);

   const int result = MsiProcessMessage(install, static_cast<INSTALLMESSAGE>(type), record);
   Inst_Log(kLogInfo, "MsiUtil_PostMessageEx: MsiProcessMessage returned: %i", result);
   return result;
}

int MsiUtil_PostErrorMessage(MSIHANDLE install, int number)
{
   Inst_Log(kLogInfo, "MsiUtil_PostErrorMessage: Posting error message %i", number);
   return MsiUtil_PostMessageEx(install, kMessageError | MB_ICONEXCLAMATION, number, nullptr);
}

int MsiUtil_PostWarningMessage(MSIHANDLE install, UINT type, int number)
{
   Inst_Log(kLogInfo, "MsiUtil_PostWarningMessage: Posting warning message %i", number);
   return MsiUtil_PostMessageEx(install, kMessageWarning | type, number, nullptr);
}
