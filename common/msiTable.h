// Reading the tables of the running installation. Only immediate actions can.

#pragma once

#include <functional>
#include <optional>
#include <string>

#include "common/msiWrappers.h"

enum class QueryResult {
   kDone,
   kNoDatabase,
   kCannotOpenView, // as for a table that the package does not have
   kCannotExecute,
   kCannotFetch,
   kStopped, // by the visitor of ForEachRow
};

// A query on the active database and the row that it stands on.
class MsiQuery {
public:
   // Logs the step that fails.
   QueryResult Execute(MSIHANDLE install, const char* sql);

   // Closes the row and moves to the next. Returns the installer's result.
   UINT Fetch();

   MSIHANDLE Row() const { return row_; }

private:
   MsiHandleHolder database_;
   MsiHandleHolder view_;
   MsiHandleHolder row_;
};

// Hands each row of the query to the visitor, until that returns false or there is no further row.
// A fetch that fails otherwise is logged.
QueryResult ForEachRow(MSIHANDLE install, const char* sql,
                       const std::function<bool(MSIHANDLE row)>& visit);

// Reads a text column that, with its NUL, must fit bufferSize bytes. When it cannot, logs the
// failure, whose format takes the installer's result, and returns nothing.
std::optional<std::string> ReadColumn(MSIHANDLE row, UINT column, DWORD bufferSize,
                                      const char* failureFormat);

// Reads a number column; nothing when it is null.
std::optional<int> ReadIntColumn(MSIHANDLE row, UINT column);
