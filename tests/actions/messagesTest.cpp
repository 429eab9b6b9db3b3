#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/support/boxAnswerer.h"
#include "tests/support/installation.h"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;

PostedMessage PostedWarning(int number)
{
   return {INSTALLMESSAGE_WARNING, {std::to_string(number)}};
}

class DisplayWarnings : public ActionTest {
protected:
   // Wine returns the rows in the order in which their conditions first came into the database.
   void CreateTable(const std::vector<std::vector<Field>>& rows)
   {
      install.AddTable("QLDisplayWarnings");
      for (const std::vector<Field>& row : rows) {
         install.AddRow("QLDisplayWarnings", row);
      }
   }
};

TEST_F(DisplayWarnings, TrueConditionsPostTheirMessagesUntilOneHasNone)
{
   install.Set("NAME", "日本");
   CreateTable({{nullptr, 25000},
                {"NAME = \"日本\"", 25001},
                {"NAME = \"%s\"", nullptr},
                {"((", 25003},
                {"4 = 4", 25004},
                {"5 = 5", nullptr},
                {"6 = 6", 25006}});
   EXPECT_EQ(Run(QLDisplayWarnings), 0u);
   EXPECT_THAT(install.Messages(), ElementsAre(PostedWarning(25001), PostedWarning(25004)));
   EXPECT_THAT(TakeOwnLines(),
               ElementsAre("QLDisplayWarnings running",
                           "Condition \"\" is not TRUE, do not show message.",
                           "Condition \"NAME = \"%s\"\" is not TRUE, do not show message.",
                           "Condition \"((\" is not TRUE, do not show message.",
                           "Failed to retrieve message number.", "QLDisplayWarnings ended"));
}

TEST_F(DisplayWarnings, AMissingTableOrAnOverlongConditionIsOnlyLogged)
{
   EXPECT_EQ(Run(QLDisplayWarnings), 0u);
   EXPECT_THAT(TakeOwnLines(), testing::Contains("Failed to open database view: 1615"));

   const std::string longest = "NOT " + std::string(123, 'X');
   CreateTable({{longest, 25001}, {longest + "X", 25002}, {"3 = 3", 25003}});
   EXPECT_EQ(Run(QLDisplayWarnings), 0u);
   EXPECT_THAT(install.Messages(), ElementsAre(PostedWarning(25001)));
   EXPECT_THAT(TakeOwnLines(), testing::Contains("Failed to retrieve condition string: 234"));
}

class ErrorMessageBox : public ActionTest {
protected:
   ErrorMessageBox()
   {
      install.AddRow("Error", {25000, kText});
      install.AddRow("Error", {25001, nullptr});
      install.Set("ProductName", "製品");
      install.Set("MSGBOX_RTN", "before");
   }

   // Returns MSGBOX_RTN.
   std::string Show(const std::string& uiLevel, const std::string& data)
   {
      install.Set("UILevel", uiLevel);
      install.Set("MSGBOX_DATA", data);
      EXPECT_EQ(Run(QLMessageBox), 0u);
      return install.Get("MSGBOX_RTN");
   }

   static constexpr char kText[] = "続けますか [ProductName] %s";
   BoxAnswerer user;
};

TEST_F(ErrorMessageBox, TheMessageIsShownAsItStandsAndTheAnswerIsStored)
{
   user.Press(IDNO);
   EXPECT_EQ(Show("3", "25000;36"), "7");
   EXPECT_THAT(user.Take(), ElementsAre(ShownBox{kText, "製品", MB_ICONQUESTION, {IDYES, IDNO}}));

   for (const char* data : {"25000", "25000;0", " 25000 OR Error=25001;x"}) {
      EXPECT_EQ(Show("5", data), "1");
      EXPECT_THAT(user.Take(), ElementsAre(ShownBox{kText, "製品", MB_ICONEXCLAMATION})) << data;
   }
}

TEST_F(ErrorMessageBox, WithoutAUserOrAMessageNothingIsShownOrStored)
{
   const auto expectOnlyLine = [&](const char* uiLevel, const char* data, const char* line) {
      EXPECT_EQ(Show(uiLevel, data), "before");
      EXPECT_THAT(user.Take(), IsEmpty());
      EXPECT_THAT(TakeOwnLines(), ElementsAre("QLMessageBox running.", line, "QLMessageBox ended"));
   };
   expectOnlyLine("2", "25000", "Silent install so exiting.");
   expectOnlyLine("5", "", "Message box parameter property not set.");
   expectOnlyLine("5", "x;25000", "Error number property not set.");
   expectOnlyLine("5", "25001", "Failed to retrieve error string : 234, size : 0");
   expectOnlyLine("5", "25002", "Failed to fetch the records : 259");
   install.Sql("DROP TABLE `Error`");
   expectOnlyLine("5", "25000", "Failed to open database view: 1615");
}

} // namespace
