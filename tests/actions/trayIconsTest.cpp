#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <gmock/gmock.h>

#include "actions/actions.h"
#include "tests/fixtures/qltaskbar.h"
#include "tests/support/installation.h"
#include "tests/support/replace.h"
#include "tests/support/runningProgram.h"

DECLARE_IMPORT(GetWindowThreadProcessId);
DECLARE_IMPORT(OpenProcess);
DECLARE_IMPORT(SendMessageTimeoutW);
DECLARE_IMPORT(Shell_NotifyIconW);
DECLARE_IMPORT(VirtualAllocEx);

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testing::MatchesRegex;
using testing::StartsWith;

// See qltaskbar.cpp for the notation of the toolbars.
struct Taskbar : RunningProgram {
   explicit Taskbar(const std::string& toolbars)
      : RunningProgram(FixturePath("qltaskbar.exe"), toolbars)
   {
   }
};

BOOL RemoveButton(HWND owner, UINT id)
{
   return SendMessageW(FindWindowW(L"Shell_TrayWnd", nullptr), kTaskbarDeleteIcon, id,
                       reinterpret_cast<LPARAM>(owner));
}

class TrayIcons : public ActionTest {
protected:
   // Runs the action and returns the icons that it asked the shell to delete.
   std::string Clean(std::function<BOOL(HWND owner, UINT id)> shell = RemoveButton)
   {
      std::string requested;
      // How a request travels to the taskbar is the shell's own affair.
      const Replace notify(__imp_Shell_NotifyIconW, [&](DWORD message, NOTIFYICONDATAW* request) {
         EXPECT_EQ(message, NIM_DELETE);
         EXPECT_EQ(request->cbSize, 168);
         EXPECT_EQ(request->uFlags, 0);
         requested += static_cast<char>(request->uID);
         return shell(request->hWnd, request->uID);
      });
      EXPECT_EQ(Run(QLCleanupTrayIcons), ERROR_SUCCESS);
      complaints = TakeOwnLines();
      EXPECT_EQ(complaints.at(0), "Cleaning up dangling system tray icons.");
      complaints.erase(complaints.begin());
      return requested;
   }

   std::vector<std::string> complaints;
};

// Remembers the last buffer that was allocated in another process.
class RemoteBuffer {
public:
   bool ExistsIn(const RunningProgram& program) const
   {
      MEMORY_BASIC_INFORMATION region = {};
      EXPECT_TRUE(address_ && VirtualQueryEx(program.Handle(), address_, &region, sizeof region));
      return region.State == MEM_COMMIT;
   }

private:
   void* address_ = nullptr;
   Replace allocate_{__imp_VirtualAllocEx, [this, real = __imp_VirtualAllocEx](auto... args) {
                        return address_ = real(args...);
                     }};
};

TEST_F(TrayIcons, OnlyIconsWithoutAnOwnerAreDeleted)
{
   struct Case {
      const char* toolbars;
      const char* deleted;
      std::vector<testing::Matcher<const std::string&>> complaints;
   };
   const Case cases[] = {
      {"abCdEFg Hi", "abdgi", {}},
      {"aB!c dE",
       "ad",
       {StartsWith("Could not get Button info. ReadProcessMemory failed with" +
                   std::string(20, ' ') + "error 0x")}},
      {"aB - c", "a", {"No System Tray Buttons"}},
   };
   for (const Case& c : cases) {
      SCOPED_TRACE(c.toolbars);
      const Taskbar taskbar(c.toolbars);
      const RemoteBuffer buffer;
      EXPECT_EQ(Clean(), c.deleted);
      EXPECT_THAT(complaints, ElementsAreArray(c.complaints));
      EXPECT_FALSE(buffer.ExistsIn(taskbar));
      EXPECT_EQ(Clean(), "");
   }
}

TEST_F(TrayIcons, TheWalkEndsWhateverTheShellAnswers)
{
   const Taskbar taskbar("aBc");
   EXPECT_EQ(Clean([](auto...) { return FALSE; }), "ac");
   EXPECT_EQ(Clean([](auto...) { return TRUE; }), "aaa");
}

TEST_F(TrayIcons, AButtonThatVanishedIsNotTakenForTheOneBefore)
{
   const Taskbar taskbar("ab");
   const auto loseTheOther = [](HWND owner, UINT) {
      RemoveButton(owner, 'b');
      return FALSE;
   };
   EXPECT_EQ(Clean(loseTheOther), "a");
   EXPECT_THAT(complaints,
               ElementsAre("Could not get Button info. TB_GETBUTTON failed for button 1"));
}

TEST_F(TrayIcons, TheWalkEndsWhenTheToolbarClaimsButtonsWithoutEnd)
{
   const Taskbar taskbar("A");
   int questions = 0;
   const Replace endless(
      __imp_SendMessageTimeoutW,
      [&, real = __imp_SendMessageTimeoutW](HWND toolbar, UINT message, WPARAM, LPARAM buffer,
                                            UINT flags, UINT timeout, DWORD_PTR* answer) {
         *answer = INT_MAX;
         return ++questions != 2 || real(toolbar, message, 0, buffer, flags, timeout, answer);
      });
   EXPECT_EQ(Clean(), "");
   EXPECT_THAT(complaints, IsEmpty());
   EXPECT_LT(questions, 10'000);
}

TEST_F(TrayIcons, AToolbarThatDoesNotAnswerKeepsTheBufferItMayYetWriteTo)
{
   const Taskbar taskbar("a");
   const RemoteBuffer buffer;
   const Replace hung(__imp_SendMessageTimeoutW,
                      [real = __imp_SendMessageTimeoutW](HWND toolbar, UINT message, auto... rest) {
                         return message != TB_GETBUTTON && real(toolbar, message, rest...);
                      });
   EXPECT_EQ(Clean(), "");
   EXPECT_TRUE(buffer.ExistsIn(taskbar));
}

TEST_F(TrayIcons, AToolbarThatCannotBeReachedEndsTheEnumeration)
{
   const Taskbar taskbar("a b");
   const Replace noMemory(__imp_VirtualAllocEx, FAIL_WITH(ERROR_COMMITMENT_LIMIT));
   EXPECT_EQ(Clean(), "");
   EXPECT_THAT(complaints, ElementsAre("VirtualAllocEx failed with error 0x5af"));

   const Replace denied(__imp_OpenProcess, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_EQ(Clean(), "");
   EXPECT_THAT(complaints, ElementsAre("Open Process failed for process " +
                                       std::to_string(taskbar.Id()) + " with error 0x5"));

   const Replace gone(__imp_GetWindowThreadProcessId, FAIL_WITH(ERROR_INVALID_WINDOW_HANDLE));
   EXPECT_EQ(Clean(), "");
   EXPECT_THAT(complaints, ElementsAre(StartsWith("Could not get owner proc for window 0x")));
}

TEST_F(TrayIcons, AMissingTaskbarOrNotificationAreaIsOnlyLogged)
{
   const std::string notFound = " not found QLCleanupTrayIcons, GetLastError - 0x\\w+ ";
   Clean();
   EXPECT_THAT(complaints, ElementsAre(MatchesRegex("Shell Tray Window" + notFound)));

   const Taskbar taskbar("");
   Clean();
   EXPECT_THAT(complaints, ElementsAre(MatchesRegex("TrayNotifyWnd" + notFound)));
}

} // namespace
