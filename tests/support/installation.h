// A real installer session on a small package of its own, to call the actions with. All text is
// UTF-8. Only one may exist at a time, and it fails the test if a handle is left open at its end.

#pragma once

#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>

#include "common/msiWrappers.h"
#include "tests/support/capturedLog.h"
#include "tests/support/scratch.h"

// A wide string is for text that is not well-formed; nullptr leaves the field null.
using Field = std::variant<std::nullptr_t, int, std::string, std::wstring>;

struct PostedMessage {
   UINT type;                       // INSTALLMESSAGE_ERROR or _WARNING, with the MB_ flags
   std::vector<std::string> fields; // from [1], the number of the message, on

   bool operator==(const PostedMessage&) const = default;
};

void PrintTo(const PostedMessage& message, std::ostream* out);

class Installation {
public:
   static constexpr char kProductCode[] = "{12345678-9ABC-DEF0-1234-56789ABCDEF0}";
   static constexpr char kProductName[] = "Test Product";

   // The package has an empty Error table, a directory INSTALLDIR and no components.
   Installation();
   ~Installation();

   MSIHANDLE Handle() const { return handle_; }

   void Set(const std::string& property, const std::string& value);
   std::string Get(const std::string& property) const;

   // Runs a statement on the package's database, with a field for each question mark.
   void Sql(const std::string& statement, const std::vector<Field>& fields = {});

   // Creates one of the three custom tables. The key of QLRegistry64 is a number, which orders it.
   void AddTable(const std::string& table);

   // Adds a row, with a field for every column, to one of those or to the Error table.
   void AddRow(const std::string& table, const std::vector<Field>& fields);

   // Adds a component, which Cost() puts in the requested state.
   void AddComponent(const std::string& name, INSTALLSTATE requested);

   // Runs the costing actions, after which component states and target paths exist.
   void Cost();

   // The errors and warnings posted so far.
   const std::vector<PostedMessage>& Messages() const { return messages_; }

private:
   ScratchDir folder_;
   MsiHandleHolder handle_;
   std::vector<std::pair<std::string, INSTALLSTATE>> components_;
   std::vector<PostedMessage> messages_;
};

using Action = UINT(WINAPI*)(MSIHANDLE);

// The fixture for tests of actions.
class ActionTest : public testing::Test {
protected:
   // Calls the action and expects it to have closed the log.
   UINT Run(Action action);
   UINT Run(Action action, const std::string& customActionData);

   // The lines since the last call that the action wrote itself, without their "I0: ".
   std::vector<std::string> TakeOwnLines();

   Installation install;
   CapturedLog log;
};
