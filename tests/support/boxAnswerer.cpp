#include "tests/support/boxAnswerer.h"

#include <gmock/gmock.h>

#include "lib/misc/product.h"
#include "tests/support/scratch.h"

namespace {

constexpr DWORD kPollMs = 5;

// A box becomes visible only when its controls are complete.
HWND FindBox(DWORD thread)
{
   for (HWND window = nullptr; (window = FindWindowExW(nullptr, window, WC_DIALOG, nullptr));) {
      if (GetWindowThreadProcessId(window, nullptr) == thread && IsWindowVisible(window)) {
         return window;
      }
   }
   return nullptr;
}

std::vector<HWND> Controls(HWND box, const wchar_t* className)
{
   std::vector<HWND> controls;
   for (HWND control = nullptr; (control = FindWindowExW(box, control, className, nullptr));) {
      if (IsWindowVisible(control)) {
         controls.push_back(control);
      }
   }
   return controls;
}

std::string TextOf(HWND window)
{
   std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
   text.resize(GetWindowTextW(window, text.data(), text.size()));
   return Narrow(text);
}

UINT IconOf(HWND control)
{
   const std::pair<const wchar_t*, UINT> icons[] = {{IDI_HAND, MB_ICONHAND},
                                                    {IDI_QUESTION, MB_ICONQUESTION},
                                                    {IDI_EXCLAMATION, MB_ICONEXCLAMATION},
                                                    {IDI_ASTERISK, MB_ICONASTERISK}};
   const auto shown = reinterpret_cast<HICON>(SendMessageW(control, STM_GETICON, 0, 0));
   for (const auto& [name, flag] : icons) {
      if (shown == LoadIconW(nullptr, name)) {
         return flag;
      }
   }
   return 0;
}

ShownBox Read(HWND window)
{
   ShownBox box = {"", TextOf(window), 0, {}};
   for (const HWND control : Controls(window, L"Static")) {
      if ((GetWindowLongW(control, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) {
         box.icon = IconOf(control);
      } else {
         box.text = TextOf(control);
      }
   }
   for (const HWND button : Controls(window, L"Button")) {
      box.buttons.insert(GetDlgCtrlID(button));
   }
   return box;
}

} // namespace

void PrintTo(const ShownBox& box, std::ostream* out)
{
   *out << '"' << box.text << "\" under \"" << box.caption << "\" with icon " << box.icon
        << " and buttons " << testing::PrintToString(box.buttons);
}

BoxAnswerer::BoxAnswerer()
   : installerWindow_(CreateWindowW(L"Static", Wide(Product_GetName()).c_str(), WS_POPUP, 0, 0, 10,
                                    10, nullptr, nullptr, nullptr, nullptr)),
     thread_([this, shower = GetCurrentThreadId()](std::stop_token stop) {
        for (; !stop.stop_requested(); Sleep(kPollMs)) {
           if (const HWND window = FindBox(shower)) {
              Answer(window);
           }
        }
     })
{
}

void BoxAnswerer::Answer(HWND window)
{
   const ShownBox box = Read(window);
   {
      const std::lock_guard lock(mutex_);
      boxes_.push_back(box);
      owners_.push_back(GetWindow(window, GW_OWNER));
   }
   const int button = box.buttons.contains(button_) ? button_.load() : *box.buttons.begin();
   PostMessageW(window, WM_COMMAND, button, 0);
   while (IsWindow(window)) {
      Sleep(kPollMs);
   }
}

std::vector<ShownBox> BoxAnswerer::Take()
{
   const std::lock_guard lock(mutex_);
   EXPECT_THAT(std::exchange(owners_, {}), testing::Each(installerWindow_.get()));
   return std::exchange(boxes_, {});
}
