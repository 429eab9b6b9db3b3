#include "lib/misc/posix.h"

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <string_view>

#include "lib/unicode/wideArg.h"

namespace {

// Sets errno and the last error for a path that must not reach the C runtime.
bool PosixAcceptPath(const WideArg& path)
{
   if (path.Failed()) {
      return FailUntranslatable(false);
   }
   const std::wstring_view units = path.Get() ? path.Get() : L"";
   if (units.size() >= MAX_PATH && !units.starts_with(LR"(\\?\)")) {
      errno = ENAMETOOLONG;
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
   }
   return true;
}

} // namespace

int Posix_Access(const char* path, int mode)
{
   const WideArg widePath(path);
   return PosixAcceptPath(widePath) ? _waccess(widePath.Get(), mode) : -1;
}

FILE* Posix_Fopen(const char* path, const char* mode)
{
   const WideArg widePath(path);
   if (!PosixAcceptPath(widePath)) {
      return nullptr;
   }
   const WideArg wideMode(mode);
   return wideMode.Failed() ? FailUntranslatable(nullptr) : _wfopen(widePath.Get(), wideMode.Get());
}

int Posix_Open(const char* path, int flags, int permissions)
{
   const WideArg widePath(path);
   return PosixAcceptPath(widePath) ? _wopen(widePath.Get(), flags, permissions) : -1;
}
