#include "lib/file/fileError.h"

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "lib/misc/diagnostics.h"

namespace {

struct ErrorMapping {
   DWORD error;
   int errnoValue;
};

constexpr ErrorMapping kErrorMappings[] = {
   {ERROR_SUCCESS, 0},
   {ERROR_INVALID_FUNCTION, EINVAL},
   {ERROR_INVALID_ACCESS, EINVAL},
   {ERROR_INVALID_PARAMETER, EINVAL},
   {ERROR_INVALID_NAME, EINVAL},
   {ERROR_BAD_ARGUMENTS, EINVAL},
   {ERROR_FILE_NOT_FOUND, ENOENT},
   {ERROR_PATH_NOT_FOUND, ENOENT},
   {ERROR_DELETE_PENDING, ENOENT},
   {ERROR_TOO_MANY_OPEN_FILES, EMFILE},
   {ERROR_ACCESS_DENIED, EACCES},
   {ERROR_SHARING_VIOLATION, EACCES},
   {ERROR_CANNOT_MAKE, EACCES},
   {ERROR_INVALID_HANDLE, EBADF},
   {ERROR_NOT_ENOUGH_MEMORY, ENOMEM},
   {ERROR_OUTOFMEMORY, ENOMEM},
   {ERROR_CURRENT_DIRECTORY, EBUSY},
   {ERROR_PATH_BUSY, EBUSY},
   {ERROR_WRITE_PROTECT, EROFS},
   {ERROR_SECTOR_NOT_FOUND, EIO},
   {ERROR_WRITE_FAULT, EIO},
   {ERROR_READ_FAULT, EIO},
   {ERROR_GEN_FAILURE, EIO},
   {ERROR_NOT_SUPPORTED, ENOSYS},
   {ERROR_FILE_EXISTS, EEXIST},
   {ERROR_ALREADY_EXISTS, EEXIST},
   {ERROR_DISK_FULL, ENOSPC},
   {ERROR_DIR_NOT_EMPTY, ENOTEMPTY},
   {ERROR_FILENAME_EXCED_RANGE, ENAMETOOLONG},
   {ERROR_DIRECTORY, ENOTDIR},
   {ERROR_INVALID_ADDRESS, EFAULT},
};

} // namespace

int FileMapErrorToErrno(const char* functionName, DWORD error)
{
   const ErrorMapping* mapping = std::ranges::find(kErrorMappings, error, &ErrorMapping::error);
   const bool mapped = mapping != std::end(kErrorMappings);
   if (!mapped) {
      Warning("FILE: %s unmapped error code %d\n", functionName, error);
   }
   SetLastError(error);
   return mapped ? mapping->errnoValue : EIO;
}
