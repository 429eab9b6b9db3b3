// The actions that show the user messages of the package's Error table.

#include "actions/actions.h"
#include "actions/frame.h"
#include "common/installerWindow.h"
#include "common/msiAccess.h"
#include "common/msiTable.h"
#include "common/text.h"
#include "lib/misc/win32u.h"

namespace {

enum WarningColumn : UINT {
   kConditionColumn = 1,
   kMessageNumberColumn,
};

constexpr DWORD kConditionSize = 128;

// The fields of MSGBOX_DATA.
struct BoxRequest {
   int messageNumber;
   UINT style;
};

bool IsTrue(MSIHANDLE install, const std::string& condition)
{
   const auto wide = Utf8ToWide(condition);
   return wide && MsiEvaluateConditionW(install, wide->c_str()) == MSICONDITION_TRUE;
}

// False for a row that cannot be read.
bool PostWarningIfDue(MSIHANDLE install, MSIHANDLE row)
{
   const auto condition =
      ReadColumn(row, kConditionColumn, kConditionSize, "Failed to retrieve condition string: %i");
   if (!condition) {
      return false;
   }
   if (!IsTrue(install, *condition)) {
      Inst_LogAlways("Condition \"%s\" is not TRUE, do not show message.", condition->c_str());
      return true;
   }
   const auto number = ReadIntColumn(row, kMessageNumberColumn);
   if (!number) {
      Inst_LogAlways("Failed to retrieve message number.");
      return false;
   }
   MsiUtil_PostWarningMessage(install, MB_OK, *number);
   return true;
}

std::optional<BoxRequest> ReadBoxRequest(MSIHANDLE install)
{
   const std::string data = MsiUtil_GetPropertyString(install, "MSGBOX_DATA");
   if (data.empty()) {
      Inst_LogAlways("Message box parameter property not set.");
      return std::nullopt;
   }
   FieldReader<char> fields(data);
   const int messageNumber = fields.NextInt();
   if (messageNumber == 0) {
      Inst_LogAlways("Error number property not set.");
      return std::nullopt;
   }
   const UINT style = fields.NextInt();
   return BoxRequest{messageNumber, style != 0 ? style : UINT{MB_OK | MB_ICONEXCLAMATION}};
}

// Nothing for a message that is missing or empty.
std::optional<std::string> ReadErrorMessage(MSIHANDLE install, int number)
{
   constexpr UINT kMessageColumn = 1;

   std::string sql;
   StringPrintf(&sql, "SELECT Message FROM Error WHERE Error=%d ", number);
   MsiQuery query;
   if (query.Execute(install, sql.c_str()) != QueryResult::kDone) {
      return std::nullopt;
   }
   if (const UINT result = query.Fetch()) {
      Inst_LogAlways("Failed to fetch the records : %i", result);
      return std::nullopt;
   }
   DWORD size = 0;
   if (const UINT result = MsiU_RecordGetString(query.Row(), kMessageColumn, nullptr, &size);
       result != ERROR_MORE_DATA || size == 0) {
      Inst_LogAlways("Failed to retrieve error string : %i, size : %d", result, size);
      return std::nullopt;
   }
   return ReadColumn(query.Row(), kMessageColumn, size + 1,
                     "Failed to retrieve condition string: %i");
}

void ShowRequestedBox(MSIHANDLE install)
{
   if (MsiUtil_GetPropertyInt(install, "UILevel") < INSTALLUILEVEL_BASIC) {
      Inst_LogAlways("Silent install so exiting.");
      return;
   }
   const auto request = ReadBoxRequest(install);
   const auto text = request ? ReadErrorMessage(install, request->messageNumber) : std::nullopt;
   if (!text) {
      return;
   }
   const std::string caption = MsiUtil_GetPropertyString(install, "ProductName");
   const int button =
      Win32U_MessageBox(Util_GetInstallerWnd(), text->c_str(), caption.c_str(), request->style);
   MsiUtil_SetProperty(install, "MSGBOX_RTN", std::to_string(button));
}

} // namespace

extern "C" UINT WINAPI QLDisplayWarnings(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLDisplayWarnings running");
      ForEachRow(install, "SELECT * FROM QLDisplayWarnings ",
                 [&](MSIHANDLE row) { return PostWarningIfDue(install, row); });
      Inst_LogAlways("QLDisplayWarnings ended");
      return ERROR_SUCCESS;
   });
}

extern "C" UINT WINAPI QLMessageBox(MSIHANDLE install)
{
   return RunAction([&] {
      Inst_LogAlways("QLMessageBox running.");
      ShowRequestedBox(install);
      Inst_LogAlways("QLMessageBox ended");
      return ERROR_SUCCESS;
   });
}
