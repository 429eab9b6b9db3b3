#include "common/installerWindow.h"

#include <gmock/gmock.h>

#include "lib/misc/handles.h"
#include "lib/misc/product.h"
#include "tests/support/capturedLog.h"
#include "tests/support/replace.h"

DECLARE_IMPORT(GetDesktopWindow);

namespace {

using testing::Contains;
using testing::HasSubstr;
using testing::Not;

using UniqueWindow = UniqueResource<HWND, DestroyWindow>;

constexpr wchar_t kDialog[] = L"MsiDialogCloseClass";
constexpr wchar_t kOther[] = L"QlOtherClass";

UniqueWindow Open(const wchar_t* className, const std::string& title)
{
   WNDCLASSW windowClass = {};
   windowClass.lpfnWndProc = DefWindowProcW;
   windowClass.lpszClassName = className;
   RegisterClassW(&windowClass);
   return UniqueWindow(CreateWindowW(className, Wide(title).c_str(), WS_POPUP, 0, 0, 10, 10,
                                     nullptr, nullptr, nullptr, nullptr));
}

class InstallerWindow : public testing::Test {
protected:
   const ScratchKey key{HKEY_LOCAL_MACHINE, "SOFTWARE\\Qelvar, Inc."};
   SessionLog log;
};

TEST_F(InstallerWindow, TheBestOfTheOpenWindowsIsChosen)
{
   key.Set("", "Wnd", RegistryValue::String("Setup 設定"));
   // The best comes first, since a looser search would find the newest window.
   UniqueWindow byRank[] = {
      Open(kDialog, "Setup 設定"),
      Open(kDialog, Product_GetName()),
      Open(kOther, Product_GetName()),
      Open(kDialog, "Another %s"),
   };
   const UniqueWindow decoy = Open(kOther, "Setup 設定");
   for (UniqueWindow& window : byRank) {
      EXPECT_THAT(log.Take(), Not(Contains(HasSubstr("Util_GetInstallerWnd"))));
      EXPECT_EQ(Util_GetInstallerWnd(), window.get());
      window.reset();
   }
   EXPECT_THAT(log.Take(),
               Contains("I1: Util_GetInstallerWnd: Attaching to window with title \"Another %s\""));
}

TEST_F(InstallerWindow, TheDesktopIsTheLastResort)
{
   EXPECT_EQ(Util_GetInstallerWnd(), GetDesktopWindow());
   EXPECT_THAT(log.Take(),
               Contains(WithWinCode("W1: Util_GetInstallerWnd: Failed to get window text", 0)));

   const Replace noDesktop(__imp_GetDesktopWindow, FAIL_WITH(ERROR_ACCESS_DENIED));
   EXPECT_EQ(Util_GetInstallerWnd(), nullptr);
   EXPECT_THAT(log.Take(), Contains("W1: Util_GetInstallerWnd: Failed to find a window handle"));
}

} // namespace
