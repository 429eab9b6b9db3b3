// The action that removes the notification icons of programs that are gone.

#include <windows.h>

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "actions/actions.h"
#include "actions/frame.h"
#include "lib/misc/handles.h"

namespace {

constexpr char kActionName[] = "QLCleanupTrayIcons";

// A shell that hangs or talks nonsense must not hold the installation up.
constexpr UINT kAnswerTimeoutMs = 10'000;
constexpr LRESULT kMaxButtons = 4096;

// The beginning of the shell's private record of an icon, which a button's dwData points to.
struct Icon {
   HWND owner;
   UINT id;
};
constexpr size_t kIconSize = offsetof(Icon, id) + sizeof(Icon::id); // without the padding

// Nothing when the toolbar does not answer.
std::optional<LRESULT> Ask(HWND toolbar, UINT message, WPARAM index = 0, void* buffer = nullptr)
{
   DWORD_PTR answer = 0;
   if (!SendMessageTimeoutW(toolbar, message, index, reinterpret_cast<LPARAM>(buffer),
                            SMTO_ABORTIFHUNG, kAnswerTimeoutMs, &answer)) {
      return std::nullopt;
   }
   return static_cast<LRESULT>(answer);
}

// Reads the icons of a toolbar in another process, through a buffer that it owns there.
class IconReader {
public:
   explicit IconReader(HWND toolbar) : toolbar_(toolbar) {}
   IconReader(const IconReader&) = delete;
   IconReader& operator=(const IconReader&) = delete;
   ~IconReader()
   {
      if (buffer_) {
         VirtualFreeEx(process_.get(), buffer_, 0, MEM_RELEASE);
      }
   }

   bool Open()
   {
      DWORD processId = 0;
      GetWindowThreadProcessId(toolbar_, &processId);
      if (processId == 0) {
         Inst_LogAlways("Could not get owner proc for window 0x%x", HandleToULong(toolbar_));
         return false;
      }
      process_.reset(OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ, FALSE, processId));
      if (!process_) {
         Inst_LogAlways("Open Process failed for process %d with error 0x%x", processId,
                        GetLastError());
         return false;
      }
      buffer_ =
         VirtualAllocEx(process_.get(), nullptr, sizeof(TBBUTTON), MEM_COMMIT, PAGE_READWRITE);
      if (!buffer_) {
         Inst_LogAlways("VirtualAllocEx failed with error 0x%x", GetLastError());
      }
      return buffer_ != nullptr;
   }

   // After a failure the reader is of no more use.
   std::optional<Icon> Read(int index)
   {
      const auto answer = Ask(toolbar_, TB_GETBUTTON, index, buffer_);
      if (!answer) {
         // The toolbar may yet write there, and freeing the buffer would then crash the shell.
         buffer_ = nullptr;
      }
      if (!answer.value_or(FALSE)) {
         Inst_LogAlways("Could not get Button info. TB_GETBUTTON failed for button %d", index);
         return std::nullopt;
      }
      TBBUTTON button = {};
      Icon icon = {};
      if (!ReadProcessMemory(process_.get(), buffer_, &button, sizeof button, nullptr) ||
          !ReadProcessMemory(process_.get(), reinterpret_cast<void*>(button.dwData), &icon,
                             kIconSize, nullptr)) {
         Inst_LogAlways(
            "Could not get Button info. ReadProcessMemory failed with                    error 0x%x",
            GetLastError());
         return std::nullopt;
      }
      return icon;
   }

private:
   HWND toolbar_;
   UniqueHandle process_;
   void* buffer_ = nullptr;
};

bool DeleteIcon(const Icon& icon)
{
   NOTIFYICONDATAW request = {};
   request.cbSize = NOTIFYICONDATAW_V1_SIZE;
   request.hWnd = icon.owner;
   request.uID = icon.id;
   return Shell_NotifyIconW(NIM_DELETE, &request);
}

// The count is never asked for again, so every round brings the end one nearer.
void DeleteOrphanedIcons(IconReader& reader, int count)
{
   for (int index = 0; index < count;) {
      const auto icon = reader.Read(index);
      if (!icon) {
         return;
      }
      if (!IsWindow(icon->owner) && DeleteIcon(*icon)) {
         count--; // the buttons behind it have moved down
      } else {
         index++;
      }
   }
}

bool IsToolbar(HWND window)
{
   char className[MAX_PATH] = {};
   GetClassNameA(window, className, sizeof className);
   return _stricmp(className, TOOLBARCLASSNAMEA) == 0;
}

BOOL CALLBACK CleanupTrayIconsCallback(HWND window, LPARAM)
{
   if (!IsToolbar(window)) {
      return TRUE;
   }
   const LRESULT count = Ask(window, TB_BUTTONCOUNT).value_or(0);
   if (count < 1) {
      Inst_LogAlways("No System Tray Buttons");
      return FALSE;
   }
   IconReader reader(window);
   if (!reader.Open()) {
      return FALSE;
   }
   DeleteOrphanedIcons(reader, static_cast<int>(std::min(count, kMaxButtons)));
   return TRUE;
}

HWND FindNotificationArea()
{
   const HWND taskbar = FindWindowA("Shell_TrayWnd", nullptr);
   if (!IsWindow(taskbar)) {
      Inst_LogAlways("Shell Tray Window not found %s, GetLastError - 0x%x ", kActionName,
                     GetLastError());
      return nullptr;
   }
   const HWND area = FindWindowExA(taskbar, nullptr, "TrayNotifyWnd", nullptr);
   if (!IsWindow(area)) {
      Inst_LogAlways("TrayNotifyWnd not found %s, GetLastError - 0x%x ", kActionName,
                     GetLastError());
      return nullptr;
   }
   return area;
}

} // namespace

extern "C" UINT WINAPI QLCleanupTrayIcons(MSIHANDLE)
{
   return RunAction([] {
      Inst_LogAlways("Cleaning up dangling system tray icons.");
      if (const HWND area = FindNotificationArea()) {
         EnumChildWindows(area, CleanupTrayIconsCallback, 0);
      }
      return ERROR_SUCCESS;
   });
}
