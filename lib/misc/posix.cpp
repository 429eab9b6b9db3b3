#include "lib/misc/posix.h"

#include <windows.h>

#include <io.h>

#include <cerrno>
#include <string_view>

#include "lib/unicode/wideArg.h"

bool Posix_AcceptPath(const WideArg& path)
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

int Posix_Access(const char* path, int mode)
{
   const WideArg widePath(path);
   return Posix_AcceptPath(widePath) ? _waccess(widePath.Get(), mode) : -1;
}

FILE* Posix_Fopen(const char* path, const char* mode)
{
   const WideArg widePath(path);
   if (!Posix_AcceptPath(widePath)) {
      return nullptr;
   }
   const WideArg wideMode(mode);
   return wideMode.Failed() ? FailUntranslatable(nullptr) : _wfopen(widePath.Get(), wideMode.Get());
}

int Posix_Open(const char* path, int flags, int permissions)
{
   const WideArg widePath(path);
   return Posix_AcceptPath(widePath) ? _wopen(widePath.Get(), flags, permissions) : -1;
}
