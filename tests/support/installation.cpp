#include "tests/support/installation.h"

#include <wtypes.h>

#include <map>

namespace {

constexpr const char* kSchema[] = {
   "CREATE TABLE `Property` (`Property` CHAR(72) NOT NULL, `Value` LONGCHAR PRIMARY KEY `Property`)",
   "CREATE TABLE `Directory` (`Directory` CHAR(72) NOT NULL, `Directory_Parent` CHAR(72), "
   "`DefaultDir` CHAR(255) NOT NULL PRIMARY KEY `Directory`)",
   "CREATE TABLE `Component` (`Component` CHAR(72) NOT NULL, `ComponentId` CHAR(38), "
   "`Directory_` CHAR(72) NOT NULL, `Attributes` SHORT NOT NULL, `Condition` CHAR(255), "
   "`KeyPath` CHAR(72) PRIMARY KEY `Component`)",
   "INSERT INTO `Directory` (`Directory`, `DefaultDir`) VALUES ('TARGETDIR', 'SourceDir')",
   "INSERT INTO `Directory` (`Directory`, `Directory_Parent`, `DefaultDir`) "
   "VALUES ('INSTALLDIR', 'TARGETDIR', 'Product')",
};

// The first column is the key.
const std::map<std::string, std::vector<std::pair<std::string, std::string>>> kColumns = {
   {"Error", {{"Error", "SHORT"}, {"Message", "LONGCHAR"}}},
   {"QLAppSearch", {{"Property", "CHAR(255)"}, {"Name", "LONGCHAR"}, {"Attribute", "SHORT"}}},
   {"QLDisplayWarnings", {{"Condition", "CHAR(255)"}, {"Message", "SHORT"}}},
   {"QLRegistry64",
    {{"Registry", "SHORT"},
     {"Root", "SHORT"},
     {"Key", "LONGCHAR"},
     {"Name", "LONGCHAR"},
     {"Value", "LONGCHAR"},
     {"Component_", "LONGCHAR"}}},
};

// Lists what `describe` makes of the name and type of each column.
template <typename Describe>
std::string ListColumns(const std::string& table, Describe describe)
{
   std::string list;
   for (const auto& [name, type] : kColumns.at(table)) {
      list += (list.empty() ? "" : ", ") + describe("`" + name + "`", type);
   }
   return list;
}

void Execute(MSIHANDLE database, const std::string& statement, const std::vector<Field>& fields)
{
   const MsiHandleHolder record(fields.empty() ? 0 : MsiCreateRecord(fields.size()));
   for (UINT i = 0; i < fields.size(); i++) {
      if (const auto* number = std::get_if<int>(&fields[i])) {
         MsiRecordSetInteger(record, i + 1, *number);
      } else if (const auto* text = std::get_if<std::string>(&fields[i])) {
         MsiRecordSetStringW(record, i + 1, Wide(*text).c_str());
      } else if (const auto* wide = std::get_if<std::wstring>(&fields[i])) {
         MsiRecordSetStringW(record, i + 1, wide->c_str());
      }
   }
   MsiHandleHolder view;
   ASSERT_EQ(MsiDatabaseOpenViewW(database, Wide(statement).c_str(), &view), 0u) << statement;
   ASSERT_EQ(MsiViewExecute(view, record), 0u) << statement;
}

void CreatePackage(const std::wstring& path)
{
   MsiHandleHolder database;
   ASSERT_EQ(MsiOpenDatabaseW(path.c_str(), reinterpret_cast<LPCWSTR>(MSIDBOPEN_CREATE), &database),
             0u);
   for (const char* statement : kSchema) {
      Execute(database, statement, {});
   }
   const std::string setProperty = "INSERT INTO `Property` (`Property`, `Value`) VALUES (?, ?)";
   Execute(database, setProperty, {"ProductCode", Installation::kProductCode});
   Execute(database, setProperty, {"ProductName", Installation::kProductName});

   enum SummaryProperty {
      kTemplate = 7,
      kPackageCode = 9,
      kInstallerVersion = 14,
      kSourceFlags
   };
   MsiHandleHolder summary;
   ASSERT_EQ(MsiGetSummaryInformationW(database, nullptr, 4, &summary), 0u);
   MsiSummaryInfoSetPropertyW(summary, kTemplate, VT_LPSTR, 0, nullptr, L"x64;1033");
   MsiSummaryInfoSetPropertyW(summary, kPackageCode, VT_LPSTR, 0, nullptr,
                              L"{0F6A3C52-7B1E-4D09-9A44-51C2E8D7B630}");
   MsiSummaryInfoSetPropertyW(summary, kInstallerVersion, VT_I4, 200, nullptr, nullptr);
   MsiSummaryInfoSetPropertyW(summary, kSourceFlags, VT_I4, 0, nullptr, nullptr);
   ASSERT_EQ(MsiSummaryInfoPersist(summary), 0u);
   ASSERT_EQ(MsiDatabaseCommit(database), 0u);
}

// `read` is one of the installer's readers, given its buffer and size.
template <typename Read>
std::string ReadText(Read read)
{
   std::wstring text;
   DWORD size = 0;
   read(text.data(), &size);
   text.resize(size++);
   EXPECT_EQ(read(text.data(), &size), 0u);
   return Narrow(text);
}

int WINAPI CollectMessage(void* messages, UINT type, MSIHANDLE record)
{
   PostedMessage message = {type, {}};
   for (UINT field = 1; field <= MsiRecordGetFieldCount(record); field++) {
      message.fields.push_back(ReadText([&](wchar_t* buffer, DWORD* size) {
         return MsiRecordGetStringW(record, field, buffer, size);
      }));
   }
   static_cast<std::vector<PostedMessage>*>(messages)->push_back(message);
   return IDOK;
}

} // namespace

