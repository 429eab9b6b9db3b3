#include "common/installerWindow.h"

#include "common/log.h"
#include "common/registry.h"
#include "lib/misc/product.h"
#include "lib/unicode/wideArg.h"

namespace {

constexpr wchar_t kDialogClass[] = L"MsiDialogCloseClass";
constexpr int kLoggedTitleSize = 128;

// nullptr stands for any class or any title.
HWND FindTopLevelWindow(const wchar_t* className, const char* title)
{
   const WideArg wideTitle(title);
   return wideTitle.Failed() ? nullptr : FindWindowW(className, wideTitle.Get());
}

HWND FindByTitle()
{
   char title[MAX_PATH];
   if (Util_GetKeyValueString(HKEY_LOCAL_MACHINE, kMakerKey, "Wnd", title, sizeof title, FALSE,
                              FALSE)) {
      if (const HWND dialog = FindTopLevelWindow(kDialogClass, title)) {
         return dialog;
      }
   }
   const HWND dialog = FindTopLevelWindow(kDialogClass, Product_GetName());
   return dialog ? dialog : FindTopLevelWindow(nullptr, Product_GetName());
}

void LogTitle(HWND window)
{
   char title[kLoggedTitleSize];
   SetLastError(ERROR_SUCCESS); // an empty title sets none
   if (GetWindowTextA(window, title, sizeof title) > 0) {
      Inst_Log(kLogInfo, "Util_GetInstallerWnd: Attaching to window with title \"%s\"", title);
   } else {
      Inst_LogLastError(kLogWarning, GetLastError(),
                        "Util_GetInstallerWnd: Failed to get window text");
   }
}

} // namespace

HWND Util_GetInstallerWnd()
{
   if (const HWND window = FindByTitle()) {
      return window;
   }
   const HWND dialog = FindTopLevelWindow(kDialogClass, nullptr);
   const HWND window = dialog ? dialog : GetDesktopWindow();
   if (!window) {
      Inst_Log(kLogWarning, "Util_GetInstallerWnd: Failed to find a window handle");
      return nullptr;
   }
   LogTitle(window);
   return window;
}
