#include "lib/file/fileDirectory.h"

#include <span>
#include <string_view>

#include "lib/file/fileAttributes.h"
#include "lib/file/filePath.h"
#include "lib/file/fileRetry.h"
#include "lib/misc/diagnostics.h"
#include "lib/misc/dynBuf.h"
#include "lib/misc/err.h"
#include "lib/misc/memory.h"
#include "lib/unicode/unicodeSimpleBase.h"
#include "lib/unicode/unicodeSimpleOperations.h"
#include "lib/unicode/wideArg.h"

struct File_WalkDirectory {
   char* pattern;
   uint32_t maxWaitMs;
   HANDLE search;
   bool started;
   WIN32_FIND_DATAW entry;
};

namespace {

constexpr char kWalkNextName[] = "File_WalkDirectoryNext";

DWORD FileOpenSearch(const char* pattern, uint32_t maxWaitMs, WIN32_FIND_DATAW* data,
                     HANDLE* search)
{
   const HeapPtr<char> stripped(File_StripSlashes(pattern));
   const WideArg widePattern(stripped.get());
   if (widePattern.Failed()) {
      return ERROR_INVALID_NAME;
   }
   const auto [error, expired] = FileRetry(maxWaitMs, [&] {
      *search = FindFirstFileExW(widePattern.Get(), FindExInfoStandard, data, FindExSearchNameMatch,
                                 nullptr, 0);
      return *search != INVALID_HANDLE_VALUE;
   });
   if (error != ERROR_SUCCESS && expired) {
      Warning("FILE: %s: Retry time expired (%u, %s); last error %s (%d)\n", "FileBeginSearch",
              maxWaitMs, pattern, Err_ErrorString(error), error);
   }
   return error;
}

DWORD FileWalkToFirst(File_WalkDirectory* walk)
{
   DWORD error = ERROR_SUCCESS;
   walk->search = FileBeginSearch(walk->pattern, walk->maxWaitMs, &walk->entry, &error);
   walk->started = error == ERROR_SUCCESS;
   if (error == ERROR_FILE_NOT_FOUND) {
      return ERROR_NO_MORE_FILES; // An empty root has not even "." and "..".
   }
   if (error != ERROR_SUCCESS) {
      Warning("FILE: %s: Failed to find file. Error: %d\n", kWalkNextName, error);
   }
   return error;
}

DWORD FileWalkOn(File_WalkDirectory* walk)
{
   if (FindNextFileW(walk->search, &walk->entry)) {
      return ERROR_SUCCESS;
   }
   const DWORD error = GetLastError();
   if (error != ERROR_NO_MORE_FILES) {
      Warning("FILE: %s: FindNextFile failed. Error code: %d\n", kWalkNextName, error);
   }
   return error;
}

bool FileIsDotEntry(std::wstring_view name)
{
   return name == L"." || name == L"..";
}

DWORD FileWalkToNextName(File_WalkDirectory* walk, char** name)
{
   do {
      if (const DWORD error = walk->started ? FileWalkOn(walk) : FileWalkToFirst(walk)) {
         return error;
      }
   } while (FileIsDotEntry(walk->entry.cFileName));

   if (!name) {
      return ERROR_SUCCESS;
   }
   *name = Unicode_AllocWithLength(walk->entry.cFileName, kUpToTerminator, kEncodingUtf16Le);
   return *name ? ERROR_SUCCESS : ERROR_INVALID_NAME;
}

// Owns the names that it is given until it is detached.
class NameList {
public:
   ~NameList()
   {
      for (char* name :
           std::span(reinterpret_cast<char**>(names_.data), names_.size / sizeof(char*))) {
         free(name);
      }
   }

   void Add(char* name)
   {
      if (!DynBuf_Append(&names_, &name, sizeof name)) {
         Mem_AllocationFailure();
      }
   }

   char** Detach()
   {
      names_.size = 0;
      return reinterpret_cast<char**>(DynBuf_Detach(&names_));
   }

private:
   ScopedDynBuf names_;
};

// Returns the error that ended the walk.
DWORD FileCollectEntries(File_WalkDirectory* walk, int* count, char*** names)
{
   NameList list;
   char* name = nullptr;
   for (*count = 0; File_WalkDirectoryNext(walk, names ? &name : nullptr); ++*count) {
      if (names) {
         list.Add(name);
      }
   }
   const DWORD error = GetLastError();
   if (names && error == ERROR_NO_MORE_FILES) {
      *names = list.Detach();
   }
   return error;
}

} // namespace

HANDLE FileBeginSearch(const char* pattern, uint32_t maxWaitMs, WIN32_FIND_DATAW* data,
                       DWORD* error)
{
   HANDLE search = INVALID_HANDLE_VALUE;
   *error = FileOpenSearch(pattern, maxWaitMs, data, &search);
   SetLastError(*error);
   return search;
}

File_WalkDirectory* File_WalkDirectoryStart(const char* directory, uint32_t maxWaitMs)
{
   if (!File_IsDirectory(directory)) {
      if (GetLastError() == ERROR_SUCCESS) {
         SetLastError(ERROR_DIRECTORY);
      }
      return nullptr;
   }
   auto* walk = static_cast<File_WalkDirectory*>(Mem_SafeCalloc(1, sizeof(File_WalkDirectory)));
   walk->pattern = Unicode_Join(directory, "\\*", nullptr);
   walk->maxWaitMs = maxWaitMs;
   walk->search = INVALID_HANDLE_VALUE;
   SetLastError(ERROR_SUCCESS);
   return walk;
}

bool File_WalkDirectoryNext(File_WalkDirectory* walk, char** name)
{
   const DWORD error = FileWalkToNextName(walk, name);
   SetLastError(error);
   return error == ERROR_SUCCESS;
}

DWORD File_WalkDirectoryEnd(File_WalkDirectory* walk)
{
   const DWORD error = walk->started && !FindClose(walk->search) ? GetLastError() : ERROR_SUCCESS;
   free(walk->pattern);
   free(walk);
   return error;
}

int FileListDirectoryRetry(const char* directory, uint32_t maxWaitMs, char*** names)
{
   File_WalkDirectory* walk = File_WalkDirectoryStart(directory, maxWaitMs);
   if (!walk) {
      return -1;
   }
   int count = 0;
   const DWORD error = FileCollectEntries(walk, &count, names);
   if (const DWORD closeError = File_WalkDirectoryEnd(walk)) {
      Warning("FILE: %s: FindClose failure (%d) on (%s)\n", __func__, closeError, directory);
   }
   if (error != ERROR_NO_MORE_FILES) {
      Warning("FILE: %s: FindNextFile failure (%d) on (%s)\n", __func__, error, directory);
      count = -1;
   }
   SetLastError(error);
   return count;
}

int File_ListDirectory(const char* directory, char*** names)
{
   return FileListDirectoryRetry(directory, 0, names);
}
