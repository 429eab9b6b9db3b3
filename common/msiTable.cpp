#include "common/msiTable.h"

#include "common/log.h"

QueryResult MsiQuery::Execute(MSIHANDLE install, const char* sql)
{
   database_ = MsiGetActiveDatabase(install);
   if (!database_) {
      Inst_LogAlways("Failed to get active database.");
      return QueryResult::kNoDatabase;
   }
   if (const UINT result = MsiDatabaseOpenViewA(database_, sql, &view_)) {
      Inst_LogAlways("Failed to open database view: %i", result);
      return QueryResult::kCannotOpenView;
   }
   if (const UINT result = MsiViewExecute(view_, 0)) {
      Inst_LogAlways("Failed to execute view: %i", result);
      return QueryResult::kCannotExecute;
   }
   return QueryResult::kDone;
}

UINT MsiQuery::Fetch()
{
   return MsiViewFetch(view_, &row_);
}

QueryResult ForEachRow(MSIHANDLE install, const char* sql,
                       const std::function<bool(MSIHANDLE row)>& visit)
{
   MsiQuery query;
   if (const QueryResult result = query.Execute(install, sql); result != QueryResult::kDone) {
      return result;
   }
   for (;;) {
      const UINT result = query.Fetch();
      if (result == ERROR_NO_MORE_ITEMS) {
         return QueryResult::kDone;
      }
      if (result != ERROR_SUCCESS) {
         Inst_LogAlways("Failed to fetch a record: %i", result);
         return QueryResult::kCannotFetch;
      }
      if (!visit(query.Row())) {
         return QueryResult::kStopped;
      }
   }
}

std::optional<std::string> ReadColumn(MSIHANDLE row, UINT column, DWORD bufferSize,
                                      const char* failureFormat)
{
   std::string text(bufferSize, '\0');
   DWORD size = bufferSize;
   if (const UINT result = MsiU_RecordGetString(row, column, text.data(), &size)) {
      Inst_LogAlways(failureFormat, result);
      return std::nullopt;
   }
   text.resize(size);
   return text;
}

std::optional<int> ReadIntColumn(MSIHANDLE row, UINT column)
{
   const int number = MsiRecordGetInteger(row, column);
   return number == static_cast<int>(MSI_NULL_INTEGER) ? std::nullopt : std::optional(number);
}