void PrintTo(const PostedMessage& message, std::ostream* out)
{
   *out << "type 0x" << std::hex << message.type << " " << testing::PrintToString(message.fields);
}

Installation::Installation()
{
   const std::wstring path = Wide(folder_.Path("test.msi"));
   CreatePackage(path);
   MsiSetInternalUI(INSTALLUILEVEL_NONE, nullptr);
   EXPECT_EQ(MsiOpenPackageW(path.c_str(), &handle_), 0u);
   AddTable("Error");
   MsiSetExternalUIRecord(CollectMessage, INSTALLLOGMODE_ERROR | INSTALLLOGMODE_WARNING, &messages_,
                          nullptr);
}

Installation::~Installation()
{
   MsiSetExternalUIRecord(nullptr, 0, nullptr, nullptr);
   handle_ = 0;
   EXPECT_EQ(MsiCloseAllHandles(), 0u) << "installer handles were left open";
}

void Installation::Set(const std::string& property, const std::string& value)
{
   EXPECT_EQ(MsiSetPropertyW(handle_, Wide(property).c_str(), Wide(value).c_str()), 0u);
}

std::string Installation::Get(const std::string& property) const
{
   return ReadText([&](wchar_t* buffer, DWORD* size) {
      return MsiGetPropertyW(handle_, Wide(property).c_str(), buffer, size);
   });
}

void Installation::Sql(const std::string& statement, const std::vector<Field>& fields)
{
   Execute(MsiHandleHolder(MsiGetActiveDatabase(handle_)), statement, fields);
}

void Installation::AddTable(const std::string& table)
{
   const std::string columns =
      ListColumns(table, [](const auto& name, const auto& type) { return name + " " + type; });
   Sql("CREATE TABLE `" + table + "` (" + columns + " PRIMARY KEY `" +
       kColumns.at(table).front().first + "`)");
}

void Installation::AddRow(const std::string& table, const std::vector<Field>& fields)
{
   const std::string names = ListColumns(table, [](const auto& name, auto&) { return name; });
   const std::string marks = ListColumns(table, [](auto&&...) { return std::string("?"); });
   Sql("INSERT INTO `" + table + "` (" + names + ") VALUES (" + marks + ")", fields);
}

void Installation::AddComponent(const std::string& name, INSTALLSTATE requested)
{
   Sql("INSERT INTO `Component` (`Component`, `Directory_`, `Attributes`) "
       "VALUES (?, 'INSTALLDIR', 0)",
       {name});
   components_.emplace_back(name, requested);
}

void Installation::Cost()
{
   for (const wchar_t* action : {L"CostInitialize", L"FileCost", L"CostFinalize"}) {
      ASSERT_EQ(MsiDoActionW(handle_, action), 0u);
   }
   for (const auto& [name, requested] : components_) {
      ASSERT_EQ(MsiSetComponentStateA(handle_, name.c_str(), requested), 0u);
   }
}

UINT ActionTest::Run(Action action)
{
   const UINT result = action(install.Handle());
   EXPECT_FALSE(log.IsOpen());
   return result;
}

UINT ActionTest::Run(Action action, const std::string& customActionData)
{
   install.Set("CustomActionData", customActionData);
   return Run(action);
}

std::vector<std::string> ActionTest::TakeOwnLines()
{
   std::vector<std::string> own;
   for (const std::string& line : log.Take()) {
      if (line.starts_with("I0: ")) {
         own.push_back(line.substr(4));
      }
   }
   return own;
}
